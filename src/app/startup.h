// Start-up helpers of the viewer: the route of volume reports. The helpers that
// run before the viewer is loaded (registry location, GLib main-loop thread,
// quit-on-signal hook) are the launcher's, included here for the viewer's use.
//
// Threading: GUI thread.
#pragma once

#include "launch/earlystartup.h"
#include "launch/quitonsignal.h"

class PipelineManager;

// Sends the window's volume reports, which arrive as log messages, to the
// manager's setVolume on the manager's thread (directly when they are logged
// there, which the window's always are).
void routeVolumeReports(PipelineManager* manager);
