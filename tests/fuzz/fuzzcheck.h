// What every fuzz target shares: the libFuzzer entry points it defines, and the
// check that stops the run on a broken invariant. A broken invariant aborts, so
// libFuzzer keeps the input as a crash and the replay test fails on it.
//
// Threading: each target runs its inputs one after another on the thread that
// calls the entry point.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv);
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size);
// Releases what the target keeps between inputs; the replay test calls it before
// its leak check at exit.
extern "C" void nerloFuzzTearDown();

#define FUZZ_CHECK(condition, what)                                                                \
    do {                                                                                           \
        if (!(condition)) {                                                                        \
            std::fprintf(stderr, "%s:%d: invariant broken: %s (%s)\n", __FILE__, __LINE__, what,   \
                         #condition);                                                              \
            std::abort();                                                                          \
        }                                                                                          \
    } while (false)
