// The video element in a real window: it creates its GStreamer video item once,
// hands it to "glsink", plays the pipeline now and at the next synchronisation,
// and never touches a pipeline that its owner has released.
#include "mediatestkit.h"
#include "pipeline/testpatternhelper.h"
#include "video/videoelement.h"

#include <QQuickWindow>
#include <QSignalSpy>
#include <QtTest>

using namespace mediatest;

namespace {
// The share of pixels that are clearly not black.
double brightShare(const QImage& image)
{
    if (image.isNull())
        return 0.0;
    qint64 bright = 0;
    for (int y = 0; y < image.height(); y += 4)
        for (int x = 0; x < image.width(); x += 4)
            if (qGray(image.pixel(x, y)) > 64)
                ++bright;
    return double(bright) / ((image.height() / 4 + 1) * (image.width() / 4 + 1));
}

// The pad that feeds the GL elements in front of "glsink".
GstPadPtr padFeedingTheGlEnd(GstElement* pipeline)
{
    GstElementPtr sink = binChild(pipeline, "glsink");
    GstPadPtr sinkPad = staticPad(sink.get(), "sink");
    GstPadPtr uploadPad(sinkPad ? gst_pad_get_peer(sinkPad.get()) : nullptr);
    GstElementPtr upload(uploadPad ? gst_pad_get_parent_element(uploadPad.get()) : nullptr);
    GstPadPtr uploadSink = upload ? staticPad(upload.get(), "sink") : nullptr;
    return GstPadPtr(uploadSink ? gst_pad_get_peer(uploadSink.get()) : nullptr);
}

// Waits, without turning the event loop (so the window cannot synchronise), until
// the first picture stands converted at the held GL end: the feeding pad blocks a
// buffer and has its caps, while the sink has received none.
bool firstPictureWaitsAtTheGlEnd(GstElement* pipeline)
{
    GstPadPtr feeding = padFeedingTheGlEnd(pipeline);
    if (!feeding)
        return false;
    QElapsedTimer clock;
    clock.start();
    while (!gst_pad_is_blocking(feeding.get()) && clock.elapsed() < 10000)
        QThread::msleep(5);
    GstElementPtr sink = binChild(pipeline, "glsink");
    GstPadPtr sinkPad = staticPad(sink.get(), "sink");
    return gst_pad_is_blocking(feeding.get()) && gst_pad_has_current_caps(feeding.get()) &&
           !gst_pad_has_current_caps(sinkPad.get());
}
// What the bus holds that says the start went wrong: an error, or a picture the
// sink dropped as too late before it had shown one (the held first picture). A
// picture dropped after others were shown is the load of the machine, not the
// start's: on two loaded cores, software GL misses a frame's time now and then.
// firstMayBeLate: a live source's held picture is as late as the window was slow
// to take the sink, which no start can shorten; only an error counts then.
QString lateOrFailed(GstElement* pipeline, bool firstMayBeLate = false)
{
    GstBusPtr bus(gst_pipeline_get_bus(GST_PIPELINE(pipeline)));
    while (GstMessagePtr message{
        gst_bus_pop_filtered(bus.get(), GstMessageType(GST_MESSAGE_QOS | GST_MESSAGE_ERROR))}) {
        if (GST_MESSAGE_TYPE(message.get()) == GST_MESSAGE_QOS) {
            GstFormat format = GST_FORMAT_UNDEFINED;
            guint64 rendered = 0;
            guint64 dropped = 0;
            gst_message_parse_qos_stats(message.get(), &format, &rendered, &dropped);
            if (firstMayBeLate || (format == GST_FORMAT_BUFFERS && rendered > 0))
                continue;
        }
        return QStringLiteral("%1 from %2")
            .arg(QString::fromUtf8(GST_MESSAGE_TYPE_NAME(message.get())),
                 QString::fromUtf8(GST_OBJECT_NAME(GST_MESSAGE_SRC(message.get()))));
    }
    return QString();
}

// The pictures the sink has shown (not dropped as late).
guint64 renderedBy(GstElement* pipeline)
{
    GstElementPtr sink = binChild(pipeline, "glsink");
    GstStructure* stats = nullptr;
    g_object_get(sink.get(), "stats", &stats, nullptr);
    guint64 rendered = 0;
    if (stats) {
        gst_structure_get_uint64(stats, "rendered", &rendered);
        gst_structure_free(stats);
    }
    return rendered;
}

// The test pattern's graph with a live source.
GstElementPtr liveTestPattern()
{
    return adoptRef(gst_parse_launch(
        "videotestsrc is-live=true pattern=snow ! video/x-raw,format=RGBA,framerate=30/1 ! "
        "queue ! glupload ! qmlglsink name=glsink sync=true",
        nullptr));
}

} // namespace

class TestVideoElement : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void cleanupTestCase();
    void nullPipelineIsIgnored();
    void playsIntoTheWindowThroughItsOwnVideoItem();
    void laterPipelineReusesTheVideoItem();
    void samePipelineTwicePlaysOnceAtSynchronisation();
    void releasedPipelineIsNeverTouchedAgain();
    void otherSynchronisationListenersAreKept();
    void pipelineWithoutGlsinkStillPlays();
    void pipelineHeldBeforeTheElementIsAdopted_data();
    void pipelineHeldBeforeTheElementIsAdopted();

private:
    std::unique_ptr<VideoWindowFixture> m_fixture;
    // Becomes null if the item is destroyed, so the reuse test notices an item that did not
    // outlive its first pipeline.
    QPointer<QQuickItem> m_firstItem;
};

void TestVideoElement::initTestCase()
{
    m_fixture = std::make_unique<VideoWindowFixture>();
    QVERIFY(m_fixture->isReady());
}

void TestVideoElement::cleanupTestCase()
{
    m_fixture.reset();
}

// A null pipeline must leave no trace: no signal, no current pipeline, no item. The last check
// holds only while no earlier test has given the shared element a pipeline.
void TestVideoElement::nullPipelineIsIgnored()
{
    LogCapture log;
    VideoElement* element = m_fixture->element();
    QSignalSpy changed(element, &VideoElement::pipelineChanged);
    element->setPipeline(nullptr);
    QCOMPARE(changed.count(), 0);
    QVERIFY(log.contains(QStringLiteral("New pipeline is null, skipping set")));
    QVERIFY(!element->currentPipeline());
    QVERIFY(!element->videoItem());
}

void TestVideoElement::playsIntoTheWindowThroughItsOwnVideoItem()
{
    LogCapture log;
    VideoElement* element = m_fixture->element();
    TestPatternHelper helper;
    QVERIFY(helper.pipeline());
    BufferCounter frames(helper.pipeline(), "glsink", "sink");
    QVERIFY(frames.isValid());
    QSignalSpy pictureShown(element, &VideoElement::pictureShownChanged);
    QVERIFY(!element->pictureShown());

    element->setPipeline(helper.pipeline());
    // Before the window's synchronisation the stream already runs, the sink not yet.
    GstElementPtr sink = binChild(helper.pipeline(), "glsink");
    // (No synchronisation can come between: it needs this thread.)
    QVERIFY(!element->videoItem()->property("itemInitialized").toBool());
    QVERIFY(log.contains(QStringLiteral("Starting the stream ahead of the video sink")));
    // The test pattern has no live source: it waits paused, not playing on
    // without its picture.
    QCOMPARE(GST_STATE_TARGET(helper.pipeline()), GST_STATE_PAUSED);
    QCOMPARE(currentState(sink.get()), GST_STATE_NULL);
    QVERIFY(firstPictureWaitsAtTheGlEnd(helper.pipeline()));
    // A launch URL applied while the window is made sets the same pipeline again.
    element->setPipeline(helper.pipeline());

    QQuickItem* item = element->videoItem();
    QVERIFY(item);
    QCOMPARE(item->objectName(), QStringLiteral("videoItem"));
    QVERIFY(item->inherits("QtGLVideoItem"));
    QCOMPARE(item->parentItem(), element);
    QObject* anchors = item->property("anchors").value<QObject*>();
    QVERIFY(anchors);
    QCOMPARE(anchors->property("fill").value<QQuickItem*>(), element);
    QTRY_COMPARE_WITH_TIMEOUT(item->size(), element->size(), 5000);

    gpointer widget = nullptr;
    g_object_get(sink.get(), "widget", &widget, nullptr);
    QCOMPARE(widget, static_cast<gpointer>(item));

    QTRY_VERIFY_WITH_TIMEOUT(frames.count() >= 15, 15000);
    // The window learns of the first frame once, from the sink's streaming thread.
    QTRY_VERIFY_WITH_TIMEOUT(element->pictureShown(), 5000);
    QCOMPARE(pictureShown.count(), 1);
    QTRY_COMPARE_WITH_TIMEOUT(currentState(helper.pipeline()), GST_STATE_PLAYING, 5000);
    QTRY_VERIFY_WITH_TIMEOUT(
        log.contains(QStringLiteral(
            "Set pipeline state inside videoelement to GST_STATE_PLAYING, finished")),
        5000);
    QCOMPARE(log.count(QStringLiteral("Creating video item")), 1);

    // The snow reaches the screen; starting caused no error on the bus, and the
    // first picture did not come too late for the sink.
    QTRY_VERIFY_WITH_TIMEOUT(brightShare(m_fixture->window()->grabWindow()) > 0.2, 10000);
    const QString fault = lateOrFailed(helper.pipeline());
    QVERIFY2(fault.isEmpty(), qPrintable(fault));
    m_firstItem = item;
}

// The first pipeline went away with its helper at the end of the previous test; the item must
// survive that and serve a new pipeline.
void TestVideoElement::laterPipelineReusesTheVideoItem()
{
    QVERIFY(m_firstItem);
    LogCapture log;
    VideoElement* element = m_fixture->element();
    TestPatternHelper helper;
    BufferCounter frames(helper.pipeline(), "glsink", "sink");
    QSignalSpy pictureShown(element, &VideoElement::pictureShownChanged);
    element->setPipeline(helper.pipeline());
    QCOMPARE(element->videoItem(), m_firstItem.data());
    QCOMPARE(log.count(QStringLiteral("Creating video item")), 0);
    QCOMPARE(element->currentPipeline().get(), helper.pipeline());
    QTRY_VERIFY_WITH_TIMEOUT(frames.count() >= 15, 15000);
    QVERIFY(element->pictureShown());
    QCOMPARE(pictureShown.count(), 0); // it stays shown, and says so only once
}

void TestVideoElement::samePipelineTwicePlaysOnceAtSynchronisation()
{
    VideoElement* element = m_fixture->element();
    TestPatternHelper helper;
    LogCapture log;
    QSignalSpy changed(element, &VideoElement::pipelineChanged);
    element->setPipeline(helper.pipeline());
    element->setPipeline(helper.pipeline());
    // The signal and the setup come with each call, even for the same pipeline, but only the first
    // call logs an update.
    QCOMPARE(changed.count(), 2);
    QCOMPARE(log.count(QStringLiteral("Updating pipeline")), 1);
    QCOMPARE(log.count(QStringLiteral("Done with setupGstPipelineAndConnect")), 2);
    // The deferred start hangs on the window's synchronisation, which comes only with a frame, so
    // one is requested.
    m_fixture->window()->update();
    QTRY_COMPARE_WITH_TIMEOUT(log.count(QStringLiteral("Disconnecting beforeSynchronizing")), 1,
                              5000);
    // Further synchronisations find nothing left to do.
    for (int i = 0; i < 3; ++i) {
        m_fixture->window()->update();
        // Gives each request time to become a frame of its own; without the pause the three could
        // merge into one.
        QTest::qWait(50);
    }
    QCOMPARE(log.count(QStringLiteral("Disconnecting beforeSynchronizing")), 1);
    QCOMPARE(
        log.count(QStringLiteral("Set pipeline state inside videoelement to GST_STATE_PLAYING")),
        1);
}

void TestVideoElement::releasedPipelineIsNeverTouchedAgain()
{
    VideoElement* element = m_fixture->element();
    LogCapture log;
    auto* helper = new TestPatternHelper;
    GstWeakObject<GstElement> watched(helper->pipeline());
    element->setPipeline(helper->pipeline());
    // The owner goes before the window synchronises and hands nothing new in.
    delete helper;
    // GStreamer's own threads may keep a reference a moment longer (a state
    // change's continuation, run from its thread pool, on a loaded machine): waited
    // for without turning the event loop, so that no synchronisation comes between.
    QElapsedTimer clock;
    clock.start();
    while (!watched.expired() && clock.elapsed() < 10000)
        QThread::msleep(5);
    QVERIFY(watched.expired());
    QVERIFY(!element->currentPipeline());

    m_fixture->window()->update();
    QTRY_VERIFY_WITH_TIMEOUT(log.contains(QStringLiteral("The pipeline is gone, nothing to play")),
                             5000);
    QCOMPARE(
        log.count(QStringLiteral("Set pipeline state inside videoelement to GST_STATE_PLAYING")),
        0);

    emit element->pipelineChanged();
    QVERIFY(log.contains(QStringLiteral("Pipeline is null, not connecting it")));
    QCOMPARE(log.count(QStringLiteral("Calling setupGstPipelineAndConnect")), 1);
}

// An element that cut every connection to beforeSynchronizing, and not just its own, would silence
// the counter connected here.
void TestVideoElement::otherSynchronisationListenersAreKept()
{
    VideoElement* element = m_fixture->element();
    QQuickWindow* window = m_fixture->window();
    // Atomic because the direct connection runs the lambda on the emitting thread, which is the
    // render thread when Qt Quick uses its threaded loop.
    std::atomic<int> synchronisations{0};
    // Declared after the counter and so destroyed before it, which ends the connection while the
    // counter still exists.
    QObject context;
    connect(
        window, &QQuickWindow::beforeSynchronizing, &context, [&] { ++synchronisations; },
        Qt::DirectConnection);
    LogCapture log;
    TestPatternHelper helper;
    element->setPipeline(helper.pipeline());
    window->update();
    QTRY_VERIFY_WITH_TIMEOUT(log.contains(QStringLiteral("Disconnecting beforeSynchronizing")),
                             5000);
    // Taken after the element has disconnected, so that any later increase proves this listener is
    // still there.
    const int before = synchronisations;
    // The macro evaluates its condition again at each poll, and the comma expression thereby asks
    // for a new frame each time.
    QTRY_VERIFY_WITH_TIMEOUT((window->update(), synchronisations > before), 5000);
}

// With no glsink there is no video sink to wait for, and the pipeline must still reach PLAYING.
void TestVideoElement::pipelineWithoutGlsinkStillPlays()
{
    VideoElement* element = m_fixture->element();
    LogCapture log;
    GstElementPtr pipeline =
        adoptRef(gst_parse_launch("audiotestsrc is-live=true ! fakesink", nullptr));
    QVERIFY(pipeline);
    element->setPipeline(pipeline.get());
    QVERIFY(log.contains(QStringLiteral("Unable to get gstSink")));
    QTRY_COMPARE_WITH_TIMEOUT(currentState(pipeline.get()), GST_STATE_PLAYING, 5000);
    // No helper owns this pipeline, so the test itself brings it to NULL, as GStreamer requires
    // before the last reference goes.
    gst_element_set_state(pipeline.get(), GST_STATE_NULL);
}

void TestVideoElement::pipelineHeldBeforeTheElementIsAdopted_data()
{
    QTest::addColumn<bool>("live");
    QTest::newRow("source that prerolls") << false;
    QTest::newRow("live source") << true;
}

void TestVideoElement::pipelineHeldBeforeTheElementIsAdopted()
{
    // As the pipeline manager starts the first stream while the window loads.
    QFETCH(bool, live);
    VideoElement* element = m_fixture->element();
    LogCapture log;
    TestPatternHelper helper;
    GstElementPtr livePipeline = live ? liveTestPattern() : GstElementPtr();
    GstElement* pipeline = live ? livePipeline.get() : helper.pipeline();
    QVERIFY(pipeline);
    BufferCounter frames(pipeline, "glsink", "sink");
    GlBranchHold hold = GlBranchHold::hold(pipeline);
    QVERIFY(hold.isHolding());
    QVERIFY(hold.holds(pipeline));
    hold.playInBackground(pipeline);
    QVERIFY(firstPictureWaitsAtTheGlEnd(pipeline));
    // Only a live source plays while its picture waits.
    QCOMPARE(GST_STATE_TARGET(pipeline), live ? GST_STATE_PLAYING : GST_STATE_PAUSED);

    // The element's video item may have its context already, from the tests
    // before: the sink then joins at once, before any synchronisation.
    element->adoptHold(std::move(hold));
    element->setPipeline(pipeline);
    m_fixture->window()->update();
    QTRY_VERIFY_WITH_TIMEOUT(frames.count() >= 15, 15000);
    QCOMPARE(log.count(QStringLiteral("The video sink joins the playing pipeline")), 1);
    QTRY_COMPARE_WITH_TIMEOUT(currentState(pipeline), GST_STATE_PLAYING, 5000);
    // The pictures after the held one are shown, not every one found late.
    QTRY_VERIFY_WITH_TIMEOUT(renderedBy(pipeline) >= 10, 15000);
    const QString fault = lateOrFailed(pipeline, live);
    QVERIFY2(fault.isEmpty(), qPrintable(fault));
    if (live)
        gst_element_set_state(pipeline, GST_STATE_NULL);
}

NERLO_MEDIA_TEST_MAIN(TestVideoElement)
#include "tst_videoelement.moc"
