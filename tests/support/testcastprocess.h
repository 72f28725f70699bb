// Test fixture: nerlo-testcast of this build as a child process, sending a test
// broadcast inside the test's private network namespace. The one broadcaster of
// the suite: the media tests that play it in the test program and the tests that
// play it in a real viewer use it alike.
//
// Threading: the test's GUI thread only.
#pragma once

#include <QProcess>
#include <QStringList>

class TestcastProcess
{
public:
    // Arguments as nerlo-testcast takes them, e.g. {"--stream", "fec", ...}; none
    // leaves it to start().
    explicit TestcastProcess(const QStringList& arguments = {});
    // SIGTERM, SIGKILL when it lingers; blocks, so that no event of the test runs
    // while the test's objects go.
    ~TestcastProcess();

    // Stops a running broadcaster first. Outside a private network namespace it
    // warns and starts nothing: the broadcast would reach the machine's network.
    void start(const QStringList& arguments);
    // True once the broadcaster reported that its stream flows.
    bool waitUntilSending(int timeoutMs = 20000);
    // SIGTERM and wait, the test's events running meanwhile; SIGKILL when it
    // lingers. True when it ended by itself or on the signal, with exit code 0.
    bool stop(int timeoutMs = 10000);
    bool isRunning() const { return m_process.state() != QProcess::NotRunning; }
    // Everything it printed so far, standard error included.
    QString output();

    // The broadcaster's usual arguments for a small picture, cheap on a busy machine.
    static QStringList smallStream(const QString& kind, const QString& group, int port);

    // How a run that ends by itself ended (its help, a refused argument).
    struct Finished
    {
        // -1 when it crashed or was still running after 15 s.
        int exitCode = -1;
        QString output;
    };
    // Runs the broadcaster with these arguments to its end, standard error in its
    // output. Outside a private network namespace it runs nothing.
    static Finished runToEnd(const QStringList& arguments);

private:
    bool endedCleanly() const;

    QProcess m_process;
    QByteArray m_output;
};
