// Points GStreamer, GIO and GTK at a runtime shipped beside the executable, and
// keeps ORC's compiled code off a full disk and the memory of gone pipelines
// returnable, and initialises GStreamer on a thread of its own.
// Threading: GUI thread, the environment functions before the initialisation
// starts; the initialising thread is this file's own and touches nothing else.
#pragma once

#include <QDir>
#include <QString>
#include <QStringList>

void setupGStreamerEnvironment(const QDir& appDir);

// Makes final what GStreamer reads at its initialisation: a runtime shipped
// beside the executable in appDir (unless GST_NERLO_NO_SETUP_ENV_VARS is set) and
// ORC's code file. Only the first call of a process does it, so that the start
// can do it before the application object exists and the pipeline manager's
// later call finds it done.
void prepareGStreamerEnvironment(const QDir& appDir);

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

// A pipeline's frame pools, GL textures and pixel buffers are megabytes each.
// glibc serves the first of them from mmap, then raises its mmap threshold above
// their size and serves the rest from its heaps, which keep what is freed: a
// gone pipeline's buffers, and the some 60 MB a pipeline allocates and frees
// again while it starts. glibc gives free pages back by itself only at a heap's
// top, so ten failovers grew the process by 150 MB. Called once a pipeline is
// gone (and again a little later), this gives the free pages of every heap back;
// the launcher keeps the heaps few, so none keeps a free top. (A fixed mmap
// threshold kept the memory flat too, but made every frame-sized allocation a
// fresh mapping that the kernel zeroes.) Returns true when pages went back.
bool returnFreedFrameMemory();

// GStreamer's initialisation loads the plug-in registry, a good part of a second
// that the window's loading need not wait for: this starts it on a thread of its
// own. Call it once the environment that GStreamer reads is final. That thread
// then also loads the plug-ins of the elements that descriptions (launch syntax)
// name, which making the pipeline would load on the GUI thread, before the window
// can draw its first frame (the decoders' libraries alone take a good tenth of a
// second); words that name no element are passed over.
void startGStreamerInitialisation(const QStringList& descriptions = {});

// Returns once GStreamer is initialised, initialising it here if nobody started
// it. Every use of GStreamer comes after a call to this.
void finishGStreamerInitialisation();
