/*
 * Drives the nerlo-testcast program as a child process and judges how it ended. Both ways of
 * running it first check for a private network namespace. The long-running broadcaster lives in
 * m_process, and output() gathers its text in m_output, which waitUntilSending() searches for the
 * report that the stream flows. runToEnd() uses a process of its own and leaves a running
 * broadcaster alone.
 */
#include "testcastprocess.h"

#include "privatenamespace.h"

#include <QDeadlineTimer>
#include <QTest>

TestcastProcess::TestcastProcess(const QStringList& arguments)
{
    m_process.setProcessChannelMode(QProcess::MergedChannels);
    if (!arguments.isEmpty())
        start(arguments);
}

TestcastProcess::~TestcastProcess()
{
    if (m_process.state() == QProcess::NotRunning)
        return;
    m_process.terminate();
    if (!m_process.waitForFinished(5000)) {
        m_process.kill();
        m_process.waitForFinished(2000);
    }
}

void TestcastProcess::start(const QStringList& arguments)
{
    stop();
    m_output.clear();
    if (!inPrivateNamespace()) {
        qWarning() << "nerlo-testcast not started: not inside a private network namespace";
        // Nothing runs after this return, so a following waitUntilSending() fails at once instead
        // of using up its timeout.
        return;
    }
    m_process.start(QStringLiteral(NERLO_BUILD_DIR "/nerlo-testcast"), arguments);
    m_process.waitForStarted(10000);
}

bool TestcastProcess::waitUntilSending(int timeoutMs)
{
    QDeadlineTimer deadline(timeoutMs);
    while (!deadline.hasExpired() && m_process.state() != QProcess::NotRunning) {
        // Searches all the text so far, so a report split over two reads is still found.
        if (output().contains(QLatin1String("nerlo-testcast: sending")))
            return true;
        QTest::qWait(50);
    }
    // It may have said so just before it ended.
    if (output().contains(QLatin1String("nerlo-testcast: sending")))
        return true;
    qWarning() << "broadcaster did not start sending:" << output() << m_process.errorString();
    return false;
}

bool TestcastProcess::stop(int timeoutMs)
{
    if (m_process.state() == QProcess::NotRunning)
        return endedCleanly();
    m_process.terminate();
    QDeadlineTimer deadline(timeoutMs);
    while (m_process.state() != QProcess::NotRunning && !deadline.hasExpired())
        QTest::qWait(20);
    if (m_process.state() != QProcess::NotRunning) {
        m_process.kill();
        m_process.waitForFinished(2000);
        // Called for its effect: it moves the last printed text into m_output.
        output();
        return false;
    }
    output();
    return endedCleanly();
}

// A death by signal is no normal exit, so after SIGTERM this holds only if the broadcaster handles
// the signal and exits with 0.
bool TestcastProcess::endedCleanly() const
{
    return m_process.exitStatus() == QProcess::NormalExit && m_process.exitCode() == 0;
}

QString TestcastProcess::output()
{
    m_output += m_process.readAll();
    // Decoding the whole buffer each time keeps a UTF-8 character intact when its bytes came in
    // separate reads.
    return QString::fromUtf8(m_output);
}

QStringList TestcastProcess::smallStream(const QString& kind, const QString& group, int port)
{
    return {QStringLiteral("--stream"), kind,
            QStringLiteral("--group"),  group,
            QStringLiteral("--port"),   QString::number(port),
            QStringLiteral("--width"),  QStringLiteral("320"),
            QStringLiteral("--height"), QStringLiteral("180"),
            QStringLiteral("--fps"),    QStringLiteral("15")};
}

TestcastProcess::Finished TestcastProcess::runToEnd(const QStringList& arguments)
{
    if (!inPrivateNamespace()) {
        qWarning("nerlo-testcast runs only inside a private network namespace");
        return {};
    }
    QProcess process;
    process.setProcessChannelMode(QProcess::MergedChannels);
    process.start(QStringLiteral(NERLO_BUILD_DIR "/nerlo-testcast"), arguments);
    // Also false when the program could not be started; the result then keeps its exit code of -1.
    if (!process.waitForFinished(15000)) {
        process.kill();
        process.waitForFinished();
        return {};
    }
    return {process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1,
            QString::fromUtf8(process.readAll())};
}
