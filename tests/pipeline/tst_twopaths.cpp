// Seamless protection: one broadcast reaches the viewer on two network paths (two
// groups), the same RTP packets on both. A "tee on the wire" in the test's private
// namespace takes the broadcaster's datagrams off one group and sends each on to
// the two paths' groups, cutting, thinning, delaying or spoiling each path on its
// own, so the broadcaster never notices. The graphs are the manager's own builds
// (PipelineChoice), played in a real window; the figures are those the merge
// measured on each path and after it. The real viewer fails over from a protected
// endpoint only when both paths fall silent, and counts it once.

#include "manager/pipelinechoice.h"
#include "mediatestkit.h"
#include "nerloprocess.h"
#include "pipeline/passthroughhelper.h"
#include "pipeline/tsfechelper.h"
#include "privatenamespace.h"
#include "testcastprocess.h"
#include "video/videoelement.h"

#include <QFile>
#include <QHostAddress>
#include <QNetworkDatagram>
#include <QTimer>
#include <QUdpSocket>
#include <QtTest>

#include <array>
#include <functional>
#include <memory>
#include <random>

using namespace mediatest;

namespace {

// The broadcaster's own group: only the tee listens to it.
const QString upstreamGroup = QStringLiteral("239.9.9.9");
const int upstreamPort = 7000;
const QString firstGroup = QStringLiteral("239.1.1.1");
const QString secondGroup = QStringLiteral("239.2.1.1");
// On the namespace's loopback (NETNS_ADDRESSES of the test's registration): the
// tee sends the second path from the second address, a stranger from the first.
const QString strangerAddress = QStringLiteral("10.78.0.1");
const QString teeAddress = QStringLiteral("10.78.0.2");
const QString sourceGroup = QStringLiteral("232.2.1.1");

// What the tee does to one path.
struct PathControl
{
    bool cut = false;
    int lossPercent = 0;
    int delayMs = 0;
    bool duplicate = false;
    int garbageEvery = 0; // a datagram of garbage after every n-th, 0 for none
};

// Receives the broadcaster's datagrams on the upstream group (the media port and
// the given offsets above it) and sends each on to both paths' groups, at the same
// offsets above each path's port, from sockets of TTL 0. GUI thread.
class WireTee : public QObject
{
public:
    WireTee(const QList<int>& offsets, const QString& group1, int port1, const QString& group2,
            int port2, const QString& secondFrom = QString())
        : m_groups{QHostAddress(group1), QHostAddress(group2)}, m_ports{port1, port2}
    {
        for (int path = 0; path < 2; ++path) {
            auto socket = std::make_unique<QUdpSocket>();
            const QHostAddress from = path == 1 && !secondFrom.isEmpty() ? QHostAddress(secondFrom)
                                                                         : QHostAddress::AnyIPv4;
            m_ok = socket->bind(from, 0) && m_ok;
            socket->setSocketOption(QAbstractSocket::MulticastTtlOption, 0);
            socket->setSocketOption(QAbstractSocket::MulticastLoopbackOption, 1);
            m_senders[size_t(path)] = std::move(socket);
        }
        for (const int offset : offsets) {
            auto socket = std::make_unique<QUdpSocket>();
            QUdpSocket* raw = socket.get();
            m_ok = raw->bind(QHostAddress(upstreamGroup), quint16(upstreamPort + offset),
                             QUdpSocket::ShareAddress | QUdpSocket::ReuseAddressHint) &&
                   raw->joinMulticastGroup(QHostAddress(upstreamGroup)) && m_ok;
            connect(raw, &QUdpSocket::readyRead, this, [this, raw, offset] {
                while (raw->hasPendingDatagrams())
                    forward(raw->receiveDatagram().data(), offset);
            });
            m_receivers.push_back(std::move(socket));
        }
    }

    bool isReady() const { return m_ok; }
    PathControl& path(int index) { return m_control[size_t(index)]; }
    quint64 forwarded(int index) const { return m_forwarded[size_t(index)]; }
    quint64 dropped(int index) const { return m_dropped[size_t(index)]; }

    // A datagram to a path's media port from another socket, bound to from.
    void sendStranger(int index, const QString& group, const QByteArray& data, const QString& from)
    {
        QUdpSocket stranger;
        stranger.bind(QHostAddress(from), 0);
        stranger.setSocketOption(QAbstractSocket::MulticastTtlOption, 0);
        stranger.writeDatagram(data, QHostAddress(group), quint16(m_ports[size_t(index)]));
    }

private:
    void forward(const QByteArray& data, int offset)
    {
        for (int path = 0; path < 2; ++path) {
            PathControl& control = m_control[size_t(path)];
            if (control.cut || int(m_random[size_t(path)]() % 100) < control.lossPercent) {
                ++m_dropped[size_t(path)];
                continue;
            }
            const auto send = [this, path, data, offset] {
                QUdpSocket* socket = m_senders[size_t(path)].get();
                const quint16 port = quint16(m_ports[size_t(path)] + offset);
                socket->writeDatagram(data, m_groups[size_t(path)], port);
                if (m_control[size_t(path)].duplicate)
                    socket->writeDatagram(data, m_groups[size_t(path)], port);
                const int every = m_control[size_t(path)].garbageEvery;
                if (every > 0 && ++m_sinceGarbage[size_t(path)] >= every) {
                    m_sinceGarbage[size_t(path)] = 0;
                    socket->writeDatagram(QByteArray(40, '\x11'), m_groups[size_t(path)], port);
                    socket->writeDatagram(QByteArray("RTP?"), m_groups[size_t(path)], port);
                }
                ++m_forwarded[size_t(path)];
            };
            if (control.delayMs > 0)
                QTimer::singleShot(control.delayMs, Qt::PreciseTimer, this, send);
            else
                send();
        }
    }

    bool m_ok = true;
    std::array<QHostAddress, 2> m_groups;
    std::array<int, 2> m_ports;
    std::array<PathControl, 2> m_control;
    // Independent losses, the same on every run.
    std::array<std::minstd_rand, 2> m_random{std::minstd_rand(35), std::minstd_rand(3535)};
    std::array<quint64, 2> m_forwarded{};
    std::array<quint64, 2> m_dropped{};
    std::array<int, 2> m_sinceGarbage{};
    std::array<std::unique_ptr<QUdpSocket>, 2> m_senders;
    std::vector<std::unique_ptr<QUdpSocket>> m_receivers;
};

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

// A playing two-path graph of the manager's build, fed by a broadcaster and a tee.
struct Playing
{
    std::unique_ptr<TestcastProcess> sender;
    std::unique_ptr<WireTee> tee;
    std::unique_ptr<PipelineHelper> helper;
    std::unique_ptr<BufferCounter> frames;

    PassthroughHelper* passthrough() const
    {
        return qobject_cast<PassthroughHelper*>(helper.get());
    }
    PathMerge::Figures figures() const { return passthrough()->mediaPathFigures(); }
};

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
    // Starts the broadcaster (kind, extra arguments), the tee and the graph of
    // endpoint, playing in the window until frames show.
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
    playing->tee = std::make_unique<WireTee>(parity ? QList<int>{0, 2, 4} : QList<int>{0},
                                             endpoint.host, endpoint.port, endpoint.redundantHost,
                                             endpoint.redundantPort, secondFrom);
    QVERIFY(playing->tee->isReady());
    playing->sender = std::make_unique<TestcastProcess>(
        TestcastProcess::smallStream(QStringLiteral("passthrough"), upstreamGroup, upstreamPort) +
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
// fell silent and when it came back.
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

    playing.tee->path(cutPath).cut = true;
    QTRY_VERIFY_WITH_TIMEOUT(log.contains(silent), 10000);
    // The pop-up's row says so too.
    QVERIFY2(
        playing.passthrough()->pathHealth().contains(QStringLiteral("%1: silent").arg(cutPath + 1)),
        qPrintable(playing.passthrough()->pathHealth()));
    QVERIFY(playing.passthrough()->pathHealth().contains(
        QStringLiteral("%1: 0 lost").arg(2 - cutPath)));
    const quint64 atCut = playing.frames->count();
    QTRY_VERIFY_WITH_TIMEOUT(playing.frames->count() >= atCut + 30, 20000);
    QVERIFY2(playing.figures().lost == 0, qPrintable(describe(playing.figures())));

    playing.tee->path(cutPath).cut = false;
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
    QTest::newRow("rtp") << "rtp" << QStringList();
    QTest::newRow("tsfec") << "tsfec"
                           << QStringList{QStringLiteral("--fec2022"), QStringLiteral("5,5")};
}

// Independent loss on both paths: a packet is lost after the merge only when both
// paths lost it, so the merged loss is a small part of either path's.
void TestTwoPaths::bothPathsLossy()
{
    QFETCH(QString, protocol);
    QFETCH(QStringList, extra);
    Playing playing;
    play(&playing, protectedEndpoint(protocol, 5100, 5110), extra);
    if (QTest::currentTestFailed())
        return;
    playing.tee->path(0).lossPercent = 20;
    playing.tee->path(1).lossPercent = 20;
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
    QVERIFY(playing.frames->count() > framesBefore);
    QVERIFY(playing.sender->stop());
}

// The second path 100 ms behind the first: its copies come late and are dropped
// while the first path brings everything; when the first is cut, the jitter
// buffer's latency takes up the difference, and no packet is lost after the merge.
void TestTwoPaths::delayedPathThenFirstCut()
{
    LogCapture log;
    Playing playing;
    play(&playing, protectedEndpoint(QStringLiteral("rtp"), 5200, 5210), {});
    if (QTest::currentTestFailed())
        return;
    playing.tee->path(1).delayMs = 100;
    const quint64 lateBefore = playing.figures().paths[1].late;
    QTRY_VERIFY_WITH_TIMEOUT(playing.figures().paths[1].late >= lateBefore + 200, 20000);
    QCOMPARE(playing.figures().lost, quint64(0));

    playing.tee->path(0).cut = true;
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

// On the second path's port: every datagram twice, and datagrams that are not RTP.
// The garbage is counted and dropped, the copies dropped as late, and nothing of it
// reaches the jitter buffer: the picture goes on, with no packet lost.
void TestTwoPaths::garbageAndDuplicatesOnOnePath()
{
    Playing playing;
    play(&playing, protectedEndpoint(QStringLiteral("rtp"), 5300, 5310), {});
    if (QTest::currentTestFailed())
        return;
    playing.tee->path(1).duplicate = true;
    playing.tee->path(1).garbageEvery = 5;
    const quint64 framesBefore = playing.frames->count();
    const quint64 passedBefore = playing.figures().passed;
    QTRY_VERIFY_WITH_TIMEOUT(playing.figures().paths[1].garbage >= 200, 30000);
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
    playing.tee->path(0).cut = true;
    const quint64 atCut = playing.frames->count();
    QTRY_VERIFY_WITH_TIMEOUT(playing.frames->count() >= atCut + 30, 20000);
    QVERIFY2(playing.figures().lost == 0, qPrintable(describe(playing.figures())));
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
    play(&playing, protectedEndpoint(QStringLiteral("rtp"), 5400, 5410, sourceGroup, teeAddress),
         {}, teeAddress, [&] {
             filtered = filterLines(teeAddress, sourceGroup);
             strangerFiltered = filterLines(strangerAddress, sourceGroup);
             firstFiltered = filterLines(teeAddress, firstGroup);
         });
    if (QTest::currentTestFailed())
        return;
    QVERIFY(log.contains(QStringLiteral("Joining 232.2.1.1:5410 from source 10.78.0.2")));
    QCOMPARE(filtered, 1);
    QCOMPARE(strangerFiltered, 0);
    // The first path joins the whole group, as an endpoint without a source does.
    QCOMPARE(firstFiltered, 0);

    for (int i = 0; i < 20; ++i)
        playing.tee->sendStranger(1, sourceGroup, QByteArray(40, '\x22'), strangerAddress);
    playing.tee->path(0).cut = true;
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
    QCOMPARE(filterLines(teeAddress, sourceGroup), 0);
    QVERIFY(playing.sender->stop());
}

// The real viewer with a protected endpoint and a failover endpoint: a cut of one
// path is a log line and nothing else; a cut of both is the endpoint's time-out,
// counted once, and the viewer plays the failover endpoint.
void TestTwoPaths::viewerFailsOverOnlyWhenBothPathsAreCut()
{
    const int port = 6000;
    const int secondPort = 6010;
    WireTee tee({0}, firstGroup, port, secondGroup, secondPort);
    QVERIFY(tee.isReady());
    TestcastProcess sender(
        TestcastProcess::smallStream(QStringLiteral("passthrough"), upstreamGroup, upstreamPort));
    QVERIFY2(sender.waitUntilSending(), qPrintable(sender.output()));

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
                 encoded(QStringLiteral("rtp://%1:%2").arg(upstreamGroup).arg(upstreamPort))});
    QVERIFY(nerlo.expectLog(QStringLiteral("merges a second path: 239.2.1.1:6010"), 30000));
    QVERIFY(nerlo.waitForFramesShown(15, 30000));

    tee.path(0).cut = true;
    QVERIFY(nerlo.expectLog(QStringLiteral("Path 1 of 239.1.1.1:6000 silent"), 10000));
    qint64 shown = nerlo.framesShown();
    QVERIFY(nerlo.waitForFramesShown(shown + 30, 30000));
    tee.path(0).cut = false;
    QVERIFY(nerlo.expectLog(QStringLiteral("Path 1 of 239.1.1.1:6000 receiving again"), 10000));
    QVERIFY(!nerlo.readLog().contains(QStringLiteral("failureCount:")));

    tee.path(0).cut = true;
    tee.path(1).cut = true;
    QVERIFY(nerlo.expectLog(QStringLiteral("Both paths of 239.1.1.1:6000 silent"), 20000));
    QVERIFY(nerlo.expectLog(QStringLiteral("failureCount:"), 20000));
    shown = nerlo.framesShown();
    QVERIFY(nerlo.waitForFramesShown(shown + 15, 30000));
    const QString log = nerlo.readLog();
    QCOMPARE(log.count(QStringLiteral("Both paths of 239.1.1.1:6000 silent")), 1);
    QCOMPARE(log.count(QStringLiteral("failureCount:")), 1);

    QVERIFY(nerlo.terminate());
    QCOMPARE(nerlo.process().exitCode(), 0);
    QVERIFY(sender.stop());
}

NERLO_MEDIA_TEST_MAIN(TestTwoPaths)
#include "tst_twopaths.moc"
