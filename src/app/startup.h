// Start-up helpers of main: the registry location, the GLib main-loop thread and
// the quit-on-signal hook.
//
// Threading: GUI thread, except mainLoopThreadFunc, which is the body of the
// "Nerlo-main-loop" thread.
#pragma once

#include <QByteArray>
#include <QObject>

#include <glib.h>

// The GStreamer registry cache path for the current environment: LOCALAPPDATA,
// else HOME + "/.nerlo"; empty when neither is set.
QByteArray registryPath();

gpointer mainLoopThreadFunc(gpointer loop);

// SIGINT and SIGTERM quit the Qt event loop so the normal shutdown runs
// (Unix only; a no-op elsewhere).
class QuitOnSignal : public QObject
{
    Q_OBJECT
public:
    explicit QuitOnSignal(QObject* parent = nullptr);
    ~QuitOnSignal() override;
};
