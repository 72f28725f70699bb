/*
 * Tests the limit first, then moves the index around the ring and counts the failure.
 */
#include "manager/failoverpolicy.h"

FailoverStep nextFailoverStep(int ringSize, int currentIndex, int failureCount, int limit)
{
    FailoverStep step;
    step.index = currentIndex;
    step.failureCount = failureCount;
    if (limit != 0 && failureCount >= limit) {
        step.action = FailoverStep::Action::ShowFailurePage;
        return step;
    }
    // In a ring of 3, index 2 wraps to 0; -1 stays.
    if (currentIndex >= 0)
        step.index = currentIndex + 1 < ringSize ? currentIndex + 1 : 0;
    step.failureCount = failureCount + 1;
    return step;
}
