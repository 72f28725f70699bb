// The pipeline for every endpoint whose protocol is not "fec": an MPEG-2 transport
// stream in RTP over UDP multicast, H.264 video into "glsink" and AAC audio through
// "volume". Built from a launch-syntax description on the first pipeline() call;
// NERLO_PIPELINE replaces the whole description. A stream of other codecs gets
// their parsers and decoders in place of the description's, chosen from what the
// demuxer announces, and several audio tracks a selector (StreamChains); a stream
// of which nothing can be played ends, within its time-out, with the time-out
// message of "udpvideo", as a silent one does. The endpoint comes from a link,
// which any web page can hand over: none of its values is ever part of the text
// parsed. The built-in description is parsed without them, and the address, port,
// time-out and multicast interface are then set as properties of "udpvideo". An
// address that is not an IP literal without a zone, a port out of range or a
// time-out that is no whole number builds no pipeline. Only the video RTP bytes are
// counted; update() follows every second while a pipeline exists. Once the
// demuxer has announced all its streams, a branch that received none (the audio
// branch of a stream without audio) is taken out of the pipeline, so that it cannot
// hold the pipeline in PAUSED; mute and volume then find no "volume" element.
//
// A protected endpoint (setSecondPath()) receives the same stream on two paths,
// merged packet by packet into "udpvideo" before the jitter buffer (PathMerge).
//
// Threading: GUI thread for everything; the byte probe on the "udpvideo" streaming
// thread is the only writer of m_video0, read atomically on timer ticks. The two
// paths' merge probes run on their sources' streaming threads, under the merge's
// own lock; the path watch reads the merge on the GUI thread. The
// stream chains' handlers run on the demuxer's streaming thread (see StreamChains). The
// demuxer's "no-more-pads" handler runs on its streaming thread and touches only
// GStreamer objects (it looks them up in the pipeline, never in this object). The
// holders of probes and handlers are made and dropped on the GUI thread, dropped
// only once the pipeline is in NULL.
#pragma once

#include "pipeline/pathmerge.h"
#include "pipeline/pipelinehelper.h"
#include "pipeline/sessionperformance.h"
#include "pipeline/streamchains.h"
#include "pipeline/streamendpoint.h"

#include <QString>

#include <QElapsedTimer>
#include <QPointer>
#include <QTimer>

#include <array>
#include <memory>
#include <vector>

class PassthroughHelper : public PipelineHelper
{
    Q_OBJECT
public:
    PassthroughHelper(const QString& address, uint port, const QString& timeoutText,
                      QObject* parent = nullptr);
    ~PassthroughHelper() override;

    GstElement* pipeline() override;
    void releasePipeline() override;

    // A protected endpoint: the same RTP stream also arrives on host:port (its one
    // sender source, "" for the whole group; received on iface, "" for the first
    // path's interface). Call before the first pipeline() call. The graph then has
    // a source for each path ("udppath1", "udppath2") merged packet by packet
    // (PathMerge) into "udpvideo", a funnel, ahead of the jitter buffer; the
    // endpoint times out, by the time-out message of "udpvideo", only when both
    // paths have been silent for its time-out, and each path that falls silent or
    // comes back is one line in the log.
    void setSecondPath(const QString& host, int port, const QString& source, const QString& iface);
    bool twoPaths() const { return !m_second.host.isEmpty(); }
    // Both paths' figures of the media stream since the pipeline was built (all 0
    // for one path, or before a build).
    PathMerge::Figures mediaPathFigures() const;
    // Both paths' health for the statistics pop-up: each path's media packets lost,
    // or "silent" while it is: "1: 0 lost, 2: silent"; "" for one path.
    QString pathHealth() const;
    // The media losses of both paths and after the merge, for the performance record.
    PathLosses pathLosses() const;
    // A two-path endpoint of the plain kinds keeps a session performance record as
    // the repairing variant does (written to jsonLogger, borrowed, when due), so that
    // the log has each path's loss and the merged loss. Call once, after setSecondPath().
    void keepPerformanceRecord(JsonLogger* jsonLogger, const QString& webinarId);
    // "Path 2 of 239.1.1.1:5000 silent", "... receiving again": path counts from 1.
    static QString pathLine(int path, const QString& endpoint, bool silent);

    // The built-in description with "${ADDRESS}", "${TIMEOUT}" and "${PORT}" in it.
    static QString descriptionTemplate();
    // The built-in description with the three placeholders replaced: what the log
    // shows. It is never parsed.
    static QString builtInDescription(const QString& address, const QString& portText,
                                      const QString& timeoutText);
    // The text parsed for the built-in description: the template with every
    // placeholder assignment taken out, so that it holds no outside value.
    static QString fixedDescription();
    // Why an endpoint is refused ("" when it is not): StreamEndpoint's checks, and
    // timeoutText a whole number of nanoseconds.
    static QString endpointRefusal(const QString& address, uint port, uint portSpan,
                                   const QString& timeoutText);
    // A one-path template made two-path: the media source becomes "udppath1" (no
    // time-out of its own) into the funnel "udpvideo", and "udppath2" takes
    // "${ADDRESS2}" and "${PORT2}" into the same funnel.
    static QString twoPathTemplate(const QString& onePathTemplate);

signals:
    // Both paths' figures, on every statistics tick of a two-path endpoint, and
    // their health as pathHealth() words it.
    void pathsUpdate(const PathMerge::Figures& figures);
    void pathHealthUpdate(const QString& health);

public slots:
    void setMute(bool onOff) override;
    void setVolume(float level) override;

protected:
    // The description logged when NERLO_PIPELINE is not set, with the endpoint's
    // values in place; a variant that adds to the graph gives its own.
    virtual QString ownDescription() const;
    // The template parsed, once its placeholder assignments are taken out; a variant
    // gives its own together with ownDescription().
    virtual QString ownTemplate() const;
    // How far above the endpoint's port the graph listens.
    virtual uint portSpan() const { return 0; }
    // Sets the endpoint's values on the sources of the freshly parsed built-in
    // graph; false (with a warning) when one is missing. A variant with sources of
    // its own sets theirs and calls this.
    virtual bool setEndpointProperties(GstElement* pipeline);
    // The template with every "name=${PLACEHOLDER}" assignment taken out.
    static QString withoutPlaceholders(const QString& descriptionTemplate);
    // Sets "address" (in canonical form), "port" and, when NERLO_MULTICAST_INTERFACE
    // is set, "multicast-iface" of the named source in pipeline; false (with a
    // warning) when there is none. The address has passed endpointRefusal().
    static bool setSourceAddress(GstElement* pipeline, const char* name, const QString& address,
                                 uint port);
    // Runs once per successful build of the built-in description, after the byte
    // count and the one-sender probe are in place.
    virtual void pipelineBuilt(GstElement* pipeline) { Q_UNUSED(pipeline) }
    // Runs on every statistics tick while a pipeline exists, after update().
    virtual void statisticsTick() {}
    // Passes the RTP packets of one sender (SSRC) at a time through the "src" pad of
    // source; anything that is not RTP version 2 is dropped.
    static ScopedPadProbe passOneSender(GstElement* source);
    // Makes every video decoder of pipeline that can choose (the libav ones) decode
    // into frames of its own and hand each picture on in a buffer of the pool
    // negotiated with the converter; returns how many it set.
    static int decodeIntoPooledFrames(GstElement* pipeline);

    // The second path's values, canonical, in a description: "${ADDRESS2}",
    // "${PORT2}".
    QString withSecondPath(QString description) const;
    const StreamEndpoint::SecondPath& secondPath() const { return m_second; }
    // Sets the second path's address, port and interface on the named source.
    bool setSecondPathAddress(GstElement* pipeline, const char* name, uint port) const;

    // As given; the sources get its canonical form.
    const QString& address() const { return m_address; }
    uint port() const { return m_port; }
    const QString& timeoutText() const { return m_timeoutText; }
    // The pipeline as built, without building one: null before the first build,
    // when building failed and after a release.
    GstElement* builtPipeline() const { return m_gstPipeline.get(); }
    // The byte totals since creation, in update()'s order.
    std::array<quint64, 4> byteTotals() const;

    StreamChains* streamChains() const override { return m_chains.get(); }

private:
    void emitStatistics();
    // After the announcement: a stream of which nothing can be played ends as a
    // silent one does, by the time-out message of "udpvideo", within its time-out.
    void checkPlayable();
    void postTimeout();
    // Posts what the udpsrc posts when its time-out passes without a packet, from
    // "udpvideo".
    void postSourceTimeout();
    // A two-path endpoint's watch, every tick of m_pathWatch: each path's silence,
    // and the endpoint's time-out when both are silent.
    void watchPaths();
    QString endpointName() const;

    GstElementPtr m_gstPipeline; // null until built, when building failed, after a release
    std::vector<ScopedPadProbe> m_probes;
    std::vector<ScopedSignalConnection> m_demuxerConnections;
    QString m_address;
    uint m_port;
    QString m_portText;
    QString m_timeoutText;
    bool m_refusalLogged = false; // the refusal of the endpoint is logged once
    bool m_muted = false;
    Counter m_audio0{0};
    Counter m_audio1{0};
    Counter m_video0{0};
    Counter m_video1{0};
    // Created by the first build that finds "udpvideo"; never a second one.
    QPointer<QTimer> m_statisticsTimer; // child of this object
    // One per build of the built-in description; null otherwise.
    std::unique_ptr<StreamChains> m_chains;
    QElapsedTimer m_sinceBuilt;
    QTimer m_unplayableTimer;            // single shot: the time-out of a stream nothing plays
    StreamEndpoint::SecondPath m_second; // host empty for one path
    // One per build of a two-path graph; its probes are in m_probes.
    std::unique_ptr<PathMerge> m_mediaMerge;
    QTimer m_pathWatch;
    gint64 m_playingSinceUs = 0; // monotonic; 0 until the build first plays
    std::array<bool, PathMerge::pathCount> m_pathSilent{};
    bool m_endpointTimedOut = false;                   // posted once for each silence of both paths
    std::unique_ptr<SessionPerformance> m_performance; // keepPerformanceRecord(); else null
};
