// The pipeline for endpoints of protocol "fec": two RTP sessions from one multicast
// group on four consecutive ports (VP8 video with ULP FEC in session 0, Opus with
// in-band FEC in session 1), repaired and reordered in rtpbin, video scaled to
// 1920x1080 into "glsink", audio through "volume". All four sockets are counted;
// every five seconds update() follows and the session performance record is built.
// Build errors go to GStreamer's debug log (category "default", level ERROR). The
// elements are made from fixed texts and the endpoint set as properties; an
// endpoint StreamEndpoint refuses builds no pipeline (one warning).
//
// Threading: construction, logTimeout(), the slots and destruction run on the GUI
// thread. rtpbin's callbacks and the byte probes run on GStreamer streaming
// threads: they touch only GStreamer objects, the two depayloaders (set before the
// pipeline can run) and each their own atomic counter. The audio sinks never hold
// the pipeline's preroll, so video plays when no audio session ever starts; the
// handler that sees to it for sinks made later runs on the thread that changes the
// pipeline's state and touches only the new element. The holders of those handlers
// and probes are made while building and dropped on the GUI thread, only once the
// pipeline is in NULL.
#pragma once

#include "logging/performancerecord.h"
#include "pipeline/pipelinehelper.h"
#include "pipeline/sessionperformance.h"

#include <QString>
#include <QStringList>

#include <vector>

class JsonLogger;

// Shared by build_pipeline, plug_video, plug_audio and pad_added_cb.
struct ReceiverContext
{
    GstElement* videoDepay = nullptr; // borrowed from the pipeline
    GstElement* audioDepay = nullptr; // borrowed from the pipeline
    GstElement* rtpbin = nullptr;     // borrowed from the pipeline
    QString host;
    int port = 0;
    quint64 timeoutNanoseconds = 0;
    double audioDropProbability = 0.0;
    double videoDropProbability = 0.0;
    // One writer each (its source's streaming thread), read on the GUI thread.
    std::atomic<quint64> audio0{0};
    std::atomic<quint64> audio1{0};
    std::atomic<quint64> video0{0};
    std::atomic<quint64> video1{0};
    // The handlers on rtpbin and the audio sink bin, and the byte probes. GUI thread
    // only: filled while building, emptied once the pipeline is in NULL.
    std::vector<ScopedSignalConnection> connections;
    std::vector<ScopedPadProbe> probes;
    // Holds what pad_added_cb logs for a pipeline made ahead of its use; owned by
    // the helper, set on the GUI thread before the pipeline plays; null: the log.
    LogHold* log = nullptr;
};

class UlpFecHelper : public PipelineHelper
{
    Q_OBJECT
public:
    // The "session_status" of a record taken while the object has no pipeline
    // (its build failed).
    static constexpr const char* noPipelineStatus = SessionPerformance::noPipelineStatus;
    // The elements the pipeline is made of, in launch syntax, so that their
    // plug-ins can be loaded ahead.
    static QStringList elementDescriptions();

    UlpFecHelper(const QString& host, int port, quint64 timeoutNanoseconds, JsonLogger* jsonLogger,
                 const QString& webinarId, double audioDropProbability, double videoDropProbability,
                 QObject* parent = nullptr);
    ~UlpFecHelper() override;

    GstElement* pipeline() override;
    void releasePipeline() override;

    // What the next performance record would carry, taken now.
    PerformanceSample performanceSample() const;

public slots:
    void logTimeout();
    void setMute(bool onOff) override;
    void setVolume(float level) override;

protected:
    void streamingLogHeld(LogHold* hold) override { m_context.log = hold; }

private:
    ReceiverContext m_context;
    GstElementPtr m_gstPipeline; // null when building failed or after a release
    // Its tick is the statistics tick: update() and the record every five seconds.
    SessionPerformance m_performance;
    bool m_muted = false;
};
