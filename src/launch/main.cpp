// The entry point. It links no Qt: a later start whose primary is running hands
// its command line over from here and ends, having loaded nothing but the C++
// runtime and GLib. Every other start loads the full start (the launcher's
// library) and runs it.
#include "handover/handoverplatform.h"
#include "handover/qtfreehandover.h"
#include "launch/instancesettings.h"
#include "launch/launchentry.h"

#include <cstdio>
#include <string>

int main(int argc, char** argv)
{
    QtFreeHandOverSettings settings;
    settings.organizationName = instancesettings::organizationName;
    settings.options = instancesettings::guardOptions;
    settings.secondariesAllowed = instancesettings::secondariesAllowed;
    settings.timeoutMs = instancesettings::handOverTimeoutMs;
    if (QtFreeHandOver::run(argc, argv, settings))
        return 0;

    std::string error;
    const auto launch = reinterpret_cast<LaunchMain>(
        handoverplatform::loadEntry(NERLO_LAUNCH_FILE, NERLO_LAUNCH_MAIN_SYMBOL, error));
    if (!launch) {
        std::fprintf(stderr, "Nerlo: cannot load %s: %s\n", NERLO_LAUNCH_FILE, error.c_str());
        return 1;
    }
    return launch(&argc, argv);
}
