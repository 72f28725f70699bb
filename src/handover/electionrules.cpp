#include "handover/electionrules.h"

#include <algorithm>
#include <chrono>
#include <random>
#include <thread>

namespace electionrules {

BlockView viewOf(const InstanceBlock* block, std::size_t size,
                 const std::function<bool(std::int64_t pid)>& processExists)
{
    BlockView view;
    view.available = block != nullptr;
    if (!block)
        return view;
    view.consistent =
        size >= std::size_t(instanceblock::blockSize) && instanceblock::isConsistent(block);
    if (!view.consistent)
        return view;
    view.primaryRecorded = block->primaryRunning != 0;
    view.primaryProcessExists = view.primaryRecorded && processExists(block->primaryProcessId);
    return view;
}

Decision decide(const BlockView& block, bool secondariesAllowed,
                const std::function<bool()>& primaryAnswers)
{
    Decision decision;
    if (block.available && !block.consistent)
        return decision;
    const Role joined = secondariesAllowed ? Role::Secondary : Role::Duplicate;
    if (block.available && block.primaryRecorded) {
        // A process of the recorded number lives. It is the primary only if the
        // channel answers: a primary that was killed leaves its number to whichever
        // process the system gives it next, and a start that took that process for
        // its primary would hand its link to nobody, and so would every later one.
        if (block.primaryProcessExists && (!primaryAnswers || primaryAnswers())) {
            decision.role = joined;
            return decision;
        }
        decision.forgetPrimary = true;
        if (block.primaryProcessExists) {
            decision.role = Role::Primary;
            return decision;
        }
    }
    if (!primaryAnswers)
        return decision;
    if (primaryAnswers()) {
        decision.role = joined;
        decision.primaryOnlyOnChannel = block.available;
    } else {
        decision.role = Role::Primary;
    }
    return decision;
}

int writeWaitMs(std::int64_t elapsedMs, int timeoutMs)
{
    return int(std::max<std::int64_t>(std::int64_t(timeoutMs) - elapsedMs, minimumWriteWaitMs));
}

int pauseMs(std::uint32_t random)
{
    return int(8 + (std::uint64_t(random) * 10) / (std::uint64_t(1) << 32));
}

void randomPause()
{
    std::random_device source;
    std::this_thread::sleep_for(std::chrono::milliseconds(pauseMs(std::uint32_t(source()))));
}

} // namespace electionrules
