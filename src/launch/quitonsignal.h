// SIGINT and SIGTERM quit the Qt event loop so the normal shutdown runs
// (Unix only; a no-op elsewhere). catchSignals() takes them over at the very
// start of main, so a signal that comes while the application is still being
// made (or the viewer library still being loaded) waits for the event loop instead
// of killing the process; the object, made once the application exists, hears
// them there.
//
// Threading: catchSignals, requested and the object on the GUI thread; the
// signal handler only sets an atomic flag and writes to a socket pair.
#pragma once

#include <QObject>

class QuitOnSignal : public QObject
{
    Q_OBJECT
public:
    static void catchSignals();
    // Whether a quit signal came already (start-up skips the window then).
    static bool requested();

    explicit QuitOnSignal(QObject* parent = nullptr);
    ~QuitOnSignal() override;
};
