// The program told to end at any moment of its start, while GStreamer initialises
// beside the window, the window loads, the pipeline starts, the first frame comes
// and the web views start: it ends by itself with exit code 0, its log closes
// with the normal shutdown after the pipeline was stopped (in the sanitizer build
// the fixture also fails on any report of the child's).
// The end is asked for with SIGTERM, which takes the same way out of the main
// loop as the window's own close. Inside the private network namespace only.
#include "nerloprocess.h"
#include "privatenamespace.h"
#include "sanitizerslowdown.h"
#include "testcastprocess.h"

#include <QUrl>
#include <QtTest>

namespace {

constexpr int eventBoundMs = 30000 * sanitizerSlowdown;

} // namespace

class TestCloseDuringStart : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void endsCleanlyAtAnyMoment_data();
    void endsCleanlyAtAnyMoment();

private:
    std::unique_ptr<TestcastProcess> m_sender;
    const QString m_group = QStringLiteral("239.255.81.1");
    const int m_port = 8100;
};

void TestCloseDuringStart::initTestCase()
{
    if (!inPrivateNamespace())
        QSKIP("needs the private network namespace of tests/support/netns-run");
    m_sender = std::make_unique<TestcastProcess>(
        TestcastProcess::smallStream(QStringLiteral("passthrough"), m_group, m_port));
    QVERIFY(m_sender->waitUntilSending());
}

void TestCloseDuringStart::endsCleanlyAtAnyMoment_data()
{
    QTest::addColumn<QString>("moment");
    QTest::addColumn<int>("extraDelayMs");
    QTest::newRow("while GStreamer initialises")
        << QStringLiteral("Instantiate QQmlApplicationEngine") << 0;
    QTest::newRow("while the stream runs ahead of the window")
        << QStringLiteral("Starting the stream ahead of the window") << 0;
    QTest::newRow("while the window loads") << QStringLiteral("Load root qml file from ") << 0;
    QTest::newRow("while the pipeline is made")
        << QStringLiteral("PipelineManager::startPipeline() - create pipeline...") << 0;
    QTest::newRow("while the pipeline starts")
        << QStringLiteral("Set pipeline in VideoElement") << 0;
    QTest::newRow("at the first frame") << QStringLiteral("First buffer at glsink") << 0;
    QTest::newRow("while the web views start") << QStringLiteral("First buffer at glsink") << 300;
}

void TestCloseDuringStart::endsCleanlyAtAnyMoment()
{
    QFETCH(QString, moment);
    QFETCH(int, extraDelayMs);
    NerloProcess nerlo;
    nerlo.environment().insert(QStringLiteral("QT_LOGGING_RULES"),
                               QStringLiteral("nerlo.video.firstbuffer.debug=true"));
    nerlo.start({QStringLiteral("nerlo://join?appLog=1&multicastIface=lo&globalUrl=") +
                 QString::fromLatin1(QUrl::toPercentEncoding(
                     QStringLiteral("passthrough://%1:%2").arg(m_group).arg(m_port)))});
    if (!nerlo.waitForLog(moment, eventBoundMs)) {
        qWarning().noquote() << nerlo.readLog();
        QFAIL("the start never reached the moment");
    }
    if (extraDelayMs > 0)
        QTest::qWait(extraDelayMs);
    QVERIFY2(nerlo.terminate(eventBoundMs), "did not end by itself");
    QCOMPARE(nerlo.process().exitStatus(), QProcess::NormalExit);
    QCOMPARE(nerlo.process().exitCode(), 0);
    const QString log = nerlo.readLog();
    const QString mainLoopEnded = QStringLiteral("mainLoopThreadFunc: GMainLoop ended");
    QVERIFY(log.contains(mainLoopEnded));
    // A pipeline that was made was stopped before the program went on to end.
    if (log.contains(QStringLiteral("startPipeline() - create pipeline..."))) {
        const int stopped = log.lastIndexOf(QStringLiteral("stopPipeline(): done"));
        QVERIFY2(stopped >= 0, "the pipeline was never stopped");
        QVERIFY(log.indexOf(mainLoopEnded, stopped) > stopped);
    }
}

QTEST_GUILESS_MAIN(TestCloseDuringStart)
#include "tst_closeduringstart.moc"
