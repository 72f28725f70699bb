// The Qt Quick item that puts the current pipeline's video into the window. The
// first time it gets a pipeline it creates a GstGLVideoItem from
// "qrc:/GstVideo.qml", fills itself with it, gives it to the pipeline's sink
// "glsink" as that sink's "widget", and sets the pipeline playing: at once, and
// again at the window's next scene-graph synchronisation. The sink reaches the
// window's GL context only through an item that has been through a
// synchronisation, so with a fresh item only the second of the two happens.
//
// The element never keeps a pipeline alive: it holds a weak reference, so once the
// helper owning the pipeline has released it, neither a later pipelineChanged()
// nor a pending synchronisation handler can reach it.
//
// When the logging category "nerlo.video.firstbuffer" is enabled, the first buffer
// reaching "glsink" after each setup is logged with its wall-clock time.
//
// Threading: GUI thread. The window's beforeSynchronizing is emitted on the render
// thread under the threaded render loop; the automatic connection queues the
// handler onto the GUI thread. The first-buffer probe runs on the sink's streaming
// thread and touches only its own atomic flag, which the probe owns; it is safe to
// remove while the pipeline plays.
#pragma once

#include "pipeline/gstptr.h"

#include <QMetaObject>
#include <QPointer>
#include <QQuickItem>
#include <QSharedPointer>
#include <QVector>

class QQuickWindow;

class VideoElement : public QQuickItem
{
    Q_OBJECT
public:
    explicit VideoElement(QQuickItem* parent = nullptr);
    ~VideoElement() override;

    // Hands over the pipeline to show (borrowed; the element keeps only a weak
    // reference). Null is ignored.
    void setPipeline(GstElement* pipeline);

    // The pipeline currently shown, or null once it is gone. For inspection.
    GstElementPtr currentPipeline() const { return m_gstPipeline.lock(); }
    QQuickItem* videoItem() const { return m_videoItem.data(); }

signals:
    void descriptionChanged();
    void pipelineChanged();

private:
    void onPipelineChanged();
    void setupGstPipelineAndConnect(QQuickWindow* window, GstElement* pipeline);
    void createVideoItem();
    void gstElementPlayer();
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
    // On the sink pad of the pipeline last set up; empty when the category is off.
    ScopedPadProbe m_firstBufferProbe;
};
