// The codes a start ends with, as the README's table names them. Read by the
// executable (which links no Qt) and by the launcher.
//
// Threading: constants only.
#pragma once

namespace exitcodes {

// Every path that reaches the shutdown, a hand-over included.
constexpr int normal = 0;
// The single-instance shared block cannot be used (the election ends the
// process itself with this code).
constexpr int instanceBlockUnusable = 1;
// The launcher's library (libnerlo_launch.so, nerlo_launch.dll) or one it needs
// cannot be loaded: nothing of Qt could run.
constexpr int launcherNotLoaded = 3;
// The viewer library (libnerlo-viewer.so, nerlo-viewer.dll) or one it needs cannot
// be found or loaded: the start elected, but has no window to show.
constexpr int viewerNotLoaded = 4;

} // namespace exitcodes
