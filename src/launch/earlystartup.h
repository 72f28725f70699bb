// Start-up helpers that run before the viewer is loaded: the registry location and
// the GLib main-loop thread. They live in the small launcher library, beside the
// election, so that a start which only hands its launch URL over needs nothing more.
//
// Threading: GUI thread, except mainLoopThreadFunc, which is the body of the
// "Nerlo-main-loop" thread.
#pragma once

#include <QByteArray>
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

// Quits the "Nerlo-main-loop" thread of the process-wide record and joins it:
// the last step of every way of running.
void shutDownMainLoop();
