// Failover end to end: the real program, real broadcasts from nerlo-testcast and
// real time-outs, all inside this test's private network namespace.
#include "nerloprocess.h"
#include "privatenamespace.h"

#include <QRegularExpression>
#include <QtTest>

#include <memory>

namespace {

class Broadcast
{
public:
    Broadcast(const QString& stream, const QString& group, int port)
    {
        m_process.setProcessChannelMode(QProcess::MergedChannels);
        m_process.start(QStringLiteral(NERLO_BUILD_DIR "/nerlo-testcast"),
                        {QStringLiteral("--stream"), stream, QStringLiteral("--group"), group,
                         QStringLiteral("--port"), QString::number(port), QStringLiteral("--width"),
                         QStringLiteral("320"), QStringLiteral("--height"), QStringLiteral("180"),
                         QStringLiteral("--fps"), QStringLiteral("15")});
        m_process.waitForStarted(10000);
    }
    ~Broadcast() { stop(); }
    bool waitUntilSending()
    {
        // The loop also ends when the process dies, so a broadcaster that fails at once does not
        // cost the full 20 seconds.
        QDeadlineTimer deadline(20000);
        while (!deadline.hasExpired() && m_process.state() == QProcess::Running) {
            // Output is collected because one read can end in the middle of the marker text.
            m_output += m_process.readAll();
            if (m_output.contains("nerlo-testcast: sending"))
                return true;
            QTest::qWait(50);
        }
        m_output += m_process.readAll();
        qWarning() << "broadcaster did not start sending:" << m_output << m_process.errorString();
        return false;
    }
    // A second call, such as the destructor's after a test's own, finds nothing running and
    // returns. The last wait lets a killed process finish before its QProcess is destroyed.
    void stop()
    {
        if (m_process.state() == QProcess::NotRunning)
            return;
        m_process.terminate();
        if (!m_process.waitForFinished(5000))
            m_process.kill();
        m_process.waitForFinished(2000);
    }

private:
    QProcess m_process;
    QByteArray m_output;
};

// The endpoint is a URL inside another URL's query, so its reserved characters must not reach the
// outer parser as they are: "://" becomes "%3A%2F%2F".
QString encoded(const QString& value)
{
    return QString::fromLatin1(QUrl::toPercentEncoding(value));
}

// Index of the first line at or after from that contains text, -1 when none.
int findLine(const QStringList& lines, const QString& text, int from = 0)
{
    // A start of -1, the result of a search that found nothing, counts as 0.
    for (int i = qMax(0, from); i < lines.size(); ++i)
        if (lines.at(i).contains(text))
            return i;
    return -1;
}

// Empty lines are dropped, so an index counts filled lines only. It stays valid for later reads as
// long as the log only grows.
QStringList logLines(const NerloProcess& nerlo)
{
    return nerlo.readLog().split(QLatin1Char('\n'), Qt::SkipEmptyParts);
}

// Waits until text appears in the log at or after line from; returns its index.
int waitForLine(NerloProcess& nerlo, const QString& text, int from, int timeoutMs)
{
    // The log is read at least once, even with no time left. The line at from itself can match, so
    // a search for a repeat has to start one line further.
    QDeadlineTimer deadline(timeoutMs);
    do {
        const int found = findLine(logLines(nerlo), text, from);
        if (found >= 0)
            return found;
        QTest::qWait(100);
    } while (!deadline.hasExpired());
    return -1;
}

QString fecCreation(const QString& group)
{
    return QStringLiteral("Creating ULP FEC pipeline \"%1\"").arg(group);
}

} // namespace

class TestFailover : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void deadEndpointsAreSkippedInARing();
    void failureLimitOpensTheFailurePageOnce();
    void endpointHandedOverDuringRetriesPlays();
};

// A skip here skips all tests of the class.
void TestFailover::initTestCase()
{
    // Streams are sent and joined here, so only inside the private namespace.
    if (!inPrivateNamespace())
        QSKIP("needs the private network namespace of tests/support/netns-run");
}

// Only the second endpoint has a sender. The silent first one fails, the second plays until its
// sender stops, the silent third fails and the walk returns to the first. Over these three
// failovers the second number in the failureCount lines goes 0, 1, 2.
void TestFailover::deadEndpointsAreSkippedInARing()
{
    const QString a = QStringLiteral("239.255.7.1");
    const QString b = QStringLiteral("239.255.7.2");
    const QString c = QStringLiteral("239.255.7.3");
    Broadcast second(QStringLiteral("fec"), b, 6010);
    QVERIFY(second.waitUntilSending());

    NerloProcess nerlo;
    nerlo.start({QStringLiteral("nerlo://join?appLog=1&timeout=1&multicastIface=lo") +
                 QStringLiteral("&globalUrl=") + encoded(QStringLiteral("fec://%1:6000").arg(a)) +
                 QStringLiteral("&failoverUrl=") + encoded(QStringLiteral("fec://%1:6010").arg(b)) +
                 QStringLiteral("&failoverUrl=") +
                 encoded(QStringLiteral("fec://%1:6020").arg(c))});

    int at = waitForLine(nerlo, fecCreation(a), 0, 30000);
    QVERIFY2(at >= 0, "the first endpoint was never tried");
    at = waitForLine(nerlo, QStringLiteral("failureCount:  0  /  0"), at, 20000);
    QVERIFY2(at >= 0, "no failover from the silent first endpoint");
    at = waitForLine(nerlo, fecCreation(b), at, 10000);
    QVERIFY(at >= 0);
    // The second endpoint really plays: its video stream appears.
    QVERIFY(waitForLine(nerlo, QStringLiteral("pad_added_cb() - media type:  video"), at, 20000) >=
            0);

    // Stopped only after video was seen, so the next failover is from a stream that had been
    // playing.
    second.stop();
    at = waitForLine(nerlo, QStringLiteral("failureCount:  0  /  1"), at, 20000);
    QVERIFY2(at >= 0, "no failover after the sender stopped");
    at = waitForLine(nerlo, fecCreation(c), at, 10000);
    QVERIFY(at >= 0);
    at = waitForLine(nerlo, QStringLiteral("failureCount:  0  /  2"), at, 20000);
    QVERIFY(at >= 0);
    // The search starts at the third failure, so the creation line from the beginning of the run
    // cannot match.
    at = waitForLine(nerlo, fecCreation(a), at, 10000);
    QVERIFY2(at >= 0, "the ring did not wrap to the first endpoint");

    QVERIFY(nerlo.terminate());
    QCOMPARE(nerlo.process().exitCode(), 0);
}

// With a limit of 2, the first failure raises the count to 1 and the second to 2, each with a
// restart. The third finds the limit reached and leads to the failure page.
void TestFailover::failureLimitOpensTheFailurePageOnce()
{
    NerloProcess nerlo;
    const QString failurePage = QStringLiteral("http://127.0.0.1:9/failed.html");
    nerlo.start({QStringLiteral("nerlo://join?appLog=1&timeout=1&maximumFailureCount=2") +
                 QStringLiteral("&failureMessageUrl=") + encoded(failurePage) +
                 QStringLiteral("&globalUrl=") + encoded(QStringLiteral("fec://239.255.8.1:6200")) +
                 QStringLiteral("&failoverUrl=") +
                 encoded(QStringLiteral("fec://239.255.8.2:6210"))});

    int at = waitForLine(nerlo, QStringLiteral("Got limit of failures, notifying user"), 0, 40000);
    QVERIFY2(at >= 0, "the failure limit was never reached");
    // The pipeline left in place keeps timing out; the limit is reported again.
    QVERIFY(waitForLine(nerlo, QStringLiteral("Got limit of failures, notifying user"), at + 1,
                        20000) > at);

    // Read after the second report, so the counts below also cover what a repeated limit does.
    const QString log = nerlo.readLog();
    QCOMPARE(log.count(QStringLiteral("Creating ULP FEC pipeline")), 3); // start + 2 restarts
    QCOMPARE(log.count(QStringLiteral("Failure max tolerance reached, opening user action URL: ")),
             1);
    QVERIFY(log.contains(failurePage));
    QVERIFY(nerlo.terminate());
    QCOMPARE(nerlo.process().exitCode(), 0);
}

// The first program starts without an endpoint and keeps retrying. A second one, given the same
// home, brings the endpoint in its link and must end by itself with code 0, while the first goes
// on to play it.
void TestFailover::endpointHandedOverDuringRetriesPlays()
{
    NerloProcess nerlo;
    // A process receives its environment when it starts, so this comes before start().
    nerlo.environment().insert(QStringLiteral("NERLO_QML_VERBOSE"), QStringLiteral("1"));
    nerlo.start({QStringLiteral("nerlo://join?appLog=1")});
    int at = waitForLine(nerlo, QStringLiteral("No pipeline can be started"), 0, 30000);
    QVERIFY(at >= 0);
    QVERIFY(waitForLine(nerlo, QStringLiteral("Pipeline is not ready, retrying in one second"), at,
                        10000) >= 0);

    Broadcast broadcast(QStringLiteral("passthrough"), QStringLiteral("239.255.9.1"), 6300);
    QVERIFY(broadcast.waitUntilSending());
    NerloProcess second(nerlo.home());
    second.start({QStringLiteral("nerlo://join?globalUrl=") +
                  encoded(QStringLiteral("passthrough://239.255.9.1:6300"))});
    QVERIFY(second.waitForFinished(15000));
    QCOMPARE(second.process().exitCode(), 0);

    at = waitForLine(nerlo, QStringLiteral("Creating passthrough pipeline"), at, 20000);
    QVERIFY(at >= 0);
    // Video bytes reach the window's statistics.
    const QRegularExpression stats(QStringLiteral("Updating QML statistics: 0 0 (\\d+) 0"));
    QDeadlineTimer deadline(30000);
    bool flowing = false;
    while (!flowing && !deadline.hasExpired()) {
        const QStringList lines = logLines(nerlo);
        for (int i = at; i < lines.size() && !flowing; ++i) {
            // A line ending in "0 0 20480 0" passes, since 20480 is over 10000; smaller numbers
            // keep the loop waiting.
            const QRegularExpressionMatch match = stats.match(lines.at(i));
            flowing = match.hasMatch() && match.captured(1).toULongLong() > 10000;
        }
        QTest::qWait(200);
    }
    QVERIFY2(flowing, "no video bytes reached the window");
    QVERIFY(nerlo.terminate());
    QCOMPARE(nerlo.process().exitCode(), 0);
}

QTEST_GUILESS_MAIN(TestFailover)
#include "tst_failover.moc"
