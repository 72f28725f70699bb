#include "app/startup.h"

#include "core/buildinfo.h"
#include "logging/logmessagehandler.h"
#include "manager/pipelinemanager.h"

#include <QCoreApplication>
#include <QDebug>
#include <QMetaObject>
#include <QPointer>
#include <QSocketNotifier>

#include <atomic>
#include <cstdlib>

#ifndef Q_OS_WIN
#include <csignal>
#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>
#endif

QByteArray registryPath()
{
    const QByteArray fileName = buildinfo::registryFileName().toUtf8();
    if (const char* localAppData = std::getenv("LOCALAPPDATA"))
        return QString::fromUtf8(localAppData).toUtf8() + "/" + fileName;
    if (const char* home = std::getenv("HOME"))
        return QString::fromUtf8(home).toUtf8() + "/.nerlo/" + fileName;
    return QByteArray();
}

QString viewerStatePath()
{
    const QByteArray registry = registryPath();
    if (registry.isEmpty())
        return QString();
    const QString path = QString::fromUtf8(registry);
    return path.left(path.lastIndexOf(QLatin1Char('/')) + 1) + QStringLiteral("nerlo-viewer.json");
}

gpointer mainLoopThreadFunc(gpointer loop)
{
    qDebug() << "mainLoopThreadFunc: starting GMainLoop";
    g_main_loop_run(static_cast<GMainLoop*>(loop));
    qDebug() << "mainLoopThreadFunc: GMainLoop ended";
    return nullptr;
}

void routeVolumeReports(PipelineManager* manager)
{
    const QPointer<PipelineManager> target(manager);
    setVolumeHandler([target](float level, const QString& text) {
        if (!target)
            return;
        QMetaObject::invokeMethod(
            target.data(),
            [target, level, text] {
                if (target)
                    target->setVolume(level, text);
            },
            Qt::AutoConnection);
    });
}

void quitMainLoop(GMainLoop* loop)
{
    GSource* source = g_idle_source_new();
    g_source_set_callback(
        source,
        [](gpointer data) -> gboolean {
            g_main_loop_quit(static_cast<GMainLoop*>(data));
            return G_SOURCE_REMOVE;
        },
        loop, nullptr);
    g_source_attach(source, g_main_loop_get_context(loop));
    g_source_unref(source);
}

#ifndef Q_OS_WIN
namespace {
// Written by the signal handler, read by the GUI thread's notifier.
int signalPipe[2] = {-1, -1};

// Set by the signal handler; lock-free, so safe to set there and read anywhere.
std::atomic<bool> quitRequested{false};

void onQuitSignal(int)
{
    quitRequested.store(true);
    const char byte = 1;
    [[maybe_unused]] const ssize_t written = ::write(signalPipe[0], &byte, 1);
}
} // namespace
#endif

void QuitOnSignal::catchSignals()
{
#ifndef Q_OS_WIN
    if (signalPipe[0] >= 0)
        return;
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, signalPipe) != 0)
        return;
    ::fcntl(signalPipe[0], F_SETFL, O_NONBLOCK);
    ::fcntl(signalPipe[1], F_SETFL, O_NONBLOCK);
    struct sigaction action = {};
    action.sa_handler = onQuitSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    ::sigaction(SIGINT, &action, nullptr);
    ::sigaction(SIGTERM, &action, nullptr);
#endif
}

bool QuitOnSignal::requested()
{
#ifndef Q_OS_WIN
    return quitRequested.load();
#else
    return false;
#endif
}

QuitOnSignal::QuitOnSignal(QObject* parent) : QObject(parent)
{
#ifndef Q_OS_WIN
    catchSignals();
    if (signalPipe[1] < 0)
        return;
    auto* notifier = new QSocketNotifier(signalPipe[1], QSocketNotifier::Read, this);
    connect(notifier, &QSocketNotifier::activated, this, [] {
        char byte;
        while (::read(signalPipe[1], &byte, 1) > 0) {
        }
        QCoreApplication::quit();
    });
#endif
}

QuitOnSignal::~QuitOnSignal()
{
#ifndef Q_OS_WIN
    ::signal(SIGINT, SIG_DFL);
    ::signal(SIGTERM, SIG_DFL);
#endif
}
