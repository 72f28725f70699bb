// Test fixture: runs build/Nerlo as a child process with a temporary home
// directory (and an optional nerlo.ini in it) and reads its application log back.
// On request it also counts the frames the video sink renders, from GStreamer's
// own debug log kept outside the home, and reads the process's resident memory
// and open file descriptors.
//
// Each home gets its own copy of the executable (in "bin" under the home): the
// single-instance channel is derived from the executable's path, so processes
// sharing a home meet each other and nothing else that runs at the same time. A
// fresh home starts with the GStreamer registry cache an earlier viewer of the
// build wrote (kept in the build's test-registry folder), so that not every start
// loads each plug-in to list it.
//
// In a sanitizer build the child's AddressSanitizer, LeakSanitizer and
// UndefinedBehaviorSanitizer reports fail the running test when the child ends,
// whatever the test itself checks of its exit, and the fixture's time bounds
// stretch for its slower child. Used on the test's main thread only.
#pragma once

#include <QProcess>
#include <QProcessEnvironment>
#include <QStringList>
#include <QTemporaryDir>

#include <memory>

class NerloProcess
{
public:
    // A fresh temporary home; several processes may share one by passing it on.
    NerloProcess();
    explicit NerloProcess(const QString& homeDir);
    ~NerloProcess();

    QString home() const { return m_home; }
    QString binary() const;
    QProcessEnvironment& environment() { return m_environment; }
    QProcess& process() { return m_process; }

    // Where the child starts; the home unless set before start().
    void setWorkingDirectory(const QString& directory) { m_workingDirectory = directory; }

    // Writes nerlo.ini into the home directory.
    void writeIni(const QString& contents);

    void start(const QStringList& arguments = {});
    // Waits for the process to end; false on time-out.
    bool waitForFinished(int timeoutMs);
    // SIGTERM, then waits; false when it did not end in time.
    bool terminate(int timeoutMs = 10000);
    void kill();

    QString logPath() const;
    QString readLog() const;
    // Waits until the application log holds the text.
    bool waitForLog(const QString& text, int timeoutMs);
    // waitForLog() for a line that must come: on time-out it also warns with
    // describe(), which takes a few seconds.
    bool expectLog(const QString& text, int timeoutMs);
    // Everything the process wrote to standard output so far.
    QString standardOutput();
    // For a warning beside a failure: whether the process still runs (with the stacks of
    // its threads, when gdb is there to read them) or how it ended, and the ends
    // of its log and of its standard error. A wait that timed out then tells a
    // hang from an exit.
    QString describe();

    // Call before start(): the video sink's rendered frames become countable.
    void countShownFrames();
    // Frames the sink "glsink" rendered so far (all its pipelines together).
    qint64 framesShown();
    // Waits until more than count frames were rendered.
    bool waitForFramesShown(qint64 count, int timeoutMs);

    // From /proc; -1 when the process is gone.
    qint64 residentKilobytes() const;
    int openFileDescriptors() const;

private:
    void init();
    void checkSanitizerReport();
    // A fresh home's GStreamer registry cache comes from an earlier viewer of the
    // build, and the first viewer that wrote one leaves it for the later ones.
    void seedRegistry();
    void keepRegistry();

    std::unique_ptr<QTemporaryDir> m_ownHome;
    QString m_home;
    QString m_workingDirectory;
    QProcessEnvironment m_environment;
    QProcess m_process;
    QByteArray m_stdout;
    QByteArray m_stderr;
    bool m_sanitizerReported = false;
    std::unique_ptr<QTemporaryDir> m_gstLogDir;
    qint64 m_gstLogRead = 0;
    qint64 m_framesShown = 0;
};
