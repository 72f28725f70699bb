// Which way a failover goes: a pure decision over the endpoint ring, made without
// a clock or a pipeline so that its cases can be checked on their own. The
// pipeline manager applies the step it returns.
//
// Threading: none; a pure function.
#pragma once

struct FailoverStep
{
    enum class Action
    {
        // Build the pipeline of `index` (the same one again in a ring of one, or
        // the empty state when there is no endpoint at all).
        PlayEndpoint,
        // The failure limit is reached: stop trying and tell the viewer.
        ShowFailurePage,
    };
    Action action = Action::PlayEndpoint;
    // The endpoint index to play; -1 while the ring is empty.
    int index = -1;
    // The failure count after this step. The count is never reset: a later launch
    // URL adds endpoints to the ring but does not give back failures.
    int failureCount = 0;
};

// The step after the current endpoint failed. ringSize is the number of endpoints,
// currentIndex the one that failed (-1 when none was ever selected), failureCount
// the failures so far and limit the most allowed: 0 means no limit, and a
// negative limit counts as already reached.
FailoverStep nextFailoverStep(int ringSize, int currentIndex, int failureCount, int limit);
