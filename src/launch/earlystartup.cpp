/*
 * Works out the registry cache and viewer state paths from the environment, and supplies the body
 * and the stop of the GLib loop thread recorded in the application context.
 */
#include "launch/earlystartup.h"

#include "core/appcontext.h"
#include "core/buildinfo.h"

#include <QDebug>

#include <cstdlib>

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
    // Keeps everything up to and including the last slash, so a registry at /home/u/.nerlo/r gives
    // /home/u/.nerlo/nerlo-viewer.json.
    return path.left(path.lastIndexOf(QLatin1Char('/')) + 1) + QStringLiteral("nerlo-viewer.json");
}

gpointer mainLoopThreadFunc(gpointer loop)
{
    qDebug() << "mainLoopThreadFunc: starting GMainLoop";
    g_main_loop_run(static_cast<GMainLoop*>(loop));
    qDebug() << "mainLoopThreadFunc: GMainLoop ended";
    return nullptr;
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
    // The context took its own reference on attach, so the source outlives this one until it has
    // run.
    g_source_unref(source);
}

void shutDownMainLoop()
{
    AppContext& context = appContext();
    // The quit has to be queued before the join, which would otherwise wait for a loop nobody
    // ends.
    quitMainLoop(context.mainLoop);
    g_thread_join(context.mainLoopThread);
}
