// Whether this process runs inside the private network namespace that
// tests/support/netns-run made for it. The variable netns-run exports only names
// the namespace; the check compares this process's own namespace with it, so a
// test that sends or joins multicast never runs on the machine's own network.
#pragma once

bool inPrivateNamespace();
