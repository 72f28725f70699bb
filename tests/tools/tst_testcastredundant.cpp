// The test broadcaster's second path, as the merging viewer and the benchmark use
// it: every packet of every port also on the second group, byte for byte (the
// same SSRC and sequence numbers), from its own source address; each path's loss
// its own; the second path held back by its delay; and the argument checks.
// Both groups are captured with plain sockets inside the private namespace.
#include "privatenamespace.h"
#include "testcastprocess.h"

#include <QElapsedTimer>
#include <QHash>
#include <QNetworkDatagram>
#include <QProcess>
#include <QUdpSocket>
#include <QtTest>

#include <algorithm>
#include <memory>
#include <vector>

namespace {

// Joins both multicast groups on loopback, runs the broadcaster with chosen options, and compares
// what arrives on each path. In each streaming test, TwoPaths opens its receivers before the
// sender starts, the sender's output confirms that it runs, and a QTRY wait turns the event loop
// so that the sockets are read. The sender is then stopped and the stored packets are compared by
// sequence number. The argument checks need no receivers: they run the program to its end and
// judge its exit code and output. Each streaming case has its own ports, so packets from an
// earlier sender cannot be counted in a later one.
const QString firstGroup = QStringLiteral("239.3.5.1");
const QString secondGroup = QStringLiteral("239.3.5.2");
// Addresses netns-run adds to the namespace's loopback (see the CMakeLists.txt).
const QString firstSource = QStringLiteral("10.77.0.1");
const QString secondSource = QStringLiteral("10.77.0.2");

struct Packet
{
    QByteArray bytes;
    // Nanoseconds on the clock shared by both paths, taken when the datagram is read in the event
    // loop. Differences between two packets are meaningful, the value alone is not.
    qint64 arrivedNs = 0;
    QHostAddress sender;
};

// Every datagram of one group and port, by RTP sequence number, with the time it
// arrived on a clock shared by all receivers of the test.
class PathReceiver
{
public:
    // Keeps only a reference to the clock, which has to outlive the receiver and be started before
    // the first datagram is read.
    PathReceiver(const QString& group, int port, const QElapsedTimer& clock) : m_clock(clock)
    {
        // The socket is bound to the port on any address, not to the group, so it is the different
        // port numbers that keep the two paths apart. The group is joined only if the bind
        // succeeded, and either failure leaves isBound() false.
        m_bound = m_socket.bind(QHostAddress::AnyIPv4, quint16(port),
                                QUdpSocket::ShareAddress | QUdpSocket::ReuseAddressHint) &&
                  m_socket.joinMulticastGroup(QHostAddress(group));
        // The lambda holds this, so a receiver must stay at one address for its whole life;
        // TwoPaths therefore keeps each behind a unique_ptr. Nothing is read unless the event loop
        // runs.
        QObject::connect(&m_socket, &QUdpSocket::readyRead, [this] { read(); });
    }
    bool isBound() const { return m_bound; }
    int datagrams() const { return m_datagrams; }
    const QHash<quint16, Packet>& packets() const { return m_packets; }

private:
    void read()
    {
        // One readyRead can stand for several datagrams, so the queue is emptied each time.
        while (m_socket.hasPendingDatagrams()) {
            const QNetworkDatagram datagram = m_socket.receiveDatagram();
            // Counted before the length check and regardless of repeats, so datagrams() can be
            // larger than packets().size().
            ++m_datagrams;
            const QByteArray bytes = datagram.data();
            // 12 bytes is the fixed RTP header; the check also keeps the reads of bytes 2 and 3
            // within the data.
            if (bytes.size() < 12)
                continue;
            // The sequence number is big-endian: bytes 0x12 0x34 give 0x1234, which is 4660. The
            // casts to quint8 stop a byte of 0x80 or more from being sign-extended where char is
            // signed. In RTCP these two bytes are the length field, so on an RTCP port the key
            // does not identify a packet.
            const quint16 sequence = quint16((quint8(bytes.at(2)) << 8) | quint8(bytes.at(3)));
            // A repeated key replaces the earlier entry, so the hash keeps the last arrival for a
            // sequence number.
            m_packets.insert(sequence, {bytes, m_clock.nsecsElapsed(), datagram.senderAddress()});
        }
    }

    const QElapsedTimer& m_clock;
    QUdpSocket m_socket;
    bool m_bound = false;
    int m_datagrams = 0;
    QHash<quint16, Packet> m_packets;
};

// Receivers for the same port offsets of both paths.
class TwoPaths
{
public:
    // The clock starts before any receiver exists, and both vectors are filled in the order of the
    // offsets. Index i therefore means the same offset on both paths, which the tests rely on when
    // they compare first[i] with second[i].
    TwoPaths(int firstPort, int secondPort, const QList<int>& offsets)
    {
        m_clock.start();
        for (int offset : offsets) {
            first.push_back(
                std::make_unique<PathReceiver>(firstGroup, firstPort + offset, m_clock));
            second.push_back(
                std::make_unique<PathReceiver>(secondGroup, secondPort + offset, m_clock));
        }
    }
    bool isBound() const
    {
        // The list holds pointers because vectors of unique_ptr cannot be copied into it.
        for (const auto& receivers : {&first, &second})
            for (const auto& receiver : *receivers)
                if (!receiver->isBound())
                    return false;
        return true;
    }
    // Goes by the raw datagram count, so it suits RTCP ports too. It can never become true when
    // one path is dropped whole.
    bool everyPortHas(int datagrams) const
    {
        for (const auto& receivers : {&first, &second})
            for (const auto& receiver : *receivers)
                if (receiver->datagrams() < datagrams)
                    return false;
        return true;
    }

    std::vector<std::unique_ptr<PathReceiver>> first;
    std::vector<std::unique_ptr<PathReceiver>> second;

private:
    QElapsedTimer m_clock;
};

QStringList senderArguments(const QString& kind, int firstPort, int secondPort,
                            const QStringList& extra)
{
    return QStringList{QStringLiteral("--stream"),
                       kind,
                       QStringLiteral("--group"),
                       firstGroup,
                       QStringLiteral("--port"),
                       QString::number(firstPort),
                       QStringLiteral("--redundant"),
                       QStringLiteral("%1:%2").arg(secondGroup).arg(secondPort),
                       QStringLiteral("--width"),
                       QStringLiteral("160"),
                       QStringLiteral("--height"),
                       QStringLiteral("120"),
                       QStringLiteral("--fps"),
                       QStringLiteral("15"),
                       QStringLiteral("--motion")} +
           extra;
}

// The sequence numbers in these that others lacks, in no particular order because QHash has none.
// It works one way only, so a test that wants both differences calls it twice with the arguments
// swapped.
QList<quint16> sequencesOnlyIn(const QHash<quint16, Packet>& these,
                               const QHash<quint16, Packet>& others)
{
    QList<quint16> only;
    for (auto it = these.cbegin(); it != these.cend(); ++it)
        if (!others.contains(it.key()))
            only.append(it.key());
    return only;
}

using Finished = TestcastProcess::Finished;

} // namespace

class TestTestcastRedundant : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void helpNamesTheSecondPath();
    void rejectsBadSecondPaths_data();
    void rejectsBadSecondPaths();
    void bothPathsCarryTheSameBytes_data();
    void bothPathsCarryTheSameBytes();
    void eachPathLosesOnItsOwn_data();
    void eachPathLosesOnItsOwn();
    void theSecondPathIsHeldBack();
};

void TestTestcastRedundant::initTestCase()
{
    // When initTestCase fails, Qt Test runs none of the other tests, so nothing is sent or
    // captured outside the private namespace.
    QVERIFY2(inPrivateNamespace(), "run under tests/support/netns-run");
}

void TestTestcastRedundant::helpNamesTheSecondPath()
{
    const Finished help = TestcastProcess::runToEnd({QStringLiteral("--help")});
    QCOMPARE(help.exitCode, 0);
    // The last two entries are words of the explanation rather than options. Each string doubles
    // as the failure message, which names the missing one.
    for (const char* option : {"--redundant", "--redundant-loss", "--redundant-delay",
                               "--redundant-source", "2022-7", "same SSRC"})
        QVERIFY2(help.output.contains(QLatin1String(option)), option);
}

void TestTestcastRedundant::rejectsBadSecondPaths_data()
{
    QTest::addColumn<QStringList>("arguments");
    const QString redundant = QStringLiteral("--redundant");
    // Each value breaks the group:port form in one way: no port, an empty one, one just outside 1
    // to 65535 on either side, trailing characters, a host name, IPv6 with and without brackets,
    // or a source address without a port.
    for (const char* value :
         {"239.2.2.2", "239.2.2.2:", "239.2.2.2:0", "239.2.2.2:65536", "239.2.2.2:5x", "video:5002",
          "ff15::1:5002", "[ff15::1]5002", "127.0.0.3@239.2.2.2"})
        QTest::newRow(qPrintable(QStringLiteral("--redundant %1").arg(QLatin1String(value))))
            << QStringList{redundant, QLatin1String(value)};
    // The source is given twice, as the prefix before the @ and as an option of its own.
    QTest::newRow("two sources for path 2")
        << QStringList{redundant, QStringLiteral("127.0.0.3@239.2.2.2:5002"),
                       QStringLiteral("--redundant-source"), QStringLiteral("127.0.0.4")};
    QTest::newRow("source not IPv4")
        << QStringList{redundant, QStringLiteral("239.2.2.2:5002"),
                       QStringLiteral("--redundant-source"), QStringLiteral("desk")};
    // The base port itself is valid, but the fourth port counted from it is 65533 + 3 = 65536, one
    // past the highest.
    QTest::newRow("fec port past the four")
        << QStringList{redundant, QStringLiteral("239.2.2.2:65533")};
    // Here the highest port lies at offset 4, so 65532 + 4 = 65536 is already too high, although
    // four consecutive ports would still fit.
    QTest::newRow("parity port past the row parity")
        << QStringList{QStringLiteral("--stream"),
                       QStringLiteral("passthrough"),
                       QStringLiteral("--fec2022"),
                       QStringLiteral("5,4"),
                       redundant,
                       QStringLiteral("239.2.2.2:65532")};
    QTest::newRow("loss above 100")
        << QStringList{redundant, QStringLiteral("239.2.2.2:5002"),
                       QStringLiteral("--redundant-loss"), QStringLiteral("101")};
    QTest::newRow("negative delay")
        << QStringList{redundant, QStringLiteral("239.2.2.2:5002"),
                       QStringLiteral("--redundant-delay"), QStringLiteral("-1")};
    // This row and the two after it give an option of the second path without --redundant, which
    // must be refused rather than ignored.
    QTest::newRow("loss without a second path")
        << QStringList{QStringLiteral("--redundant-loss"), QStringLiteral("5")};
    QTest::newRow("delay without a second path")
        << QStringList{QStringLiteral("--redundant-delay"), QStringLiteral("100")};
    QTest::newRow("source without a second path")
        << QStringList{QStringLiteral("--redundant-source"), QStringLiteral("10.77.0.2")};
}

void TestTestcastRedundant::rejectsBadSecondPaths()
{
    QFETCH(QStringList, arguments);
    const Finished run = TestcastProcess::runToEnd(arguments);
    // A refusal exits with 2, points to the help and never reports that it is sending, so the
    // arguments are turned down before any stream starts.
    QCOMPARE(run.exitCode, 2);
    QVERIFY2(run.output.contains(QLatin1String("see --help")), qPrintable(run.output));
    QVERIFY(!run.output.contains(QLatin1String("sending")));
}

// Every RTP port of the form (media, ULP FEC in the video session, 2022-1
// parity, Opus) at the same offset on both groups; RTCP, which carries no
// sequence number, just on both. Each path from its own source address.
void TestTestcastRedundant::bothPathsCarryTheSameBytes_data()
{
    QTest::addColumn<QString>("kind");
    QTest::addColumn<QStringList>("extra");
    // Ports in rtpOffsets are compared packet by packet; those in rtcpOffsets only have to receive
    // something from the right source address.
    QTest::addColumn<QList<int>>("rtpOffsets");
    QTest::addColumn<QList<int>>("rtcpOffsets");
    QTest::addColumn<int>("firstPort");
    QTest::newRow("passthrough") << QStringLiteral("passthrough") << QStringList{} << QList<int>{0}
                                 << QList<int>{} << 7000;
    QTest::newRow("passthrough with 2022-1 parity")
        << QStringLiteral("passthrough")
        << QStringList{QStringLiteral("--fec2022"), QStringLiteral("5,4")} << QList<int>{0, 2, 4}
        << QList<int>{} << 7200;
    QTest::newRow("fec") << QStringLiteral("fec") << QStringList{} << QList<int>{0, 2}
                         << QList<int>{1, 3} << 7400;
}

void TestTestcastRedundant::bothPathsCarryTheSameBytes()
{
    QFETCH(QString, kind);
    QFETCH(QStringList, extra);
    QFETCH(QList<int>, rtpOffsets);
    QFETCH(QList<int>, rtcpOffsets);
    QFETCH(int, firstPort);
    // The offsets go no higher than 4, so a distance of 100 keeps the port ranges of the two paths
    // from overlapping.
    const int secondPort = firstPort + 100;
    // The receivers are bound before the sender starts, so its first packets are not missed. The
    // RTP offsets come first in the joined list, which lets the loop below tell RTP from RTCP by
    // index alone.
    TwoPaths paths(firstPort, secondPort, rtpOffsets + rtcpOffsets);
    QVERIFY(paths.isBound());
    TestcastProcess sender(
        senderArguments(kind, firstPort, secondPort,
                        extra + QStringList{QStringLiteral("--source"), firstSource,
                                            QStringLiteral("--redundant-source"), secondSource}));
    QVERIFY2(sender.waitUntilSending(), qPrintable(sender.output()));
    QVERIFY(sender.output().contains(
        QStringLiteral("second path to %1 port %2").arg(secondGroup).arg(secondPort)));
    // Both conditions are needed: the first waits for the slowest port, the second gathers enough
    // packets on the first RTP port for a useful comparison.
    QTRY_VERIFY_WITH_TIMEOUT(paths.everyPortHas(1) && paths.first.front()->datagrams() >= 100,
                             20000);
    QVERIFY(sender.stop());

    for (int i = 0; i < int(paths.first.size()); ++i) {
        const PathReceiver& first = *paths.first[size_t(i)];
        const PathReceiver& second = *paths.second[size_t(i)];
        for (const Packet& packet : first.packets())
            QCOMPARE(packet.sender.toString(), firstSource);
        for (const Packet& packet : second.packets())
            QCOMPARE(packet.sender.toString(), secondSource);
        // Past the RTP offsets come the RTCP ports. For the fec row the list is 0, 2, 1, 3, so
        // indexes 2 and 3 stop here after the sender check.
        if (i >= rtpOffsets.size())
            continue;
        // Only the last packets in flight when the sender stopped may miss a path.
        const auto& a = first.packets();
        const auto& b = second.packets();
        // The packets on both paths are those of a without the ones only a has. With 120 in a, 118
        // in b and 2 only in a, 118 are common, and at least 120 - 5 = 115 are required.
        const int common = a.size() - sequencesOnlyIn(a, b).size();
        QVERIFY2(common >= std::max(a.size(), b.size()) - 5,
                 qPrintable(QStringLiteral("offset %1: %2 and %3 packets, %4 on both")
                                .arg(rtpOffsets[i])
                                .arg(a.size())
                                .arg(b.size())
                                .arg(common)));
        for (auto it = a.cbegin(); it != a.cend(); ++it)
            if (b.contains(it.key()))
                QVERIFY2(b.value(it.key()).bytes == it.value().bytes,
                         qPrintable(QStringLiteral("offset %1 sequence %2 differs")
                                        .arg(rtpOffsets[i])
                                        .arg(it.key())));
    }
}

// The loss of each path, media and parity alike, drawn on its own: a path lost
// whole leaves the other whole, and two lossy paths each carry packets the other
// lost, which is what a merging receiver lives on.
void TestTestcastRedundant::eachPathLosesOnItsOwn_data()
{
    // The losses are strings because they go to the command line unchanged.
    QTest::addColumn<QString>("firstLoss");
    QTest::addColumn<QString>("secondLoss");
    QTest::addColumn<int>("firstPort");
    QTest::newRow("path 2 lost whole") << QStringLiteral("0") << QStringLiteral("100") << 7600;
    QTest::newRow("path 1 lost whole") << QStringLiteral("100") << QStringLiteral("0") << 7800;
    QTest::newRow("both lossy") << QStringLiteral("30") << QStringLiteral("30") << 8000;
}

void TestTestcastRedundant::eachPathLosesOnItsOwn()
{
    QFETCH(QString, firstLoss);
    QFETCH(QString, secondLoss);
    QFETCH(int, firstPort);
    const int secondPort = firstPort + 100;
    const QList<int> offsets{0, 2, 4};
    TwoPaths paths(firstPort, secondPort, offsets);
    QVERIFY(paths.isBound());
    TestcastProcess sender(senderArguments(QStringLiteral("passthrough"), firstPort, secondPort,
                                           {QStringLiteral("--fec2022"), QStringLiteral("5,4"),
                                            QStringLiteral("--loss"), firstLoss,
                                            QStringLiteral("--redundant-loss"), secondLoss}));
    QVERIFY2(sender.waitUntilSending(), qPrintable(sender.output()));
    // Adds up all three ports of one path. The wait below uses the sum of both paths because a
    // path with 100 % loss stays at zero, and a wait for each port would run into the timeout.
    const auto total = [](const std::vector<std::unique_ptr<PathReceiver>>& receivers) {
        int datagrams = 0;
        for (const auto& receiver : receivers)
            datagrams += receiver->datagrams();
        return datagrams;
    };
    QTRY_VERIFY_WITH_TIMEOUT(total(paths.first) + total(paths.second) >= 300, 20000);
    QVERIFY(sender.stop());

    for (int i = 0; i < offsets.size(); ++i) {
        const auto& a = paths.first[size_t(i)]->packets();
        const auto& b = paths.second[size_t(i)]->packets();
        const QString where = QStringLiteral("offset %1: %2 and %3 packets")
                                  .arg(offsets[i])
                                  .arg(a.size())
                                  .arg(b.size());
        // Checked at each offset, so the parity ports must be silent on the lost path and carry at
        // least 10 packets on the other.
        if (firstLoss == QLatin1String("100")) {
            QVERIFY2(a.isEmpty() && b.size() >= 10, qPrintable(where));
        } else if (secondLoss == QLatin1String("100")) {
            QVERIFY2(b.isEmpty() && a.size() >= 10, qPrintable(where));
        } else if (offsets[i] == 0) {
            // Parity ports carry too few packets for a sure claim; the media
            // port, some 200 packets at 30 % each, misses on both sides.
            QVERIFY2(!sequencesOnlyIn(a, b).isEmpty() && !sequencesOnlyIn(b, a).isEmpty(),
                     qPrintable(where));
        }
    }
}

// A packet reaches path 2 the delay after path 1 (the bound is a lower one: a
// busy machine can only add to it).
void TestTestcastRedundant::theSecondPathIsHeldBack()
{
    const int firstPort = 8200;
    const int secondPort = 8300;
    const qint64 delayMs = 500;
    TwoPaths paths(firstPort, secondPort, {0});
    QVERIFY(paths.isBound());
    TestcastProcess sender(
        senderArguments(QStringLiteral("passthrough"), firstPort, secondPort,
                        {QStringLiteral("--redundant-delay"), QString::number(delayMs)}));
    QVERIFY2(sender.waitUntilSending(), qPrintable(sender.output()));
    QVERIFY(sender.output().contains(QLatin1String("delay 500 ms")));
    // Waits on the delayed path, because the packets arriving there should have reached path 1
    // already. It counts distinct sequence numbers rather than datagrams, since the lags are
    // matched by sequence number.
    QTRY_VERIFY_WITH_TIMEOUT(paths.second.front()->packets().size() >= 100, 20000);
    QVERIFY(sender.stop());

    const auto& a = paths.first.front()->packets();
    const auto& b = paths.second.front()->packets();
    std::vector<qint64> lagsMs;
    // Only packets seen on both paths give a lag. The division turns nanoseconds into whole
    // milliseconds, dropping the rest: 512400000 ns becomes 512.
    for (auto it = b.cbegin(); it != b.cend(); ++it)
        if (a.contains(it.key()))
            lagsMs.push_back((it.value().arrivedNs - a.value(it.key()).arrivedNs) / 1000000);
    // Requires enough matched packets for a steady median, and also guarantees that the vector is
    // not empty when it is indexed below.
    QVERIFY(lagsMs.size() >= 90);
    std::sort(lagsMs.begin(), lagsMs.end());
    // Valid only after the sort. For an even count this is the upper of the two middle values,
    // index 50 of 100. A few packets read unusually early or late do not move it much.
    const qint64 median = lagsMs[lagsMs.size() / 2];
    // The bound is 500 * 8 / 10 = 400 ms. Multiplying first keeps the integer division exact here.
    QVERIFY2(median >= delayMs * 8 / 10,
             qPrintable(QStringLiteral("median lag %1 ms").arg(median)));
}

// Provides a QCoreApplication, whose event loop the sockets need, without requiring a display.
QTEST_GUILESS_MAIN(TestTestcastRedundant)
#include "tst_testcastredundant.moc"
