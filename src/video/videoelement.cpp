#include "video/videoelement.h"

#include <QDateTime>
#include <QDebug>
#include <QLoggingCategory>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickWindow>
#include <QTimer>

#include <atomic>

// A line for benchmarks and soak runs, not for the program's own log: off unless
// QT_LOGGING_RULES enables it ("nerlo.video.firstbuffer.debug=true").
Q_LOGGING_CATEGORY(firstBufferLog, "nerlo.video.firstbuffer", QtWarningMsg)

namespace {} // namespace

// Shared by the first-buffer probe (streaming thread) and its element (GUI thread).
// The element clears `element` under the lock before it goes, so a probe still
// running then posts nothing to a dead object; a post that came before is dropped
// by Qt with the object.
struct VideoElement::FirstPictureNotice
{
    std::atomic<bool> seen{false};
    std::mutex lock;
    VideoElement* element = nullptr; // guarded by lock
};

namespace {

// Streaming thread: the wall-clock milliseconds of the first buffer after the probe
// was added let a benchmark time the first picture more finely than the log's own
// stamp, and the element learns that a picture is there. data is the probe's own
// shared notice; the probe stays until its holder removes it, passing every later
// buffer untouched.
GstPadProbeReturn noteFirstBuffer(GstPad*, GstPadProbeInfo*, gpointer data)
{
    auto& notice = **static_cast<std::shared_ptr<VideoElement::FirstPictureNotice>*>(data);
    if (notice.seen.load(std::memory_order_relaxed) || notice.seen.exchange(true))
        return GST_PAD_PROBE_OK;
    qCDebug(firstBufferLog) << "First buffer at glsink" << QDateTime::currentMSecsSinceEpoch();
    std::lock_guard<std::mutex> guard(notice.lock);
    if (notice.element)
        QMetaObject::invokeMethod(notice.element, "notePictureShown", Qt::QueuedConnection);
    return GST_PAD_PROBE_OK;
}

using SharedFlag = std::shared_ptr<std::atomic<bool>>;

// Streaming thread of a standby's sink: notes that a frame reached it.
GstPadProbeReturn noteFrame(GstPad*, GstPadProbeInfo*, gpointer data)
{
    (*static_cast<SharedFlag*>(data))->store(true, std::memory_order_relaxed);
    return GST_PAD_PROBE_OK;
}

} // namespace

VideoElement::VideoElement(QQuickItem* parent) : QQuickItem(parent)
{
    qDebug() << "Instantiating VideoElement";
    connect(this, &VideoElement::pipelineChanged, this, &VideoElement::onPipelineChanged);
    qDebug() << "Done instantiating VideoElement";
}

VideoElement::~VideoElement()
{
    // The frame connection is the render thread's way in; it goes first. (The
    // element lives as long as its window, whose render thread stops before the
    // window's items are deleted.)
    for (const QMetaObject::Connection& connection : qAsConst(m_syncConnections))
        disconnect(connection);
    m_syncConnections.clear();
    {
        std::lock_guard<std::mutex> guard(m_holdLock);
        m_glBranchHold = GlBranchHold();
    }
    forgetFirstPictureNotice();
    disconnect(m_standbySync);
}

void VideoElement::setPipeline(GstElement* pipeline)
{
    qDebug() << "Inside setPipeline";
    if (!pipeline) {
        qDebug() << "New pipeline is null, skipping set";
        return;
    }
    qDebug() << "New pipeline is not NULL, proceeding";
    // A promotion still waiting for its first frame is given up: the pipeline
    // handed over now replaces it.
    if (m_promoting)
        dropStandby();
    if (m_gstPipeline.lock().get() != pipeline) {
        qDebug() << "Updating pipeline";
        m_gstPipeline.reset(pipeline);
    }
    emit pipelineChanged();
    qDebug() << "Emitted pipelineChange event";
}

void VideoElement::adoptHold(GlBranchHold hold)
{
    std::lock_guard<std::mutex> guard(m_holdLock);
    m_glBranchHold = std::move(hold);
}

void VideoElement::onPipelineChanged()
{
    qDebug() << "Got a signal from the pipeline changing";
    GstElementPtr pipeline = m_gstPipeline.lock();
    if (!pipeline) {
        qDebug() << "Pipeline is null, not connecting it";
        return;
    }
    qDebug() << "Calling setupGstPipelineAndConnect";
    setupGstPipelineAndConnect(window(), pipeline.get());
    qDebug() << "Done calling setupGstPipelineAndConnect";
}

void VideoElement::setupGstPipelineAndConnect(QQuickWindow* window, GstElement* pipeline)
{
    qDebug() << "Inside setupGstPipelineAndConnect";
    m_gstPipeline.reset(pipeline);
    if (!pipeline) {
        qDebug() << "m_gstPipeline is not set, fatal error";
        qDebug() << "Done with setupGstPipelineAndConnect";
        return;
    }
    createVideoItem();
    qDebug() << "Calling gst_bin_get_by_name " << static_cast<void*>(pipeline);
    GstElementPtr sink = binChild(pipeline, "glsink");
    // Replaces the probe of an earlier setup, which may still be waiting.
    forgetFirstPictureNotice();
    if (sink && (!m_pictureShown || firstBufferLog().isDebugEnabled())) {
        auto notice = std::make_shared<FirstPictureNotice>();
        notice->element = this;
        m_firstPictureNotice = notice;
        GstPadPtr pad = staticPad(sink.get(), "sink");
        using Holder = std::shared_ptr<FirstPictureNotice>;
        m_firstBufferProbe = ScopedPadProbe::add(
            pad.get(), GST_PAD_PROBE_TYPE_BUFFER, noteFirstBuffer, new Holder(std::move(notice)),
            [](gpointer data) { delete static_cast<Holder*>(data); });
    }
    if (sink && g_object_class_find_property(G_OBJECT_GET_CLASS(sink.get()), "widget")) {
        qDebug() << "Got gstSink successfully";
        qDebug() << "Calling createVideoItem";
        g_object_set(sink.get(), "widget", static_cast<gpointer>(m_videoItem.data()), nullptr);
    } else {
        qDebug() << "Unable to get gstSink";
    }
    qDebug() << "Done with createVideoItem";
    if (window)
        m_syncConnections.append(connect(window, &QQuickWindow::beforeSynchronizing, this,
                                         &VideoElement::gstElementPlayer));
    // A video item that has not been through a synchronisation yet has no GL
    // context for the sink: starting now would only fail with an error on the bus.
    // Without a window no synchronisation comes, so the one attempt is made now.
    // The same pipeline set up again before the first synchronisation (a launch URL
    // applied while the window was still being made) keeps its hold.
    std::unique_lock<std::mutex> guard(m_holdLock);
    if (!m_glBranchHold.holds(pipeline))
        m_glBranchHold = GlBranchHold();
    m_sinkJoinsInBackground = false;
    if (!window || videoItemIsReady()) {
        m_glBranchHold.release();
        gst_element_set_state(pipeline, GST_STATE_PLAYING);
    } else {
        qDebug() << "Video item not attached to the window's GL context yet, playing at the "
                    "next synchronisation";
        if (!m_glBranchHold.isHolding())
            m_glBranchHold = GlBranchHold::hold(pipeline);
        if (m_glBranchHold.isHolding()) {
            qDebug() << "Starting the stream ahead of the video sink";
            m_glBranchHold.play(pipeline);
        }
        // The item gets its context while the window renders its first frame; the
        // sink joins as soon as it has it, not one frame later at the next
        // synchronisation, which a software renderer is a tenth of a second away.
        const QMetaObject* item = m_videoItem ? m_videoItem->metaObject() : nullptr;
        const int initialised = item ? item->indexOfSignal("itemInitializedChanged()") : -1;
        const int player = metaObject()->indexOfMethod("gstElementPlayer()");
        if (initialised >= 0 && player >= 0)
            m_syncConnections.append(connect(m_videoItem.data(), item->method(initialised), this,
                                             metaObject()->method(player)));
        if (window && m_glBranchHold.isHolding())
            m_syncConnections.append(connect(window, &QQuickWindow::frameSwapped, this,
                                             &VideoElement::joinSinkAfterFrame,
                                             Qt::DirectConnection));
    }
    guard.unlock();
    qDebug() << "Connecting beforeSynchronizing to gstElementPlayer";
    qDebug() << "Done with setupGstPipelineAndConnect";
}

void VideoElement::createVideoItem()
{
    if (m_videoItemCreated)
        return;
    qDebug() << "Creating video item";
    m_videoItem = newVideoItem();
    if (m_videoItem)
        m_videoItemCreated = true;
}

QSharedPointer<QQuickItem> VideoElement::newVideoItem()
{
    QQmlEngine* engine = qmlEngine(this);
    if (!engine) {
        qDebug() << "No qml engine to load visualization.";
        return {};
    }
    qDebug() << "Instantiating QQmlComponent";
    QQmlComponent component(engine, QUrl(QStringLiteral("qrc:/GstVideo.qml")), this);
    qDebug() << "Resetting qt quick item";
    // Taken out of the window first: GstGLVideoItem's destructor frees its state
    // before QQuickItem's leaves the window, whose windowChanged() then reaches the
    // item's own handler and crashes it. Deleted later: a sink may still hand it a
    // frame from a queued call.
    QSharedPointer<QQuickItem> item(qobject_cast<QQuickItem*>(component.create()),
                                    [](QQuickItem* doomed) {
                                        // Called for a failed create too.
                                        if (!doomed)
                                            return;
                                        doomed->setParentItem(nullptr);
                                        doomed->deleteLater();
                                    });
    if (item) {
        qDebug() << "Created video item from GstVideo.qml";
        item->setParentItem(this);
        if (QObject* anchors = item->property("anchors").value<QObject*>()) {
            anchors->setProperty("fill", QVariant::fromValue<QQuickItem*>(this));
            qDebug() << anchors->property("fill");
        }
    } else {
        qDebug() << "Failed to load QML component.";
        qDebug() << "Component status:"
                 << QQmlComponent::staticMetaObject
                        .enumerator(QQmlComponent::staticMetaObject.indexOfEnumerator("Status"))
                        .valueToKey(component.status());
        if (component.isError())
            qDebug() << "Error list:" << component.errors();
    }
    return item;
}

void VideoElement::gstElementPlayer()
{
    QQuickWindow* win = window();
    if (!win) {
        qDebug() << "Window() could not be retrieved";
        return;
    }
    // A synchronisation already queued before the previous run removed the
    // connections finds nothing left to do.
    if (m_syncConnections.isEmpty())
        return;
    if (!videoItemIsReady()) {
        win->update(); // the item gets its GL context at the next one
        return;
    }
    qDebug() << "Disconnecting beforeSynchronizing";
    for (const QMetaObject::Connection& connection : qAsConst(m_syncConnections))
        disconnect(connection);
    m_syncConnections.clear();

    GstElementPtr pipeline = m_gstPipeline.lock();
    qDebug() << "Calling gst_element_set_state to set GST_STATE_PLAYING:"
             << static_cast<void*>(pipeline.get());
    std::lock_guard<std::mutex> guard(m_holdLock);
    if (!pipeline) {
        qDebug() << "The pipeline is gone, nothing to play";
        m_glBranchHold = GlBranchHold();
        return;
    }
    m_glBranchHold.release();
    // A sink joining in the background has the pipeline's state lock, and the
    // pipeline already plays: setting it again would only wait for the join.
    if (!m_sinkJoinsInBackground)
        gst_element_set_state(pipeline.get(), GST_STATE_PLAYING);
    qDebug() << "Set pipeline state inside videoelement to GST_STATE_PLAYING, finished";
}

void VideoElement::joinSinkAfterFrame()
{
    // The GUI thread learns of the item's context only after the window's first
    // frame is shown and its own queue has come round, a tenth of a second later
    // with a software renderer; the sink makes its GL context meanwhile. Not
    // earlier: making it while the first frame renders delayed that frame.
    std::lock_guard<std::mutex> guard(m_holdLock);
    if (!m_glBranchHold.isHolding() || !m_videoItem || !videoItemIsReady())
        return;
    GstElementPtr pipeline = m_gstPipeline.lock();
    if (!pipeline || !m_glBranchHold.holds(pipeline.get()))
        return;
    m_glBranchHold.releaseInBackground(pipeline.get());
    m_sinkJoinsInBackground = true;
}

bool VideoElement::videoItemIsReady() const
{
    if (!m_videoItem)
        return true; // nothing to wait for: the sink has no item anyway
    const QVariant initialized = m_videoItem->property("itemInitialized");
    return !initialized.isValid() || initialized.toBool();
}

void VideoElement::prepareStandby(GstElement* pipeline)
{
    dropStandby();
    if (!pipeline)
        return;
    m_standbyItem = newVideoItem();
    if (!m_standbyItem)
        return;
    // Under the shown picture and hidden: it only has to exist in the window to
    // get the GL context its sink needs.
    m_standbyItem->setZ(-1);
    m_standbyItem->setVisible(false);
    m_standbyPipeline.reset(pipeline);
    m_standbyFramed = std::make_shared<std::atomic<bool>>(false);
    GstElementPtr sink = binChild(pipeline, "glsink");
    if (sink && g_object_class_find_property(G_OBJECT_GET_CLASS(sink.get()), "widget")) {
        g_object_set(sink.get(), "widget", static_cast<gpointer>(m_standbyItem.data()), nullptr);
        GstPadPtr pad = staticPad(sink.get(), "sink");
        m_standbyFrameProbe = ScopedPadProbe::add(
            pad.get(), GST_PAD_PROBE_TYPE_BUFFER, noteFrame, new SharedFlag(m_standbyFramed),
            [](gpointer data) { delete static_cast<SharedFlag*>(data); });
    }
    QQuickWindow* win = window();
    if (win) {
        m_standbySync =
            connect(win, &QQuickWindow::beforeSynchronizing, this, &VideoElement::playStandby);
        win->update();
    } else {
        gst_element_set_state(pipeline, GST_STATE_PLAYING);
    }
}

void VideoElement::playStandby()
{
    if (!m_standbySync)
        return;
    QQuickWindow* win = window();
    const QVariant initialized =
        m_standbyItem ? m_standbyItem->property("itemInitialized") : QVariant();
    if (win && initialized.isValid() && !initialized.toBool()) {
        win->update();
        return;
    }
    disconnect(m_standbySync);
    m_standbySync = {};
    if (GstElementPtr pipeline = m_standbyPipeline.lock())
        gst_element_set_state(pipeline.get(), GST_STATE_PLAYING);
}

void VideoElement::dropStandby()
{
    disconnect(m_standbySync);
    m_standbySync = {};
    if (m_promotionPoll)
        m_promotionPoll->stop();
    m_promoting = false;
    m_standbyFrameProbe.reset();
    m_standbyFramed.reset();
    m_standbyPipeline.reset();
    if (m_standbyItem)
        m_standbyItem->setVisible(false);
    m_standbyItem.reset();
}

void VideoElement::promoteStandby()
{
    GstElementPtr pipeline = m_standbyPipeline.lock();
    if (!m_standbyItem || !pipeline)
        return;
    m_gstPipeline.reset(pipeline.get());
    m_promoting = true;
    if (m_standbyFramed && m_standbyFramed->load(std::memory_order_relaxed)) {
        finishPromotion();
        return;
    }
    if (!m_promotionPoll) {
        m_promotionPoll = new QTimer(this);
        m_promotionPoll->setInterval(10);
        connect(m_promotionPoll, &QTimer::timeout, this, [this] {
            if (m_standbyFramed && m_standbyFramed->load(std::memory_order_relaxed))
                finishPromotion();
        });
    }
    m_promotionPoll->start();
}

void VideoElement::finishPromotion()
{
    if (m_promotionPoll)
        m_promotionPoll->stop();
    disconnect(m_standbySync);
    m_standbySync = {};
    m_promoting = false;
    QSharedPointer<QQuickItem> old = m_videoItem;
    m_videoItem = m_standbyItem;
    m_standbyItem.reset();
    m_videoItemCreated = !m_videoItem.isNull();
    if (m_videoItem) {
        m_videoItem->setZ(0);
        m_videoItem->setVisible(true);
    }
    if (old)
        old->setVisible(false);
    m_standbyFrameProbe.reset();
    m_standbyFramed.reset();
    m_standbyPipeline.reset();
    forgetFirstPictureNotice();
    qCDebug(firstBufferLog) << "First buffer at glsink" << QDateTime::currentMSecsSinceEpoch();
    emit standbyShown();
}

void VideoElement::forgetFirstPictureNotice()
{
    m_firstBufferProbe.reset();
    if (!m_firstPictureNotice)
        return;
    std::lock_guard<std::mutex> guard(m_firstPictureNotice->lock);
    m_firstPictureNotice->element = nullptr;
    m_firstPictureNotice.reset();
}

void VideoElement::notePictureShown()
{
    if (m_pictureShown || m_swapWatch)
        return;
    QQuickWindow* shownIn = window();
    if (!shownIn || !shownIn->isVisible()) {
        m_pictureShown = true;
        emit pictureShownChanged();
        return;
    }
    // frameSwapped comes from the render thread under the threaded render loop.
    m_swapsToPicture = 2;
    m_swapWatch = connect(shownIn, &QQuickWindow::frameSwapped, this,
                          &VideoElement::noteFrameSwapped, Qt::QueuedConnection);
    shownIn->update();
}

void VideoElement::noteFrameSwapped()
{
    // A swap queued before the watch was dropped still arrives: the picture was
    // announced once already.
    if (m_pictureShown || !m_swapWatch)
        return;
    if (--m_swapsToPicture > 0) {
        if (QQuickWindow* shownIn = window())
            shownIn->update();
        return;
    }
    disconnect(m_swapWatch);
    m_swapWatch = {};
    m_pictureShown = true;
    emit pictureShownChanged();
}

void VideoElement::setReconnecting(bool on)
{
    if (m_reconnecting == on)
        return;
    m_reconnecting = on;
    emit reconnectingChanged();
}
