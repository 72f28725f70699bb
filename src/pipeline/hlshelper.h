// The pipeline for an HTTP endpoint: a live HLS playlist fetched over http or
// https, played through the same decoders, "volume" and "glsink" as the
// passthrough graph. souphttpsrc fetches the playlist, GStreamer's first HLS
// demuxer (hlsdemux) fetches the segments (of a master playlist, the rendition it
// starts with and adapts to) and tsdemux or, for fMP4 (CMAF) segments, qtdemux
// splits them into the elementary streams, of any codec StreamChains knows; a
// playlist of segments nothing here demuxes, or of streams nothing decodes, is
// logged and fails after its time-out as a silent one does. Not hlsdemux2: in GStreamer 1.22.0 its
// download helper unlocks a download request's mutex on the download thread after the demuxer's
// scheduler thread has freed the request, when a fetch fails as it does once the server goes away;
// that corrupts the heap and later crashes the process, and it leaks a 32 KiB download buffer (both
// shown with gst-launch-1.0 alone under valgrind and LeakSanitizer). The older demuxer plays the
// same live playlist of one-second segments, each fetched once, at full rate. The video stream
// passes an element named "udpvideo", the name the manager's failover and silence watch look for,
// so an HTTP stream fails over and gets a standby exactly as a multicast one does: when the
// endpoint cannot be fetched, answers with an error, or delivers no new data for its time-out, this
// helper logs why and posts the receive time-out message from "udpvideo", as a silent udpsrc would,
// again after every further time-out while it stays silent. Bytes counted: the elementary video and
// audio as they arrive from the demuxer, as video0. Certificate errors are refused unless the
// helper is told to accept them: the playlist's source and the demuxer's own sources for the
// segments (set up as they are added) are told so, and the refreshes of the playlist, which the
// demuxer fetches outside the pipeline, follow the same setting.
// The playlist address may carry credentials: it is logged only redacted.
//
// Threading: GUI thread for construction, pipeline(), the timers and the slots.
// The byte probes run on the two queues' upstream threads; both add to one atomic
// counter, which the GUI thread reads.
// The bus sync handler runs on whatever thread posts a message (streaming threads)
// and touches only m_failure under its mutex. The pipeline's "deep-element-added"
// runs on the thread that adds a segment source (the demuxer's) and touches only
// the new element and the constant settings.
#pragma once

#include "pipeline/pipelinehelper.h"
#include "pipeline/streamchains.h"

#include <QElapsedTimer>
#include <QPointer>
#include <QString>
#include <QTimer>

#include <atomic>
#include <memory>
#include <mutex>
#include <vector>

class HlsHelper : public PipelineHelper
{
    Q_OBJECT
public:
    // timeoutMs: how long the endpoint may deliver nothing new before it counts as
    // failed; acceptBadCertificates lets https go on past certificate errors.
    HlsHelper(const QString& playlistUrl, qint64 timeoutMs, bool acceptBadCertificates,
              QObject* parent = nullptr);
    ~HlsHelper() override;

    GstElement* pipeline() override;
    void releasePipeline() override;

    // The description without the address, which is set on the source element
    // afterwards (a launch-syntax text would need quoting and would be logged).
    static QString description();

public slots:
    void setMute(bool onOff) override;
    void setVolume(float level) override;

protected:
    StreamChains* streamChains() const override { return m_chains.get(); }

private:
    // hlsdemux found what its segments hold: the segment demuxer goes behind it.
    // Runs on hlsdemux's streaming thread; touches GStreamer objects, m_chains
    // (locked) and m_unplayable.
    static void onSegmentsFound(GstElement* hlsdemux, GstPad* pad, gpointer data);
    static GstBusSyncReply watchForErrors(GstBus* bus, GstMessage* message, gpointer data);
    static void setUpAddedSource(GstBin* pipeline, GstBin* bin, GstElement* element, gpointer data);
    void setUpSource(GstElement* source) const;
    void checkProgress();
    void reportFailure(const QString& reason);
    void emitStatistics();

    GstElementPtr m_gstPipeline; // null until built, when building failed, after a release
    GstBusPtr m_bus;             // while the sync handler is installed
    std::vector<ScopedPadProbe> m_probes;
    std::vector<ScopedSignalConnection> m_connections;
    QString m_playlistUrl;
    qint64 m_timeoutMs;
    bool m_acceptBadCertificates;
    bool m_muted = false;
    Counter m_received{0};

    // What went wrong first, as a streaming thread saw it; read on the GUI thread.
    std::mutex m_failureLock;
    QString m_failure;
    bool m_failureReported = false;

    QElapsedTimer m_clock;
    quint64 m_lastSeen = 0;
    qint64 m_lastProgressMs = 0;
    QPointer<QTimer> m_progressTimer;   // child of this object
    QPointer<QTimer> m_statisticsTimer; // child of this object

    // One per build; its handlers run on streaming threads until the release.
    std::unique_ptr<StreamChains> m_chains;
    QString m_shownUrl; // redacted; set before the pipeline exists, then only read
    // Segments of a format nothing here demuxes; written on hlsdemux's thread.
    std::atomic<bool> m_unplayable{false};
};
