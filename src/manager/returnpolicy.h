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
// What became of a return to multicast sinceReturnMs after it, while it was not
// judged yet: failedAgain (its stream failed over now) makes it a bounce, however
// long ago it was; otherwise it held for good once bounceMs have passed, and is
// still open before.
enum class ReturnFate
{
    Open,
    Held,
    Bounced,
};
ReturnFate fate(qint64 sinceReturnMs, bool failedAgain);
// The pause between listens: five seconds, doubled after every bounce, at most
// five minutes.
constexpr qint64 firstIntervalMs = 5000;
constexpr qint64 longestIntervalMs = 300000;
qint64 intervalMs(int bounces);

// Whether packets that arrived at arrivalsMs (in order) during a listen from
// startMs to endMs are a steady stream: enough of them, and some in every slice
// but one.
bool steady(const std::vector<qint64>& arrivalsMs, qint64 startMs, qint64 endMs);

// What a listen remembers of a flood. The judgment needs of each slice no more than
// steadyPackets arrivals (a slice that holds that many makes the count by itself),
// and of the listen no more slices than a late judgment can reach: arrivals past
// these are not kept, so a sender's record holds at most maximumKept times
// whatever it sends. A listen judged within keptSlices slices of its start (twice
// its length) is judged as if every arrival had been kept; one judged later, when
// the window's thread was held up for seconds, finds its late slices empty and is
// tried again at the next listen.
constexpr qint64 keptSlices = 2 * listenMs / sliceMs;
constexpr int maximumKept = int(keptSlices) * steadyPackets;
// Whether an arrival at atMs, in order after those in kept, is kept for the
// judgment of a listen that began at startMs.
bool keeps(const std::vector<qint64>& kept, qint64 atMs, qint64 startMs);

// A listen keeps the senders it hears apart, at most this many (later ones are
// left aside): a stranger's packets on the group add nothing to the broadcast's.
constexpr int maximumSenders = 8;
// Which sender of a listen was heard as a steady stream, given each sender's kept
// arrivals: the group's known sender (index known; -1 when none is known yet) when
// it sent anything in the listen, and nobody else then, even when a stranger's
// stream is steady; otherwise the first sender whose stream is steady. -1 when
// none was.
int steadySender(const std::vector<std::vector<qint64>>& arrivalsBySender, int known,
                 qint64 startMs, qint64 endMs);

} // namespace ReturnPolicy
