// When a viewer on the HTTP fallback is brought back to multicast: how long the
// manager listens for the multicast stream, how long it waits between listens,
// and when what it heard counts as a stream rather than a stray packet. Pure
// functions over times passed in, so that their cases can be checked without a
// socket or a clock; the manager's return watch applies them.
//
// Threading: none; pure functions.
#pragma once

#include <QtGlobal>

#include <vector>

namespace ReturnPolicy {

// One listen lasts this long: enough to see a stream of a few dozen packets a
// second in every part of it, short enough not to hold the group for nothing.
constexpr qint64 listenMs = 2000;
// A listen is judged in slices of this length; a steady stream fills every one
// but at most one (packets are timed as the window's thread reads them, and a busy
// moment of that thread can leave a slice empty).
constexpr qint64 sliceMs = 500;
// Fewer packets than this in a whole listen are a stray burst, not a broadcast.
constexpr int steadyPackets = 20;
// A return whose stream fails again within this time was a bounce.
constexpr qint64 bounceMs = 60000;
// The pause between listens: five seconds, doubled after every bounce, at most
// five minutes.
constexpr qint64 firstIntervalMs = 5000;
constexpr qint64 longestIntervalMs = 300000;
qint64 intervalMs(int bounces);

// Whether packets that arrived at arrivalsMs (in order) during a listen from
// startMs to endMs are a steady stream: enough of them, and some in every slice
// but one.
bool steady(const std::vector<qint64>& arrivalsMs, qint64 startMs, qint64 endMs);

} // namespace ReturnPolicy
