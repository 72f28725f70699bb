#include "app/nerloapp.h"

NerloApp::NerloApp(int& argc, char** argv)
    : GuardedApplication(argc, argv, true, GuardedApplication::ScopeToUser, 1000, QString())
{}

NerloApp::~NerloApp() = default;
