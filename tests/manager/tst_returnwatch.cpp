// The return watch on real sockets: what counts as the group's stream. Senders on
// two loopback addresses of the test's private network namespace (127.0.0.2 the
// broadcaster, 127.0.0.3 and more the strangers) send to the watched group, to
// another group on the same port and to the host itself. Only the group's
// datagrams count; once the group's sender is known, a stranger's flood on the
// same group and port does not make its trickle a stream; and under a flood of
// many thousand datagrams from more senders than a listen keeps apart, what the
// listen keeps stays within its bound. Inside the private namespace only.
#include "manager/returnpolicy.h"
#include "manager/returnwatch.h"
#include "privatenamespace.h"

#include <QNetworkDatagram>
#include <QSignalSpy>
#include <QThread>
#include <QTimer>
#include <QUdpSocket>
#include <QtTest>

#include <atomic>
#include <memory>
#include <vector>

namespace {

const QHostAddress broadcaster(QStringLiteral("127.0.0.2"));
const QHostAddress stranger(QStringLiteral("127.0.0.3"));

// A first listen comes after one pause, and a listen lasts two seconds.
constexpr int listenDoneMs = int(ReturnPolicy::firstIntervalMs + ReturnPolicy::listenMs) + 15000;

// A socket that sends from one loopback address; nothing it sends leaves the host.
std::unique_ptr<QUdpSocket> socketFrom(const QHostAddress& source)
{
    auto socket = std::make_unique<QUdpSocket>();
    if (!socket->bind(source, 0))
        return nullptr;
    socket->setSocketOption(QAbstractSocket::MulticastTtlOption, 0);
    socket->setSocketOption(QAbstractSocket::MulticastLoopbackOption, 1);
    return socket;
}

// Sends a small datagram to one destination every intervalMs from the test's
// event loop.
class Sender
{
public:
    Sender(const QHostAddress& source, const QHostAddress& destination, int port, int intervalMs)
        : m_socket(socketFrom(source)), m_destination(destination), m_port(quint16(port))
    {
        QObject::connect(&m_timer, &QTimer::timeout, [this] {
            if (m_socket &&
                m_socket->writeDatagram(QByteArray(100, 'x'), m_destination, m_port) == 100)
                ++m_sent;
        });
        m_timer.start(intervalMs);
    }
    bool isValid() const { return bool(m_socket); }
    void setInterval(int intervalMs) { m_timer.setInterval(intervalMs); }
    void stop() { m_timer.stop(); }
    int sent() const { return m_sent; }

private:
    std::unique_ptr<QUdpSocket> m_socket;
    QHostAddress m_destination;
    quint16 m_port;
    QTimer m_timer;
    int m_sent = 0;
};

// Floods a group from several source addresses on a thread of its own, as fast as
// the sockets take it, until stopped.
class Flood : public QThread
{
public:
    Flood(const QList<QHostAddress>& sources, const QHostAddress& group, int port)
        : m_sources(sources), m_group(group), m_port(quint16(port))
    {}
    ~Flood() override { halt(); }
    void halt()
    {
        m_stop = true;
        wait();
    }
    qint64 sent() const { return m_sent.load(); }

protected:
    void run() override
    {
        std::vector<std::unique_ptr<QUdpSocket>> sockets;
        for (const QHostAddress& source : m_sources) {
            if (auto socket = socketFrom(source))
                sockets.push_back(std::move(socket));
        }
        const QByteArray datagram(64, 'f');
        while (!m_stop) {
            for (int round = 0; round < 20; ++round) {
                for (const auto& socket : sockets) {
                    if (socket->writeDatagram(datagram, m_group, m_port) == datagram.size())
                        ++m_sent;
                }
            }
            // Room for the reader, and for a busy machine's other work.
            QThread::usleep(500);
        }
    }

private:
    QList<QHostAddress> m_sources;
    QHostAddress m_group;
    quint16 m_port;
    std::atomic<bool> m_stop{false};
    std::atomic<qint64> m_sent{0};
};

// A watch listens after a pause of ReturnPolicy::firstIntervalMs; the first test
// waits it out, as the program does. The others skip their pauses
// (ReturnWatch::listenNow()): what they check is what a listen hears, and the
// pauses' lengths are tst_returnpolicy's.
void skipPause(ReturnWatch& watch)
{
    QVERIFY(watch.watching());
    watch.listenNow();
}

// Waits for the next listen to be judged.
bool waitForListen(QSignalSpy& listened)
{
    const int before = listened.count();
    return QTest::qWaitFor([&] { return listened.count() > before; }, listenDoneMs);
}

} // namespace

class TestReturnWatch : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void groupSenderIsHeard();
    void otherDestinationsDoNotCount();
    void strangerOnTheGroupDoesNotCount();
    void floodStaysWithinBound();
};

void TestReturnWatch::initTestCase()
{
    QVERIFY2(inPrivateNamespace(), "run under tests/support/netns-run");
}

void TestReturnWatch::groupSenderIsHeard()
{
    const QString group = QStringLiteral("239.255.74.1");
    const int port = 7500;
    Sender sender(broadcaster, QHostAddress(group), port, 20);
    QVERIFY(sender.isValid());
    ReturnWatch watch;
    QSignalSpy heard(&watch, &ReturnWatch::heard);
    QSignalSpy listening(&watch, &ReturnWatch::listening);
    watch.watch(group, port);
    // The pause is waited out here: the watch begins its listen by itself.
    QVERIFY(watch.watching());
    QCOMPARE(listening.count(), 0);
    QVERIFY(heard.wait(listenDoneMs));
    QCOMPARE(listening.count(), 1);
    const ReturnWatch::ListenSummary& listen = watch.lastListen();
    QVERIFY(listen.steady);
    QCOMPARE(watch.groupSender(), broadcaster);
    QCOMPARE(listen.senders, 1);
    QCOMPARE(listen.otherDestination, 0);
    QVERIFY(listen.fromGroupSender >= ReturnPolicy::steadyPackets);
    QVERIFY(listen.fromGroupSender <= sender.sent());
    QVERIFY(!watch.watching());
    // A return to it that bounced makes the watch take whoever sends next.
    watch.bounced();
    QVERIFY(watch.groupSender().isNull());
}

void TestReturnWatch::otherDestinationsDoNotCount()
{
    const QString group = QStringLiteral("239.255.74.2");
    const QString otherGroup = QStringLiteral("239.255.74.3");
    const int port = 7510;
    // Another program of this host joined to the other group on the same port, so
    // that its datagrams are delivered here.
    QUdpSocket neighbour;
    QVERIFY(neighbour.bind(QHostAddress(QHostAddress::AnyIPv4), quint16(port),
                           QUdpSocket::ShareAddress | QUdpSocket::ReuseAddressHint));
    QVERIFY(neighbour.joinMulticastGroup(QHostAddress(otherGroup)));
    // Each alone a steady stream, none of them sent to the watched group.
    Sender toOtherGroup(stranger, QHostAddress(otherGroup), port, 10);
    Sender toHost(stranger, QHostAddress(QHostAddress::LocalHost), port, 10);
    Sender broadcastToOtherGroup(broadcaster, QHostAddress(otherGroup), port, 10);
    QVERIFY(toOtherGroup.isValid() && toHost.isValid() && broadcastToOtherGroup.isValid());

    ReturnWatch watch;
    QSignalSpy heard(&watch, &ReturnWatch::heard);
    QSignalSpy listened(&watch, &ReturnWatch::listened);
    watch.watch(group, port);
    skipPause(watch);
    QVERIFY(waitForListen(listened));
    const ReturnWatch::ListenSummary listen = watch.lastListen();
    QVERIFY(!listen.steady);
    QCOMPARE(heard.count(), 0);
    QCOMPARE(listen.senders, 0);
    QCOMPARE(listen.fromGroupSender, 0);
    QVERIFY(watch.groupSender().isNull());
    QVERIFY(watch.watching());
    // They were there to be heard: the neighbour got both kinds.
    int toGroupSeen = 0;
    int toHostSeen = 0;
    QTRY_VERIFY_WITH_TIMEOUT(
        [&] {
            while (neighbour.hasPendingDatagrams()) {
                const QNetworkDatagram datagram = neighbour.receiveDatagram(0);
                toGroupSeen += datagram.destinationAddress() == QHostAddress(otherGroup);
                toHostSeen +=
                    datagram.destinationAddress() == QHostAddress(QHostAddress::LocalHost);
            }
            return toGroupSeen >= 20 && toHostSeen >= 20;
        }(),
        5000);

    // The watch itself hears: the broadcast on its own group is a stream.
    Sender toGroup(broadcaster, QHostAddress(group), port, 20);
    skipPause(watch);
    QVERIFY(heard.wait(listenDoneMs));
    QCOMPARE(watch.groupSender(), broadcaster);
    QCOMPARE(watch.lastListen().senders, 1);
}

void TestReturnWatch::strangerOnTheGroupDoesNotCount()
{
    const QString group = QStringLiteral("239.255.74.4");
    const int port = 7520;
    Sender sender(broadcaster, QHostAddress(group), port, 20);
    QVERIFY(sender.isValid());
    ReturnWatch watch;
    QSignalSpy heard(&watch, &ReturnWatch::heard);
    QSignalSpy listened(&watch, &ReturnWatch::listened);
    watch.watch(group, port);
    skipPause(watch);
    QVERIFY(heard.wait(listenDoneMs));
    QCOMPARE(watch.groupSender(), broadcaster);

    // The broadcaster now sends a trickle, too thin for a stream (about a dozen
    // packets a listen); a stranger floods the same group and port.
    sender.setInterval(150);
    Flood flood({stranger}, QHostAddress(group), port);
    connect(&watch, &ReturnWatch::listening, &flood, [&flood] { flood.start(); });
    connect(&watch, &ReturnWatch::listened, &flood, [&flood] { flood.halt(); });
    const int sentBefore = sender.sent();
    watch.watch(group, port);
    skipPause(watch);
    QVERIFY(waitForListen(listened));
    flood.halt();
    const ReturnWatch::ListenSummary listen = watch.lastListen();
    const QByteArray counts = QStringLiteral("datagrams %1 from the sender %2 (sent %3), flood %4")
                                  .arg(listen.datagrams)
                                  .arg(listen.fromGroupSender)
                                  .arg(sender.sent() - sentBefore)
                                  .arg(flood.sent())
                                  .toLatin1();
    QVERIFY2(!listen.steady, counts.constData());
    QCOMPARE(heard.count(), 1);
    QCOMPARE(watch.groupSender(), broadcaster);
    // The trickle was heard, and only it counted; the flood reached the socket.
    QVERIFY2(listen.fromGroupSender > 0, counts.constData());
    QVERIFY2(listen.fromGroupSender <= sender.sent() - sentBefore, counts.constData());
    QVERIFY2(listen.datagrams - listen.fromGroupSender > 1000, counts.constData());
    QCOMPARE(listen.senders, 2);
}

void TestReturnWatch::floodStaysWithinBound()
{
    const QString group = QStringLiteral("239.255.74.5");
    const int port = 7530;
    // The broadcaster and thirty strangers, each as fast as it can.
    QList<QHostAddress> sources{broadcaster};
    for (int i = 10; i < 40; ++i)
        sources.append(QHostAddress(QStringLiteral("127.0.0.%1").arg(i)));
    Flood flood(sources, QHostAddress(group), port);
    ReturnWatch watch;
    QSignalSpy listened(&watch, &ReturnWatch::listened);
    connect(&watch, &ReturnWatch::listening, &flood, [&flood] { flood.start(); });
    connect(&watch, &ReturnWatch::listened, &flood, [&flood] { flood.halt(); });
    watch.watch(group, port);
    skipPause(watch);
    QVERIFY(waitForListen(listened));
    flood.halt();
    const ReturnWatch::ListenSummary listen = watch.lastListen();
    const QByteArray counts =
        QStringLiteral("datagrams %1 senders %2 left aside %3 kept %4 sent %5")
            .arg(listen.datagrams)
            .arg(listen.senders)
            .arg(listen.leftAside)
            .arg(listen.kept)
            .arg(flood.sent())
            .toLatin1();
    qInfo().noquote() << counts;
    QVERIFY2(listen.datagrams >= 5000, counts.constData());
    QVERIFY2(listen.senders <= ReturnPolicy::maximumSenders, counts.constData());
    QVERIFY2(listen.leftAside > 0, counts.constData());
    QVERIFY2(listen.kept <= ReturnPolicy::maximumSenders * ReturnPolicy::maximumKept,
             counts.constData());
    // A flood in every slice is a stream: the bound did not change the judgment.
    QVERIFY2(listen.steady, counts.constData());
}

QTEST_GUILESS_MAIN(TestReturnWatch)
#include "tst_returnwatch.moc"
