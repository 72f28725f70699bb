// How much longer the programs under test take in this build: the sanitizer
// build checks every memory access and scans the heap for leaks at each exit, so
// its bounds on time stretch by this much.
#pragma once

#if defined(__SANITIZE_ADDRESS__)
constexpr int sanitizerSlowdown = 3;
#else
constexpr int sanitizerSlowdown = 1;
#endif
