// The full start, which the executable loads when its hand-over without Qt does
// not apply: start-up in its fixed order up to the election, which runs before
// anything of the GUI is loaded. A later start hands the launch URL to the
// running instance and ends; the primary loads the viewer library, which makes
// the application object (adopting this election), runs one of the three ways of
// running a primary (the remote-session warning, the packet trace, the viewer
// window) and the shutdown. This library links only Qt Core, Qt Network, GLib and
// the launcher's floors, so that a hand-over maps nothing more.
#include "launch/launchentry.h"

#include "config/configsettings.h"
#include "config/loadconfiguration.h"
#include "core/appcontext.h"
#include "core/platform.h"
#include "handover/guioptions.h"
#include "handover/startfailure.h"
#include "launch/earlystartup.h"
#include "launch/exitcodes.h"
#include "launch/instancesettings.h"
#include "launch/quitonsignal.h"
#include "launch/viewerlibrary.h"
#include "logging/applogger.h"
#include "logging/logmessagehandler.h"
#include "singleinstance/earlyelection.h"

#include <QCoreApplication>
#include <QDebug>

#include <memory>
#include <string>
#include <type_traits>
#include <vector>

namespace {

// The arguments as a QGuiApplication would have left them: the election runs
// before any exists, and the primary takes the first argument after the program
// for the launch URL, also when Qt's GUI options (-platform xcb, -reverse) came
// before it.
QStringList argumentsWithoutGuiOptions()
{
    std::vector<std::string> arguments;
    for (const QString& argument : QCoreApplication::arguments())
        arguments.push_back(argument.toStdString());
    QStringList kept;
    for (const std::string& argument :
         guioptions::withoutGuiOptions(arguments, guioptions::defaultPlatform()))
        kept << QString::fromStdString(argument);
    return kept;
}

// A later start: its arguments go to the primary, and it ends without a window.
// Runs under the election's plain QCoreApplication, so it never needs a display.
void handOverToPrimary()
{
    // Only the logs are wanted of the configuration; a secondary has no window.
    QHash<QString, QString> unusedWindowSettings;
    const std::unique_ptr<ConfigSettings> config(loadConfiguration(unusedWindowSettings));
    qDebug() << "Setup loggers";
    qDebug() << "Secondary app is open, sending message";
    const QByteArray message = argumentsWithoutGuiOptions().join(QLatin1Char(' ')).toUtf8();
    qDebug() << "Message: " << message;
    EarlyElection::sendToPrimary(message, instancesettings::handOverTimeoutMs);
    EarlyElection::end();
}

// Without the viewer nothing sets the logs up, and what the loader said stayed
// held for a log that never came: they are set up here as the viewer would have
// (nerlo.ini, the launch URL's appLog item), so that its lines are written where
// the log is asked for. Standard error had the reason already.
void logWithoutViewer(int argc, char** argv)
{
    QHash<QString, QString> unusedWindowSettings;
    const std::unique_ptr<ConfigSettings> config(loadConfiguration(unusedWindowSettings));
    qDebug() << "Setup loggers";
    if (argc > 1 && StartFailure::urlAsksForLog(argv[1]))
        appContext().appLogger->startFileLogging();
    qCritical() << "Nerlo cannot run without the viewer library, exit code"
                << exitcodes::viewerNotLoaded;
}

// Whether this start is a secondary, decided before any GUI object exists: the
// election runs under a plain QCoreApplication, which loads no platform plug-in
// and opens no display. A secondary hands over at once; a primary's channel
// already takes connections while the viewer is being loaded and its window made.
// A primary loads the viewer here, while the election's application still exists
// (null when it cannot be loaded): loaded after it was gone, hand-overs that came
// during the load were accepted later but never read (three starts at once showed
// it), while with the load here they wait in the channel's backlog and arrive.
bool handedOverBeforeGui(int& argc, char** argv, ViewerMain& viewerMain)
{
    QCoreApplication election(argc, argv);
    if (!EarlyElection::run(instancesettings::secondariesAllowed, instancesettings::guardOptions,
                            instancesettings::linkTimeoutMs, QString())) {
        viewerMain = ViewerLibrary::load(ViewerLibrary::places());
        return false;
    }
    qDebug() << "Started nerlo app";
    handOverToPrimary();
    return true;
}

} // namespace

extern "C" NERLO_LAUNCH_EXPORT int nerloLaunchMain(int* argcPointer, char** argv)
{
    // The application objects keep a reference to it: it is the executable's.
    int& argc = *argcPointer;
    qInstallMessageHandler(logMessageHandler);
    qDebug() << "Setup logging handler";
    QuitOnSignal::catchSignals();

    const QByteArray registry = registryPath();
    if (!registry.isEmpty())
        qputenv("GST_REGISTRY", registry);

    // glibc gives a thread that first allocates while others do a heap of its own,
    // up to sixteen of them here. Every pipeline's streaming and GL threads are new
    // threads, so failovers scatter megabyte frame buffers over heaps whose free
    // tops the heap trim after a pipeline goes cannot give back: after eight
    // failovers the process was 35 MB up even trimmed, with two heaps 12 MB. Set
    // before the first thread starts.
    platform::limitMallocArenas(2);

#ifndef Q_OS_WIN
    // Qt's GLib event dispatcher would iterate GLib's default main context on this
    // thread, the context the "Nerlo-main-loop" thread owns for the bus watches;
    // Qt's own Unix dispatcher keeps the two apart. Set before that thread starts:
    // a variable added moves the environment's table under any thread reading it.
    qputenv("QT_NO_GLIB", "1");
#endif

    AppContext& context = appContext();
    context.mainLoop = g_main_loop_new(nullptr, FALSE);
    context.mainLoopThread = g_thread_new("Nerlo-main-loop", mainLoopThreadFunc, context.mainLoop);
    qDebug() << "Setting up QCoreApplication";
    QCoreApplication::setOrganizationName(QString::fromLatin1(instancesettings::organizationName));
    QCoreApplication::setAttribute(Qt::AA_EnableHighDpiScaling, true);
    QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts, true);

    qDebug() << "Instantiate NerloApp";
    ViewerMain viewerMain = nullptr;
    if (handedOverBeforeGui(argc, argv, viewerMain)) {
        shutDownMainLoop();
        return exitcodes::normal;
    }
    if (!viewerMain) {
        logWithoutViewer(argc, argv);
        EarlyElection::end();
        shutDownMainLoop();
        return exitcodes::viewerNotLoaded;
    }
    return viewerMain(&argc, argv);
}

static_assert(std::is_same<decltype(&nerloLaunchMain), LaunchMain>::value,
              "the executable calls the entry point through LaunchMain");
