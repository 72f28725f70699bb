// When the next endpoint's pipeline is warmed up behind the current one, when it
// is given up again, and when the viewer is told that the picture is being
// re-established: decisions over the silence of the current stream, with time
// passed in, so that their cases can be checked without a clock or a pipeline.
// The pipeline manager measures the silence and applies what these return.
//
// Threading: none; pure functions.
#pragma once

#include <QtGlobal>

namespace StandbyPolicy {

// The current stream has been silent for this long when the standby starts:
// a quarter of its time-out, but never less than 250 ms. A healthy stream
// delivers a packet every few tens of milliseconds, so a quarter of a time-out of
// one second or more is never an ordinary gap; and the remaining three quarters
// leave the standby time to join, see a keyframe (senders send one a second) and
// decode it before the time-out fires. -1 when the time-out is unknown or zero:
// without a time-out there is no failover to prepare.
qint64 startSilenceMs(qint64 timeoutMs);

enum class Action
{
    Keep,         // nothing to change
    StartStandby, // build the next endpoint's pipeline now
    DropStandby,  // the current stream is back: leave the standby's groups
};

// What to do now. silenceMs is how long the current stream has received nothing,
// timeoutMs its time-out, standbyExists whether a standby is running, and
// failoverPossible whether a time-out would still lead to a failover (false with
// the standby switched off or once the failure limit is reached).
Action decide(qint64 silenceMs, qint64 timeoutMs, bool standbyExists, bool failoverPossible);

// Silence after which the viewer sees the "Reconnecting…" hint: about a second,
// long enough not to flicker on an ordinary hiccup.
constexpr qint64 hintSilenceMs = 1000;
bool showReconnecting(qint64 silenceMs);

} // namespace StandbyPolicy
