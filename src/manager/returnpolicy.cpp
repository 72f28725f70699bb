/*
 * Arithmetic over millisecond times: a capped doubling of the pause between listens, and a
 * slice-by-slice test of packet arrivals.
 */
#include "manager/returnpolicy.h"

#include <algorithm>

namespace ReturnPolicy {

qint64 intervalMs(int bounces)
{
    qint64 interval = firstIntervalMs;
    // Three bounces take 5000 to 40000 ms; stopping at the cap also keeps a large count from
    // overflowing.
    for (int i = 0; i < bounces && interval < longestIntervalMs; ++i)
        interval *= 2;
    return std::min(interval, longestIntervalMs);
}

bool steady(const std::vector<qint64>& arrivalsMs, qint64 startMs, qint64 endMs)
{
    if (endMs - startMs < sliceMs || int(arrivalsMs.size()) < steadyPackets)
        return false;
    // A partial last slice is dropped: 2100 ms gives 4 slices, and an arrival at 2050 ms falls in
    // none.
    const qint64 slices = (endMs - startMs) / sliceMs;
    std::vector<bool> filled(size_t(slices), false);
    for (qint64 at : arrivalsMs) {
        const qint64 slice = (at - startMs) / sliceMs;
        if (at >= startMs && slice < slices)
            filled[size_t(slice)] = true;
    }
    return std::count(filled.begin(), filled.end(), false) <= 1;
}

} // namespace ReturnPolicy
