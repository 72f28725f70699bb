// The passthrough pipeline: its description, the NERLO_PIPELINE override, the
// endpoints it refuses and how it takes the others (never as parsed text), and a
// real transport-stream broadcast played into a window through the video element.
#include "core/platform.h"
#include "mediatestkit.h"
#include "pipeline/passthroughhelper.h"
#include "privatenamespace.h"
#include "testcastprocess.h"
#include "video/videoelement.h"

#include <QElapsedTimer>
#include <QSignalSpy>
#include <QtTest>

using namespace mediatest;

namespace {

// Counts the buffers leaving a pad that a buffer pool lent, and those it did not
// (made on the spot, as a copy is). Runs on the pad's streaming thread.
struct PoolCount
{
    // Atomic, since the probe adds on the streaming thread while the test thread reads the counts
    // during playback.
    std::atomic<int> pooled{0};
    std::atomic<int> unpooled{0};
};

GstPadProbeReturn countPooled(GstPad*, GstPadProbeInfo* info, gpointer data)
{
    auto* count = static_cast<PoolCount*>(data);
    // Both branches name an atomic of the same type, so the conditional yields the counter itself
    // and the increment lands in the right one. A lent buffer carries a pointer to its pool, any
    // other has null there.
    if (GstBuffer* buffer = GST_PAD_PROBE_INFO_BUFFER(info))
        ++(buffer->pool ? count->pooled : count->unpooled);
    return GST_PAD_PROBE_OK;
}

} // namespace

class TestPassthroughHelper : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void cleanup();
    void descriptionFillsOnlyThePlaceholders();
    void parsedDescriptionHoldsNoEndpoint();
    void endpointIsSetAsProperties_data();
    void endpointIsSetAsProperties();
    void twoCallsBuildOnceWithOneTimer();
    void deletingBeforeBuildingTouchesNothing();
    void environmentDescriptionIsUsedVerbatim();
    void environmentDescriptionWithoutUdpvideoHasNoStatistics();
    void playsBroadcastIntoTheWindow();

private:
    // Made once in initTestCase() and kept for the whole run; of the tests, only
    // playsBroadcastIntoTheWindow() uses it.
    std::unique_ptr<VideoWindowFixture> m_fixture;
};

void TestPassthroughHelper::initTestCase()
{
    // When a check in initTestCase() fails, Qt Test runs none of the test functions, so no test
    // joins a multicast group outside the namespace.
    QVERIFY2(inPrivateNamespace(), "run under tests/support/netns-run");
    // An override inherited from the calling shell would replace the built-in description that
    // most tests here expect.
    qunsetenv("NERLO_PIPELINE");
    m_fixture = std::make_unique<VideoWindowFixture>();
    QVERIFY(m_fixture->isReady());
}

// Qt Test calls this after each test function and each data row, also after a failed one, so a
// variable set by one cannot steer the next.
void TestPassthroughHelper::cleanup()
{
    qunsetenv("NERLO_PIPELINE");
    qunsetenv("NERLO_MULTICAST_INTERFACE");
}

void TestPassthroughHelper::descriptionFillsOnlyThePlaceholders()
{
    // QCOMPARE takes the text literally, so the runs of spaces inside it count too. The timeout is
    // in nanoseconds, 5000000000 being five seconds, and the audio sink is appended because its
    // name depends on the platform.
    const QString expected =
        QStringLiteral("udpsrc timeout=5000000000 name=udpvideo address=239.1.2.3 port=5004 "
                       "auto-multicast=true caps=\"application/x-rtp, media=(string)video, "
                       "clock-rate=(int)90000, encoding-name=(string)MP2T\"         ! "
                       "rtpjitterbuffer ! rtpmp2tdepay         ! tsdemux name=demux demux. ! "
                       "video/x-h264 ! queue ! h264parse ! avdec_h264 ! videoconvert         ! "
                       "glupload ! qmlglsink name=\"glsink\" sync=true async=false demux.         "
                       "! audio/mpeg ! queue ! aacparse ! avdec_aac ! audioconvert ! volume "
                       "name=volume ! ") +
        platform::audioSinkName();
    QCOMPARE(PassthroughHelper::builtInDescription(
                 QStringLiteral("239.1.2.3"), QStringLiteral("5004"), QStringLiteral("5000000000")),
             expected);

    // Opened before the helper exists, so that everything logged while building is caught.
    LogCapture log;
    PassthroughHelper helper(QStringLiteral("239.1.2.3"), 5004u, QStringLiteral("5000000000"));
    QVERIFY(helper.pipeline());
    QVERIFY(log.contains(QStringLiteral("Need to create pipeline")));
    QVERIFY(log.contains(QStringLiteral("Final pipeline: ")));

    GstElementPtr source = binChild(helper.pipeline(), "udpvideo");
    QVERIFY(source);
    gchar* address = nullptr;
    // g_object_get() writes through untyped pointers, so each variable must have exactly the width
    // of its property: a gint for the port, a guint64 for the timeout.
    gint port = 0;
    guint64 timeout = 0;
    g_object_get(source.get(), "address", &address, "port", &port, "timeout", &timeout, nullptr);
    // The string is a copy that the caller must free. It gets its owner before the first QCOMPARE,
    // because a failing comparison returns from the function at once.
    GCharPtr addressText(address);
    QCOMPARE(QByteArray(address), QByteArray("239.1.2.3"));
    QCOMPARE(port, 5004);
    QCOMPARE(timeout, guint64(5000000000ULL));
    QVERIFY(binChild(helper.pipeline(), "glsink"));
    QVERIFY(binChild(helper.pipeline(), "volume"));
}

// The same graph as builtInDescription() gives, less the timeout, address and port: the text that
// is parsed has no room for an endpoint. endpointIsSetAsProperties() checks that the values still
// reach the source.
void TestPassthroughHelper::parsedDescriptionHoldsNoEndpoint()
{
    const QString expected =
        QStringLiteral("udpsrc name=udpvideo auto-multicast=true caps=\"application/x-rtp, "
                       "media=(string)video, clock-rate=(int)90000, encoding-name=(string)MP2T\"  "
                       "       ! rtpjitterbuffer ! rtpmp2tdepay         ! tsdemux name=demux "
                       "demux. ! video/x-h264 ! queue ! h264parse ! avdec_h264 ! videoconvert    "
                       "     ! glupload ! qmlglsink name=\"glsink\" sync=true async=false demux. "
                       "        ! audio/mpeg ! queue ! aacparse ! avdec_aac ! audioconvert ! "
                       "volume name=volume ! ") +
        platform::audioSinkName();
    QCOMPARE(PassthroughHelper::fixedDescription(), expected);
}

// The elements of the built-in graph before it runs, by factory. The caps after
// the demuxer filter links made later, not elements; an auto-plugging audio sink
// holds a stand-in until it picks its device.
QStringList passthroughFactories()
{
    // One entry per element, so "queue" stands twice, once for the video branch and once for the
    // audio branch: 16 names, or 17 with the child of autoaudiosink.
    QStringList names{"udpsrc",    "rtpjitterbuffer", "rtpmp2tdepay", "tsdemux",
                      "queue",     "h264parse",       "avdec_h264",   "videoconvert",
                      "glupload",  "qmlglsink",       "queue",        "aacparse",
                      "avdec_aac", "audioconvert",    "volume",       platform::audioSinkName()};
    if (platform::audioSinkName() == QLatin1String("autoaudiosink"))
        names << QStringLiteral("fakesink");
    // The names are compared as one joined string, so they need a fixed order that does not depend
    // on how the bin lists its children.
    names.sort();
    return names;
}

void TestPassthroughHelper::endpointIsSetAsProperties_data()
{
    addEndpointColumns();
    addEndpointRows();
    // 65535 is the largest number a 16-bit port can hold, so this row guards the upper edge of the
    // accepted range.
    addEndpointRow("highest port", QStringLiteral("239.1.2.3"), 65535, "239.1.2.3");
}

// Each row takes one of two ways: a null canonical address means the endpoint must be refused with
// the text in "refused", any other is the address the source must end up with.
void TestPassthroughHelper::endpointIsSetAsProperties()
{
    QFETCH(QString, address);
    QFETCH(uint, port);
    QFETCH(QString, timeout);
    QFETCH(QByteArray, iface);
    QFETCH(QByteArray, canonical);
    QFETCH(QString, refused);
    // A null iface leaves the variable unset, and the check near the end then expects no log line
    // about an interface.
    if (!iface.isNull())
        qputenv("NERLO_MULTICAST_INTERFACE", iface);

    LogCapture log;
    PassthroughHelper helper(address, port, timeout);
    GstElement* pipeline = helper.pipeline();
    if (canonical.isNull()) {
        QVERIFY(!pipeline);
        const QString refusal = QStringLiteral("Refusing to build a pipeline for this endpoint:");
        // Counted once without and once with a space after the colon. Both must give 1, so the
        // single refusal line goes on after the colon, and the row's own text must be in the log
        // as well.
        QCOMPARE(log.count(refusal), 1);
        QVERIFY2(log.count(refusal + QLatin1Char(' ')) == 1 && log.contains(refused),
                 qPrintable(log.lines().join(QLatin1Char('\n'))));
        // Nothing was parsed, and a second call does not repeat the line.
        QVERIFY(!log.contains(QStringLiteral("Final pipeline: ")));
        QVERIFY(!helper.pipeline());
        QCOMPARE(log.count(refusal), 1);
        // The statistics timer is a child of the helper and comes only with a built pipeline.
        QVERIFY(helper.findChildren<QTimer*>().isEmpty());
        return;
    }
    QVERIFY(pipeline);
    // An address that had been parsed as text could bring in elements of its own; the full list of
    // factories would then differ. Joined into one string, a mismatch shows all the names.
    QCOMPARE(factoryNames(pipeline).join(QLatin1Char(' ')),
             passthroughFactories().join(QLatin1Char(' ')));
    const SourceSettings source = sourceSettings(pipeline, "udpvideo");
    QVERIFY(source.found);
    // Compared with the canonical form and not with the text handed in, since the two may differ.
    QCOMPARE(source.address, canonical);
    QCOMPARE(source.port, int(port));
    QCOMPARE(source.timeout, timeout.toULongLong());
    QCOMPARE(source.iface, iface);
    QCOMPARE(log.count(QStringLiteral("Setting multicast-iface to ")), iface.isNull() ? 0 : 1);
    QVERIFY(!log.contains(QStringLiteral("Refusing")));
}

// The pipeline is made at the first call. The second must return the same pointer, without a new
// log line or a second timer that would report the figures twice.
void TestPassthroughHelper::twoCallsBuildOnceWithOneTimer()
{
    LogCapture log;
    PassthroughHelper helper(QStringLiteral("239.1.2.3"), 5004u, QStringLiteral("5000000000"));
    GstElement* first = helper.pipeline();
    QVERIFY(first);
    QCOMPARE(helper.pipeline(), first);
    QCOMPARE(log.count(QStringLiteral("Need to create pipeline")), 1);
    QCOMPARE(helper.findChildren<QTimer*>().size(), 1);
}

// Constructing a helper builds nothing. The inner scope ends while the log is still open, so a
// line written by the destructor would be caught too.
void TestPassthroughHelper::deletingBeforeBuildingTouchesNothing()
{
    LogCapture log;
    {
        PassthroughHelper helper(QStringLiteral("239.1.2.3"), 5004u, QStringLiteral("5000000000"));
        QVERIFY(helper.findChildren<QTimer*>().isEmpty());
    }
    QCOMPARE(log.lines(), QStringList());
}

void TestPassthroughHelper::environmentDescriptionIsUsedVerbatim()
{
    // The placeholder is left in on purpose: "${PORT}" is no integer, so parsing fails if the text
    // is used as it stands, whereas a filled-in 5004 would parse.
    const QByteArray description = "udpsrc name=udpvideo address=239.1.2.3 port=${PORT} ! fakesink";
    qputenv("NERLO_PIPELINE", description);
    LogCapture log;
    PassthroughHelper helper(QStringLiteral("239.1.2.3"), 5004u, QStringLiteral("5000000000"));
    QVERIFY(!helper.pipeline());
    QVERIFY(log.contains(QStringLiteral("Final pipeline: ")));
    QVERIFY(log.contains(QString::fromLatin1(description)));
    QCOMPARE(log.count(QStringLiteral("Error creating pipeline: ")), 1);
    // A failed build is tried again at the next call.
    QVERIFY(!helper.pipeline());
    // Two calls make two attempts, unlike a refused endpoint, which is reported once and not
    // again.
    QCOMPARE(log.count(QStringLiteral("Need to create pipeline")), 2);
    QVERIFY(helper.findChildren<QTimer*>().isEmpty());
}

// An override may lack the element the statistics read from. The pipeline must still be built and
// play, with one log line and no updates.
void TestPassthroughHelper::environmentDescriptionWithoutUdpvideoHasNoStatistics()
{
    qputenv("NERLO_PIPELINE", "audiotestsrc is-live=true ! volume name=volume ! fakesink");
    LogCapture log;
    PassthroughHelper helper(QStringLiteral("239.1.2.3"), 5004u, QStringLiteral("5000000000"));
    QSignalSpy updates(&helper, &PipelineHelper::update);
    GstElement* pipeline = helper.pipeline();
    QVERIFY(pipeline);
    QCOMPARE(log.count(QStringLiteral("Unable to retrieve udpsrc by name for statistics")), 1);
    // Buffers arriving at the volume element show that the pipeline really runs, so the lack of
    // updates below is not due to a stalled stream.
    BufferCounter played(pipeline, "volume", "sink");
    gst_element_set_state(pipeline, GST_STATE_PLAYING);
    QTRY_VERIFY_WITH_TIMEOUT(played.count() > 10, 5000);
    // Longer than the interval of about a second, so a timer that had been started would have
    // fired at least once.
    QTest::qWait(1300);
    QCOMPARE(updates.count(), 0);
    QCOMPARE(log.count(QStringLiteral("Unable to retrieve udpsrc by name for statistics")), 1);
}

void TestPassthroughHelper::playsBroadcastIntoTheWindow()
{
    TestcastProcess sender(
        {QStringLiteral("--stream"), QStringLiteral("passthrough"), QStringLiteral("--group"),
         QStringLiteral("239.1.2.3"), QStringLiteral("--port"), QStringLiteral("5004"),
         QStringLiteral("--width"), QStringLiteral("320"), QStringLiteral("--height"),
         QStringLiteral("240"), QStringLiteral("--fps"), QStringLiteral("15")});
    QVERIFY2(sender.waitUntilSending(), qPrintable(sender.output()));

    // Held by pointer so that the test can delete the helper halfway and look at what is left.
    auto helper = std::make_unique<PassthroughHelper>(QStringLiteral("239.1.2.3"), 5004u,
                                                      QStringLiteral("5000000000"));
    GstElement* pipeline = helper->pipeline();
    QVERIFY(pipeline);
    // Holds no reference, so it expires exactly when the last real one is dropped.
    GstWeakObject<GstElement> watched(pipeline);
    BufferCounter frames(pipeline, "glsink", "sink");
    BufferCounter audio(pipeline, "volume", "sink");
    QVERIFY(frames.isValid() && audio.isValid());
    // Every decoded picture is handed on in a buffer of the pool negotiated with
    // the converter, not in a frame-sized buffer allocated for it alone.
    GstElementPtr decoder = findByFactory(pipeline, "avdec_h264");
    QVERIFY(decoder);
    // Declared before the probe that writes to it: locals go in reverse order, so the probe is
    // removed before the counters vanish.
    PoolCount decoded;
    GstPadPtr decoderOutput = staticPad(decoder.get(), "src");
    ScopedPadProbe decodedProbe = ScopedPadProbe::add(
        decoderOutput.get(), GST_PAD_PROBE_TYPE_BUFFER, countPooled, &decoded, nullptr);
    QVERIFY(decodedProbe);
    QSignalSpy updates(helper.get(), &PipelineHelper::update);
    QElapsedTimer clock;
    // The timer has been running since pipeline() returned, a little before this clock, so the
    // third tick comes slightly under 3000 ms here. The bound of 2500 ms leaves room for that.
    clock.start();

    m_fixture->element()->setPipeline(pipeline);

    QTRY_VERIFY_WITH_TIMEOUT(frames.count() >= 15, 20000);
    // Without this check the next one would also hold if the probe had never run.
    QVERIFY(decoded.pooled.load() >= 15);
    QCOMPARE(decoded.unpooled.load(), 0);
    QTRY_VERIFY_WITH_TIMEOUT(audio.count() >= 10, 10000);
    QTRY_VERIFY_WITH_TIMEOUT(updates.count() >= 3, 10000);
    // About once a second: three ticks need between two and five seconds.
    QVERIFY2(clock.elapsed() >= 2500, QByteArray::number(clock.elapsed()));
    // Starting from zero makes the first update prove something too: its total must already be
    // above zero.
    qulonglong previous = 0;
    // Of the four totals, only the third may move for this pipeline. qAsConst keeps the loop from
    // detaching the spy's list.
    for (const QList<QVariant>& values : qAsConst(updates)) {
        QCOMPARE(values.at(0).toULongLong(), 0ULL);
        QCOMPARE(values.at(1).toULongLong(), 0ULL);
        QCOMPARE(values.at(3).toULongLong(), 0ULL);
        const qulonglong video = values.at(2).toULongLong();
        QVERIFY2(video > previous,
                 qPrintable(QStringLiteral("%1 after %2").arg(video).arg(previous)));
        previous = video;
    }

    // The manager stops playback by deleting the helper and may hand nothing new.
    const int updatesBefore = updates.count();
    helper.reset();
    // Checked before any event loop runs, so the window's element must have let go of the pipeline
    // during the deletion itself, not some time later.
    QVERIFY(watched.expired());
    QTest::qWait(1300);
    QCOMPARE(updates.count(), updatesBefore);
    QVERIFY(!m_fixture->element()->currentPipeline());
    QVERIFY(sender.stop());
    // Shows that the sender was still sending when it was stopped and had not ended by itself
    // earlier.
    QVERIFY(sender.output().contains(QLatin1String("nerlo-testcast: interrupted")));
}

NERLO_MEDIA_TEST_MAIN(TestPassthroughHelper)
#include "tst_passthroughhelper.moc"
