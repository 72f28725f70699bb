/*
 * Stateless timing rules for the return: how long to wait, whether it held, and which sender is
 * steady. ReturnListen filters arrivals through keeps() and hands the kept times to
 * steadySender(), so both must count slices from the same startMs.
 */
#include "manager/returnpolicy.h"

#include <algorithm>

namespace ReturnPolicy {

qint64 intervalMs(int bounces)
{
    qint64 interval = firstIntervalMs;
    // Stopping at the limit keeps a large bounce count from overflowing; the last doubling may
    // overshoot, hence the min.
    for (int i = 0; i < bounces && interval < longestIntervalMs; ++i)
        interval *= 2;
    return std::min(interval, longestIntervalMs);
}

ReturnFate fate(qint64 sinceReturnMs, bool failedAgain)
{
    if (failedAgain)
        return ReturnFate::Bounced;
    return sinceReturnMs >= bounceMs ? ReturnFate::Held : ReturnFate::Open;
}

bool steady(const std::vector<qint64>& arrivalsMs, qint64 startMs, qint64 endMs)
{
    if (endMs - startMs < sliceMs || int(arrivalsMs.size()) < steadyPackets)
        return false;
    const qint64 slices = (endMs - startMs) / sliceMs;
    std::vector<bool> filled(size_t(slices), false);
    for (qint64 at : arrivalsMs) {
        const qint64 slice = (at - startMs) / sliceMs;
        // Division truncates towards zero, so an arrival just before startMs would otherwise land
        // in slice 0.
        if (at >= startMs && slice < slices)
            filled[size_t(slice)] = true;
    }
    // One empty slice is tolerated, wherever it falls.
    return std::count(filled.begin(), filled.end(), false) <= 1;
}

bool keeps(const std::vector<qint64>& kept, qint64 atMs, qint64 startMs)
{
    if (atMs < startMs)
        return false;
    const qint64 slice = (atMs - startMs) / sliceMs;
    if (slice >= keptSlices)
        return false;
    // In order: the arrival steadyPackets back is in this slice only when the
    // slice already holds that many.
    const std::size_t full = std::size_t(steadyPackets);
    // Caps a sender at steadyPackets times per slice.
    return kept.size() < full || (kept[kept.size() - full] - startMs) / sliceMs != slice;
}

int steadySender(const std::vector<std::vector<qint64>>& arrivalsBySender, int known,
                 qint64 startMs, qint64 endMs)
{
    const int count = int(arrivalsBySender.size());
    // A known sender with kept arrivals decides alone: unsteady, it yields -1, not a stranger.
    if (known >= 0 && known < count && !arrivalsBySender[size_t(known)].empty())
        return steady(arrivalsBySender[size_t(known)], startMs, endMs) ? known : -1;
    for (int i = 0; i < count; ++i) {
        if (steady(arrivalsBySender[size_t(i)], startMs, endMs))
            return i;
    }
    return -1;
}

} // namespace ReturnPolicy
