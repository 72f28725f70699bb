// Linked into every executable of the sanitizer build (NERLO_SANITIZE) only.
//
// The shared libraries run their initialisers before any code of ours: GLib's,
// for one, allocates its first quark table there and drops that block on purpose
// when the table grows (lock-free lookups keep reading it). Debian builds those
// libraries without frame pointers, so LeakSanitizer records such a block as just
// "malloc <- g_malloc", the same stack as any g_malloc call of ours: a suppression
// would hide our own leaks too. Instead, allocations are not leak-checked from the
// start of the process until the libraries' initialisers are done; everything
// from the executable's own first initialiser on is checked as usual.
//
// Libraries also stay loaded until the process ends: Mesa unloads its driver
// (swrast_dri.so) when Qt closes the X display at exit, and the blocks only the
// driver's own variables pointed to would be reported as leaks by the scan that
// follows (LeakSanitizer cannot even name the unloaded driver in their stacks).
//
// Threading: the initialisers run on the main thread before main(); dlclose on
// whichever thread unloads a library.
#include <sanitizer/lsan_interface.h>

namespace {

// .preinit_array entries run before any shared library's initialiser.
void stopLeakChecksForLibraryInitialisers(int, char**, char**)
{
    __lsan_disable();
}

__attribute__((section(".preinit_array"),
               used)) void (*const stopLeakChecks)(int, char**,
                                                   char**) = &stopLeakChecksForLibraryInitialisers;

// The executable's own initialisers run after every library's; this one first.
__attribute__((constructor(101))) void resumeLeakChecks()
{
    __lsan_enable();
}

} // namespace

// Takes the place of libdl's dlclose for every library of the process: the
// library stays mapped, its variables keep being scanned for pointers.
extern "C" int dlclose(void*)
{
    return 0;
}
