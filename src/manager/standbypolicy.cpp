/*
 * Turns a silence and a time-out into a standby action or a hint flag, keeping no state between
 * calls.
 */
#include "manager/standbypolicy.h"

namespace StandbyPolicy {

namespace {
constexpr qint64 minimumStartMs = 250;
constexpr qint64 startDivisor = 4;
} // namespace

qint64 startSilenceMs(qint64 timeoutMs)
{
    if (timeoutMs <= 0)
        return -1;
    // 5000 ms gives 1250; 800 ms gives 250, not 200.
    return qMax(minimumStartMs, timeoutMs / startDivisor);
}

Action decide(qint64 silenceMs, qint64 timeoutMs, bool standbyExists, bool failoverPossible)
{
    const qint64 start = startSilenceMs(timeoutMs);
    // Without a time-out start is -1, so silentEnough is false and an existing standby is dropped.
    const bool silentEnough = start >= 0 && silenceMs >= start;
    if (standbyExists)
        return silentEnough && failoverPossible ? Action::Keep : Action::DropStandby;
    return silentEnough && failoverPossible ? Action::StartStandby : Action::Keep;
}

bool showReconnecting(qint64 silenceMs)
{
    return silenceMs >= hintSilenceMs;
}

} // namespace StandbyPolicy
