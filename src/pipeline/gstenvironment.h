// Points GStreamer, GIO and GTK at a runtime shipped beside the executable, and
// keeps ORC's compiled code off a full disk and large frame buffers off the heap, and
// initialises GStreamer on a thread of its own.
// Threading: GUI thread, the environment functions before the initialisation
// starts; the initialising thread is this file's own and touches nothing else.
#pragma once

#include <QDir>
#include <QString>

void setupGStreamerEnvironment(const QDir& appDir);

// Sets one variable unless it is already set (non-empty). False when the path names
// neither a file nor a directory; the variable is set all the same.
bool setEnvironmentPath(const QString& name, const QString& path);

// Whether the executable's directory holds a shipped GStreamer runtime. Off Windows
// the system's GStreamer is used unless one is shipped.
bool hasShippedGStreamerRuntime(const QDir& appDir);

// ORC (the code compiler behind GStreamer's video and audio converters) keeps
// the code it compiles in a file it maps into memory, made in the first of
// $XDG_RUNTIME_DIR, $HOME and /tmp where it can create one. On a full file
// system the file is made but its pages cannot be backed, and the first frame
// converted ends the program with SIGBUS. When that directory has no room, ORC
// is set to run its portable code instead (ORC_CODE=backup); an ORC_CODE the
// user set is left alone. Returns true when it did so.
bool keepOrcCodeOffAFullDisk();

// Decoded and scaled frames are megabytes each. glibc serves such blocks from
// mmap, but after the first of them is freed it raises its threshold above
// their size and serves the next ones from its heaps, which keep the memory
// after every pipeline rebuild (a failover): the process grows by some ten MB
// each time. A fixed threshold keeps them in mmap, returned to the system when
// freed. Returns true when the threshold was set.
bool keepLargeBuffersOffTheHeap();

// GStreamer's initialisation loads the plug-in registry, a good part of a second
// that the window's loading need not wait for: this starts it on a thread of its
// own. Call it once the environment that GStreamer reads is final.
void startGStreamerInitialisation();

// Returns once GStreamer is initialised, initialising it here if nobody started
// it. Every use of GStreamer comes after a call to this.
void finishGStreamerInitialisation();
