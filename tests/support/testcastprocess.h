// Test fixture: nerlo-testcast of this build as a child process, sending a test
// broadcast inside the test's private network namespace.
//
// Threading: the test's GUI thread only.
#pragma once

#include <QProcess>
#include <QStringList>

class TestcastProcess
{
public:
    // Arguments as nerlo-testcast takes them, e.g. {"--stream", "fec", ...}.
    explicit TestcastProcess(const QStringList& arguments = {});
    ~TestcastProcess();

    void start(const QStringList& arguments);
    // True once the broadcaster reported that its stream flows.
    bool waitUntilSending(int timeoutMs = 20000);
    // SIGTERM, SIGKILL when it lingers; true when it ended with exit code 0.
    bool stop(int timeoutMs = 5000);
    bool isRunning() const { return m_process.state() != QProcess::NotRunning; }
    QString output();

    // The broadcaster's usual arguments for a small picture, cheap on a busy machine.
    static QStringList smallStream(const QString& kind, const QString& group, int port);

private:
    QProcess m_process;
    QByteArray m_output;
};
