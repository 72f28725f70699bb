// Hostile datagrams at every port of a stream while it plays, end to end: the
// real program plays a real broadcast from nerlo-testcast, and this test sends
// garbage, truncated RTP headers, foreign payload types and datagrams of the
// largest UDP size to the same group and ports, from the broadcaster's own
// address or from a stranger's (127.0.0.3). The picture keeps coming, the program
// does not fail over for it, and it ends cleanly. Inside the test's private
// network namespace only.
#include "nerloprocess.h"
#include "privatenamespace.h"
#include "testcastprocess.h"

#include <QRandomGenerator>
#include <QTimer>
#include <QUdpSocket>
#include <QtTest>

namespace {

enum class Hostile
{
    Garbage,
    TruncatedRtp,
    ForeignPayloadType,
    Oversize
};

constexpr int largestUdpPayload = 65507;

QByteArray randomBytes(QRandomGenerator& random, int size)
{
    QByteArray bytes(size, Qt::Uninitialized);
    for (int i = 0; i < size; ++i)
        bytes[i] = char(random.bounded(256));
    return bytes;
}

// A fixed RTP header (version 2) with the given payload type and random
// sequence number, timestamp and SSRC.
QByteArray rtpHeader(QRandomGenerator& random, int payloadType)
{
    QByteArray header = randomBytes(random, 12);
    header[0] = char(0x80);
    header[1] = char(payloadType & 0x7f);
    return header;
}

// A header that promises more than the datagram holds: cut short, or with
// contributing sources, an extension or padding that reach past its end.
QByteArray truncatedRtp(QRandomGenerator& random, int payloadType)
{
    QByteArray header = rtpHeader(random, payloadType);
    switch (random.bounded(4)) {
    case 0:
        return header.left(1 + random.bounded(11));
    case 1:
        header[0] = char(0x8f); // fifteen CSRCs, none of them there
        return header + randomBytes(random, random.bounded(8));
    case 2:
        header[0] = char(0x90); // an extension header that is not there
        return header + QByteArray::fromHex("bede00ff");
    default:
        header[0] = char(0xa0); // padding longer than the packet
        return header + randomBytes(random, 3) + char(0xff);
    }
}

int foreignPayloadType(QRandomGenerator& random, const QList<int>& streamTypes)
{
    int type = 0;
    do
        type = random.bounded(128);
    while (streamTypes.contains(type));
    return type;
}

QByteArray hostileDatagram(Hostile kind, QRandomGenerator& random, int payloadType,
                           const QList<int>& streamTypes)
{
    switch (kind) {
    case Hostile::Garbage:
        return randomBytes(random, 1 + random.bounded(1400));
    case Hostile::TruncatedRtp:
        return truncatedRtp(random, payloadType);
    case Hostile::ForeignPayloadType:
        return rtpHeader(random, foreignPayloadType(random, streamTypes)) +
               randomBytes(random, 100 + random.bounded(1100));
    case Hostile::Oversize:
        return rtpHeader(random, payloadType) + randomBytes(random, largestUdpPayload - 12);
    }
    return QByteArray();
}

// Sends hostile datagrams to every port of the stream from the test's event loop.
class Flood
{
public:
    Flood(const QString& group, const QList<int>& ports, const QList<int>& payloadTypes,
          const QHostAddress& source)
        : m_group(QHostAddress(group)), m_ports(ports), m_payloadTypes(payloadTypes)
    {
        m_socket.bind(source, 0);
        // Nothing leaves this host, even outside a private namespace.
        m_socket.setSocketOption(QAbstractSocket::MulticastTtlOption, 0);
        m_socket.setSocketOption(QAbstractSocket::MulticastLoopbackOption, 1);
        QObject::connect(&m_timer, &QTimer::timeout, [this] { sendRound(); });
    }
    void start(Hostile kind)
    {
        m_kind = kind;
        // The largest datagrams come less often: 64 KiB a port every 40 ms.
        m_timer.start(kind == Hostile::Oversize ? 40 : 10);
    }
    void stop() { m_timer.stop(); }
    qint64 sent() const { return m_sent; }

private:
    void sendRound()
    {
        for (int i = 0; i < m_ports.size(); ++i) {
            const QByteArray datagram =
                hostileDatagram(m_kind, m_random, m_payloadTypes.at(i), m_payloadTypes);
            if (m_socket.writeDatagram(datagram, m_group, quint16(m_ports.at(i))) ==
                datagram.size())
                ++m_sent;
        }
    }

    QUdpSocket m_socket;
    QTimer m_timer;
    QRandomGenerator m_random{20261215};
    QHostAddress m_group;
    QList<int> m_ports;
    QList<int> m_payloadTypes;
    Hostile m_kind = Hostile::Garbage;
    qint64 m_sent = 0;
};

} // namespace

class TestHostileDatagrams : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void streamKeepsPlaying_data();
    void streamKeepsPlaying();
};

void TestHostileDatagrams::initTestCase()
{
    if (!inPrivateNamespace())
        QSKIP("needs the private network namespace of tests/support/netns-run");
}

void TestHostileDatagrams::streamKeepsPlaying_data()
{
    QTest::addColumn<QString>("kind");
    QTest::addColumn<QString>("group");
    QTest::addColumn<QList<int>>("ports");
    QTest::addColumn<QList<int>>("payloadTypes");
    QTest::addColumn<QString>("creation");
    QTest::addColumn<QString>("source");
    // Bound to the wildcard address, the flood leaves from the address the
    // broadcaster sends from too (the namespace's first loopback address).
    const QString ownAddress = QStringLiteral("0.0.0.0");

    // FEC: video RTP (VP8 96, FEC 100), video RTCP, audio RTP (Opus 97), audio RTCP.
    QTest::newRow("fec, four ports")
        << QStringLiteral("fec") << QStringLiteral("239.255.71.1")
        << QList<int>{7200, 7201, 7202, 7203} << QList<int>{96, 100, 97, 97}
        << QStringLiteral("Creating ULP FEC pipeline") << ownAddress;
    // Passthrough: MPEG transport stream over RTP, payload type 33, one port.
    QTest::newRow("passthrough, one port")
        << QStringLiteral("passthrough") << QStringLiteral("239.255.71.2") << QList<int>{7210}
        << QList<int>{33} << QStringLiteral("Creating passthrough pipeline") << ownAddress;
    // Transport stream with SMPTE 2022-1 parity: media (payload type 33), column
    // parity on P+2 and row parity on P+4 (payload type 96 both).
    QTest::newRow("tsfec, media and both parity ports")
        << QStringLiteral("tsfec") << QStringLiteral("239.255.71.3") << QList<int>{7220, 7222, 7224}
        << QList<int>{33, 96, 96} << QStringLiteral("Creating passthrough pipeline") << ownAddress;
    // The same from another address: the parity ports take nothing from it at all.
    QTest::newRow("tsfec, from a stranger's address")
        << QStringLiteral("tsfec") << QStringLiteral("239.255.71.4") << QList<int>{7230, 7232, 7234}
        << QList<int>{33, 96, 96} << QStringLiteral("Creating passthrough pipeline")
        << QStringLiteral("127.0.0.3");
}

void TestHostileDatagrams::streamKeepsPlaying()
{
    QFETCH(QString, kind);
    QFETCH(QString, group);
    QFETCH(QList<int>, ports);
    QFETCH(QList<int>, payloadTypes);
    QFETCH(QString, creation);
    QFETCH(QString, source);

    const bool tsfec = kind == QLatin1String("tsfec");
    QStringList arguments = TestcastProcess::smallStream(
        tsfec ? QStringLiteral("passthrough") : kind, group, ports.first());
    if (tsfec)
        arguments << QStringLiteral("--fec2022") << QStringLiteral("10,10");
    TestcastProcess sender(arguments);
    QVERIFY(sender.waitUntilSending());

    NerloProcess nerlo;
    nerlo.countShownFrames();
    nerlo.start({QStringLiteral("nerlo://join?appLog=1&multicastIface=lo&timeout=2&globalUrl=") +
                 QString::fromLatin1(QUrl::toPercentEncoding(
                     QStringLiteral("%1://%2:%3").arg(kind, group).arg(ports.first())))});
    if (!nerlo.waitForFramesShown(10, 60000)) {
        qWarning().noquote() << nerlo.readLog();
        QFAIL("the stream never played");
    }

    Flood flood(group, ports, payloadTypes, QHostAddress(source));
    const struct
    {
        Hostile kind;
        const char* name;
    } rounds[] = {{Hostile::Garbage, "garbage"},
                  {Hostile::TruncatedRtp, "truncated RTP"},
                  {Hostile::ForeignPayloadType, "foreign payload types"},
                  {Hostile::Oversize, "oversize datagrams"}};
    for (const auto& round : rounds) {
        const qint64 sentBefore = flood.sent();
        flood.start(round.kind);
        // Let the flood take hold (twenty rounds of it at every port), then the
        // picture must go on under it.
        QTRY_VERIFY_WITH_TIMEOUT(flood.sent() >= sentBefore + 20 * ports.size(), 10000);
        const qint64 before = nerlo.framesShown();
        const bool playing = nerlo.waitForFramesShown(before + 15, 20000);
        flood.stop();
        QVERIFY2(playing, round.name);
        QCOMPARE(nerlo.process().state(), QProcess::Running);
    }
    QVERIFY(flood.sent() > 200 * ports.size());

    // The flood alone never made it give up on the endpoint.
    const QString log = nerlo.readLog();
    QVERIFY2(!log.contains(QStringLiteral("timed out. Try failover")), "failover under garbage");
    QCOMPARE(log.count(creation), 1);

    QVERIFY(nerlo.terminate());
    QCOMPARE(nerlo.process().exitStatus(), QProcess::NormalExit);
    QCOMPARE(nerlo.process().exitCode(), 0);
}

QTEST_GUILESS_MAIN(TestHostileDatagrams)
#include "tst_hostiledatagrams.moc"
