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
// Threading: GUI thread for everything; the byte probe on the "udpvideo" streaming
// thread is the only writer of m_video0, read atomically on timer ticks. The
// stream chains' handlers run on the demuxer's streaming thread (see StreamChains). The
// demuxer's "no-more-pads" handler runs on its streaming thread and touches only
// GStreamer objects (it looks them up in the pipeline, never in this object). The
// holders of probes and handlers are made and dropped on the GUI thread, dropped
// only once the pipeline is in NULL.
#pragma once

#include "pipeline/pipelinehelper.h"
#include "pipeline/streamchains.h"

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
    QTimer m_unplayableTimer; // single shot: the time-out of a stream nothing plays
};
