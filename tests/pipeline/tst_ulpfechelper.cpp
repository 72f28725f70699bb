// The FEC pipeline against real broadcasts from nerlo-testcast: the graph on four
// ports, decoding into a window, the byte counters, payload filtering, the
// receive time-out, FEC repair under loss, and missing plug-ins.
#include "core/platform.h"
#include "logging/jsonlogger.h"
#include "mediatestkit.h"
#include "pipeline/rtpfecclient.h"
#include "privatenamespace.h"
#include "testcastprocess.h"
#include "video/videoelement.h"

#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QtTest>

#include <arpa/inet.h>

using namespace mediatest;

namespace {

// The one multicast group for the senders started here and for the tests that play them. The
// broadcasts differ by port alone, so a test with its own sender needs four consecutive ports that
// no other broadcast in this file uses.
const QString group = QStringLiteral("239.2.2.2");
constexpr int sharedPort = 5100;
constexpr quint64 fiveSeconds = 5000000000ULL;

// Arguments for a small 320x240 test stream at 15 frames per second, so a wait for 15 more frames
// stands for about one second of video. Options in extra go to the end of the list.
QStringList senderArguments(int port, const QStringList& extra = {})
{
    return QStringList{QStringLiteral("--stream"), QStringLiteral("fec"),
                       QStringLiteral("--group"),  group,
                       QStringLiteral("--port"),   QString::number(port),
                       QStringLiteral("--width"),  QStringLiteral("320"),
                       QStringLiteral("--height"), QStringLiteral("240"),
                       QStringLiteral("--fps"),    QStringLiteral("15")} +
           extra;
}

// The kernel prints an IPv4 address in /proc as the hexadecimal 32-bit word.
QString procAddress(const QString& address)
{
    in_addr value{};
    inet_pton(AF_INET, address.toLatin1().constData(), &value);
    return QStringLiteral("%1").arg(quint32(value.s_addr), 8, 16, QLatin1Char('0')).toUpper();
}

// The UDP ports with a bound socket in this namespace, from /proc/net/udp.
QList<int> boundUdpPorts()
{
    QFile table(QStringLiteral("/proc/net/udp"));
    if (!table.open(QIODevice::ReadOnly))
        return {};
    QList<int> ports;
    const QList<QByteArray> lines = table.readAll().split('\n');
    // The first line holds the column titles. The second field of a row is the local address and
    // port, both in hexadecimal: a port written as 13EC is 5100. The empty piece after the last
    // newline has no such field and drops out at the size check.
    for (const QByteArray& line : lines.mid(1)) {
        const QStringList fields = QString::fromLatin1(line).simplified().split(QLatin1Char(' '));
        const QStringList local = fields.value(1).split(QLatin1Char(':'));
        if (local.size() == 2)
            ports.append(local.at(1).toInt(nullptr, 16));
    }
    return ports;
}

// How many sockets have joined the group on loopback, from /proc/net/igmp.
int loopbackMemberships(const QString& address)
{
    QFile table(QStringLiteral("/proc/net/igmp"));
    if (!table.open(QIODevice::ReadOnly))
        return -1;
    const QString wanted = procAddress(address);
    bool onLoopback = false;
    const QList<QByteArray> lines = table.readAll().split('\n');
    for (const QByteArray& bytes : lines.mid(1)) {
        const QString line = QString::fromLatin1(bytes);
        // The table is nested: a device line starts with its index, and the groups joined on that
        // device follow on lines indented with tabs. The loop remembers whether the latest device
        // line was for loopback, because the group lines do not say which device they belong to.
        if (!line.startsWith(QLatin1Char('\t'))) {
            onLoopback =
                line.section(QLatin1Char(':'), 0, 0).simplified().endsWith(QLatin1String(" lo"));
            continue;
        }
        const QStringList fields = line.simplified().split(QLatin1Char(' '));
        // The first field of a group line is the address word and the second the number of users,
        // that is, the sockets which joined it.
        if (onLoopback && fields.value(0) == wanted)
            return fields.value(1).toInt();
    }
    return 0;
}

// Every udpsrc of the pipeline as port -> (address, name).
QMap<int, QPair<QString, QString>> sourcesByPort(GstElement* pipeline)
{
    // A QMap keeps its keys sorted, so callers can compare keys() with an ascending list whatever
    // order the elements come in. Two sources on the same port would collapse into one entry and
    // fail that comparison.
    QMap<int, QPair<QString, QString>> sources;
    for (const GstElementPtr& source : udpSources(pipeline)) {
        gchar* address = nullptr;
        gint port = 0;
        // For a string property g_object_get hands out a copy that the caller must free, while
        // GST_OBJECT_NAME merely borrows the name from the element. Both are converted to QString
        // before the copy is released.
        g_object_get(source.get(), "address", &address, "port", &port, nullptr);
        sources.insert(
            port, {QString::fromUtf8(address), QString::fromUtf8(GST_OBJECT_NAME(source.get()))});
        g_free(address);
    }
    return sources;
}

bool allPositive(const QList<QVariant>& values)
{
    for (const QVariant& value : values)
        if (value.toULongLong() == 0)
            return false;
    // The size check also rejects an empty list, which would pass the loop without a single
    // comparison.
    return values.size() == 4;
}

} // namespace

// Qt Test runs the private slots in the order of declaration, feeds a test from the slot of the
// same name ending in _data, and calls cleanup() after each test and each data row. The window and
// one broadcast are shared; each test builds its own helper, so its pipeline goes away with the
// test.
class TestUlpFecHelper : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void cleanupTestCase();
    void cleanup();
    void graphUsesFourConsecutivePorts_data();
    void graphUsesFourConsecutivePorts();
    void hostileEndpointBuildsNothing_data();
    void hostileEndpointBuildsNothing();
    void decodesVideoAndAudioIntoTheWindow();
    void repairsLostVideoPacketsWithFec();
    void unknownPayloadNeverReachesADecoder();
    void restartedBroadcasterTakesOver();
    void silentVideoSourcePostsItsTimeout();
    void missingFecDecoderStillPlaysVideo();
    void missingVideoSinkLeavesNoPipeline();

private:
    // Plays the helper's pipeline in the shared window.
    void play(UlpFecHelper& helper);

    std::unique_ptr<VideoWindowFixture> m_fixture;
    // Broadcasts on sharedPort from initTestCase() to cleanupTestCase(). Tests that stop the
    // sender or need special options start their own on another port.
    std::unique_ptr<TestcastProcess> m_sharedSender;
};

void TestUlpFecHelper::initTestCase()
{
    // The tests use fixed ports and count sockets in the kernel's tables, so other programs on the
    // same network would disturb them. A failed check in initTestCase() makes Qt Test skip all the
    // tests.
    QVERIFY2(inPrivateNamespace(), "run under tests/support/netns-run");
    // A value inherited from the caller's shell would change the interface in the tests that
    // expect the default.
    qunsetenv("NERLO_MULTICAST_INTERFACE");
    m_fixture = std::make_unique<VideoWindowFixture>();
    QVERIFY(m_fixture->isReady());
    // The 50 percent of FEC gives repairsLostVideoPacketsWithFec() enough repair packets to
    // rebuild what is lost.
    m_sharedSender = std::make_unique<TestcastProcess>(
        senderArguments(sharedPort, {QStringLiteral("--fec-percentage"), QStringLiteral("50")}));
    QVERIFY2(m_sharedSender->waitUntilSending(), qPrintable(m_sharedSender->output()));
}

void TestUlpFecHelper::cleanupTestCase()
{
    // Null when initTestCase() gave up before starting the sender; cleanupTestCase() may run in
    // that case too.
    if (m_sharedSender)
        QVERIFY(m_sharedSender->stop());
    m_sharedSender.reset();
    m_fixture.reset();
}

void TestUlpFecHelper::cleanup()
{
    // Runs after failed tests as well, so an interface set for one data row does not leak into the
    // next row or test.
    qunsetenv("NERLO_MULTICAST_INTERFACE");
}

// Callers attach their BufferCounters before calling this, so that the first buffers are counted
// too.
void TestUlpFecHelper::play(UlpFecHelper& helper)
{
    m_fixture->element()->setPipeline(helper.pipeline());
}

void TestUlpFecHelper::graphUsesFourConsecutivePorts_data()
{
    QTest::addColumn<QByteArray>("interface");
    // A null array means that the variable stays unset, which the test tells apart with isNull().
    QTest::newRow("default interface") << QByteArray();
    QTest::newRow("interface from the environment") << QByteArray("lo");
}

void TestUlpFecHelper::graphUsesFourConsecutivePorts()
{
    QFETCH(QByteArray, interface);
    if (!interface.isNull())
        qputenv("NERLO_MULTICAST_INTERFACE", interface);
    // Both captures must exist before the helper, because its constructor already builds the graph
    // and logs while doing so.
    LogCapture log;
    GstLogCapture gstLog;
    UlpFecHelper helper(group, 5000, fiveSeconds, nullptr, QString(), 0.0, 0.0);
    GstElement* pipeline = helper.pipeline();
    QVERIFY(pipeline);
    // The time-out is given in nanoseconds and logged in seconds: 5000000000 becomes 5.000000.
    QVERIFY(gstLog.contains(QStringLiteral(
        "INFO rtpfecclient.cpp:plug_video Setting udpsrc timeout on port 5000 to 5.000000 sec")));

    const auto sources = sourcesByPort(pipeline);
    QCOMPARE(sources.keys(), (QList<int>{5000, 5001, 5002, 5003}));
    for (const auto& source : sources)
        QCOMPARE(source.first, group);
    QCOMPARE(sources.value(5000).second, QStringLiteral("udpvideo"));
    QCOMPARE(sources.value(5002).second, QStringLiteral("udpaudio"));

    GstElementPtr video = binChild(pipeline, "udpvideo");
    guint64 timeout = 0;
    gboolean reuse = FALSE;
    gchar* iface = nullptr;
    GstCaps* caps = nullptr;
    g_object_get(video.get(), "timeout", &timeout, "reuse", &reuse, "multicast-iface", &iface,
                 "caps", &caps, nullptr);
    // g_object_get returned a copy of the string and a new reference to the caps. The holders take
    // them over before the first comparison, since a failing QCOMPARE returns from the function at
    // once.
    GCharPtr ifaceText(iface);
    GstCapsPtr capsHolder(caps);
    QCOMPARE(timeout, fiveSeconds);
    QVERIFY(reuse);
    // With no interface set the property may be a null pointer. That gives a null QByteArray,
    // which compares equal to the null array of the first data row.
    QCOMPARE(QByteArray(iface), interface);
    gint clockRate = 0;
    QVERIFY(caps &&
            gst_structure_get_int(gst_caps_get_structure(caps, 0), "clock-rate", &clockRate));
    // 90 kHz is the usual RTP clock for video; the jitter buffer and the timestamps depend on it.
    QCOMPARE(clockRate, 90000);
    QCOMPARE(log.contains(QStringLiteral("Setting multicast-iface to ")), !interface.isNull());

    GstElementPtr audio = binChild(pipeline, "udpaudio");
    // Starts at 1 so that the expected 0 has to come from the element. Zero switches the time-out
    // off, so a silent audio source posts no message and the video source alone reports silence.
    guint64 audioTimeout = 1;
    g_object_get(audio.get(), "timeout", &audioTimeout, nullptr);
    QCOMPARE(audioTimeout, guint64(0));

    GstElementPtr decoder = findByFactory(pipeline, "opusdec");
    gboolean plc = FALSE;
    gboolean inbandFec = FALSE;
    g_object_get(decoder.get(), "plc", &plc, "use-inband-fec", &inbandFec, nullptr);
    QVERIFY(plc && inbandFec);
    QVERIFY(binChild(pipeline, "glsink"));
    GstElementPtr volume = binChild(pipeline, "volume");
    QVERIFY(volume);
    // Inside the audio sink bin, behind which the platform's sink plays.
    GstObjectPtr<GstObject> sinkBin(gst_object_get_parent(GST_OBJECT(volume.get())));
    QVERIFY(sinkBin && sinkBin.get() != GST_OBJECT(pipeline));
    QVERIFY(
        findByFactory(GST_ELEMENT(sinkBin.get()), platform::audioSinkName().toUtf8().constData()));
}

void TestUlpFecHelper::hostileEndpointBuildsNothing_data()
{
    addEndpointColumns();
    addEndpointRows(false);
    // The port given is the lowest of four: 65532 needs 65532 to 65535, which just fits.
    addEndpointRow("highest port with the three above", QStringLiteral("239.1.2.3"), 65532,
                   "239.1.2.3");
    // Here the fourth port would be 65533 + 3 = 65536, one too many. The expected message names
    // the port that was passed in, not the one that overflows. The null canonical address marks
    // the row as one to be refused.
    addEndpointRow("audio RTCP past the highest port", QStringLiteral("239.1.2.3"), 65533,
                   QByteArray(), QStringLiteral("not within 1 to 65535: 65533"));
}

void TestUlpFecHelper::hostileEndpointBuildsNothing()
{
    QFETCH(QString, address);
    QFETCH(uint, port);
    QFETCH(QString, timeout);
    QFETCH(QByteArray, iface);
    QFETCH(QByteArray, canonical);
    QFETCH(QString, refused);
    if (!iface.isNull())
        qputenv("NERLO_MULTICAST_INTERFACE", iface);

    LogCapture log;
    UlpFecHelper helper(address, int(port), timeout.toULongLong(), nullptr, QString(), 0.0, 0.0);
    GstElement* pipeline = helper.pipeline();
    const QString refusal = QStringLiteral("Refusing to build a pipeline for this endpoint: ");
    // A null canonical address means refusal: no pipeline, exactly one refusal in the log with the
    // expected reason, and a status that says so. The helper object itself stays usable, as
    // performanceSample() shows.
    if (canonical.isNull()) {
        QVERIFY(!pipeline);
        QCOMPARE(log.count(refusal), 1);
        QVERIFY2(log.contains(refused), qPrintable(log.lines().join(QLatin1Char('\n'))));
        QCOMPARE(helper.performanceSample().sessionStatus,
                 QLatin1String(UlpFecHelper::noPipelineStatus));
        return;
    }
    QVERIFY(pipeline);
    QVERIFY(!log.contains(refusal));
    const auto sources = sourcesByPort(pipeline);
    QCOMPARE(sources.keys(), (QList<int>{int(port), int(port) + 1, int(port) + 2, int(port) + 3}));
    // The sources must carry the canonical spelling of the address, which may differ from the text
    // passed to the constructor.
    for (const auto& source : sources)
        QCOMPARE(source.first.toLatin1(), canonical);
    const SourceSettings video = sourceSettings(pipeline, "udpvideo");
    // Converted in the same way as for the constructor, so both sides agree on any text in the
    // row.
    QCOMPARE(video.timeout, timeout.toULongLong());
    QCOMPARE(video.iface, iface);
}

void TestUlpFecHelper::decodesVideoAndAudioIntoTheWindow()
{
    // Held by pointer so that the test can destroy the helper halfway and look at what remains.
    auto helper = std::make_unique<UlpFecHelper>(group, sharedPort, fiveSeconds, nullptr,
                                                 QStringLiteral("webinar-7"), 0.0, 0.0);
    GstElement* pipeline = helper->pipeline();
    QVERIFY(pipeline);
    // A weak reference, so that watching the pipeline does not keep it alive.
    GstWeakObject<GstElement> watched(pipeline);
    BufferCounter frames(pipeline, "glsink", "sink");
    BufferCounter audio(pipeline, "volume", "sink");
    QSignalSpy updates(helper.get(), &PipelineHelper::update);
    play(*helper);

    QTRY_VERIFY_WITH_TIMEOUT(frames.count() >= 15, 20000);
    QTRY_VERIFY_WITH_TIMEOUT(audio.count() >= 10, 10000);
    // Four sockets on P to P+3, each a member of the group (udpsrc binds the
    // wildcard address on Linux and joins the group it is given).
    const QList<int> bound = boundUdpPorts();
    for (int port = sharedPort; port < sharedPort + 4; ++port)
        QVERIFY2(bound.contains(port), QByteArray::number(port));
    // The count covers the whole namespace, so it is 4 only while no other pipeline is joined to
    // this group. A helper that outlived an earlier test would raise it.
    QCOMPARE(loopbackMemberships(group), 4);
    QCOMPARE(helper->performanceSample().sessionStatus, QStringLiteral("PLAYING"));

    // RTCP comes every few seconds: the totals of all four sockets are non-zero by
    // the second or third five-second tick at the latest.
    QTRY_VERIFY_WITH_TIMEOUT(!updates.isEmpty() && allPositive(updates.last()), 16000);
    const PerformanceSample sample = helper->performanceSample();
    // The sample is taken after the signal and packets keep arriving, so its byte total may
    // already be higher than the one at index 2 of the update, but not lower.
    QVERIFY(sample.video0 >= updates.last().at(2).toULongLong());
    QCOMPARE(sample.webinarId, QStringLiteral("webinar-7"));

    helper.reset();
    // The counters are still in scope, so this also fails if one of them, or the window, holds on
    // to the pipeline.
    QVERIFY(watched.expired());
    QVERIFY(!m_fixture->element()->currentPipeline());
}

void TestUlpFecHelper::repairsLostVideoPacketsWithFec()
{
    // The last argument is non-zero in this test alone: it is the loss that the FEC has to repair.
    UlpFecHelper helper(group, sharedPort, fiveSeconds, nullptr, QString(), 0.0, 0.05);
    GstElement* pipeline = helper.pipeline();
    QVERIFY(pipeline);
    GstElementPtr netsim = findByFactory(pipeline, "netsim");
    BufferCounter frames(pipeline, "glsink", "sink");
    play(helper);

    GstElementPtr decoder;
    // The FEC decoder is not expected in the graph at once, so the search is repeated, and the
    // assignment inside the condition keeps the element once it is found.
    QTRY_VERIFY_WITH_TIMEOUT((decoder = findByFactory(pipeline, "rtpulpfecdec")) != nullptr, 10000);
    guint recovered = 0;
    // The comma expression reads the property afresh at each poll; reading it once before the
    // macro would test the same old value until the time ran out.
    QTRY_VERIFY_WITH_TIMEOUT(
        (g_object_get(decoder.get(), "recovered", &recovered, nullptr), recovered > 0), 20000);
    // Counted from the first repair onwards, so that frames shown before any loss cannot satisfy
    // the check.
    const quint64 before = frames.count();
    QTRY_VERIFY_WITH_TIMEOUT(frames.count() >= before + 15, 10000);
}

void TestUlpFecHelper::unknownPayloadNeverReachesADecoder()
{
    // The video is sent with payload type 98 while the audio keeps its usual one, so one broadcast
    // shows both the refused and the accepted case.
    TestcastProcess sender(
        senderArguments(5200, {QStringLiteral("--video-pt"), QStringLiteral("98")}));
    QVERIFY2(sender.waitUntilSending(), qPrintable(sender.output()));
    LogCapture log;
    UlpFecHelper helper(group, 5200, fiveSeconds, nullptr, QString(), 0.0, 0.0);
    GstElement* pipeline = helper.pipeline();
    QVERIFY(pipeline);
    // Counts at the source, ahead of the payload filtering, and so proves that video packets
    // arrive even though none may reach the decoder.
    BufferCounter arriving(pipeline, "udpvideo", "src");
    GstElementPtr vp8dec = findByFactory(pipeline, "vp8dec");
    GstElementPtr opusdec = findByFactory(pipeline, "opusdec");
    // The counter finds its element by name, and these decoders are looked up by factory, so their
    // actual names are read from them. The holders above keep the names valid.
    BufferCounter videoDecoded(pipeline, GST_OBJECT_NAME(vp8dec.get()), "sink");
    BufferCounter audioDecoded(pipeline, GST_OBJECT_NAME(opusdec.get()), "sink");
    play(helper);

    // The audio of the same broadcast reaches its decoder, so rtpbin passes data on.
    // (Without video "glsink" never prerolls, so the pipeline stays PAUSED and audio
    // stops after its preroll buffer.)
    QTRY_VERIFY_WITH_TIMEOUT(audioDecoded.count() >= 1, 15000);
    QTRY_VERIFY_WITH_TIMEOUT(
        log.contains(QStringLiteral("pad_added_cb() - media type:  NO MEDIA TYPE")), 5000);
    // The unknown payload's pad stays unlinked without stopping the video source.
    const quint64 arrived = arriving.count();
    QTRY_VERIFY_WITH_TIMEOUT(arriving.count() >= arrived + 30, 5000);
    QCOMPARE(videoDecoded.count(), quint64(0));
    QCOMPARE(log.count(QStringLiteral("pad_added_cb() - media type:  video")), 0);
    GstBusPtr bus(gst_pipeline_get_bus(GST_PIPELINE(pipeline)));
    // Drops messages of other kinds until it meets an error, and returns null when there is none.
    // An unlinked pad that stopped the source would show up here as an error.
    GstMessagePtr error(gst_bus_pop_filtered(bus.get(), GST_MESSAGE_ERROR));
    QVERIFY2(!error, error ? GST_OBJECT_NAME(GST_MESSAGE_SRC(error.get())) : "");
    QVERIFY(sender.stop());
}

void TestUlpFecHelper::restartedBroadcasterTakesOver()
{
    auto first = std::make_unique<TestcastProcess>(senderArguments(5500));
    QVERIFY2(first->waitUntilSending(), qPrintable(first->output()));
    UlpFecHelper helper(group, 5500, fiveSeconds, nullptr, QString(), 0.0, 0.0);
    GstElement* pipeline = helper.pipeline();
    QVERIFY(pipeline);
    BufferCounter frames(pipeline, "glsink", "sink");
    play(helper);
    QTRY_VERIFY_WITH_TIMEOUT(frames.count() >= 10, 15000);

    // The broadcaster comes back within the time-out, as a new RTP sender.
    QVERIFY(first->stop());
    first.reset();
    TestcastProcess second(senderArguments(5500));
    QVERIFY2(second.waitUntilSending(), qPrintable(second.output()));
    // Taken once the second sender is running, so that frames from the first one do not count. The
    // 20 more frames are about 1.3 seconds of video.
    const quint64 before = frames.count();
    QTRY_VERIFY_WITH_TIMEOUT(frames.count() >= before + 20, 15000);
    QVERIFY(second.stop());
}

void TestUlpFecHelper::silentVideoSourcePostsItsTimeout()
{
    // The sender ends by itself after three seconds, while the helper's time-out is one second, so
    // the silence falls well within the deadline below.
    TestcastProcess sender(
        senderArguments(5300, {QStringLiteral("--duration"), QStringLiteral("3")}));
    QVERIFY2(sender.waitUntilSending(), qPrintable(sender.output()));
    UlpFecHelper helper(group, 5300, 1000000000ULL, nullptr, QString(), 0.0, 0.0);
    GstElement* pipeline = helper.pipeline();
    QVERIFY(pipeline);
    BufferCounter frames(pipeline, "glsink", "sink");
    play(helper);
    QTRY_VERIFY_WITH_TIMEOUT(frames.count() > 0, 15000);

    GstBusPtr bus(gst_pipeline_get_bus(GST_PIPELINE(pipeline)));
    bool timedOutWhileSending = false;
    GstMessagePtr timeout;
    QDeadlineTimer deadline(15000);
    while (!timeout && !deadline.hasExpired()) {
        // Read before the message is taken. Asked afterwards, the sender might have just ended,
        // and a time-out posted while it was still sending would pass for a legitimate one.
        const bool sending = sender.isRunning();
        GstMessagePtr message(gst_bus_pop_filtered(bus.get(), GST_MESSAGE_ELEMENT));
        if (!message) {
            // Keeps the event loop running between polls, so that the window goes on drawing and
            // the state of the sender process is noticed.
            QTest::qWait(50);
            continue;
        }
        const GstStructure* structure = gst_message_get_structure(message.get());
        if (structure && gst_structure_has_name(structure, "GstUDPSrcTimeout")) {
            timedOutWhileSending = timedOutWhileSending || sending;
            // A time-out seen during the broadcast is remembered as a failure but does not end the
            // loop; the first one after the sender's end does.
            if (!sending)
                timeout = std::move(message);
        }
    }
    QVERIFY(timeout);
    QVERIFY(!timedOutWhileSending);
    QCOMPARE(QByteArray(GST_OBJECT_NAME(GST_MESSAGE_SRC(timeout.get()))), QByteArray("udpvideo"));
    // Shows that the silence came from the planned end of the broadcast and not from a sender that
    // broke down early.
    QVERIFY(sender.output().contains(QLatin1String("nerlo-testcast: duration reached")));
}

void TestUlpFecHelper::missingFecDecoderStillPlaysVideo()
{
    // Hidden for the whole test and not just during construction, because the FEC decoder is
    // looked for when the stream is being set up, after playing has begun.
    HiddenFeature hidden("rtpulpfecdec");
    QVERIFY(hidden.isHidden());
    UlpFecHelper helper(group, sharedPort, fiveSeconds, nullptr, QString(), 0.0, 0.0);
    GstElement* pipeline = helper.pipeline();
    QVERIFY(pipeline);
    BufferCounter frames(pipeline, "glsink", "sink");
    play(helper);
    QTRY_VERIFY_WITH_TIMEOUT(frames.count() >= 15, 20000);
    QVERIFY(!findByFactory(pipeline, "rtpulpfecdec"));
}

void TestUlpFecHelper::missingVideoSinkLeavesNoPipeline()
{
    GstLogCapture gstLog;
    // Declared outside the block so that the helper outlives the hiding: it is built without the
    // sink and examined after the sink is available again.
    std::unique_ptr<UlpFecHelper> helper;
    {
        HiddenFeature hidden("qmlglsink");
        QVERIFY(hidden.isHidden());
        helper = std::make_unique<UlpFecHelper>(group, 5400, fiveSeconds, nullptr,
                                                QStringLiteral("webinar-9"), 0.0, 0.0);
    }
    QVERIFY(!helper->pipeline());
    QVERIFY(gstLog.contains(QStringLiteral(
        "ERROR rtpfecclient.cpp:plug_video Could not create element qmlglsink name=\"glsink\" "
        "sync=true (")));

    // The statistics carry on without a pipeline; the record names the case.
    QTemporaryDir home;
    QFile file(home.filePath(QStringLiteral("nerlo-app.json")));
    JsonLogger logger(&file);
    logger.open();
    // A second helper, built with the sink present and with a logger. The first one has no logger,
    // so the file can hold records of this one alone.
    UlpFecHelper withLogger(group, 5400, fiveSeconds, &logger, QStringLiteral("webinar-9"), 0.0,
                            0.0);
    QVERIFY(withLogger.pipeline()); // the sink is back
    // The timer that drives the statistics is a child of the helper and must run even though there
    // is no pipeline.
    QPointer<QTimer> timer = helper->findChild<QTimer*>();
    QVERIFY(timer && timer->isActive());
    QSignalSpy updates(helper.get(), &PipelineHelper::update);
    // Called directly instead of waiting for the timer. The event loop does not run before the
    // count is checked, so exactly one update is expected, with four zeros in place of the byte
    // totals.
    helper->logTimeout();
    QCOMPARE(updates.count(), 1);
    QCOMPARE(updates.first().size(), 4);
    for (const QVariant& value : updates.first())
        QCOMPARE(value.toULongLong(), 0ULL);
    const PerformanceSample sample = helper->performanceSample();
    QCOMPARE(sample.sessionStatus, QString::fromLatin1(UlpFecHelper::noPipelineStatus));
    // Pins the text itself as well, so that changing the constant, and with it what readers of the
    // log see, fails the test.
    QCOMPARE(sample.sessionStatus, QStringLiteral("NO_PIPELINE"));

    // The record of a pipeline that exists but was never started reads NULL.
    withLogger.logTimeout();
    // Closing writes out what is still buffered; the same file is then opened again for reading.
    file.close();
    QVERIFY(file.open(QIODevice::ReadOnly));
    const QList<QByteArray> lines = file.readAll().split('\n');
    // One record ending in a newline splits into two pieces, the second of them empty. A second
    // record would make it three.
    QCOMPARE(lines.size(), 2);
    const QJsonObject record = QJsonDocument::fromJson(lines.first()).object();
    QCOMPARE(record.value(QStringLiteral("session_status")).toString(), QStringLiteral("NULL"));
    QCOMPARE(record.value(QStringLiteral("webinar_id")).toString(), QStringLiteral("webinar-9"));
}

// The class is declared in a .cpp file, so the generated moc code has to be included below, after
// the full declaration.
NERLO_MEDIA_TEST_MAIN(TestUlpFecHelper)
#include "tst_ulpfechelper.moc"
