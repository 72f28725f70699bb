// Source-specific multicast: two broadcasters on one group and port, the one that
// is not named started first. A pipeline of an endpoint that names the second
// (as the manager builds it, for the current stream and the standby alike) plays
// its picture and never a datagram of the first; every UDP source of the graph
// has a socket of the program's own with the filter in the system's table
// (/proc/net/mcfilter), gone once the pipeline is. The return watch joins with
// the same filter and hears that sender alone. A join the system refuses leaves
// the stream deaf, never open to the whole group. The real viewer plays such an
// endpoint and fails over from it when its sender stops, the other still sending.

// GIO, which the meta's header brings in, before Qt's "signals" keyword.
#include <gst/net/gstnetaddressmeta.h>

#include "manager/pipelinechoice.h"
#include "manager/returnwatch.h"
#include "manager/standbystage.h"
#include "mediatestkit.h"
#include "nerloprocess.h"
#include "pipeline/pipelinehelper.h"
#include "privatenamespace.h"
#include "testcastprocess.h"
#include "video/videoelement.h"

#include <QFile>
#include <QMutex>
#include <QSignalSpy>
#include <QUdpSocket>
#include <QtTest>

#include <atomic>
#include <memory>

using namespace mediatest;

namespace {

// On the namespace's loopback (NETNS_ADDRESSES of the test's registration).
const QString firstSender = QStringLiteral("10.77.0.1");
const QString namedSender = QStringLiteral("10.77.0.2");
const QString group = QStringLiteral("232.1.1.1");

// The senders of the buffers leaving a udpsrc, by address. Written on the
// source's streaming thread, read by the test: locked.
struct Senders
{
    QMutex lock;
    QMap<QString, int> counts;

    int of(const QString& address)
    {
        QMutexLocker locked(&lock);
        return counts.value(address);
    }
    int others(const QString& address)
    {
        QMutexLocker locked(&lock);
        int total = 0;
        for (auto it = counts.cbegin(); it != counts.cend(); ++it)
            total += it.key() == address ? 0 : it.value();
        return total;
    }
};

GstPadProbeReturn recordSender(GstPad*, GstPadProbeInfo* info, gpointer data)
{
    GstBuffer* buffer = GST_PAD_PROBE_INFO_BUFFER(info);
    GstNetAddressMeta* meta = buffer ? gst_buffer_get_net_address_meta(buffer) : nullptr;
    QString address = QStringLiteral("(none)");
    if (meta && G_IS_INET_SOCKET_ADDRESS(meta->addr)) {
        GInetAddress* inet = g_inet_socket_address_get_address(G_INET_SOCKET_ADDRESS(meta->addr));
        GCharPtr text(g_inet_address_to_string(inet));
        address = QString::fromLatin1(text.get());
    }
    auto* senders = static_cast<Senders*>(data);
    QMutexLocker locked(&senders->lock);
    ++senders->counts[address];
    return GST_PAD_PROBE_OK;
}

// The IPv4 address as /proc/net/mcfilter writes it.
QByteArray hex(const QString& address)
{
    const quint32 value = QHostAddress(address).toIPv4Address();
    return QByteArrayLiteral("0x") + QByteArray::number(value, 16).rightJustified(8, '0');
}

// How many sockets include source's datagrams to group, by the system's source
// filter table: one line per interface, group and source, whose INC column counts
// the sockets that asked for them.
int filterLines(const QString& source, const QString& joined = group)
{
    QFile table(QStringLiteral("/proc/net/mcfilter"));
    if (!table.open(QIODevice::ReadOnly))
        return -1;
    int sockets = 0;
    for (const QByteArray& line : table.readAll().split('\n')) {
        const QList<QByteArray> fields = line.simplified().split(' ');
        // Idx Device MCA SRC INC EXC
        if (fields.size() == 6 && fields.at(2) == hex(joined) && fields.at(3) == hex(source))
            sockets += fields.at(4).toInt();
    }
    return sockets;
}

QStringList senderArguments(const QString& kind, const QString& from, int port, bool second,
                            const QString& to = group)
{
    QStringList arguments = TestcastProcess::smallStream(kind, to, port);
    // The named sender's picture is another size: what plays shows whose it is.
    if (second) {
        const int width = arguments.indexOf(QStringLiteral("--width"));
        arguments[width + 1] = QStringLiteral("352");
        arguments[width + 3] = QStringLiteral("288");
    }
    arguments << QStringLiteral("--source") << from;
    return arguments;
}

int decodedWidth(GstElement* decoder)
{
    GstPadPtr pad = staticPad(decoder, "src");
    GstCapsPtr caps(pad ? gst_pad_get_current_caps(pad.get()) : nullptr);
    gint width = 0;
    if (caps && gst_caps_get_size(caps.get()) > 0)
        gst_structure_get_int(gst_caps_get_structure(caps.get(), 0), "width", &width);
    return width;
}

// Counts the time-out messages "udpvideo" posts, on whatever thread posts them.
GstBusSyncReply countTimeouts(GstBus*, GstMessage* message, gpointer data)
{
    if (GST_MESSAGE_TYPE(message) == GST_MESSAGE_ELEMENT && GST_MESSAGE_SRC(message) &&
        g_strcmp0(GST_OBJECT_NAME(GST_MESSAGE_SRC(message)), "udpvideo") == 0 &&
        gst_structure_has_name(gst_message_get_structure(message), "GstUDPSrcTimeout"))
        static_cast<std::atomic<int>*>(data)->fetch_add(1);
    return GST_BUS_PASS;
}

// A setting of the namespace's IPv4 stack, given back when the test is done.
class NamespaceSysctl
{
public:
    NamespaceSysctl(const QString& name, const QByteArray& value)
        : m_file(QStringLiteral("/proc/sys/net/ipv4/") + name)
    {
        if (!m_file.open(QIODevice::ReadWrite))
            return;
        m_saved = m_file.readAll().trimmed();
        m_set = write(value);
    }
    ~NamespaceSysctl()
    {
        if (m_set)
            write(m_saved);
    }
    bool isSet() const { return m_set; }

private:
    bool write(const QByteArray& value)
    {
        m_file.seek(0);
        return m_file.write(value + '\n') > 0 && m_file.flush();
    }

    QFile m_file;
    QByteArray m_saved;
    bool m_set = false;
};

HostPortSetting endpoint(const QString& protocol, int port, const QString& source)
{
    HostPortSetting setting;
    setting.host = group;
    setting.port = port;
    setting.timeoutSeconds = 5.0;
    setting.protocol = protocol;
    setting.source = source;
    return setting;
}

} // namespace

class TestSourceFilteredJoin : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void cleanup();
    void onlyTheNamedSenderPlays_data();
    void onlyTheNamedSenderPlays();
    void withoutSourceTheSourcesJoinThemselves_data();
    void withoutSourceTheSourcesJoinThemselves();
    void failedJoinHearsNoSender();
    void returnWatchHearsTheNamedSenderAlone();
    void standbyJoinsWithTheSameFilter();
    void viewerFailsOverWhenTheNamedSenderStops();

private:
    std::unique_ptr<VideoWindowFixture> m_fixture;
};

void TestSourceFilteredJoin::initTestCase()
{
    QVERIFY2(inPrivateNamespace(), "run under tests/support/netns-run");
    qunsetenv("NERLO_PIPELINE");
    m_fixture = std::make_unique<VideoWindowFixture>();
    QVERIFY(m_fixture->isReady());
}

void TestSourceFilteredJoin::cleanup()
{
    qunsetenv("NERLO_MULTICAST_INTERFACE");
}

void TestSourceFilteredJoin::onlyTheNamedSenderPlays_data()
{
    QTest::addColumn<QString>("protocol");
    QTest::addColumn<QString>("kind");
    QTest::addColumn<QStringList>("extra");
    QTest::addColumn<int>("sources");
    QTest::addColumn<QByteArray>("decoder");
    QTest::addColumn<QByteArray>("iface");
    QTest::newRow("fec: the four RTP and RTCP sources")
        << "fec"
        << "fec" << QStringList() << 4 << QByteArray("vp8dec") << QByteArray();
    QTest::newRow("rtp: the TS source")
        << "rtp"
        << "passthrough" << QStringList() << 1 << QByteArray("avdec_h264") << QByteArray("lo");
    QTest::newRow("tsfec: the TS source and the parity sources")
        << "tsfec"
        << "passthrough" << QStringList{QStringLiteral("--fec2022"), "5,5"} << 3
        << QByteArray("avdec_h264") << QByteArray();
}

void TestSourceFilteredJoin::onlyTheNamedSenderPlays()
{
    QFETCH(QString, protocol);
    QFETCH(QString, kind);
    QFETCH(QStringList, extra);
    QFETCH(int, sources);
    QFETCH(QByteArray, decoder);
    QFETCH(QByteArray, iface);
    if (!iface.isNull())
        qputenv("NERLO_MULTICAST_INTERFACE", iface);
    const int port = 5100;
    TestcastProcess first(senderArguments(kind, firstSender, port, false) + extra);
    QVERIFY2(first.waitUntilSending(), qPrintable(first.output()));
    TestcastProcess second(senderArguments(kind, namedSender, port, true) + extra);
    QVERIFY2(second.waitUntilSending(), qPrintable(second.output()));

    LogCapture log;
    std::unique_ptr<PipelineHelper> helper(
        PipelineChoice::build({endpoint(protocol, port, namedSender)}, 0, {}));
    QVERIFY(helper);
    const QString joining = QStringLiteral("Joining 232.1.1.1:%1 from source 10.77.0.2").arg(port) +
                            (iface.isNull() ? QString() : QStringLiteral(" on lo"));
    QVERIFY2(log.contains(joining), qPrintable(log.lines().join(QLatin1Char('\n'))));
    GstElement* pipeline = helper->pipeline();
    QVERIFY(pipeline);

    const std::vector<GstElementPtr> found = udpSources(pipeline);
    QCOMPARE(int(found.size()), sources);
    std::vector<std::unique_ptr<Senders>> heard;
    std::vector<ScopedPadProbe> probes;
    for (const GstElementPtr& source : found) {
        GSocket* socket = nullptr;
        gboolean autoMulticast = TRUE;
        g_object_get(source.get(), "socket", &socket, "auto-multicast", &autoMulticast, nullptr);
        QVERIFY2(socket, GST_ELEMENT_NAME(source.get()));
        g_object_unref(socket);
        QVERIFY(!autoMulticast);
        heard.push_back(std::make_unique<Senders>());
        GstPadPtr pad = staticPad(source.get(), "src");
        probes.push_back(ScopedPadProbe::add(pad.get(), GST_PAD_PROBE_TYPE_BUFFER, recordSender,
                                             heard.back().get(), nullptr));
    }
    // One filter for each socket, in the namespace's table.
    QCOMPARE(filterLines(namedSender), sources);
    QCOMPARE(filterLines(firstSender), 0);

    BufferCounter frames(pipeline, "glsink", "sink");
    QVERIFY(frames.isValid());
    GstElementPtr decoding = findByFactory(pipeline, decoder.constData());
    QVERIFY(decoding);
    QSignalSpy updates(helper.get(), &PipelineHelper::update);
    m_fixture->element()->setPipeline(pipeline);

    QTRY_VERIFY_WITH_TIMEOUT(frames.count() >= 15, 20000);
    QCOMPARE(decodedWidth(decoding.get()), 352);
    // The statistics count as ever.
    QTRY_VERIFY_WITH_TIMEOUT(!updates.isEmpty() && updates.last().at(2).toULongLong() > 0, 10000);
    QVERIFY(heard.front()->of(namedSender) > 0);
    for (const std::unique_ptr<Senders>& senders : heard)
        QCOMPARE(senders->others(namedSender), 0);

    GstWeakObject<GstElement> watched(pipeline);
    probes.clear();
    helper.reset();
    QVERIFY(watched.expired());
    QCOMPARE(filterLines(namedSender), 0);
    QVERIFY(first.stop());
    QVERIFY(second.stop());
}

void TestSourceFilteredJoin::withoutSourceTheSourcesJoinThemselves_data()
{
    QTest::addColumn<QString>("protocol");
    QTest::newRow("fec") << "fec";
    QTest::newRow("rtp") << "rtp";
    QTest::newRow("tsfec") << "tsfec";
}

// An endpoint without a source builds the graph as ever: each udpsrc joins the
// whole group itself.
void TestSourceFilteredJoin::withoutSourceTheSourcesJoinThemselves()
{
    QFETCH(QString, protocol);
    LogCapture log;
    std::unique_ptr<PipelineHelper> helper(
        PipelineChoice::build({endpoint(protocol, 5200, QString())}, 0, {}));
    QVERIFY(helper);
    QVERIFY(!log.contains(QStringLiteral("Joining ")));
    GstElement* pipeline = helper->pipeline();
    QVERIFY(pipeline);
    const std::vector<GstElementPtr> found = udpSources(pipeline);
    QVERIFY(!found.empty());
    for (const GstElementPtr& source : found) {
        GSocket* socket = nullptr;
        gboolean autoMulticast = FALSE;
        g_object_get(source.get(), "socket", &socket, "auto-multicast", &autoMulticast, nullptr);
        QVERIFY(!socket);
        QVERIFY(autoMulticast);
    }
}

// No further membership allowed in the namespace: the filtered join fails, and
// the source is left deaf, both senders sending, until its time-out; it never
// binds the group's port, where the whole group would reach it.
void TestSourceFilteredJoin::failedJoinHearsNoSender()
{
    const int port = 5250;
    TestcastProcess first(senderArguments(QStringLiteral("passthrough"), firstSender, port, false));
    QVERIFY2(first.waitUntilSending(), qPrintable(first.output()));
    TestcastProcess second(senderArguments(QStringLiteral("passthrough"), namedSender, port, true));
    QVERIFY2(second.waitUntilSending(), qPrintable(second.output()));

    // Another program of the desk has the whole group: the system then hands a
    // socket that merely binds the port every sender's datagrams.
    QUdpSocket otherProgram;
    QVERIFY(otherProgram.bind(QHostAddress::AnyIPv4, port + 1000));
    QVERIFY(otherProgram.joinMulticastGroup(QHostAddress(group)));
    const NamespaceSysctl noMemberships(QStringLiteral("igmp_max_memberships"), "0");
    QVERIFY(noMemberships.isSet());
    LogCapture log;
    HostPortSetting setting = endpoint(QStringLiteral("rtp"), port, namedSender);
    setting.timeoutSeconds = 1.0;
    std::unique_ptr<PipelineHelper> helper(PipelineChoice::build({setting}, 0, {}));
    QVERIFY(helper);
    GstElement* pipeline = helper->pipeline();
    QVERIFY(pipeline);
    QVERIFY2(log.contains(QStringLiteral("Source-filtered join of udpvideo 232.1.1.1:%1 from "
                                         "source 10.77.0.2 failed:")
                              .arg(port)),
             qPrintable(log.lines().join(QLatin1Char('\n'))));
    QCOMPARE(filterLines(namedSender), 0);

    const std::vector<GstElementPtr> found = udpSources(pipeline);
    QCOMPARE(int(found.size()), 1);
    gboolean autoMulticast = TRUE;
    g_object_get(found.front().get(), "auto-multicast", &autoMulticast, nullptr);
    QVERIFY(!autoMulticast);
    Senders heard;
    GstPadPtr pad = staticPad(found.front().get(), "src");
    ScopedPadProbe probe =
        ScopedPadProbe::add(pad.get(), GST_PAD_PROBE_TYPE_BUFFER, recordSender, &heard, nullptr);
    std::atomic<int> timeouts{0};
    GstBusPtr bus(gst_element_get_bus(pipeline));
    gst_bus_set_sync_handler(bus.get(), countTimeouts, &timeouts, nullptr);
    m_fixture->element()->setPipeline(pipeline);

    // Two time-outs in a row: the senders sent all along.
    QTRY_VERIFY_WITH_TIMEOUT(timeouts.load() >= 2, 20000);
    QCOMPARE(heard.others(QString()), 0);

    helper->releasePipeline();
    gst_bus_set_sync_handler(bus.get(), nullptr, nullptr, nullptr);
    helper.reset();
    QVERIFY(first.stop());
    QVERIFY(second.stop());
}

void TestSourceFilteredJoin::returnWatchHearsTheNamedSenderAlone()
{
    const int port = 5300;
    TestcastProcess first(senderArguments(QStringLiteral("passthrough"), firstSender, port, false));
    QVERIFY2(first.waitUntilSending(), qPrintable(first.output()));
    TestcastProcess second(senderArguments(QStringLiteral("passthrough"), namedSender, port, true));
    QVERIFY2(second.waitUntilSending(), qPrintable(second.output()));

    ReturnWatch watch;
    QSignalSpy listening(&watch, &ReturnWatch::listening);
    QSignalSpy heard(&watch, &ReturnWatch::heard);
    watch.watch(group, port, namedSender);
    QTRY_VERIFY_WITH_TIMEOUT(!listening.isEmpty(), 30000);
    QCOMPARE(filterLines(namedSender), 1);
    QCOMPARE(filterLines(firstSender), 0);
    QTRY_VERIFY_WITH_TIMEOUT(!heard.isEmpty(), 60000);
    QCOMPARE(watch.groupSender(), QHostAddress(namedSender));
    QCOMPARE(watch.lastListen().senders, 1);
    QCOMPARE(watch.lastListen().fromGroupSender, watch.lastListen().datagrams);
    QCOMPARE(filterLines(namedSender), 0);
    QVERIFY(first.stop());
    QVERIFY(second.stop());
}

// A standby is made by the manager's own build, as the current stream is: its
// sources take the named sender alone, and it receives that sender's stream.
void TestSourceFilteredJoin::standbyJoinsWithTheSameFilter()
{
    const int port = 5400;
    TestcastProcess first(senderArguments(QStringLiteral("fec"), firstSender, port, false));
    QVERIFY2(first.waitUntilSending(), qPrintable(first.output()));
    TestcastProcess second(senderArguments(QStringLiteral("fec"), namedSender, port, true));
    QVERIFY2(second.waitUntilSending(), qPrintable(second.output()));

    const QList<HostPortSetting> ring{endpoint(QStringLiteral("fec"), port, namedSender)};
    StandbyStage stage([&ring](int index) { return PipelineChoice::build(ring, index, {}); },
                       [] { return 1.0; });
    stage.setVideoElement(m_fixture->element());
    QVERIFY(stage.prepare(0));
    QVERIFY(stage.standby());
    QCOMPARE(stage.standby()->multicastSource(), namedSender);
    QCOMPARE(filterLines(namedSender), 4);
    QCOMPARE(filterLines(firstSender), 0);
    QTRY_VERIFY_WITH_TIMEOUT(stage.received(), 20000);
    stage.drop();
    QCOMPARE(filterLines(namedSender), 0);
    QVERIFY(first.stop());
    QVERIFY(second.stop());
}

// The real viewer: the named sender plays; when it stops, the other sender on the
// same group does not keep the stream alive, the time-out comes and the viewer
// fails over to the next endpoint, which names that other sender and plays it.
void TestSourceFilteredJoin::viewerFailsOverWhenTheNamedSenderStops()
{
    const QString viewerGroup = QStringLiteral("232.2.2.2");
    const int port = 6100;
    TestcastProcess first(
        senderArguments(QStringLiteral("fec"), firstSender, port, false, viewerGroup));
    QVERIFY2(first.waitUntilSending(), qPrintable(first.output()));
    TestcastProcess second(
        senderArguments(QStringLiteral("fec"), namedSender, port, true, viewerGroup));
    QVERIFY2(second.waitUntilSending(), qPrintable(second.output()));

    const auto encoded = [](const QString& value) {
        return QString::fromLatin1(QUrl::toPercentEncoding(value));
    };
    NerloProcess nerlo;
    nerlo.countShownFrames();
    nerlo.start(
        {QStringLiteral("nerlo://join?appLog=1&timeout=1&multicastIface=lo&globalUrl=") +
         encoded(QStringLiteral("fec://%1@%2:%3").arg(namedSender, viewerGroup).arg(port)) +
         QStringLiteral("&failoverUrl=") +
         encoded(QStringLiteral("fec://%1@%2:%3").arg(firstSender, viewerGroup).arg(port))});
    QVERIFY(nerlo.expectLog(
        QStringLiteral("Joining 232.2.2.2:%1 from source %2 on lo").arg(port).arg(namedSender),
        30000));
    QVERIFY(nerlo.waitForFramesShown(15, 30000));
    QVERIFY(filterLines(namedSender, viewerGroup) >= 4);
    QVERIFY(!nerlo.readLog().contains(QStringLiteral("failureCount:")));

    QVERIFY(second.stop());
    QVERIFY(nerlo.expectLog(QStringLiteral("failureCount:  0  /  0"), 20000));
    QVERIFY(nerlo.expectLog(
        QStringLiteral("Joining 232.2.2.2:%1 from source %2 on lo").arg(port).arg(firstSender),
        20000));
    const qint64 shown = nerlo.framesShown();
    QVERIFY(nerlo.waitForFramesShown(shown + 15, 30000));
    QTRY_COMPARE_WITH_TIMEOUT(filterLines(namedSender, viewerGroup), 0, 10000);
    QVERIFY(filterLines(firstSender, viewerGroup) >= 4);

    QVERIFY(nerlo.terminate());
    QCOMPARE(nerlo.process().exitCode(), 0);
    QVERIFY(first.stop());
}

NERLO_MEDIA_TEST_MAIN(TestSourceFilteredJoin)
#include "tst_sourcefilteredjoin.moc"
