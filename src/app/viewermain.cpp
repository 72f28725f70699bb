// The viewer library's entry point: what a primary runs once the launcher has
// won the election (launch/launchmain.cpp). It makes the application object, which
// adopts that election and its listening channel, then runs one of the three
// ways of running a primary (the remote-session warning, the packet trace, the
// viewer window) and the shutdown that every one of them reaches.
#include "app/nerloapp.h"
#include "app/startup.h"
#include "config/configsettings.h"
#include "config/loadconfiguration.h"
#include "core/appcontext.h"
#include "core/platform.h"
#include "launch/viewerlibrary.h"
#include "logging/applogger.h"
#include "logging/jsonlogger.h"
#include "manager/pipelinemanager.h"
#include "pipeline/gstenvironment.h"
#include "video/videoelement.h"

#include <QDebug>
#include <QDir>
#include <QGuiApplication>
#include <QIcon>
#include <QQmlApplicationEngine>
#include <QtQml>

#include <memory>
#include <type_traits>

namespace {

// Under a remote desktop the multicast stream cannot be shown; only a warning is.
void showRemoteSessionWarning(NerloApp* app)
{
    const QUrl url(QStringLiteral("qrc:/remote_warning.qml"));
    qDebug() << "Nerlo Multicast App cannot run under remote sessions";
    auto* engine = new QQmlApplicationEngine;
    engine->load(url);
    app->setEngine(engine);
    QGuiApplication::exec();
    delete engine;
}

// The packet tracer instead of the viewer.
void runTrace(NerloApp* app)
{
    qDebug() << "Trace is: " << app->trace();
    app->startTrace();
}

// The viewer: the main window with the stream of the current endpoint.
void runViewer(NerloApp* app, PipelineManager* manager)
{
    manager->setTestPatternEnabled(appContext().useTestPattern);
    manager->initialiseGStreamerInBackground();
    const QUrl url(QStringLiteral("qrc:/main.qml"));
    qDebug() << "Register VideoElement type with qml system.";
    qmlRegisterType<VideoElement>("VideoElement", 1, 0, "VideoElement");

    qDebug() << "Instantiate QQmlApplicationEngine";
    auto* engine = new QQmlApplicationEngine;
    QObject::connect(engine, &QQmlApplicationEngine::objectCreated, manager,
                     &PipelineManager::qmlObjectCreated, Qt::QueuedConnection);
    QObject::connect(engine, &QQmlApplicationEngine::objectCreated, app,
                     &NerloApp::qmlObjectCreated, Qt::QueuedConnection);
    if (QuitOnSignal::requested()) {
        // Told to stop while starting: no window to make, the normal shutdown runs.
        delete engine;
        return;
    }
    const QString statePath = viewerStatePath();
    if (!statePath.isEmpty())
        app->rememberViewerState(statePath);
    // After the launch URL's own list, which goes before it.
    manager->setRememberedAudioLanguage(app->rememberedAudioLanguage());
    // The stream joins, buffers and decodes its first picture while the window
    // loads; the picture waits at the GL end for the window's first frame.
    manager->startAheadOfWindow();
    qDebug() << "Load root qml file from " << url;
    engine->load(url);
    app->setEngine(engine);

    if (!engine->rootObjects().isEmpty()) {
        QObject* root = engine->rootObjects().first();
        QObject::connect(root, SIGNAL(mute()), manager, SLOT(mute()));
        QObject::connect(root, SIGNAL(unmute()), manager, SLOT(unmute()));
        QObject::connect(root, SIGNAL(nextAudioTrack()), manager, SLOT(selectNextAudioTrack()));
    }
    QGuiApplication::exec();
    app->saveViewerState();
    // The video sink draws into the window's GL context: the pipeline must be
    // stopped before the window goes, or it renders into a destroyed scene graph
    // on its way out.
    manager->stopPipeline();
    delete engine;
}

// The pipeline manager, wired to the application, the loggers and the log
// handler's volume reports. It lives until the process ends.
PipelineManager* createPipelineManager(NerloApp* app)
{
    AppContext& context = appContext();
    qDebug() << "Creating pipeline manager";
    auto* manager = new PipelineManager(app, context.jsonLogger, {});
    context.pipelineManager = manager;
    routeVolumeReports(manager);

    QObject::connect(app, &NerloApp::addHostPortSettings, manager,
                     &PipelineManager::addHostPortSettings);
    QObject::connect(app, &NerloApp::restartPipeline, manager, &PipelineManager::requestRestart);
    QObject::connect(app, &NerloApp::webinarIdSignal, manager, &PipelineManager::webinarID);
    QObject::connect(app, &NerloApp::audioLanguageSignal, manager,
                     &PipelineManager::setPreferredAudioLanguages);
    QObject::connect(app, &NerloApp::perfLogSignal, context.jsonLogger, &JsonLogger::open);
    QObject::connect(app, &NerloApp::appLogSignal, context.appLogger, &AppLogger::startFileLogging);
    QObject::connect(app, &NerloApp::setTestPattern, manager,
                     [manager](const QString& name) { manager->handleTestPattern(name); });
    return manager;
}

// The primary without a remote session: the launch URL, the diagnostic modes,
// then the tracer or the viewer.
void runPrimary(NerloApp* app, const ConfigSettings* config, int argc, char** argv)
{
    AppContext& context = appContext();
    PipelineManager* manager = createPipelineManager(app);

    if (argc > 1)
        app->parseUrlQuery(QString::fromUtf8(argv[1]));

    app->armTestPattern(context.useTestPattern);
    app->startProtocolHandlerSimulation(QString(context.simulateProtocolHandler));
    app->startStatisticsSimulation(context.simulateStats);

    if (config && !config->trace.isEmpty())
        app->setTrace(config->trace);

    if (!app->trace().isEmpty())
        runTrace(app);
    else
        runViewer(app, manager);
}

// GStreamer reads its registry and loads the first pipeline's plug-ins on a
// thread of its own while the application object is made, which loads the
// window system and its GL driver (a good tenth of a second with a software
// one). Left to the pipeline manager when the executable's directory, where a
// shipped runtime would be, cannot be told.
void startGStreamerAhead(int argc, char** argv)
{
    const QString directory = platform::executableDirectory();
    if (directory.isEmpty())
        return;
    prepareGStreamerEnvironment(QDir(directory));
    const HostPortSetting first =
        argc > 1 ? NerloApp::firstEndpointOf(QString::fromUtf8(argv[1])) : HostPortSetting();
    startGStreamerInitialisation(PipelineManager::descriptionsFor(first));
}

// Qt WebEngine 5.15 draws a page without the GPU when Chromium's list of bad
// drivers names the machine's (software OpenGL among them). That path's
// compositor thread holds the page's picture lock while it takes the view's, and
// the window's render thread takes them the other way round at every frame: with
// both panels on moving pages the window froze for good within minutes. The GPU
// path keeps the two apart, so the panels use it whatever the list says. Read by
// the web engine when the first panel is made, long after this; a flag the user
// set stays. Set before GStreamer's thread starts (see nerloViewerMain()).
void keepWebPanelsOnTheGpuPath()
{
    const QByteArray flag = QByteArrayLiteral("--ignore-gpu-blocklist");
    QByteArray flags = qgetenv("QTWEBENGINE_CHROMIUM_FLAGS");
    if (flags.contains(flag))
        return;
    flags = flags.isEmpty() ? flag : flags + ' ' + flag;
    qputenv("QTWEBENGINE_CHROMIUM_FLAGS", flags);
    qDebug() << "Web engine flags:" << flags;
}

} // namespace

// The signature is ViewerMain's; the launcher resolves it by name.
extern "C" Q_DECL_EXPORT int nerloViewerMain(int* argcPointer, char** argv)
{
    // The application keeps a reference to the count: it must be the launcher's.
    int& argc = *argcPointer;
    // The record is read once and consulted below; nothing else keeps it. Read
    // before the application object: the variables it sets are what GStreamer,
    // which starts next, reads at its start.
    QHash<QString, QString> configuredWindowSettings;
    const std::unique_ptr<ConfigSettings> config(loadConfiguration(configuredWindowSettings));
    qDebug() << "Setup loggers";
    // Every change to the environment comes before GStreamer's thread starts: a
    // variable added moves glibc's table of them, and gst_init() reading it on
    // that thread meanwhile read the freed table and crashed the start (a later
    // start ended on a segmentation fault before it said anything).
    keepWebPanelsOnTheGpuPath();
    // A link's interface is put into the environment when the link is read, the
    // first start's and every one handed over later, while GStreamer's threads
    // run: the variable is there from now on (empty: none named), so that each
    // later value replaces it in place and never moves the table.
    if (!qEnvironmentVariableIsSet("NERLO_MULTICAST_INTERFACE"))
        qputenv("NERLO_MULTICAST_INTERFACE", QByteArray());
    startGStreamerAhead(argc, argv);

    auto* app = new NerloApp(argc, argv);
    qDebug() << "Started nerlo app";
    for (auto it = configuredWindowSettings.cbegin(); it != configuredWindowSettings.cend(); ++it)
        app->settings().insert(it.key(), it.value());
    QGuiApplication::setWindowIcon(QIcon(QStringLiteral(":/images/nerlo.png")));
    new QuitOnSignal(app);

    QObject::connect(app, &GuardedApplication::receivedMessage, app,
                     &NerloApp::handleInstanceMessage);

    const bool remote = platform::isRemoteSession();
    qDebug() << "Running in remote session: " << remote;
    if (remote && !(config && config->ignoreRemoteSessionDetection))
        showRemoteSessionWarning(app);
    else
        runPrimary(app, config.get(), argc, argv);

    shutDownMainLoop();
    delete app;
    return 0;
}

static_assert(std::is_same<decltype(&nerloViewerMain), ViewerMain>::value,
              "the entry point has the signature the launcher calls");
