// How this program's one-instance guard is set up: the same arguments for the
// election that runs before the viewer is loaded and for the application object
// that adopts it.
//
// Threading: constants only.
#pragma once

#include "singleinstance/guardoptions.h"

namespace instancesettings {

// One instance per user; later starts are secondaries that hand their URL over.
constexpr bool secondariesAllowed = true;
constexpr int guardOptions = guardoptions::ScopeToUser;
constexpr int linkTimeoutMs = 1000;

} // namespace instancesettings
