// The Qt Quick item that puts the current pipeline's video into the window. The
// first time it gets a pipeline it creates a GstGLVideoItem from
// "qrc:/GstVideo.qml", fills itself with it, gives it to the pipeline's sink
// "glsink" as that sink's "widget", and sets the pipeline playing: at once, and
// again at the window's next scene-graph synchronisation. The sink reaches the
// window's GL context only through an item that has been through a
// synchronisation, so with a fresh item only the rest of the pipeline starts at
// once (joining, buffering and decoding up to the first frame), and the sink and
// its uploader join it at that synchronisation.
//
// The element never keeps a pipeline alive: it holds a weak reference, so once the
// helper owning the pipeline has released it, neither a later pipelineChanged()
// nor a pending synchronisation handler can reach it.
//
// A standby pipeline (the next endpoint warmed up while the current one is silent)
// gets a video item of its own, hidden under the shown one, so that its sink can
// start and decode before anything changes on screen. When it is promoted, the
// shown item keeps the last picture of the old pipeline until the standby's sink
// has a frame; only then is the standby's item shown in its place and
// standbyShown() emitted, after which the old pipeline may go.
//
// When the logging category "nerlo.video.firstbuffer" is enabled, the first buffer
// reaching "glsink" after each setup is logged with its wall-clock time (for a
// promoted standby: the moment its picture replaces the old one). The first
// buffer of the first pipeline also leads to pictureShown, which the window waits
// for before it starts anything that would compete with the stream for the
// machine: set only once the window has swapped a frame rendered after that
// buffer, so that whatever waits for it cannot hold the first picture back.
//
// Threading: GUI thread. The window's beforeSynchronizing is emitted on the render
// thread under the threaded render loop; the automatic connection queues the
// handler onto the GUI thread. The first-buffer probe runs on the sink's streaming
// thread and touches only the notice it shares with this element: an atomic flag,
// and the element pointer under the notice's lock, through which it queues
// notePictureShown() onto the GUI thread; it is safe to remove while the pipeline
// plays. The standby's frame probe likewise runs on the
// standby sink's streaming thread and only sets a flag it shares with this
// element; the GUI thread polls that flag while a promotion waits. While a
// pipeline's GL end is held, joinSinkAfterFrame() runs on the render thread at
// every frame swapped (a direct connection, removed with the others): it touches
// only the hold and its flag, under m_holdLock, which the GUI thread takes
// whenever it uses them, and the weakly referenced pipeline.
#pragma once

#include "pipeline/gstptr.h"
#include "video/glbranchhold.h"

#include <QMetaObject>
#include <QPointer>
#include <QQuickItem>
#include <QSharedPointer>
#include <QVector>

#include <atomic>
#include <memory>
#include <mutex>

class QTimer;

class QQuickWindow;

class VideoElement : public QQuickItem
{
    Q_OBJECT
    // Set by the pipeline manager while the picture stands still and a new one is
    // on its way; the window shows its "Reconnecting…" hint then.
    Q_PROPERTY(bool reconnecting READ reconnecting WRITE setReconnecting NOTIFY reconnectingChanged)
    // Becomes true when the first frame of any pipeline is on screen, and stays.
    Q_PROPERTY(bool pictureShown READ pictureShown NOTIFY pictureShownChanged)
public:
    struct FirstPictureNotice;

    explicit VideoElement(QQuickItem* parent = nullptr);
    ~VideoElement() override;

    // Hands over the pipeline to show (borrowed; the element keeps only a weak
    // reference). Null is ignored.
    void setPipeline(GstElement* pipeline);
    // The GL end of a pipeline that was started before this element existed:
    // setPipeline() with that pipeline keeps holding it until the window's first
    // synchronisation, as it holds one it started itself.
    void adoptHold(GlBranchHold hold);

    // The pipeline currently shown, or null once it is gone. For inspection.
    GstElementPtr currentPipeline() const { return m_gstPipeline.lock(); }
    QQuickItem* videoItem() const { return m_videoItem.data(); }

    // Starts pipeline (borrowed, weakly referenced) behind the shown picture, on a
    // hidden video item of its own. Replaces an earlier standby.
    void prepareStandby(GstElement* pipeline);
    // Forgets the standby and its item (also one whose promotion is pending).
    // Call once its pipeline is in NULL or gone.
    void dropStandby();
    // Makes the standby the current pipeline; its picture replaces the shown one
    // as soon as its sink has a frame, and standbyShown() follows.
    void promoteStandby();
    bool hasStandby() const { return !m_standbyItem.isNull(); }
    QQuickItem* standbyItem() const { return m_standbyItem.data(); }

    bool reconnecting() const { return m_reconnecting; }
    void setReconnecting(bool on);
    bool pictureShown() const { return m_pictureShown; }

signals:
    void descriptionChanged();
    void pipelineChanged();
    void reconnectingChanged();
    void pictureShownChanged();
    // A promoted standby's picture is now the one shown.
    void standbyShown();

private:
    Q_INVOKABLE void notePictureShown();
    void noteFrameSwapped();
    void forgetFirstPictureNotice();
    QSharedPointer<QQuickItem> newVideoItem();
    void playStandby();
    void finishPromotion();
    void onPipelineChanged();
    void setupGstPipelineAndConnect(QQuickWindow* window, GstElement* pipeline);
    void createVideoItem();
    Q_INVOKABLE void gstElementPlayer();
    // Render thread: lets the held sink join once the window has shown a frame
    // with the item's context in place.
    void joinSinkAfterFrame();
    // Whether the video item has its GL context from the window, which the sink
    // needs before it can leave the NULL state.
    bool videoItemIsReady() const;

    QSharedPointer<QQuickItem> m_videoItem;
    GstWeakObject<GstElement> m_gstPipeline;
    bool m_videoItemCreated = false;
    // This element's own connections to beforeSynchronizing, one per setup since
    // the last synchronisation; other code's connections to that signal are left
    // alone.
    QVector<QMetaObject::Connection> m_syncConnections;
    // On the sink pad of the pipeline last set up; for later pipelines only while
    // the category is on.
    ScopedPadProbe m_firstBufferProbe;
    // The first pipeline plays before its item has the window's GL context; its
    // GL end waits here until the synchronisation that gives it one, or until the
    // render thread hands it to GStreamer after the window's first frame. Both
    // guarded by m_holdLock; the GUI thread holds it while it uses the hold.
    std::mutex m_holdLock;
    GlBranchHold m_glBranchHold;
    bool m_sinkJoinsInBackground = false;
    std::shared_ptr<FirstPictureNotice> m_firstPictureNotice;
    bool m_pictureShown = false;
    // Between the first buffer and the swap that shows it: the window's swaps
    // still to wait for (the first may have been rendered before the buffer came).
    int m_swapsToPicture = 0;
    QMetaObject::Connection m_swapWatch;

    // The standby: its pipeline, its hidden item and whether its sink had a frame
    // (written by the probe on the sink's streaming thread, read here).
    GstWeakObject<GstElement> m_standbyPipeline;
    QSharedPointer<QQuickItem> m_standbyItem;
    std::shared_ptr<std::atomic<bool>> m_standbyFramed;
    ScopedPadProbe m_standbyFrameProbe;
    QMetaObject::Connection m_standbySync;
    bool m_promoting = false;
    QTimer* m_promotionPoll = nullptr; // child of this element
    bool m_reconnecting = false;
};
