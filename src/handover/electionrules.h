// The rules both elections follow, the one with Qt (GuardedApplicationPrivate)
// and the hand-over without Qt (QtFreeHandOver): who a start is, given what the
// block and the channel say; how long it pauses between tries; how long a write
// to the primary may wait. Written once, without Qt, so that the two cannot
// drift apart; decide() is a pure function, tested by a table.
//
// Threading: plain functions; randomPause() sleeps the calling thread.
#pragma once

#include "handover/instanceblock.h"

#include <cstdint>
#include <functional>

namespace electionrules {

enum class Role
{
    Primary,
    Secondary,
    // Secondaries are not allowed: the primary is told of this start, which ends.
    Duplicate,
    // Only the channel could tell, and the caller did not ask it (the hand-over
    // without Qt leaves such a start to the election with Qt).
    Undecided,
};

// What the block says, read under its lock.
struct BlockView
{
    // The block was opened and its lock taken; false: the channel alone decides.
    bool available = false;
    // Its checksum matches (and it is large enough to hold the record).
    bool consistent = false;
    // It names a running primary, and that primary's process exists.
    bool primaryRecorded = false;
    bool primaryProcessExists = false;
};

struct Decision
{
    Role role = Role::Undecided;
    // The block names a primary whose process is gone, or whose number another
    // process has now (it was killed and never cleared its flag): the record is
    // reset before the role is taken.
    bool forgetPrimary = false;
    // The role rests on a primary that answered on the channel while the block
    // named none (a primary elected by its channel alone).
    bool primaryOnlyOnChannel = false;
};

// The block as decide() reads it; processExists is asked only of a recorded
// primary.
BlockView viewOf(const InstanceBlock* block, std::size_t size,
                 const std::function<bool(std::int64_t pid)>& processExists);

// The election's decision. A block that names a live primary makes this start
// its secondary (a duplicate when secondaries are not allowed) when the primary
// answers on the channel; when it does not, the process of that number is not
// the primary, which is forgotten, and this start is the primary. Otherwise the
// channel decides, through primaryAnswers (asked at most once): a primary of
// this user that answers makes this start its secondary or duplicate, silence
// makes it the primary. Without primaryAnswers a block that names a live primary
// makes this start its secondary, as the channel is not asked; any other block,
// and a block being written (inconsistent), leaves the role Undecided.
Decision decide(const BlockView& block, bool secondariesAllowed,
                const std::function<bool()>& primaryAnswers);

// A write to the primary never gets less, even when connecting used up the budget.
constexpr int minimumWriteWaitMs = 20;

// How long a write may wait when elapsedMs of a timeoutMs budget are used up: the
// time left, but never less than minimumWriteWaitMs, so that a connection that
// only succeeded after the budget ran out still gets its bytes out, and never a
// negative value, which Qt would take as "wait forever".
int writeWaitMs(std::int64_t elapsedMs, int timeoutMs);

// The pause between two tries, spreading out starts made at the same moment:
// 8 to 17 ms, chosen by a 32-bit random number.
int pauseMs(std::uint32_t random);
// Sleeps for pauseMs of a fresh random number.
void randomPause();

} // namespace electionrules
