/*
 * Runs the broadcaster as a child process and learns its state from what it prints. start() first
 * ends an earlier child and empties the gathered text, since an old marker would end the next wait
 * at once. waitUntilSending() then polls that text through output(), and stop() judges the exit.
 */
#include "testcastprocess.h"

#include <QDeadlineTimer>
#include <QTest>

TestcastProcess::TestcastProcess(const QStringList& arguments)
{
    // The marker is found whichever of the two streams it is printed on.
    m_process.setProcessChannelMode(QProcess::MergedChannels);
    if (!arguments.isEmpty())
        start(arguments);
}

TestcastProcess::~TestcastProcess()
{
    stop();
}

void TestcastProcess::start(const QStringList& arguments)
{
    stop();
    m_output.clear();
    m_process.start(QStringLiteral(NERLO_BUILD_DIR "/nerlo-testcast"), arguments);
    m_process.waitForStarted(10000);
}

bool TestcastProcess::waitUntilSending(int timeoutMs)
{
    QDeadlineTimer deadline(timeoutMs);
    while (!deadline.hasExpired() && m_process.state() == QProcess::Running) {
        // The whole text since start() is searched, so a marker split over two reads still
        // matches.
        if (output().contains(QStringLiteral("nerlo-testcast: sending")))
            return true;
        // Runs the event loop, which lets QProcess take in output and notice an exit.
        QTest::qWait(50);
    }
    qWarning() << "broadcaster did not start sending:" << output() << m_process.errorString();
    return false;
}

bool TestcastProcess::stop(int timeoutMs)
{
    if (m_process.state() == QProcess::NotRunning)
        return m_process.exitStatus() == QProcess::NormalExit && m_process.exitCode() == 0;
    m_process.terminate();
    if (!m_process.waitForFinished(timeoutMs)) {
        // A child that had to be killed counts as failed; the second wait collects it.
        m_process.kill();
        m_process.waitForFinished(2000);
        return false;
    }
    return m_process.exitStatus() == QProcess::NormalExit && m_process.exitCode() == 0;
}

QString TestcastProcess::output()
{
    m_output += m_process.readAll();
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
