// The entry point. It links no Qt: a later start whose primary is running hands
// its command line over from here and ends, having loaded nothing but the C++
// runtime and GLib. Every other start loads the full start (the launcher's
// library) and runs it.
#include "handover/handoverplatform.h"
#include "handover/qtfreehandover.h"
#include "handover/startfailure.h"
#include "launch/executablelog.h"
#include "launch/exitcodes.h"
#include "launch/instancesettings.h"
#include "launch/launchentry.h"

#include <string>

int main(int argc, char** argv)
{
    QtFreeHandOverSettings settings;
    settings.organizationName = instancesettings::organizationName;
    settings.options = instancesettings::guardOptions;
    settings.secondariesAllowed = instancesettings::secondariesAllowed;
    settings.timeoutMs = instancesettings::handOverTimeoutMs;
    if (QtFreeHandOver::run(argc, argv, settings))
        return exitcodes::normal;

    std::string error;
    const auto launch = reinterpret_cast<LaunchMain>(
        handoverplatform::loadEntry(NERLO_LAUNCH_FILE, NERLO_LAUNCH_MAIN_SYMBOL, error));
    if (!launch) {
        // Nothing of Qt, so none of the program's logging: said here, on standard
        // error and, when the start asks for it, in the application log.
        StartFailure::report(std::string("cannot load ") + NERLO_LAUNCH_FILE + ": " + error,
                             executablelog::buildRevision, StartFailure::logAskedFor(argc, argv));
        return exitcodes::launcherNotLoaded;
    }
    return launch(&argc, argv);
}
