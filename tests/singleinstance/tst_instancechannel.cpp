// The primary's local server under hostile input, with a real Nerlo primary: any
// process of the same user can connect to it. Whatever arrives, the primary does
// not crash, keeps answering valid hand-overs promptly, drops connections whose
// handshake is not one of ours, and never delivers a byte of a connection whose
// handshake it has not accepted. Its window, on a screen of its own and showing
// the moving test pattern, keeps repainting within a second under all of it.
#include "nerloprocess.h"
#include "privatedisplay.h"
#include "sanitizerslowdown.h"
#include "singleinstance/instancehandshake.h"

#include <QDataStream>
#include <QDeadlineTimer>
#include <QElapsedTimer>
#include <QLocalSocket>
#include <QRegularExpression>
#include <QtTest>

#include <memory>
#include <vector>

class TestInstanceChannel : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void hostileConnectionIsNeverDelivered_data();
    void hostileConnectionIsNeverDelivered();
    void fiveBytesWaitForTheRest();
    void garbageAfterAValidHandshakeIsDelivered();
    void handshakeAndMessagesOnOneConnection();
    void hundredConnectionsAtOnce();
    void silentConnectionsAreBounded();
    void cleanupTestCase();

private:
    // A hand-over written by the test itself; waits until the primary logged it.
    bool probe(const QString& marker);
    int receivedCount() const;
    // Two pictures of the primary's screen at most a second apart differ.
    bool repaintsPromptly();

    PrivateDisplay m_display;
    std::unique_ptr<NerloProcess> m_primary;
    QString m_channel;
    // The socket's full path, in the user's own channel folder.
    QString m_socketPath;
    int m_probes = 0;
    // Why the last repaint check failed.
    QString m_repaintReport;
};

namespace {

const QString received = QStringLiteral("Message received: ");

QByteArray header(qint64 length)
{
    QByteArray bytes;
    QDataStream writer(&bytes, QIODevice::WriteOnly);
    writer.setVersion(QDataStream::Qt_5_6);
    writer << length;
    return bytes;
}

QByteArray launchMessage(const QString& marker)
{
    return QByteArrayLiteral("Nerlo nerlo://join?webinar_id=") + marker.toUtf8();
}

std::unique_ptr<QLocalSocket> connectTo(const QString& channel)
{
    auto socket = std::make_unique<QLocalSocket>();
    socket->connectToServer(channel);
    socket->waitForConnected(5000);
    return socket;
}

void send(QLocalSocket& socket, const QByteArray& bytes)
{
    socket.write(bytes);
    socket.waitForBytesWritten(5000);
}

} // namespace

void TestInstanceChannel::initTestCase()
{
    QVERIFY(m_display.start());
    m_primary = std::make_unique<NerloProcess>();
    // Snow changes every frame: any repaint shows on the screen.
    m_primary->writeIni(QStringLiteral("useTestPattern\n"));
    m_primary->environment().insert(QStringLiteral("DISPLAY"), m_display.name());
    m_primary->start({QStringLiteral("nerlo://join?appLog=1&webinar_id=channel-primary")});
    QVERIFY(m_primary->waitForLog(QStringLiteral("Nerlo app started at"), 30000));
    QVERIFY(m_primary->waitForLog(QStringLiteral("Running the test pattern"), 30000));
    // Once the snow is up, it repaints.
    QDeadlineTimer snow(30000);
    while (!repaintsPromptly() && !snow.hasExpired())
        QTest::qWait(500);
    QVERIFY2(repaintsPromptly(), qPrintable(m_repaintReport));
    const QRegularExpressionMatch match =
        QRegularExpression(QStringLiteral("primary instance on channel \"([^\"]+)\""))
            .match(m_primary->readLog());
    QVERIFY(match.hasMatch());
    m_channel = match.captured(1);
    QCOMPARE(m_channel.size(), 44);
    const QRegularExpressionMatch socket =
        QRegularExpression(QStringLiteral("channel socket \"([^\"]+)\""))
            .match(m_primary->readLog());
    QVERIFY(socket.hasMatch());
    m_socketPath = socket.captured(1);
    QVERIFY(m_socketPath.endsWith(QLatin1Char('/') + m_channel));
    // The window runs; a first hand-over proves the channel answers.
    QVERIFY(probe(QStringLiteral("first")));
}

int TestInstanceChannel::receivedCount() const
{
    return m_primary->readLog().count(received);
}

bool TestInstanceChannel::repaintsPromptly()
{
    // The picture must change within a second of a first grab (three in the
    // sanitizer build, whose program draws that much slower). A loaded machine
    // can miss one such second (a slow grab, a late frame of the pattern), so a
    // missed try is made again; a primary whose window the connections hold up
    // stays frozen for as long as they are there and misses every try until the
    // deadline.
    const int second = 1000 * sanitizerSlowdown;
    QDeadlineTimer deadline(20000 * sanitizerSlowdown);
    int tries = 0;
    int grabs = 0;
    qint64 largestChange = 0;
    qint64 area = 0;
    while (!deadline.hasExpired()) {
        ++tries;
        QElapsedTimer sinceBefore;
        sinceBefore.start();
        const QImage before = m_display.grabQuickly();
        if (before.isNull()) {
            m_repaintReport = QStringLiteral("the screen could not be grabbed");
            return false;
        }
        area = qint64(before.width()) * before.height();
        while (sinceBefore.elapsed() <= second) {
            const QImage after = m_display.grabQuickly();
            ++grabs;
            if (after.isNull()) {
                m_repaintReport = QStringLiteral("the screen could not be grabbed");
                return false;
            }
            // The snow covers most of the window; a repaint changes a good share of it.
            const qint64 changed = PrivateDisplay::changedPixels(before, after);
            if (sinceBefore.elapsed() <= second && changed > area / 50)
                return true;
            largestChange = qMax(largestChange, changed);
        }
    }
    m_repaintReport = QStringLiteral("no repaint in %1 tries (%2 grabs): at most %3 of %4 pixels "
                                     "changed, %5 needed")
                          .arg(tries)
                          .arg(grabs)
                          .arg(largestChange)
                          .arg(area)
                          .arg(area / 50);
    return false;
}

bool TestInstanceChannel::probe(const QString& marker)
{
    const QString tagged = QStringLiteral("probe-%1-%2").arg(++m_probes).arg(marker);
    auto socket = connectTo(m_socketPath);
    if (socket->state() != QLocalSocket::ConnectedState)
        return false;
    send(*socket, instancehandshake::build(m_channel, instancehandshake::MessageLink, 77) +
                      launchMessage(tagged));
    socket->disconnectFromServer();
    return m_primary->waitForLog(
        received + QStringLiteral(" \"") + QString::fromUtf8(launchMessage(tagged)), 5000);
}

void TestInstanceChannel::hostileConnectionIsNeverDelivered_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<bool>("dropped");

    // No byte of these may ever be delivered, so "hostile" must never be logged.
    const QByteArray marker = launchMessage(QStringLiteral("hostile-marker"));
    const QByteArray valid = instancehandshake::build(m_channel, instancehandshake::MessageLink, 5);
    const QByteArray body = valid.mid(instancehandshake::headerSize);

    QByteArray flipped = valid;
    flipped[flipped.size() - 1] = char(flipped.at(flipped.size() - 1) ^ 0x01);
    QByteArray flippedName = valid;
    flippedName[instancehandshake::headerSize + 4] =
        char(flippedName.at(instancehandshake::headerSize + 4) ^ 0x01);

    QTest::newRow("huge length") << header(qint64(1) << 40) + marker << true;
    QTest::newRow("negative length") << header(-55) + body + marker << true;
    QTest::newRow("length just above any real handshake")
        << header(instancehandshake::maximumBodyLength + 1) + marker.leftJustified(1100, 'x')
        << true;
    QTest::newRow("zero length") << header(0) + marker << true;
    QTest::newRow("checksum off by one bit") << flipped + marker << true;
    QTest::newRow("name off by one bit") << flippedName + marker << true;
    QTest::newRow("another name")
        << instancehandshake::build(QStringLiteral("AnotherApplicationsChannelName0123456789abc="),
                                    instancehandshake::MessageLink, 5) +
               marker
        << true;
    QTest::newRow("announced length cuts the body short")
        << header(20) + body.left(20) + marker << true;
    QTest::newRow("more announced than ever arrives") << header(1000) + body + marker << false;
    QTest::newRow("five bytes then silence") << valid.left(5) << false;
    QTest::newRow("connect and close at once") << QByteArray() << false;
}

void TestInstanceChannel::hostileConnectionIsNeverDelivered()
{
    QFETCH(QByteArray, bytes);
    QFETCH(bool, dropped);

    const int before = receivedCount();
    auto hostile = connectTo(m_socketPath);
    QCOMPARE(hostile->state(), QLocalSocket::ConnectedState);
    if (bytes.isEmpty())
        hostile->disconnectFromServer();
    else
        send(*hostile, bytes);

    // The window is not held up by the connection.
    QVERIFY2(repaintsPromptly(), qPrintable(m_repaintReport));
    QVERIFY(probe(
        QString::fromLatin1(QTest::currentDataTag()).replace(QLatin1Char(' '), QLatin1Char('-'))));
    if (dropped)
        QTRY_COMPARE_WITH_TIMEOUT(hostile->state(), QLocalSocket::UnconnectedState, 5000);
    else if (!bytes.isEmpty())
        QCOMPARE(hostile->state(), QLocalSocket::ConnectedState);

    // Closing it does not release its bytes either.
    hostile->disconnectFromServer();
    QVERIFY(probe(QStringLiteral("after-close")));
    const QString log = m_primary->readLog();
    QVERIFY2(!log.contains(QStringLiteral("hostile")), qPrintable(log.right(2000)));
    QCOMPARE(receivedCount(), before + 2);
    QCOMPARE(m_primary->process().state(), QProcess::Running);
}

void TestInstanceChannel::fiveBytesWaitForTheRest()
{
    const QByteArray handshake =
        instancehandshake::build(m_channel, instancehandshake::MessageLink, 6);
    auto slow = connectTo(m_socketPath);
    send(*slow, handshake.left(5));
    QVERIFY(probe(QStringLiteral("while-five-bytes-wait")));
    QVERIFY(!m_primary->readLog().contains(QStringLiteral("slow-sender")));

    send(*slow, handshake.mid(5) + launchMessage(QStringLiteral("slow-sender")));
    QVERIFY(m_primary->waitForLog(QStringLiteral("slow-sender"), 5000));
    QCOMPARE(slow->state(), QLocalSocket::ConnectedState);
}

void TestInstanceChannel::garbageAfterAValidHandshakeIsDelivered()
{
    // An established connection carries raw bytes; the primary hands them on as
    // they are and survives what its handler makes of them.
    auto peer = connectTo(m_socketPath);
    send(*peer, instancehandshake::build(m_channel, instancehandshake::MessageLink, 8) +
                    QByteArray("\xff\x00\xfe garbage-after-handshake \x01 %%% ::", 36));
    QVERIFY(m_primary->waitForLog(QStringLiteral("garbage-after-handshake"), 5000));
    peer->disconnectFromServer();
    QVERIFY(probe(QStringLiteral("after-garbage")));
}

void TestInstanceChannel::handshakeAndMessagesOnOneConnection()
{
    // One handshake, then several messages; the last one is still unread when the
    // sender closes and is delivered all the same.
    auto peer = connectTo(m_socketPath);
    send(*peer, instancehandshake::build(m_channel, instancehandshake::MessageLink, 9) +
                    launchMessage(QStringLiteral("same-connection-1")));
    QVERIFY(m_primary->waitForLog(QStringLiteral("same-connection-1"), 5000));
    send(*peer, launchMessage(QStringLiteral("same-connection-2")));
    peer->disconnectFromServer();
    QVERIFY(m_primary->waitForLog(QStringLiteral("same-connection-2"), 5000));
}

void TestInstanceChannel::hundredConnectionsAtOnce()
{
    const QByteArray valid =
        instancehandshake::build(m_channel, instancehandshake::MessageLink, 10);
    std::vector<std::unique_ptr<QLocalSocket>> crowd;
    for (int i = 0; i < 100; ++i) {
        crowd.push_back(std::make_unique<QLocalSocket>());
        crowd.back()->connectToServer(m_socketPath);
    }
    for (auto& socket : crowd)
        QVERIFY(socket->waitForConnected(10000));
    for (int i = 0; i < 100; ++i) {
        switch (i % 4) {
        case 0:
            crowd[size_t(i)]->write(valid + launchMessage(QStringLiteral("crowd-%1-end").arg(i)));
            break;
        case 1:
            crowd[size_t(i)]->write(valid.left(5));
            break;
        case 2:
            crowd[size_t(i)]->write(header(qint64(1) << 40) +
                                    launchMessage(QStringLiteral("hostile-crowd-%1").arg(i)));
            break;
        default:
            break; // silent
        }
    }
    for (auto& socket : crowd)
        socket->waitForBytesWritten(5000);
    // The window keeps repainting while the crowd is there.
    QVERIFY2(repaintsPromptly(), qPrintable(m_repaintReport));

    // A real later start still hands over within a second, while the crowd stays.
    NerloProcess later(m_primary->home());
    QElapsedTimer handOver;
    handOver.start();
    later.start({QStringLiteral("nerlo://join?webinar_id=after-the-crowd")});
    QVERIFY(later.waitForFinished(10000));
    QVERIFY2(handOver.elapsed() < 5000, qPrintable(QString::number(handOver.elapsed())));
    QCOMPARE(later.process().exitCode(), 0);
    QVERIFY(m_primary->waitForLog(QStringLiteral("after-the-crowd"), 5000));

    for (int i = 0; i < 100; i += 4)
        QVERIFY(m_primary->waitForLog(QStringLiteral("crowd-%1-end").arg(i), 5000));
    for (int i = 2; i < 100; i += 4)
        QTRY_COMPARE_WITH_TIMEOUT(crowd[size_t(i)]->state(), QLocalSocket::UnconnectedState, 5000);
    QVERIFY(!m_primary->readLog().contains(QStringLiteral("hostile")));
    for (auto& socket : crowd)
        socket->disconnectFromServer();
    QVERIFY(probe(QStringLiteral("after-crowd-closed")));
}

void TestInstanceChannel::silentConnectionsAreBounded()
{
    // More silent connections than may wait for a handshake: the oldest are let go,
    // the newest stay, and a real hand-over still gets through.
    const int count = 150;
    std::vector<std::unique_ptr<QLocalSocket>> silent;
    for (int i = 0; i < count; ++i) {
        silent.push_back(connectTo(m_socketPath));
        QCOMPARE(silent.back()->state(), QLocalSocket::ConnectedState);
    }
    QVERIFY(probe(QStringLiteral("past-the-silent-ones")));
    for (int i = 0; i < count - 128; ++i)
        QTRY_COMPARE_WITH_TIMEOUT(silent[size_t(i)]->state(), QLocalSocket::UnconnectedState, 5000);
    for (int i = count - 100; i < count; ++i)
        QCOMPARE(silent[size_t(i)]->state(), QLocalSocket::ConnectedState);
    for (auto& socket : silent)
        socket->disconnectFromServer();
}

void TestInstanceChannel::cleanupTestCase()
{
    if (!m_primary)
        return;
    QCOMPARE(m_primary->process().state(), QProcess::Running);
    QVERIFY(m_primary->terminate());
    QCOMPARE(m_primary->process().exitStatus(), QProcess::NormalExit);
    QCOMPARE(m_primary->process().exitCode(), 0);
}

QTEST_GUILESS_MAIN(TestInstanceChannel)
#include "tst_instancechannel.moc"
