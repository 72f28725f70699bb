// When the standby starts, stays, goes, and when the viewer is told: the policy's
// table, with time passed in.
#include "manager/standbypolicy.h"

#include <QtTest>

using StandbyPolicy::Action;
// QTest needs this declaration to keep an Action in the "expected" column and to read it back with
// QFETCH.
Q_DECLARE_METATYPE(StandbyPolicy::Action)

class TestStandbyPolicy : public QObject
{
    Q_OBJECT
private slots:
    void startSilence_data();
    void startSilence();
    void decide_data();
    void decide();
    void reconnectingHint();
};

// The expected start is a quarter of the time-out with a floor of 250 ms: 2000 gives 500 and 5000
// gives 1250, while a quarter of 500 would be 125 and is raised to 250.
void TestStandbyPolicy::startSilence_data()
{
    QTest::addColumn<qint64>("timeoutMs");
    QTest::addColumn<qint64>("expected");
    // Without a positive time-out there is no moment to start at, which -1 stands for.
    QTest::newRow("no time-out") << qint64(0) << qint64(-1);
    QTest::newRow("negative") << qint64(-5) << qint64(-1);
    QTest::newRow("short time-out keeps the floor") << qint64(500) << qint64(250);
    QTest::newRow("one second") << qint64(1000) << qint64(250);
    QTest::newRow("two seconds") << qint64(2000) << qint64(500);
    QTest::newRow("passthrough default") << qint64(5000) << qint64(1250);
}

void TestStandbyPolicy::startSilence()
{
    QFETCH(qint64, timeoutMs);
    QFETCH(qint64, expected);
    QCOMPARE(StandbyPolicy::startSilenceMs(timeoutMs), expected);
}

// With a time-out of 2000 the standby is due from 500 ms of silence on, so the rows at 499 and 500
// pin the boundary as inclusive.
void TestStandbyPolicy::decide_data()
{
    QTest::addColumn<qint64>("silenceMs");
    QTest::addColumn<qint64>("timeoutMs");
    QTest::addColumn<bool>("exists");
    QTest::addColumn<bool>("possible");
    QTest::addColumn<Action>("expected");
    QTest::newRow("flowing") << qint64(0) << qint64(2000) << false << true << Action::Keep;
    QTest::newRow("short gap") << qint64(499) << qint64(2000) << false << true << Action::Keep;
    QTest::newRow("quarter reached")
        << qint64(500) << qint64(2000) << false << true << Action::StartStandby;
    QTest::newRow("standby running")
        << qint64(1500) << qint64(2000) << true << true << Action::Keep;
    QTest::newRow("stream back") << qint64(0) << qint64(2000) << true << true
                                 << Action::DropStandby;
    QTest::newRow("switched off") << qint64(1500) << qint64(2000) << false << false << Action::Keep;
    // Silence alone does not keep a standby: once "possible" is false an existing one goes, even
    // at 1500 ms.
    QTest::newRow("limit reached while standing by")
        << qint64(1500) << qint64(2000) << true << false << Action::DropStandby;
    // A minute of silence starts nothing here, in line with the -1 of startSilence.
    QTest::newRow("no time-out") << qint64(60000) << qint64(0) << false << true << Action::Keep;
}

void TestStandbyPolicy::decide()
{
    QFETCH(qint64, silenceMs);
    QFETCH(qint64, timeoutMs);
    QFETCH(bool, exists);
    QFETCH(bool, possible);
    QFETCH(Action, expected);
    QCOMPARE(StandbyPolicy::decide(silenceMs, timeoutMs, exists, possible), expected);
}

// The hint is due from exactly one second of silence, hence 999 and 1000.
void TestStandbyPolicy::reconnectingHint()
{
    QVERIFY(!StandbyPolicy::showReconnecting(0));
    QVERIFY(!StandbyPolicy::showReconnecting(999));
    QVERIFY(StandbyPolicy::showReconnecting(1000));
}

QTEST_GUILESS_MAIN(TestStandbyPolicy)
#include "tst_standbypolicy.moc"
