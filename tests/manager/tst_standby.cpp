// The warm standby end to end: the real program, real broadcasts from
// nerlo-testcast and real time-outs inside this test's private network namespace.
// Over both stream kinds and rings of one and two endpoints: a sender that stops
// for good, one that comes back before the time-out, and a sender that stops in a
// ring whose other endpoint is dead, until the failure limit. The failover's count
// and log lines are those of a failover without standby; the standby exists only
// while a stream that flowed is silent, which the group memberships of the
// namespace show too. Every failover, a switch to the standby included, writes the
// restart's lines (stop, start, making, hand-over, finished) in their order. At a switch the sound
// fades: the promoted standby's "volume" element climbs from silence to the window's volume, the
// old one's falls from it to silence.
#include "nerloprocess.h"
#include "privatenamespace.h"
#include "sanitizerslowdown.h"
#include "testcastprocess.h"

#include <QDir>
#include <QFile>
#include <QHostAddress>
#include <QtTest>

#include <memory>

namespace {

enum class Scenario
{
    StaysAway,
    ComesBack,
    AllDead,
};

} // namespace

Q_DECLARE_METATYPE(Scenario)

namespace {

QString encoded(const QString& value)
{
    return QString::fromLatin1(QUrl::toPercentEncoding(value));
}

// Sockets of this namespace joined to group, from /proc/net/igmp.
int groupUsers(const QString& group)
{
    QFile file(QStringLiteral("/proc/net/igmp"));
    if (!file.open(QIODevice::ReadOnly))
        return -1;
    // The kernel prints the address as a host-order hex number of the network-order
    // bytes, i.e. little-endian on this machine.
    const quint32 address = QHostAddress(group).toIPv4Address();
    const QString hex =
        QStringLiteral("%1").arg(qFromBigEndian(address), 8, 16, QLatin1Char('0')).toUpper();
    int users = 0;
    for (const QByteArray& line : file.readAll().split('\n')) {
        const QList<QByteArray> fields = line.simplified().split(' ');
        if (fields.size() >= 2 && QString::fromLatin1(fields.at(0)).toUpper() == hex)
            users += fields.at(1).toInt();
    }
    return users;
}

int waitForLine(NerloProcess& nerlo, const QString& text, int from, int timeoutMs)
{
    QDeadlineTimer deadline(timeoutMs * sanitizerSlowdown);
    do {
        const QStringList lines = nerlo.readLog().split(QLatin1Char('\n'));
        for (int i = qMax(0, from); i < lines.size(); ++i)
            if (lines.at(i).contains(text))
                return i;
        QTest::qWait(50);
    } while (!deadline.hasExpired());
    return -1;
}

// The lines a failover's restart writes, in their order, when it builds the
// pipeline of endpoint next: what support staff follow a failover by, whether a
// standby took over or the pipeline was made then.
QStringList restartLines(const QString& creation, int next)
{
    return {QStringLiteral("PipelineManager::restartPipeline() - stop pipeline..."),
            QStringLiteral("PipelineManager::stopPipeline(): delete current helper"),
            QStringLiteral("PipelineManager::stopPipeline(): done"),
            QStringLiteral("PipelineManager::restartPipeline() - start pipeline..."),
            QStringLiteral("PipelineManager:startPipeline() - starting..."),
            QStringLiteral("PipelineManager::startPipeline() - create pipeline..."),
            QStringLiteral("Checking for ulp fec parameters at:  %1 ,").arg(next),
            creation,
            QStringLiteral("PipelineManager::createPipelineHelper(): Setting bus listener..."),
            QStringLiteral("Wiring update and onStatistics together"),
            QStringLiteral("Done with pump-priming onStatistics"),
            QStringLiteral("PipelineManager::startPipeline() - finished."),
            QStringLiteral("QML is ready, attempting to setup pipeline inside QML"),
            QStringLiteral("PipelineManager::restartPipeline() - finished.")};
}

// Waits until the failover logged at line from has written its restart's lines,
// then checks they come in their order, each once, with no second restart among
// them. Returns the line of the restart's last line, or -1 after a failure.
int checkRestartLines(NerloProcess& nerlo, int from, const QString& creation, int next)
{
    const QStringList expected = restartLines(creation, next);
    const int end = waitForLine(nerlo, expected.last(), from, 10000);
    if (end < 0) {
        qWarning().noquote() << nerlo.readLog().split(QLatin1Char('\n')).mid(from).join('\n');
        QTest::qFail("the failover's restart never finished", __FILE__, __LINE__);
        return -1;
    }
    const QStringList span = nerlo.readLog().split(QLatin1Char('\n')).mid(from, end - from + 1);
    int at = 0;
    for (const QString& text : expected) {
        while (at < span.size() && !span.at(at).contains(text))
            ++at;
        if (at == span.size()) {
            qWarning().noquote() << span.join(QLatin1Char('\n'));
            QTest::qFail(qPrintable(QStringLiteral("missing or out of order: ") + text), __FILE__,
                         __LINE__);
            return -1;
        }
        ++at;
    }
    for (const QString& text : expected) {
        if (span.filter(text).size() != 1) {
            qWarning().noquote() << span.join(QLatin1Char('\n'));
            QTest::qFail(qPrintable(QStringLiteral("not once: ") + text), __FILE__, __LINE__);
            return -1;
        }
    }
    return end;
}

double rampValue(const QString& line, const QString& ramp)
{
    const int at = line.indexOf(ramp);
    // The value, then the line's source context.
    return at < 0 ? -1 : line.mid(at + ramp.size()).section(QLatin1Char(' '), 0, 0).toDouble();
}

// Both fades of the switch logged at line switchAt: the promoted pipeline's up
// from silence to the window's level, the retiring one's down to silence, each
// without a step back. (That a fade never lifts a muted window's mute is shown on
// the element itself by tst_soundramp.)
void checkFades(NerloProcess& nerlo, int switchAt, double level)
{
    const QString up = QStringLiteral("Volume ramp up: volume ");
    const QString down = QStringLiteral("Volume ramp down: volume ");
    if (waitForLine(nerlo, up + QString::number(level), switchAt, 10000) < switchAt) {
        const QStringList after = nerlo.readLog().split(QLatin1Char('\n')).mid(switchAt);
        qWarning().noquote() << after.filter(QStringLiteral("olume")).join(QLatin1Char('\n'));
        QFAIL("the sound never reached the window's volume");
    }
    QVERIFY2(waitForLine(nerlo, down + QStringLiteral("0"), switchAt, 10000) > switchAt,
             "the old pipeline's sound never reached silence");
    const QStringList lines = nerlo.readLog().split(QLatin1Char('\n')).mid(switchAt);
    QVector<double> ups, downs;
    for (const QString& line : lines) {
        if (line.contains(up))
            ups.append(rampValue(line, up));
        if (line.contains(down))
            downs.append(rampValue(line, down));
    }
    QVERIFY(ups.size() >= 2 && downs.size() >= 2);
    QCOMPARE(ups.first(), 0.0);
    QCOMPARE(ups.last(), level);
    for (int i = 1; i < ups.size(); ++i)
        QVERIFY2(ups.at(i) >= ups.at(i - 1), "the fade in went back");
    for (int i = 1; i < downs.size(); ++i)
        QVERIFY2(downs.at(i) <= downs.at(i - 1), "the fade out went back");
    QCOMPARE(downs.first(), level);
    QCOMPARE(downs.last(), 0.0);
}

} // namespace

class TestStandby : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void failover_data();
    void failover();
};

void TestStandby::initTestCase()
{
    if (!inPrivateNamespace())
        QSKIP("needs the private network namespace of tests/support/netns-run");
}

void TestStandby::failover_data()
{
    QTest::addColumn<QString>("kind");
    QTest::addColumn<int>("ringSize");
    QTest::addColumn<Scenario>("scenario");
    QTest::addColumn<bool>("quietWindow"); // the window's volume at 40
    const QString fec = QStringLiteral("fec");
    const QString passthrough = QStringLiteral("passthrough");
    // Each kind, ring size and scenario at least once, without the whole product.
    QTest::newRow("fec ring 2 stays away") << fec << 2 << Scenario::StaysAway << false;
    QTest::newRow("passthrough ring 2 stays away, quiet window")
        << passthrough << 2 << Scenario::StaysAway << true;
    QTest::newRow("passthrough ring 1 stays away")
        << passthrough << 1 << Scenario::StaysAway << false;
    QTest::newRow("fec ring 1 comes back") << fec << 1 << Scenario::ComesBack << false;
    QTest::newRow("passthrough ring 2 comes back")
        << passthrough << 2 << Scenario::ComesBack << false;
    QTest::newRow("fec ring 2 all dead") << fec << 2 << Scenario::AllDead << false;
}

void TestStandby::failover()
{
    QFETCH(QString, kind);
    QFETCH(int, ringSize);
    QFETCH(Scenario, scenario);
    QFETCH(bool, quietWindow);
    static int run = 0;
    ++run;
    const QString groupA = QStringLiteral("239.255.74.%1").arg(2 * run);
    const QString groupB = QStringLiteral("239.255.74.%1").arg(2 * run + 1);
    const int portA = 7400 + 20 * run;
    const int portB = portA + 10;
    // Long enough for a sender to come back before it fires.
    const int timeoutSeconds = scenario == Scenario::ComesBack ? 4 : 2;

    const QStringList streamA = TestcastProcess::smallStream(kind, groupA, portA);
    const QStringList streamB = TestcastProcess::smallStream(kind, groupB, portB);
    // The first sender plays at the start in every scenario; in "all dead" the
    // second one never sends.
    auto senderA = std::make_unique<TestcastProcess>(streamA);
    QVERIFY(senderA->waitUntilSending());
    std::unique_ptr<TestcastProcess> senderB;
    if (ringSize == 2 && scenario != Scenario::AllDead) {
        senderB = std::make_unique<TestcastProcess>(streamB);
        QVERIFY(senderB->waitUntilSending());
    }

    NerloProcess nerlo;
    nerlo.countShownFrames();
    nerlo.environment().insert(QStringLiteral("NERLO_PASSTHROUGH_TIMEOUT_MS"),
                               QString::number(timeoutSeconds * 1000));
    // The "volume" element's values, read back from it at every change.
    nerlo.environment().insert(QStringLiteral("QT_LOGGING_RULES"),
                               QStringLiteral("nerlo.pipeline.volume.debug=true"));
    if (quietWindow) {
        // The window's remembered sound, beside the registry cache.
        QVERIFY(QDir(nerlo.home()).mkpath(QStringLiteral(".nerlo")));
        QFile state(QDir(nerlo.home()).filePath(QStringLiteral(".nerlo/nerlo-viewer.json")));
        QVERIFY(state.open(QIODevice::WriteOnly));
        state.write(R"({"volume": 40, "muted": false})");
    }
    QString url =
        QStringLiteral("nerlo://join?appLog=1&multicastIface=lo&timeout=%1").arg(timeoutSeconds);
    if (scenario == Scenario::AllDead)
        url += QStringLiteral("&maximumFailureCount=2");
    url += QStringLiteral("&globalUrl=") +
           encoded(QStringLiteral("%1://%2:%3").arg(kind, groupA).arg(portA));
    if (ringSize == 2)
        url += QStringLiteral("&failoverUrl=") +
               encoded(QStringLiteral("%1://%2:%3").arg(kind, groupB).arg(portB));
    nerlo.start({url});

    const QString standbyLine = QStringLiteral("Standby pipeline for endpoint");
    const QString creation = kind == QLatin1String("fec")
                                 ? QStringLiteral("Creating ULP FEC pipeline")
                                 : QStringLiteral("Creating passthrough pipeline");

    QVERIFY2(nerlo.waitForFramesShown(5, 60000), "the first endpoint never played");
    const int usersA = groupUsers(groupA);
    QVERIFY(usersA > 0);
    // A flowing stream costs one copy: no standby, no second membership.
    QTest::qWait(1500);
    QCOMPARE(nerlo.readLog().count(standbyLine), 0);
    QCOMPARE(groupUsers(groupA), usersA);
    if (ringSize == 2)
        QCOMPARE(groupUsers(groupB), 0);

    QVERIFY(senderA->stop());
    int at = waitForLine(nerlo, standbyLine, 0, 10000);
    QVERIFY2(at >= 0, "no standby while the stream was silent");
    // The standby joined the next endpoint's group (the same one again in a ring
    // of one).
    const QString standbyGroup = ringSize == 2 ? groupB : groupA;
    const int expectedUsers = ringSize == 2 ? usersA : 2 * usersA;
    QTRY_COMPARE_WITH_TIMEOUT(groupUsers(standbyGroup), expectedUsers, 5000 * sanitizerSlowdown);

    if (scenario == Scenario::AllDead) {
        const int limitAt =
            waitForLine(nerlo, QStringLiteral("Got limit of failures, notifying user"), at, 30000);
        QVERIFY2(limitAt >= 0, "the failure limit was never reached");
        // Both failovers restart with the design's lines, in their order.
        const int first = waitForLine(nerlo, QStringLiteral("failureCount:  2  /  0"), at, 1000);
        QVERIFY(first >= 0);
        QVERIFY(checkRestartLines(nerlo, first, creation, 1) > first);
        const int second =
            waitForLine(nerlo, QStringLiteral("failureCount:  2  /  1"), first, 1000);
        QVERIFY(second > first);
        QVERIFY(checkRestartLines(nerlo, second, creation, 0) > second);
        const QString log = nerlo.readLog();
        // The start and two failovers, as without standby: the silent standby was
        // no better than none, and endpoints that never received got none.
        QCOMPARE(log.count(creation), 3);
        QVERIFY(log.contains(QStringLiteral("failureCount:  2  /  1")));
        QCOMPARE(log.count(QStringLiteral("Switching to the standby pipeline")), 0);
        QCOMPARE(log.count(QStringLiteral("Failure max tolerance reached, opening user action "
                                          "URL: ")),
                 1);
        QCOMPARE(log.count(standbyLine), 1);
        // The pipeline left in place times out again, without a standby and with
        // the second group left.
        QVERIFY(waitForLine(nerlo, QStringLiteral("Got limit of failures, notifying user"),
                            limitAt + 1, 10000) > limitAt);
        QCOMPARE(nerlo.readLog().count(standbyLine), 1);
        QCOMPARE(groupUsers(groupB), 0);
        QVERIFY(nerlo.terminate());
        QCOMPARE(nerlo.process().exitCode(), 0);
        return;
    }

    if (scenario == Scenario::ComesBack) {
        senderA->start(streamA);
        QVERIFY(senderA->waitUntilSending());
        QVERIFY2(waitForLine(nerlo, QStringLiteral("Dropping the standby pipeline"), at, 10000) >=
                     0,
                 "the standby stayed although the stream came back");
        // The line comes just before the standby's pipeline goes.
        QTRY_COMPARE_WITH_TIMEOUT(groupUsers(groupA), usersA, 5000 * sanitizerSlowdown);
        if (ringSize == 2)
            QTRY_COMPARE_WITH_TIMEOUT(groupUsers(groupB), 0, 5000 * sanitizerSlowdown);
        const qint64 frames = nerlo.framesShown();
        QVERIFY(nerlo.waitForFramesShown(frames + 5, 20000));
        QVERIFY(!nerlo.readLog().contains(QStringLiteral("failureCount:")));
        QVERIFY(nerlo.terminate());
        QCOMPARE(nerlo.process().exitCode(), 0);
        return;
    }

    at = waitForLine(nerlo, QStringLiteral("failureCount:  0  /  0"), at, 20000);
    QVERIFY2(at >= 0, "no failover after the sender stopped");
    const int nextIndex = ringSize == 2 ? 1 : 0;
    // Through the standby or not, the failover writes a restart's lines in their
    // order.
    const int restartEnd = checkRestartLines(nerlo, at, creation, nextIndex);
    QVERIFY(restartEnd > at);
    QVERIFY(waitForLine(nerlo, creation, at, 10000) > at);
    QVERIFY(waitForLine(nerlo,
                        QStringLiteral("Checking for ulp fec parameters at:  %1").arg(nextIndex),
                        at, 10000) > at);
    if (ringSize == 2) {
        // The standby received, so it took over: the next endpoint plays and the
        // dead one's group is left.
        const int switchAt = waitForLine(
            nerlo, QStringLiteral("Switching to the standby pipeline of endpoint 1"), 0, 1000);
        QVERIFY(switchAt >= 0);
        // The switch is the restart those lines tell of.
        QVERIFY(switchAt > at && switchAt < restartEnd);
        QVERIFY(waitForLine(nerlo, restartLines(creation, 1).first(), at, 1000) > switchAt);
        checkFades(nerlo, switchAt, quietWindow ? 0.4 : 1.0);
        if (QTest::currentTestFailed())
            return;
        // The standby's making and its first pads are logged at the switch, as a
        // pipeline made at the failover logs them then: none before it.
        const QStringList lines = nerlo.readLog().split(QLatin1Char('\n'));
        const int standbyAt = waitForLine(nerlo, standbyLine, 0, 1000);
        QVERIFY(standbyAt >= 0 && standbyAt < switchAt);
        const QStringList making{creation, QStringLiteral("Checking for ulp fec parameters at:"),
                                 QStringLiteral("pad_added_cb()"),
                                 QStringLiteral("Setting multicast-iface to")};
        for (int i = standbyAt; i < switchAt; ++i)
            for (const QString& text : making)
                QVERIFY2(!lines.at(i).contains(text), qPrintable(lines.at(i)));
        if (kind == QLatin1String("fec"))
            QVERIFY(waitForLine(nerlo, QStringLiteral("pad_added_cb() - media type:  video"),
                                switchAt, 10000) > switchAt);
        const qint64 frames = nerlo.framesShown();
        QVERIFY2(nerlo.waitForFramesShown(frames + 5, 20000), "the next endpoint does not play");
        QTRY_COMPARE_WITH_TIMEOUT(groupUsers(groupA), 0, 5000 * sanitizerSlowdown);
        QCOMPARE(groupUsers(groupB), usersA);
    } else {
        // The silent standby was no better than none: a fresh start, which plays
        // once the sender is back.
        QVERIFY(!nerlo.readLog().contains(QStringLiteral("Switching to the standby pipeline")));
        senderA->start(streamA);
        QVERIFY(senderA->waitUntilSending());
        const qint64 frames = nerlo.framesShown();
        QVERIFY2(nerlo.waitForFramesShown(frames + 5, 30000), "the endpoint does not play again");
    }
    if (ringSize == 2) // one failover for one dead sender
        QCOMPARE(nerlo.readLog().count(QStringLiteral("failureCount:  0  /  1")), 0);
    QVERIFY(nerlo.terminate());
    QCOMPARE(nerlo.process().exitCode(), 0);
}

QTEST_GUILESS_MAIN(TestStandby)
#include "tst_standby.moc"
