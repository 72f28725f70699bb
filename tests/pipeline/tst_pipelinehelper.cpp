// What every pipeline variant promises: mute and volume reach the real "volume"
// element, a pipeline built after mute() starts unmuted, deletion releases the
// pipeline to the last reference and stops the statistics, and byte totals are
// counted exactly and reported modulo 2^32. Also what the helpers rely on from the
// probe and signal holders: on a flowing pipeline, a probe or handler stops the
// moment its holder goes, and not before.
#include "mediatestkit.h"
#include "pipeline/passthroughhelper.h"
#include "pipeline/rtpfecclient.h"
#include "pipeline/testpatternhelper.h"
#include "privatenamespace.h"

#include <QSignalSpy>
#include <QtTest>

#include <gst/app/gstappsrc.h>

using namespace mediatest;

namespace {

enum class Variant
{
    Fec,
    Passthrough,
    TestPattern
};

// Built only: these pipelines stay in NULL, so nothing is bound or joined.
std::unique_ptr<PipelineHelper> makeHelper(Variant variant)
{
    // Without a default case the compiler can warn when a new variant is not handled; the null
    // return below serves only values outside the enumeration.
    switch (variant) {
    case Variant::Fec:
        return std::make_unique<UlpFecHelper>(QStringLiteral("239.1.2.3"), 5010, 1000000000ULL,
                                              nullptr, QString(), 0.0, 0.0);
    case Variant::Passthrough: {
        auto helper = std::make_unique<PassthroughHelper>(QStringLiteral("239.1.2.3"), 5010u,
                                                          QStringLiteral("5000000000"));
        // This helper builds nothing until pipeline() is first called; later calls return the same
        // pipeline.
        helper->pipeline();
        return helper;
    }
    case Variant::TestPattern:
        return std::make_unique<TestPatternHelper>();
    }
    return nullptr;
}

// Reads the property of the element itself, not what the helper believes it has set.
bool volumeMuted(GstElement* pipeline)
{
    GstElementPtr volume = binChild(pipeline, "volume");
    // A gboolean is as wide as an int, and g_object_get() writes all of it; a C++ bool here would
    // be overrun.
    gboolean muted = FALSE;
    g_object_get(volume.get(), "mute", &muted, nullptr);
    return muted;
}

double volumeLevel(GstElement* pipeline)
{
    GstElementPtr volume = binChild(pipeline, "volume");
    // Outside the range of the property, so a value that was never filled in cannot pass for a
    // real level.
    gdouble level = -1.0;
    g_object_get(volume.get(), "volume", &level, nullptr);
    return level;
}

// Exposes the protected parts of the contract to the test.
class ProbeHelper : public PipelineHelper
{
public:
    // The overrides do nothing: with no pipeline behind it, the helper can be given any totals,
    // even ones no test stream could reach.
    GstElement* pipeline() override { return nullptr; }
    void releasePipeline() override {}
    void setMute(bool) override {}
    void setVolume(float) override {}
    using PipelineHelper::emitTotals;
};

} // namespace

// Lets QVariant carry the type, which addColumn and QFETCH need. It has to stand at global scope,
// after the enumeration and before the first use in a test.
Q_DECLARE_METATYPE(Variant)

class TestPipelineHelper : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    // Qt Test finds the rows of a test by its name plus "_data", so each test run per variant
    // needs a function of its own, though the rows are shared.
    void muteAndVolumeReachTheVolumeElement_data() { variants_data(); }
    void muteAndVolumeReachTheVolumeElement();
    void deletionReleasesThePipelineAndStopsStatistics_data() { variants_data(); }
    void deletionReleasesThePipelineAndStopsStatistics();
    void pipelineBuiltAfterMuteStartsUnmuted();
    void requestsWithoutPipelineOnlyLog();
    void missingVolumeElementIsReported();
    void probeCountsEveryBufferByte();
    void totalsAreReportedModulo32Bits();
    void probeIsRemovedWhenItsHolderGoes();
    void handlerIsDisconnectedWhenItsHolderGoes();

private:
    void variants_data();
};

void TestPipelineHelper::initTestCase()
{
    QVERIFY2(inPrivateNamespace(), "run under tests/support/netns-run");
    // An inherited override would replace the passthrough graph; missingVolumeElementIsReported()
    // sets one for itself and clears it again.
    qunsetenv("NERLO_PIPELINE");
}

void TestPipelineHelper::variants_data()
{
    QTest::addColumn<Variant>("variant");
    // True for the variants that log the request itself before the line saying that the volume
    // element was found.
    QTest::addColumn<bool>("logsMuteRequest");
    QTest::newRow("fec") << Variant::Fec << true;
    QTest::newRow("passthrough") << Variant::Passthrough << false;
    QTest::newRow("test pattern") << Variant::TestPattern << true;
}

void TestPipelineHelper::muteAndVolumeReachTheVolumeElement()
{
    QFETCH(Variant, variant);
    QFETCH(bool, logsMuteRequest);
    std::unique_ptr<PipelineHelper> helper = makeHelper(variant);
    GstElement* pipeline = helper->pipeline();
    QVERIFY(pipeline);
    QCOMPARE(volumeMuted(pipeline), false);

    // Opened after the build, so only lines caused by the requests below are counted.
    LogCapture log;
    helper->mute();
    QCOMPARE(volumeMuted(pipeline), true);
    QCOMPARE(log.contains(QStringLiteral("::mute( true )")), true);
    QCOMPARE(log.count(QStringLiteral("::mute( true ) - volume element found.")), 1);
    // The line about the found element contains this text as well. It alone gives 1; a variant
    // that also logs the request gives 2.
    QCOMPARE(log.count(QStringLiteral("::mute( true )")), logsMuteRequest ? 2 : 1);
    helper->unmute();
    QCOMPARE(volumeMuted(pipeline), false);

    helper->setVolume(0.5f);
    // 0.5 and 1.0 are exact in binary, so nothing is lost on the way from the float argument to
    // the double property.
    QCOMPARE(volumeLevel(pipeline), 0.5);
    QVERIFY(log.contains(QStringLiteral("::volume( 0.5 ) - volume element found.")));
    helper->setVolume(1.0f);
    QCOMPARE(volumeLevel(pipeline), 1.0);
}

void TestPipelineHelper::deletionReleasesThePipelineAndStopsStatistics()
{
    QFETCH(Variant, variant);
    std::unique_ptr<PipelineHelper> helper = makeHelper(variant);
    QVERIFY(helper->pipeline());
    GstWeakObject<GstElement> pipeline(helper->pipeline());
    // A QPointer turns null when its object is destroyed, which shows below that the timer went
    // with the helper.
    QPointer<QTimer> timer = helper->findChild<QTimer*>();
    QVERIFY(timer);
    QVERIFY(timer->isActive());
    QSignalSpy updates(helper.get(), &PipelineHelper::update);
    helper.reset();
    QVERIFY(pipeline.expired());
    QVERIFY(timer.isNull());
    // No event loop has run since the spy was made, so this covers updates sent by the deletion
    // itself.
    QCOMPARE(updates.count(), 0);
}

void TestPipelineHelper::pipelineBuiltAfterMuteStartsUnmuted()
{
    PassthroughHelper passthrough(QStringLiteral("239.1.2.3"), 5010u, QStringLiteral("5000000000"));
    // There is no pipeline yet, so the request has nothing to act on, and it is not remembered for
    // the build that follows.
    passthrough.mute();
    QVERIFY(passthrough.pipeline());
    QCOMPARE(volumeMuted(passthrough.pipeline()), false);

    TestPatternHelper pattern;
    pattern.mute();
    // Here the request did find a pipeline. Releasing that one and asking again builds a new one,
    // which must not inherit the mute.
    QCOMPARE(volumeMuted(pattern.pipeline()), true);
    pattern.releasePipeline();
    QVERIFY(pattern.pipeline());
    QCOMPARE(volumeMuted(pattern.pipeline()), false);
}

void TestPipelineHelper::requestsWithoutPipelineOnlyLog()
{
    LogCapture log;
    PassthroughHelper helper(QStringLiteral("239.1.2.3"), 5010u, QStringLiteral("5000000000"));
    helper.setVolume(0.5f);
    helper.mute();
    // The whole log is compared: setVolume() logs its request even without a pipeline, this
    // variant's mute() logs nothing, and neither does the constructor.
    QCOMPARE(log.lines(), QStringList{QStringLiteral("::volume( 0.5 )")});
}

void TestPipelineHelper::missingVolumeElementIsReported()
{
    // A valid description in which no element is named "volume", so the build succeeds and only
    // the later lookup fails.
    qputenv("NERLO_PIPELINE", "fakesrc ! fakesink");
    PassthroughHelper helper(QStringLiteral("239.1.2.3"), 5010u, QStringLiteral("5000000000"));
    QVERIFY(helper.pipeline());
    qunsetenv("NERLO_PIPELINE");
    LogCapture log;
    helper.mute();
    helper.setVolume(0.5f);
    // One report from mute() and one from setVolume(); neither may claim to have found the
    // element.
    QCOMPARE(log.count(QStringLiteral("Cannot find volume element named \"volume\" in pipeline!")),
             2);
    QVERIFY(!log.contains(QStringLiteral("volume element found")));
}

void TestPipelineHelper::probeCountsEveryBufferByte()
{
    GstElementPtr pipeline = adoptRef(gst_parse_launch("appsrc name=src ! fakesink", nullptr));
    QVERIFY(pipeline);
    GstElementPtr source = binChild(pipeline.get(), "src");
    // Declared before the probe, so it outlives the probe that adds to it.
    PipelineHelper::Counter counter{0};
    // Installed before the pipeline plays and before anything is pushed, so no byte can pass
    // uncounted.
    ScopedPadProbe probe = PipelineHelper::installByteCountProbe(source.get(), &counter);
    QVERIFY(probe);
    gst_element_set_state(pipeline.get(), GST_STATE_PLAYING);
    // The push takes over the buffer, so nothing is left to release here. The sizes differ so that
    // a count of buffers or a multiple of one size could not give the right sum.
    for (gsize size : {100, 1316, 7})
        gst_app_src_push_buffer(GST_APP_SRC(source.get()),
                                gst_buffer_new_allocate(nullptr, size, nullptr));
    gst_app_src_end_of_stream(GST_APP_SRC(source.get()));
    GstBusPtr bus(gst_pipeline_get_bus(GST_PIPELINE(pipeline.get())));
    // The end of stream travels behind the buffers, so once the sink has reported it all three
    // have passed the probe. After five seconds the call returns null instead of hanging.
    GstMessagePtr eos(gst_bus_timed_pop_filtered(bus.get(), 5 * GST_SECOND, GST_MESSAGE_EOS));
    QVERIFY(eos);
    // 100 + 1316 + 7 makes 1423 bytes.
    QCOMPARE(counter.load(), quint64(100 + 1316 + 7));
    // An element has to be back in NULL before its last reference is dropped.
    gst_element_set_state(pipeline.get(), GST_STATE_NULL);
}

// fakesrc -> identity "tap" -> fakesink "out", some hundred small buffers a
// second, for ever. Every element runs on the source's one streaming thread, so a
// buffer that reaches "out" has been through everything "tap" runs for it.
GstElementPtr flowingPipeline()
{
    // 20000 bytes a second in buffers of 100 bytes makes 200 buffers a second. The rate only sets
    // the timestamps; sync=true makes the sink wait for them, without which the source would run
    // flat out.
    GstElementPtr pipeline = adoptRef(
        gst_parse_launch("fakesrc sizetype=fixed sizemax=100 datarate=20000 ! identity name=tap "
                         "signal-handoffs=true ! fakesink name=out sync=true",
                         nullptr));
    // After a failed parse null is returned, which the callers check.
    if (pipeline)
        gst_element_set_state(pipeline.get(), GST_STATE_PLAYING);
    return pipeline;
}

void TestPipelineHelper::probeIsRemovedWhenItsHolderGoes()
{
    GstElementPtr pipeline = flowingPipeline();
    QVERIFY(pipeline);
    // Counts downstream of the probe under test and independently of it, so it can show that
    // buffers still flow after that probe has gone.
    BufferCounter delivered(pipeline.get(), "out", "sink");
    QVERIFY(delivered.isValid());
    GstElementPtr tap = binChild(pipeline.get(), "tap");
    GstPadPtr pad = staticPad(tap.get(), "src");

    // Written on the streaming thread and read here, hence atomic; declared before the holders so
    // that it outlives them.
    struct ProbeData
    {
        std::atomic<int> buffers{0};
        std::atomic<int> freed{0};
    } data;
    auto count = [](GstPad*, GstPadProbeInfo*, gpointer d) {
        static_cast<ProbeData*>(d)->buffers.fetch_add(1);
        // Lets the buffer go on and keeps the probe installed; returning GST_PAD_PROBE_REMOVE
        // would end it without its holder.
        return GST_PAD_PROBE_OK;
    };
    auto release = [](gpointer d) {
        static_cast<ProbeData*>(d)->freed.fetch_add(1);
    };
    ScopedPadProbe probe =
        ScopedPadProbe::add(pad.get(), GST_PAD_PROBE_TYPE_BUFFER, count, &data, release);
    QVERIFY(probe);
    // A holder moved on still owns the probe.
    ScopedPadProbe holder = std::move(probe);
    QVERIFY(!probe);
    QTRY_VERIFY_WITH_TIMEOUT(data.buffers.load() >= 10, 10000);
    // Moving the holder must not have removed the probe or released its data.
    QCOMPARE(data.freed.load(), 0);

    holder.reset();
    // The data is released once, after any call in progress has returned.
    QTRY_COMPARE_WITH_TIMEOUT(data.freed.load(), 1, 10000);
    // Read only after the release: until then a call in progress could still add one.
    const int counted = data.buffers.load();
    const quint64 after = delivered.count();
    QTRY_VERIFY_WITH_TIMEOUT(delivered.count() >= after + 20, 10000);
    // Twenty more buffers have gone through the pipeline, about a tenth of a second of the stream,
    // and none was counted.
    QCOMPARE(data.buffers.load(), counted);
    gst_element_set_state(pipeline.get(), GST_STATE_NULL);
    // Still one: stopping the pipeline must not release the data a second time.
    QCOMPARE(data.freed.load(), 1);
}

void TestPipelineHelper::handlerIsDisconnectedWhenItsHolderGoes()
{
    GstElementPtr pipeline = flowingPipeline();
    QVERIFY(pipeline);
    BufferCounter delivered(pipeline.get(), "out", "sink");
    QVERIFY(delivered.isValid());
    GstElementPtr tap = binChild(pipeline.get(), "tap");

    std::atomic<int> handoffs{0};
    auto onHandoff = [](GstElement*, GstBuffer*, gpointer counter) {
        static_cast<std::atomic<int>*>(counter)->fetch_add(1);
    };
    // Keeping the connection in a vector tests that it survives being moved into a container and
    // ends when the container is cleared.
    std::vector<ScopedSignalConnection> connections;
    // The plus sign turns the lambda into a plain function pointer; G_CALLBACK is a cast, which a
    // lambda object cannot go through directly.
    connections.push_back(
        ScopedSignalConnection::connect(tap.get(), "handoff", G_CALLBACK(+onHandoff), &handoffs));
    QVERIFY(connections.back());
    QTRY_VERIFY_WITH_TIMEOUT(handoffs.load() >= 10, 10000);

    connections.clear();
    // Two buffers delivered after the disconnection: a handoff that was running
    // then has returned, on the same thread, before the later of them got here.
    const quint64 cleared = delivered.count();
    QTRY_VERIFY_WITH_TIMEOUT(delivered.count() >= cleared + 2, 10000);
    // With 100 buffers delivered at the clearing, this is read at 102 or later and compared at 122
    // or later, so at least some twenty buffers pass without a handoff being counted.
    const int counted = handoffs.load();
    QTRY_VERIFY_WITH_TIMEOUT(delivered.count() >= cleared + 22, 10000);
    QCOMPARE(handoffs.load(), counted);
    // Searches by the data pointer alone and would find a blocked handler too, so zero means that
    // it is really gone from the element.
    QCOMPARE(
        g_signal_handler_find(tap.get(), G_SIGNAL_MATCH_DATA, 0, 0, nullptr, nullptr, &handoffs),
        gulong(0));
    gst_element_set_state(pipeline.get(), GST_STATE_NULL);
}

void TestPipelineHelper::totalsAreReportedModulo32Bits()
{
    ProbeHelper helper;
    QSignalSpy updates(&helper, &PipelineHelper::update);
    // 4294967295 is the largest value below 2^32 and stays as it is, 2^32 + 17 leaves 17, and
    // 5000000000 - 4294967296 leaves 705032704. The signal is emitted within the call, so no
    // waiting is needed.
    helper.emitTotals(0, 4294967295ULL, 4294967296ULL + 17, 5000000000ULL);
    QCOMPARE(updates.count(), 1);
    const QList<QVariant> values = updates.takeFirst();
    QCOMPARE(values.at(0).toULongLong(), 0ULL);
    QCOMPARE(values.at(1).toULongLong(), 4294967295ULL);
    QCOMPARE(values.at(2).toULongLong(), 17ULL);
    QCOMPARE(values.at(3).toULongLong(), 705032704ULL);
}

NERLO_MEDIA_TEST_MAIN(TestPipelineHelper)
#include "tst_pipelinehelper.moc"
