// A broadcast that stops and comes back ten times, end to end: each time the
// real program times out, fails over (to the same endpoint, the only one it
// has) and shows the picture again once the sender is back. Across the ten
// cycles its open file descriptors and (in the normal build) resident memory
// do not grow without bound, and it ends cleanly. Inside the test's private
// network namespace only.
#include "nerloprocess.h"
#include "privatenamespace.h"
#include "testcastprocess.h"

#include <QtTest>

namespace {

#if defined(__SANITIZE_ADDRESS__)
constexpr bool settlesResident = false;
#else
constexpr bool settlesResident = true;
#endif

// A new pipeline frees megabytes of what it allocates while it starts, and the
// program gives freed memory back to the system a moment after a pipeline goes,
// not at once: the resident size of a cycle is the least one read over the six
// seconds after the picture is back. Memory that is kept shows in it all the same.
qint64 settledResidentKilobytes(NerloProcess& nerlo)
{
    QElapsedTimer clock;
    clock.start();
    qint64 least = nerlo.residentKilobytes();
    while (clock.elapsed() < 6000) {
        QTest::qWait(250);
        least = qMin(least, nerlo.residentKilobytes());
    }
    return least;
}

} // namespace

class TestSenderRestarts : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void tenStopsAndRestartsRecoverWithoutLeaking();
};

void TestSenderRestarts::initTestCase()
{
    if (!inPrivateNamespace())
        QSKIP("needs the private network namespace of tests/support/netns-run");
}

void TestSenderRestarts::tenStopsAndRestartsRecoverWithoutLeaking()
{
    const QString group = QStringLiteral("239.255.72.1");
    const int port = 7300;
    const QStringList stream = TestcastProcess::smallStream(QStringLiteral("fec"), group, port);
    TestcastProcess sender(stream);
    QVERIFY(sender.waitUntilSending());

    NerloProcess nerlo;
    nerlo.countShownFrames();
    // The first picture of each pipeline is a developer's line, off by default.
    nerlo.environment().insert(QStringLiteral("QT_LOGGING_RULES"),
                               QStringLiteral("nerlo.video.firstbuffer.debug=true"));
    nerlo.start({QStringLiteral("nerlo://join?appLog=1&multicastIface=lo&timeout=1&globalUrl=") +
                 QString::fromLatin1(
                     QUrl::toPercentEncoding(QStringLiteral("fec://%1:%2").arg(group).arg(port)))});
    QVERIFY2(nerlo.waitForFramesShown(5, 60000), "the stream never played");

    const QString timedOut = QStringLiteral("timed out. Try failover");
    const QString firstPicture = QStringLiteral("First buffer at glsink");
    QList<int> fds;
    QList<qint64> resident;
    // Ten cycles: the checks compare the second with the last, so what each
    // restart keeps adds up over eight of them. A pipeline's worth of memory (a
    // few MB) or one descriptor kept per restart then shows well past the
    // bounds below, which a single cycle's noise stays under; with fewer cycles a
    // small leak would hide in that noise.
    const int cycles = 10;
    for (int cycle = 1; cycle <= cycles; ++cycle) {
        const QString log = nerlo.readLog();
        const int timeOuts = log.count(timedOut);
        const int pictures = log.count(firstPicture);

        QVERIFY(sender.stop());
        QTRY_VERIFY2_WITH_TIMEOUT(nerlo.readLog().count(timedOut) > timeOuts,
                                  qPrintable(QStringLiteral("no failover in cycle %1").arg(cycle)),
                                  20000);
        sender.start(stream);
        QVERIFY(sender.waitUntilSending());
        // A pipeline made after the sender came back shows its first picture, and
        // frames keep coming.
        QTRY_VERIFY2_WITH_TIMEOUT(
            nerlo.readLog().count(firstPicture) > pictures,
            qPrintable(QStringLiteral("no picture after restart %1").arg(cycle)), 30000);
        QVERIFY2(nerlo.waitForFramesShown(nerlo.framesShown() + 5, 20000),
                 qPrintable(QStringLiteral("frames stopped after restart %1").arg(cycle)));
        QCOMPARE(nerlo.process().state(), QProcess::Running);
        fds << nerlo.openFileDescriptors();
        // The trend compares the second cycle with the last, so only those two
        // wait for the size to settle; the others are read as they are, for the
        // log. The sanitizer build does not check the trend and waits for none.
        resident << (settlesResident && (cycle == 2 || cycle == cycles)
                         ? settledResidentKilobytes(nerlo)
                         : nerlo.residentKilobytes());
    }
    qInfo() << "open fds after each cycle:" << fds;
    qInfo() << "resident kB after each cycle (settled after the second and the last):" << resident;

    // From the second cycle on the count of open files stays put and resident
    // memory grows by no more than a few MB in all.
    QVERIFY2(qAbs(fds.last() - fds.at(1)) <= 4, "open file descriptors grow with each restart");
    // The resident-size trend is the normal build's claim only. In the sanitizer
    // build (GCC sets __SANITIZE_ADDRESS__ there) freed memory waits in
    // AddressSanitizer's quarantine, and the resident size goes up and down by
    // tens of MB whatever the program does (610 to 648 MB over ten cycles, seen in
    // a run LeakSanitizer found no leak in); leaks there are LeakSanitizer's to find, at the
    // viewer's exit, which NerloProcess fails the test on. Only this check is
    // left out: the cycles, the descriptors and the clean end are checked as here.
#if defined(__SANITIZE_ADDRESS__)
    qInfo("SKIP the resident-size trend in the sanitizer build: AddressSanitizer's quarantine "
          "moves the resident size by tens of MB, and LeakSanitizer checks the leaks at exit");
#else
    QVERIFY2(resident.last() - resident.at(1) < 24 * 1024, "memory grows with each restart");
#endif

    QVERIFY(nerlo.terminate());
    QCOMPARE(nerlo.process().exitStatus(), QProcess::NormalExit);
    QCOMPARE(nerlo.process().exitCode(), 0);
}

QTEST_GUILESS_MAIN(TestSenderRestarts)
#include "tst_senderrestarts.moc"
