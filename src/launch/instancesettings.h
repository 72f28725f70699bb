// How this program's one-instance guard is set up: the same arguments for the
// hand-over without Qt, the election that runs before the viewer is loaded and
// the application object that adopts it.
//
// Threading: constants only.
#pragma once

#include "handover/guardoptions.h"

namespace instancesettings {

// One instance per user; later starts are secondaries that hand their URL over.
constexpr bool secondariesAllowed = true;
constexpr int guardOptions = guardoptions::ScopeToUser;
constexpr int linkTimeoutMs = 1000;
// A later start's whole hand-over of its command line.
constexpr int handOverTimeoutMs = 100;
// Set before the election: the channel name hashes it.
constexpr char organizationName[] = "Nerlo";

} // namespace instancesettings
