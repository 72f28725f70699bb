// Linked into every test that netns-run starts. Such a test joins or sends
// multicast somewhere, in a test function or in a viewer it starts, and a check
// in each function is one forgotten check away from the machine's own network: a
// test program started by hand outside netns-run ends here before any test runs.
#include "privatenamespace.h"

#include <cstdio>
#include <cstdlib>

namespace {

struct RequirePrivateNamespace
{
    RequirePrivateNamespace()
    {
        if (inPrivateNamespace())
            return;
        std::fputs("This test sends or joins multicast: run it through tests/support/netns-run, "
                   "which gives it a private network namespace.\n",
                   stderr);
        std::_Exit(2);
    }
};

const RequirePrivateNamespace requirePrivateNamespace;

} // namespace
