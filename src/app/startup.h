// Start-up helpers of main: the registry location, the GLib main-loop thread, the
// route of volume reports and the quit-on-signal hook.
//
// Threading: GUI thread, except mainLoopThreadFunc, which is the body of the
// "Nerlo-main-loop" thread.
#pragma once

#include <QByteArray>
#include <QObject>
#include <QString>

#include <glib.h>

// The GStreamer registry cache path for the current environment: LOCALAPPDATA,
// else HOME + "/.nerlo"; empty when neither is set.
QByteArray registryPath();

// The viewer's own state file, "nerlo-viewer.json" beside the registry cache;
// empty when there is no registry path.
QString viewerStatePath();

gpointer mainLoopThreadFunc(gpointer loop);

// Ends the loop that mainLoopThreadFunc runs, also when that thread has not yet
// entered it (a quick hand-over gets here first): the quit is queued on the
// loop's own context, where it runs as soon as the loop does.
void quitMainLoop(GMainLoop* loop);

class PipelineManager;

// Sends the window's volume reports, which arrive as log messages, to the
// manager's setVolume on the manager's thread (directly when they are logged
// there, which the window's always are).
void routeVolumeReports(PipelineManager* manager);

// SIGINT and SIGTERM quit the Qt event loop so the normal shutdown runs
// (Unix only; a no-op elsewhere). catchSignals() takes them over at the very
// start of main, so a signal that comes while the application is still being
// made waits for the event loop instead of killing the process; the object,
// made once the application exists, hears them there.
class QuitOnSignal : public QObject
{
    Q_OBJECT
public:
    static void catchSignals();
    // Whether a quit signal came already (start-up skips the window then).
    static bool requested();

    explicit QuitOnSignal(QObject* parent = nullptr);
    ~QuitOnSignal() override;
};
