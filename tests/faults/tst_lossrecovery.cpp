// A FEC broadcast that loses 30 % of its video packets, end to end: the real
// program keeps running and shows what arrives whole or repaired; once the loss
// stops (the broadcaster comes back without it) the picture flows again. Inside
// the test's private network namespace only.
#include "nerloprocess.h"
#include "privatenamespace.h"
#include "testcastprocess.h"

#include <QElapsedTimer>
#include <QtTest>

class TestLossRecovery : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void heavyLossThenRecovery();
};

void TestLossRecovery::initTestCase()
{
    if (!inPrivateNamespace())
        QSKIP("needs the private network namespace of tests/support/netns-run");
}

void TestLossRecovery::heavyLossThenRecovery()
{
    const QString group = QStringLiteral("239.255.73.1");
    const int port = 7400;
    const QStringList clean = TestcastProcess::smallStream(QStringLiteral("fec"), group, port);
    TestcastProcess sender(clean + QStringList{QStringLiteral("--loss"), QStringLiteral("30")});
    QVERIFY(sender.waitUntilSending());

    NerloProcess nerlo;
    nerlo.countShownFrames();
    nerlo.start({QStringLiteral("nerlo://join?appLog=1&multicastIface=lo&timeout=3&globalUrl=") +
                 QString::fromLatin1(
                     QUrl::toPercentEncoding(QStringLiteral("fec://%1:%2").arg(group).arg(port)))});
    QVERIFY(nerlo.waitForLog(QStringLiteral("pad_added_cb() - media type:  video"), 60000));

    // Under the loss some frames still make it to the screen, whole or repaired.
    QVERIFY2(nerlo.waitForFramesShown(0, 30000), "nothing shown under 30 % loss");
    // Ten seconds of it: the program lives through them.
    QElapsedTimer lossy;
    lossy.start();
    const qint64 shownBefore = nerlo.framesShown();
    while (lossy.elapsed() < 10000 && nerlo.process().state() == QProcess::Running)
        QTest::qWait(200);
    QCOMPARE(nerlo.process().state(), QProcess::Running);
    const qint64 shownUnderLoss = nerlo.framesShown() - shownBefore;
    qInfo() << "frames shown in ten seconds of 30 % loss:" << shownUnderLoss;
    QVERIFY2(shownUnderLoss >= 10, "the picture froze under the loss");

    // The loss stops: the broadcaster comes back clean on the same group.
    QVERIFY(sender.stop());
    sender.start(clean);
    QVERIFY(sender.waitUntilSending());
    const qint64 atRecovery = nerlo.framesShown();
    QVERIFY2(nerlo.waitForFramesShown(atRecovery + 45, 30000), "the picture did not recover");
    QCOMPARE(nerlo.process().state(), QProcess::Running);

    QVERIFY(nerlo.terminate());
    QCOMPARE(nerlo.process().exitStatus(), QProcess::NormalExit);
    QCOMPARE(nerlo.process().exitCode(), 0);
}

QTEST_GUILESS_MAIN(TestLossRecovery)
#include "tst_lossrecovery.moc"
