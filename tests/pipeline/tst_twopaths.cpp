// Seamless protection: one broadcast reaches the viewer on two network paths (two
// groups), the same RTP packets on both: the real broadcaster sends both, byte for
// byte the same. A path is cut, thinned or restored on the wire, by the private
// namespace's own packet filter dropping datagrams as they arrive, so the
// broadcaster never notices (the filter's counters show its datagrams keep coming).
// The graphs are the manager's own builds (PipelineChoice), played in a real
// window; the figures are those the merge measured on each path and after it. The
// real viewer fails over from a protected endpoint only when both paths fall
// silent, and counts it once.

#include "manager/pipelinechoice.h"
#include "mediatestkit.h"
#include "nerloprocess.h"
#include "pipeline/passthroughhelper.h"
#include "pipeline/tsfechelper.h"
#include "privatenamespace.h"
#include "testcastprocess.h"
#include "video/videoelement.h"
#include "wirefilter.h"

#include <QFile>
#include <QHostAddress>
#include <QNetworkDatagram>
#include <QUdpSocket>
#include <QtTest>

#include <array>
#include <functional>
#include <memory>

using namespace mediatest;

namespace {

const QString firstGroup = QStringLiteral("239.1.1.1");
const QString secondGroup = QStringLiteral("239.2.1.1");
// The failover endpoint of the real viewer, a broadcaster of its own.
const QString standbyGroup = QStringLiteral("239.3.1.1");
// On the namespace's loopback (NETNS_ADDRESSES of the test's registration): the
// broadcaster sends the second path from one, a stranger sends from the other.
const QString firstAddress = QStringLiteral("10.78.0.1");
const QString secondAddress = QStringLiteral("10.78.0.2");
const QString sourceGroup = QStringLiteral("232.2.1.1");

// On one path's port, from the namespace's second address: a copy of every datagram
// the broadcaster sent there, and after every n-th two datagrams that are not RTP.
// Its own datagrams come back to it on the loopback; it leaves those alone.
// GUI thread.
class Spoiler : public QObject
{
public:
    Spoiler(const QString& group, int port, int garbageEvery)
        : m_group(group), m_port(quint16(port)), m_every(garbageEvery)
    {
        m_ok = m_sender.bind(QHostAddress(secondAddress), 0);
        m_sender.setSocketOption(QAbstractSocket::MulticastTtlOption, 0);
        m_sender.setSocketOption(QAbstractSocket::MulticastLoopbackOption, 1);
        m_ok = m_ok &&
               m_receiver.bind(m_group, m_port,
                               QUdpSocket::ShareAddress | QUdpSocket::ReuseAddressHint) &&
               m_receiver.joinMulticastGroup(m_group);
        connect(&m_receiver, &QUdpSocket::readyRead, this, [this] {
            while (m_receiver.hasPendingDatagrams()) {
                const QNetworkDatagram datagram = m_receiver.receiveDatagram();
                if (datagram.senderAddress() == QHostAddress(secondAddress))
                    continue;
                m_sender.writeDatagram(datagram.data(), m_group, m_port);
                ++m_copied;
                if (m_every > 0 && m_copied % m_every == 0) {
                    m_sender.writeDatagram(QByteArray(40, '\x11'), m_group, m_port);
                    m_sender.writeDatagram(QByteArray("RTP?"), m_group, m_port);
                }
            }
        });
    }

    bool isReady() const { return m_ok; }
    quint64 copied() const { return m_copied; }

private:
    QHostAddress m_group;
    quint16 m_port;
    int m_every;
    bool m_ok = false;
    quint64 m_copied = 0;
    QUdpSocket m_sender;
    QUdpSocket m_receiver;
};

// A datagram to group:port from a socket bound to from.
void sendStranger(const QString& group, int port, const QByteArray& data, const QString& from)
{
    QUdpSocket stranger;
    stranger.bind(QHostAddress(from), 0);
    stranger.setSocketOption(QAbstractSocket::MulticastTtlOption, 0);
    stranger.writeDatagram(data, QHostAddress(group), quint16(port));
}

HostPortSetting protectedEndpoint(const QString& protocol, int port, int secondPort,
                                  const QString& secondHost = secondGroup,
                                  const QString& secondSource = QString())
{
    HostPortSetting setting;
    setting.host = firstGroup;
    setting.port = port;
    setting.timeoutSeconds = 5.0;
    setting.protocol = protocol;
    setting.redundantHost = secondHost;
    setting.redundantPort = secondPort;
    setting.redundantSource = secondSource;
    return setting;
}

QString describe(const PathMerge::Figures& figures)
{
    QString text;
    for (int path = 0; path < PathMerge::pathCount; ++path) {
        const PathMerge::PathFigures& own = figures.paths[size_t(path)];
        text += QStringLiteral("path %1: received %2 lost %3 late %4 garbage %5; ")
                    .arg(path + 1)
                    .arg(own.received)
                    .arg(own.lost)
                    .arg(own.late)
                    .arg(own.garbage);
    }
    return text + QStringLiteral("merged: passed %1 lost %2").arg(figures.passed).arg(figures.lost);
}

// The IPv4 address as /proc/net/mcfilter writes it.
QByteArray hex(const QString& address)
{
    const quint32 value = QHostAddress(address).toIPv4Address();
    return QByteArrayLiteral("0x") + QByteArray::number(value, 16).rightJustified(8, '0');
}

// How many sockets include source's datagrams to group, by the system's table.
int filterLines(const QString& source, const QString& group)
{
    QFile table(QStringLiteral("/proc/net/mcfilter"));
    if (!table.open(QIODevice::ReadOnly))
        return -1;
    int sockets = 0;
    for (const QByteArray& line : table.readAll().split('\n')) {
        const QList<QByteArray> fields = line.simplified().split(' ');
        if (fields.size() == 6 && fields.at(2) == hex(group) && fields.at(3) == hex(source))
            sockets += fields.at(4).toInt();
    }
    return sockets;
}

// A playing two-path graph of the manager's build, fed by a broadcaster of both
// paths, with the namespace's filter between them.
struct Playing
{
    std::unique_ptr<WireFilter> filter;
    std::unique_ptr<TestcastProcess> sender;
    std::unique_ptr<PipelineHelper> helper;
    std::unique_ptr<BufferCounter> frames;
    // Each path's group and ports (media, and parity when there is some).
    std::array<QString, 2> groups;
    std::array<QList<int>, 2> ports;
    std::array<int, 2> cuts{{-1, -1}};

    PassthroughHelper* passthrough() const
    {
        return qobject_cast<PassthroughHelper*>(helper.get());
    }
    PathMerge::Figures figures() const { return passthrough()->mediaPathFigures(); }
    bool cut(int path)
    {
        cuts[size_t(path)] = filter->cut(groups[size_t(path)], ports[size_t(path)]);
        return cuts[size_t(path)] >= 0;
    }
    bool restore(int path)
    {
        const bool removed = filter->remove(cuts[size_t(path)]);
        cuts[size_t(path)] = -1;
        return removed;
    }
    // What the path's cut dropped so far: the broadcaster's datagrams still arriving.
    qint64 droppedByCut(int path) const { return filter->packets(cuts[size_t(path)]); }
};

// For the checks that wait for a number of packets, not frames: the moving bars
// fill the broadcaster's bit rate (some 140 packets a second) where the ball sends
// about 25, so a thousand packets come in seven seconds instead of forty. The
// counts stay as they were: the loss figures need that many packets to be sure.
const QString manyPackets = QStringLiteral("--motion");

QList<int> portsOf(int port, bool parity)
{
    return parity ? QList<int>{port, port + 2, port + 4} : QList<int>{port};
}

// The broadcaster's arguments for both paths, the second sent from secondFrom when
// given. Thirty frames a second with a keyframe every third of one: the checks
// count frames and packets, and these come twice as fast as the small stream's,
// the first picture of a graph soon after it plays.
QStringList twoPathStream(const QString& group, int port, const QString& secondGroupName,
                          int secondPort, const QString& secondFrom = QString())
{
    QStringList arguments =
        TestcastProcess::smallStream(QStringLiteral("passthrough"), group, port);
    arguments[arguments.indexOf(QStringLiteral("--fps")) + 1] = QStringLiteral("30");
    return arguments +
           QStringList{QStringLiteral("--keyframe-interval"), QStringLiteral("10"),
                       QStringLiteral("--redundant"),
                       (secondFrom.isEmpty() ? QString() : secondFrom + QLatin1Char('@')) +
                           QStringLiteral("%1:%2").arg(secondGroupName).arg(secondPort)};
}

} // namespace

class TestTwoPaths : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void cleanup();
    void pathCutAndRestored_data();
    void pathCutAndRestored();
    void bothPathsLossy_data();
    void bothPathsLossy();
    void delayedPathThenFirstCut();
    void garbageAndDuplicatesOnOnePath();
    void sourceSpecificSecondPath();
    void viewerFailsOverOnlyWhenBothPathsAreCut();

private:
    // Starts the namespace's filter, the broadcaster of both paths (extra arguments
    // after its own; the second path sent from secondFrom when given) and the graph
    // of endpoint, playing in the window until frames show.
    // beforePlaying runs once the graph is built, before it leaves NULL.
    void play(Playing* playing, const HostPortSetting& endpoint, const QStringList& extra,
              const QString& secondFrom = QString(),
              const std::function<void()>& beforePlaying = {});

    std::unique_ptr<VideoWindowFixture> m_fixture;
};

void TestTwoPaths::initTestCase()
{
    QVERIFY2(inPrivateNamespace(), "run under tests/support/netns-run");
    qunsetenv("NERLO_PIPELINE");
    m_fixture = std::make_unique<VideoWindowFixture>();
    QVERIFY(m_fixture->isReady());
}

void TestTwoPaths::cleanup()
{
    m_fixture->element()->setPipeline(nullptr);
}

void TestTwoPaths::play(Playing* playing, const HostPortSetting& endpoint, const QStringList& extra,
                        const QString& secondFrom, const std::function<void()>& beforePlaying)
{
    const bool parity = endpoint.protocol == QLatin1String("tsfec");
    playing->groups = {endpoint.host, endpoint.redundantHost};
    playing->ports = {portsOf(endpoint.port, parity), portsOf(endpoint.redundantPort, parity)};
    playing->filter = std::make_unique<WireFilter>();
    QVERIFY2(playing->filter->isReady(), qPrintable(playing->filter->error()));
    playing->sender = std::make_unique<TestcastProcess>(
        twoPathStream(endpoint.host, endpoint.port, endpoint.redundantHost, endpoint.redundantPort,
                      secondFrom) +
        extra);
    QVERIFY2(playing->sender->waitUntilSending(), qPrintable(playing->sender->output()));
    playing->helper.reset(PipelineChoice::build({endpoint}, 0, {}));
    QVERIFY(playing->helper);
    QVERIFY(playing->passthrough());
    QCOMPARE(playing->passthrough()->twoPaths(), true);
    GstElement* pipeline = playing->helper->pipeline();
    QVERIFY(pipeline);
    playing->frames = std::make_unique<BufferCounter>(pipeline, "glsink", "sink");
    QVERIFY(playing->frames->isValid());
    if (beforePlaying)
        beforePlaying();
    m_fixture->element()->setPipeline(pipeline);
    QTRY_VERIFY_WITH_TIMEOUT(playing->frames->count() >= 15, 30000);
}

void TestTwoPaths::pathCutAndRestored_data()
{
    QTest::addColumn<QString>("protocol");
    QTest::addColumn<QStringList>("extra");
    QTest::addColumn<int>("cutPath");
    QTest::newRow("rtp, the first path cut") << "rtp" << QStringList() << 0;
    QTest::newRow("rtp, the second path cut") << "rtp" << QStringList() << 1;
    QTest::newRow("tsfec, parity on both paths, the first cut")
        << "tsfec" << QStringList{QStringLiteral("--fec2022"), QStringLiteral("5,5")} << 0;
}

// A path that goes away costs nothing: every packet still comes by the other, the
// picture goes on, the endpoint does not time out, and the log says when the path
// fell silent and when it came back. The broadcaster never notices the cut: its
// datagrams keep arriving, and the filter drops them.
void TestTwoPaths::pathCutAndRestored()
{
    QFETCH(QString, protocol);
    QFETCH(QStringList, extra);
    QFETCH(int, cutPath);
    LogCapture log;
    Playing playing;
    play(&playing, protectedEndpoint(protocol, 5000, 5010), extra);
    if (QTest::currentTestFailed())
        return;
    const QString endpointName = QStringLiteral("239.1.1.1:5000");
    const QString silent = PassthroughHelper::pathLine(cutPath + 1, endpointName, true);
    const QString again = PassthroughHelper::pathLine(cutPath + 1, endpointName, false);
    QVERIFY(!log.contains(silent));

    QVERIFY2(playing.cut(cutPath), qPrintable(playing.filter->error()));
    QTRY_VERIFY_WITH_TIMEOUT(log.contains(silent), 10000);
    // The pop-up's row says so too.
    QVERIFY2(
        playing.passthrough()->pathHealth().contains(QStringLiteral("%1: silent").arg(cutPath + 1)),
        qPrintable(playing.passthrough()->pathHealth()));
    QVERIFY(playing.passthrough()->pathHealth().contains(
        QStringLiteral("%1: 0 lost").arg(2 - cutPath)));
    const qint64 droppedAtSilence = playing.droppedByCut(cutPath);
    QVERIFY2(droppedAtSilence > 0, qPrintable(playing.filter->error()));
    const quint64 atCut = playing.frames->count();
    QTRY_VERIFY_WITH_TIMEOUT(playing.frames->count() >= atCut + 30, 20000);
    QVERIFY2(playing.figures().lost == 0, qPrintable(describe(playing.figures())));
    // A second of picture later the broadcaster still sends on the cut path.
    QVERIFY(playing.sender->isRunning());
    QVERIFY2(playing.droppedByCut(cutPath) >= droppedAtSilence + 10,
             qPrintable(QStringLiteral("dropped %1, then %2")
                            .arg(droppedAtSilence)
                            .arg(playing.droppedByCut(cutPath))));

    QVERIFY2(playing.restore(cutPath), qPrintable(playing.filter->error()));
    QTRY_VERIFY_WITH_TIMEOUT(log.contains(again), 10000);
    // Back on the path, the gap shows in its own sequence numbers alone.
    QTRY_VERIFY_WITH_TIMEOUT(playing.figures().paths[size_t(cutPath)].lost > 0, 5000);
    const PathMerge::Figures figures = playing.figures();
    QVERIFY2(figures.lost == 0, qPrintable(describe(figures)));
    QVERIFY2(figures.paths[size_t(1 - cutPath)].lost == 0, qPrintable(describe(figures)));
    QCOMPARE(log.count(silent), 1);
    QCOMPARE(log.count(again), 1);
    QVERIFY(!log.contains(PassthroughHelper::pathLine(2 - cutPath, endpointName, true)));
    QVERIFY(!log.contains(QStringLiteral("Both paths of")));
    if (protocol == QLatin1String("tsfec")) {
        auto* repairing = qobject_cast<TsFecHelper*>(playing.helper.get());
        QVERIFY(repairing);
        for (int stream = 0; stream < 2; ++stream) {
            // Parity comes a few times a second: the gap shows with the path's next one.
            QTRY_VERIFY2_WITH_TIMEOUT(
                repairing->parityPathFigures(stream).paths[size_t(cutPath)].lost > 0,
                qPrintable(describe(repairing->parityPathFigures(stream))), 10000);
            const PathMerge::Figures parity = repairing->parityPathFigures(stream);
            QVERIFY2(parity.passed > 0, qPrintable(describe(parity)));
            QVERIFY2(parity.lost == 0, qPrintable(describe(parity)));
        }
    }
    QVERIFY(playing.sender->stop());
}

void TestTwoPaths::bothPathsLossy_data()
{
    QTest::addColumn<QString>("protocol");
    QTest::addColumn<QStringList>("extra");
    QTest::newRow("rtp") << "rtp" << QStringList{manyPackets};
    QTest::newRow("tsfec") << "tsfec"
                           << QStringList{manyPackets, QStringLiteral("--fec2022"),
                                          QStringLiteral("5,5")};
}

// Independent loss on both paths, each datagram dropped on its own throw as it
// arrives: a packet is lost after the merge only when both paths lost it, so the
// merged loss is a small part of either path's.
void TestTwoPaths::bothPathsLossy()
{
    QFETCH(QString, protocol);
    QFETCH(QStringList, extra);
    Playing playing;
    play(&playing, protectedEndpoint(protocol, 5100, 5110), extra);
    if (QTest::currentTestFailed())
        return;
    std::array<int, 2> rules{};
    for (int path = 0; path < 2; ++path) {
        rules[size_t(path)] =
            playing.filter->lose(playing.groups[size_t(path)], playing.ports[size_t(path)], 20);
        QVERIFY2(rules[size_t(path)] >= 0, qPrintable(playing.filter->error()));
    }
    const quint64 passedBefore = playing.figures().passed;
    const quint64 framesBefore = playing.frames->count();
    QTRY_VERIFY_WITH_TIMEOUT(playing.figures().passed >= passedBefore + 1000, 120000);
    const PathMerge::Figures figures = playing.figures();
    // About a fifth lost on each path, a twenty-fifth of that on both.
    QVERIFY2(figures.paths[0].lost >= 100 && figures.paths[1].lost >= 100,
             qPrintable(describe(figures)));
    QVERIFY2(figures.lost * 3 < qMin(figures.paths[0].lost, figures.paths[1].lost),
             qPrintable(describe(figures)));
    // Most copies come twice: the later one is dropped on its path.
    QVERIFY2(figures.paths[0].late + figures.paths[1].late > figures.passed / 2,
             qPrintable(describe(figures)));
    // What the paths lost is what the filter dropped, at least the media part of it.
    for (int path = 0; path < 2; ++path) {
        const qint64 dropped = playing.filter->packets(rules[size_t(path)]);
        QVERIFY2(
            dropped >= qint64(figures.paths[size_t(path)].lost),
            qPrintable(QStringLiteral("path %1: filter dropped %2; ").arg(path + 1).arg(dropped) +
                       describe(figures)));
    }
    QVERIFY(playing.frames->count() > framesBefore);
    QVERIFY(playing.sender->stop());
}

// The second path 100 ms behind the first (the broadcaster holds it back): its
// copies come late and are dropped while the first path brings everything; when
// the first is cut, the jitter buffer's latency takes up the difference, and no
// packet is lost after the merge.
void TestTwoPaths::delayedPathThenFirstCut()
{
    LogCapture log;
    Playing playing;
    play(&playing, protectedEndpoint(QStringLiteral("rtp"), 5200, 5210),
         {manyPackets, QStringLiteral("--redundant-delay"), QStringLiteral("100")});
    if (QTest::currentTestFailed())
        return;
    QTRY_VERIFY_WITH_TIMEOUT(playing.figures().paths[1].late >= 200, 30000);
    QVERIFY2(playing.figures().lost == 0, qPrintable(describe(playing.figures())));
    // Every copy of the second path came after the first's.
    QVERIFY2(playing.figures().paths[0].late * 10 < playing.figures().paths[1].late,
             qPrintable(describe(playing.figures())));

    QVERIFY2(playing.cut(0), qPrintable(playing.filter->error()));
    QTRY_VERIFY_WITH_TIMEOUT(log.contains(PassthroughHelper::pathLine(1, "239.1.1.1:5200", true)),
                             10000);
    const quint64 atCut = playing.frames->count();
    QTRY_VERIFY_WITH_TIMEOUT(playing.frames->count() >= atCut + 30, 20000);
    const PathMerge::Figures figures = playing.figures();
    QVERIFY2(figures.lost == 0, qPrintable(describe(figures)));
    QVERIFY(!log.contains(PassthroughHelper::pathLine(2, "239.1.1.1:5200", true)));
    QVERIFY(!log.contains(QStringLiteral("Both paths of")));
    QVERIFY(playing.sender->stop());
}

// On the second path's port: every datagram twice (a stranger copies it), and
// datagrams that are not RTP. The garbage is counted and dropped, the copies
// dropped as late, and nothing of it reaches the jitter buffer: the picture goes on,
// with no packet lost.
void TestTwoPaths::garbageAndDuplicatesOnOnePath()
{
    Playing playing;
    // The broadcaster's second path comes from the first address, the stranger's
    // copies from the second.
    play(&playing, protectedEndpoint(QStringLiteral("rtp"), 5300, 5310), {manyPackets},
         firstAddress);
    if (QTest::currentTestFailed())
        return;
    const quint64 passedBefore = playing.figures().passed;
    Spoiler spoiler(secondGroup, 5310, 5);
    QVERIFY(spoiler.isReady());
    const quint64 framesBefore = playing.frames->count();
    QTRY_VERIFY_WITH_TIMEOUT(playing.figures().paths[1].garbage >= 200, 60000);
    // Each packet passes once; every other copy of it, on either path, is late, and
    // the second path brings at least one copy too many of each.
    const PathMerge::Figures figures = playing.figures();
    QVERIFY2(figures.paths[0].late + figures.paths[1].late ==
                 figures.paths[0].received + figures.paths[1].received - figures.passed,
             qPrintable(describe(figures)));
    QVERIFY2(figures.paths[1].late >= figures.passed - passedBefore, qPrintable(describe(figures)));
    QVERIFY2(figures.paths[0].garbage == 0 && figures.lost == 0, qPrintable(describe(figures)));
    QTRY_VERIFY_WITH_TIMEOUT(playing.frames->count() >= framesBefore + 30, 20000);
    // A path of garbage and copies alone still plays.
    QVERIFY2(playing.cut(0), qPrintable(playing.filter->error()));
    const quint64 atCut = playing.frames->count();
    QTRY_VERIFY_WITH_TIMEOUT(playing.frames->count() >= atCut + 30, 20000);
    QVERIFY2(playing.figures().lost == 0, qPrintable(describe(playing.figures())));
    QVERIFY(spoiler.copied() > 0);
    QVERIFY(playing.sender->stop());
}

// The second path names its sender: it is joined with that source filter (in the
// namespace's table), only that sender's datagrams reach it, and it carries the
// stream alone when the first path is cut.
void TestTwoPaths::sourceSpecificSecondPath()
{
    LogCapture log;
    Playing playing;
    int filtered = -1;
    int strangerFiltered = -1;
    int firstFiltered = -1;
    // Read before the graph plays: once the first path's source joins its whole
    // group, Linux's table lists no source of that interface any more (it looks at
    // the interface's latest group alone), though the filter stays in force.
    play(&playing, protectedEndpoint(QStringLiteral("rtp"), 5400, 5410, sourceGroup, secondAddress),
         {}, secondAddress, [&] {
             filtered = filterLines(secondAddress, sourceGroup);
             strangerFiltered = filterLines(firstAddress, sourceGroup);
             firstFiltered = filterLines(secondAddress, firstGroup);
         });
    if (QTest::currentTestFailed())
        return;
    QVERIFY(log.contains(QStringLiteral("Joining 232.2.1.1:5410 from source 10.78.0.2")));
    QCOMPARE(filtered, 1);
    QCOMPARE(strangerFiltered, 0);
    // The first path joins the whole group, as an endpoint without a source does.
    QCOMPARE(firstFiltered, 0);

    for (int i = 0; i < 20; ++i)
        sendStranger(sourceGroup, 5410, QByteArray(40, '\x22'), firstAddress);
    QVERIFY2(playing.cut(0), qPrintable(playing.filter->error()));
    const quint64 atCut = playing.frames->count();
    QTRY_VERIFY_WITH_TIMEOUT(playing.frames->count() >= atCut + 30, 20000);
    const PathMerge::Figures figures = playing.figures();
    QVERIFY2(figures.paths[1].received > 0, qPrintable(describe(figures)));
    // The stranger's datagrams never reached the second path's socket.
    QVERIFY2(figures.paths[1].garbage == 0, qPrintable(describe(figures)));
    QVERIFY2(figures.lost == 0, qPrintable(describe(figures)));

    GstWeakObject<GstElement> watched(playing.helper->pipeline());
    m_fixture->element()->setPipeline(nullptr);
    playing.frames.reset();
    playing.helper.reset();
    QVERIFY(watched.expired());
    QCOMPARE(filterLines(secondAddress, sourceGroup), 0);
    QVERIFY(playing.sender->stop());
}

// The real viewer with a protected endpoint and a failover endpoint: a cut of one
// path is a log line and nothing else; a cut of both is the endpoint's time-out,
// counted once, and the viewer plays the failover endpoint.
void TestTwoPaths::viewerFailsOverOnlyWhenBothPathsAreCut()
{
    const int port = 6000;
    const int secondPort = 6010;
    const int standbyPort = 6020;
    WireFilter filter;
    QVERIFY2(filter.isReady(), qPrintable(filter.error()));
    TestcastProcess sender(twoPathStream(firstGroup, port, secondGroup, secondPort));
    QVERIFY2(sender.waitUntilSending(), qPrintable(sender.output()));
    TestcastProcess standby(
        TestcastProcess::smallStream(QStringLiteral("passthrough"), standbyGroup, standbyPort));
    QVERIFY2(standby.waitUntilSending(), qPrintable(standby.output()));

    const auto encoded = [](const QString& value) {
        return QString::fromLatin1(QUrl::toPercentEncoding(value));
    };
    NerloProcess nerlo;
    nerlo.countShownFrames();
    nerlo.environment().insert(QStringLiteral("NERLO_PASSTHROUGH_TIMEOUT_MS"),
                               QStringLiteral("2000"));
    nerlo.start({QStringLiteral("nerlo://join?appLog=1&globalUrl=") +
                 encoded(QStringLiteral("rtp://%1:%2?redundant=%3:%4")
                             .arg(firstGroup)
                             .arg(port)
                             .arg(secondGroup)
                             .arg(secondPort)) +
                 QStringLiteral("&failoverUrl=") +
                 encoded(QStringLiteral("rtp://%1:%2").arg(standbyGroup).arg(standbyPort))});
    QVERIFY(nerlo.expectLog(QStringLiteral("merges a second path: 239.2.1.1:6010"), 30000));
    QVERIFY(nerlo.waitForFramesShown(15, 30000));

    int firstCut = filter.cut(firstGroup, {port});
    QVERIFY2(firstCut >= 0, qPrintable(filter.error()));
    QVERIFY(nerlo.expectLog(QStringLiteral("Path 1 of 239.1.1.1:6000 silent"), 10000));
    qint64 shown = nerlo.framesShown();
    QVERIFY(nerlo.waitForFramesShown(shown + 30, 30000));
    QVERIFY2(filter.remove(firstCut), qPrintable(filter.error()));
    QVERIFY(nerlo.expectLog(QStringLiteral("Path 1 of 239.1.1.1:6000 receiving again"), 10000));
    QVERIFY(!nerlo.readLog().contains(QStringLiteral("failureCount:")));

    firstCut = filter.cut(firstGroup, {port});
    const int secondCut = filter.cut(secondGroup, {secondPort});
    QVERIFY2(firstCut >= 0 && secondCut >= 0, qPrintable(filter.error()));
    QVERIFY(nerlo.expectLog(QStringLiteral("Both paths of 239.1.1.1:6000 silent"), 20000));
    QVERIFY(nerlo.expectLog(QStringLiteral("failureCount:"), 20000));
    shown = nerlo.framesShown();
    QVERIFY(nerlo.waitForFramesShown(shown + 15, 30000));
    const QString log = nerlo.readLog();
    QCOMPARE(log.count(QStringLiteral("Both paths of 239.1.1.1:6000 silent")), 1);
    QCOMPARE(log.count(QStringLiteral("failureCount:")), 1);
    // The broadcaster sent on both paths all along; the filter dropped it.
    QVERIFY(sender.isRunning());
    QVERIFY(filter.packets(firstCut) > 0 && filter.packets(secondCut) > 0);

    QVERIFY(nerlo.terminate());
    QCOMPARE(nerlo.process().exitCode(), 0);
    QVERIFY(standby.stop());
    QVERIFY(sender.stop());
}

NERLO_MEDIA_TEST_MAIN(TestTwoPaths)
#include "tst_twopaths.moc"
