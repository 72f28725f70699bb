// The full start is a library of its own (Qt Core, Qt Network, the election, the
// loader of the viewer), which the executable loads only when its hand-over
// without Qt does not apply: a later start that hands over maps no Qt at all.
//
// Threading: the thread that enters main.
#pragma once

// Runs the start to its end and returns the process's exit code. argc stays the
// caller's: the application objects keep a reference to it.
using LaunchMain = int (*)(int* argc, char** argv);
#define NERLO_LAUNCH_MAIN_SYMBOL "nerloLaunchMain"

#ifdef _WIN32
#define NERLO_LAUNCH_EXPORT __declspec(dllexport)
#else
#define NERLO_LAUNCH_EXPORT __attribute__((visibility("default")))
#endif
