// The bus watch of the pipeline that plays now: logs its errors, warnings and
// the pipeline's own state changes, and reports a receive time-out of one of its
// UDP sources ("udpvideo", "udpaudio") as timedOut(). Each report carries the
// stamp of the pipeline it came from and is let through only while that pipeline
// is still the one watched, so a report of a pipeline already replaced (its second
// source timing out a moment after the first, say) never fails the next one over.
//
// Threading: made, told what to watch and destroyed on the GUI thread, where
// timedOut() is emitted. The watch function (busCallback) runs on the
// "Nerlo-main-loop" GLib thread, which runs GLib's default context; it reads what
// is watched under the watch's lock and reaches the GUI thread only through one
// queued call. The lock and what it guards are shared with every watch function
// still attached, so they outlive this object as long as a call may be running.
#pragma once

#include "pipeline/gstptr.h"

#include <QObject>

#include <gst/gst.h>

#include <memory>

class BusWatch : public QObject
{
    Q_OBJECT
public:
    explicit BusWatch(QObject* parent = nullptr);
    ~BusWatch() override;

    // Watches pipeline's bus from now on, instead of the one watched so far.
    // pipeline is borrowed: stop() (or another watch()) must come before it goes.
    void watch(GstElement* pipeline);
    // Removes the watch; reports on their way are dropped.
    void stop();
    // The pipeline watched now, or null; compared only.
    GstElement* watched() const;

signals:
    // A UDP source of the pipeline watched now timed out.
    void timedOut();

private:
    struct Shared;
    struct Attached;
    friend gboolean busCallback(GstBus* bus, GstMessage* message, gpointer data);

    // On the GUI thread: a time-out of the pipeline with this stamp.
    void report(quint64 stamp);

    std::shared_ptr<Shared> m_shared;
    GstBusPtr m_bus; // of the pipeline watched, while a watch exists
};

// The watch function of every watched bus. data is what BusWatch attached with it.
gboolean busCallback(GstBus* bus, GstMessage* message, gpointer data);
