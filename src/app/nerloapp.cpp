#include "app/nerloapp.h"
#include "app/viewerstate.h"

namespace {

// One instance per user; later starts are secondaries that hand their URL over.
constexpr bool secondariesAllowed = true;
constexpr int guardOptions = GuardedApplication::ScopeToUser;
constexpr int linkTimeoutMs = 1000;

} // namespace

NerloApp::NerloApp(int& argc, char** argv)
    : GuardedApplication(argc, argv, secondariesAllowed, guardOptions, linkTimeoutMs, QString())
{}

bool NerloApp::electBeforeGui()
{
    return GuardedApplication::electEarly(secondariesAllowed, guardOptions, linkTimeoutMs,
                                          QString());
}

NerloApp::~NerloApp() = default;
