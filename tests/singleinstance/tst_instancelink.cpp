// The sending side of the instance channel: what a later start writes, and
// within which budget (the bound of each write is tested with the shared rules,
// tests/handover/tst_electionrules.cpp). A connection that used up the whole time
// budget still gets its handshake out in a short, bounded wait; with no primary
// the link gives up once the budget is spent; a second link on the same
// connection sends no second handshake.
#include "singleinstance/guardedapplicationprivate.h"

#include <QElapsedTimer>
#include <QLocalServer>
#include <QLocalSocket>
#include <QSignalSpy>
#include <QUuid>
#include <QtTest>

class TestInstanceLink : public QObject
{
    Q_OBJECT
private slots:
    void handshakeGoesOutAfterTheBudgetIsUsedUp();
    void noPrimaryGivesUpOnceTheBudgetIsSpent();
    void secondLinkSendsNoSecondHandshake();
};

namespace {

QString uniqueChannel()
{
    return QStringLiteral("nerlo-link-test-") + QUuid::createUuid().toString(QUuid::Id128);
}

// Everything the server's first connection has sent once `expected` bytes arrived
// (or the wait ran out).
QByteArray receive(QLocalServer& server, int expected)
{
    if (!server.hasPendingConnections() && !server.waitForNewConnection(5000))
        return QByteArray();
    QLocalSocket* peer = server.nextPendingConnection();
    QByteArray bytes;
    QElapsedTimer timer;
    timer.start();
    while (bytes.size() < expected && timer.elapsed() < 5000) {
        if (peer->bytesAvailable() == 0)
            peer->waitForReadyRead(100);
        bytes += peer->readAll();
    }
    // Anything more would have arrived with the rest.
    peer->waitForReadyRead(200);
    bytes += peer->readAll();
    return bytes;
}

} // namespace

void TestInstanceLink::handshakeGoesOutAfterTheBudgetIsUsedUp()
{
    QLocalServer server;
    const QString channel = uniqueChannel();
    QVERIFY(server.listen(channel));

    GuardedApplicationPrivate sender(nullptr);
    sender.channelName = channel;
    // The sender connects to the server's full path, as in the user's own folder.
    sender.serverName = server.fullServerName();
    sender.ownInstanceNumber = 4;
    // A budget of 0 ms is spent before the connection even starts (the random
    // pause alone takes 8 ms): the handshake gets the minimum wait, not none and
    // not an endless one.
    QElapsedTimer timer;
    timer.start();
    QVERIFY(sender.linkToPrimary(0, instancehandshake::MessageLink));
    QVERIFY2(timer.elapsed() < 3000, qPrintable(QString::number(timer.elapsed())));

    const QByteArray expected =
        instancehandshake::build(channel, instancehandshake::MessageLink, 4);
    QCOMPARE(expected.size(), 8 + 4 + channel.size() + 1 + 4 + 2);
    QCOMPARE(receive(server, expected.size()), expected);
}

void TestInstanceLink::noPrimaryGivesUpOnceTheBudgetIsSpent()
{
    GuardedApplicationPrivate sender(nullptr);
    sender.channelName = uniqueChannel();
    sender.serverName = sender.channelName;
    QElapsedTimer timer;
    timer.start();
    QVERIFY(!sender.linkToPrimary(100, instancehandshake::MessageLink));
    const qint64 spent = timer.elapsed();
    QVERIFY2(spent >= 100 && spent < 3000, qPrintable(QString::number(spent)));
}

void TestInstanceLink::secondLinkSendsNoSecondHandshake()
{
    QLocalServer server;
    const QString channel = uniqueChannel();
    QVERIFY(server.listen(channel));

    GuardedApplicationPrivate sender(nullptr);
    sender.channelName = channel;
    sender.serverName = server.fullServerName();
    sender.ownInstanceNumber = 2;
    QVERIFY(sender.linkToPrimary(100, instancehandshake::MessageLink));
    QVERIFY(sender.linkToPrimary(100, instancehandshake::MessageLink));
    const QByteArray once = instancehandshake::build(channel, instancehandshake::MessageLink, 2);
    QCOMPARE(receive(server, once.size()), once);
}

QTEST_GUILESS_MAIN(TestInstanceLink)
#include "tst_instancelink.moc"
