// The viewer (application object, window, pipelines: Qt GUI, Qt Quick, Qt
// WebEngine, GStreamer) is a library of its own that only a primary loads, so a
// start that hands its launch URL over maps none of it. The executable and the
// library share the launcher's libraries (log handler, process-wide record,
// election), so the election, the listening channel and what already arrived on
// it pass into the viewer as they are.
//
// The library lies beside the launcher's own shared libraries: in the build tree,
// in the install's lib/nerlo/ (which the executable's run path names), on Windows
// beside the executable.
//
// Threading: GUI thread, in main.
#pragma once

#include <QStringList>

// The entry point the library exports: runs the primary to its end and returns
// the process's exit code. argc stays the caller's: the application keeps a
// reference to it.
using ViewerMain = int (*)(int* argc, char** argv);
#define NERLO_VIEWER_MAIN_SYMBOL "nerloViewerMain"

class ViewerLibrary
{
public:
    // Where the library may be, in the order tried. Needs a QCoreApplication (the
    // executable's directory is read from it).
    static QStringList places();

    // Loads the library from the first of places that exists and returns its entry
    // point; null (after a critical log line) when it cannot be loaded.
    static ViewerMain load(const QStringList& places);
};
