// The abstract pipeline object: one GStreamer pipeline that receives (or makes) a
// stream, counts the bytes arriving on its UDP sources, reports them through
// update() and applies mute and volume to its element named "volume". It never
// moves its pipeline to any state but NULL; playing is the video element's job.
//
// Threading: created, used and deleted on the GUI thread; update() is emitted
// there. The byte-counting probes run on GStreamer streaming threads, one writer
// per counter; the GUI thread reads the counters atomically, and adds and removes
// the probes (removing them only once the pipeline is in NULL).
#pragma once

#include "logging/loghold.h"
#include "pipeline/gstptr.h"
#include "pipeline/sourcesockets.h"

#include <QObject>
#include <QStringList>

#include <gst/gst.h>

#include <atomic>
#include <memory>

class StreamChains;

class PipelineHelper : public QObject
{
    Q_OBJECT
public:
    explicit PipelineHelper(QObject* parent = nullptr) : QObject(parent) {}
    ~PipelineHelper() override = default;

    // The top-level pipeline, or null when building it failed. Borrowed: the
    // helper keeps its own reference and the caller must not release it.
    virtual GstElement* pipeline() = 0;
    // Moves the pipeline to NULL and drops the helper's reference.
    virtual void releasePipeline() = 0;

    // For a pipeline made ahead of its use: what its streaming threads log from
    // now on is held until releaseStreamingLog() (or dropped with the helper, but
    // for warnings). Call before the pipeline plays.
    void holdStreamingLog();
    void releaseStreamingLog();

    // What a demuxing variant learnt of its stream; a variant that does not demux
    // (FEC, test pattern) answers video and audio, no tracks, and never announces
    // anything.
    // Announced: the demuxer has named all its streams; hasVideo()/hasAudio() tell
    // whether a picture and a sound are played from then on.
    virtual bool streamsKnown() const;
    virtual bool hasVideo() const;
    virtual bool hasAudio() const;
    // Each audio track's language code as the stream names it (ISO 639), or
    // "track N" counting from 1; currentAudioTrack() indexes it, -1 for none.
    virtual QStringList audioTracks() const;
    virtual int currentAudioTrack() const;
    // Languages in order of preference, ISO 639-1 or -2 ("de", "deu", "ger" alike):
    // the first one a track carries plays, else the desk's UI language, else the
    // first track. Also for tracks announced later.
    virtual void setPreferredAudioLanguages(const QStringList& languages);
    // The next track (round), until the next setPreferredAudioLanguages().
    virtual void selectNextAudioTrack();

    // A source-specific multicast endpoint: every UDP source of group in the
    // pipeline, built now (when not built yet) and whenever it is built again,
    // takes source's datagrams alone (SourceSockets). Call once, right after the
    // helper is made, before its pipeline leaves NULL. Without it (or with an
    // empty source) the sources join the group themselves, as ever.
    void setMulticastSource(const QString& group, const QString& source);
    QString multicastSource() const { return m_multicastSource; }
    // The same for the second path of a protected endpoint: its group, its one
    // sender and the interface it is received on ("" for the first path's). Call
    // before setMulticastSource(), which then attaches both paths' sockets.
    void setSecondPathSource(const QString& group, const QString& source, const QByteArray& iface);

signals:
    // The tracks or the one playing changed (GUI thread).
    void audioTracksChanged();
    // The demuxer named all its streams (GUI thread): hasVideo(), hasAudio() hold.
    void streamsAnnounced();

    // Running byte totals since creation, each reduced to 32 bits:
    // audio RTP, audio RTCP, video RTP, video RTCP.
    void update(ulong audio0, ulong audio1, ulong video0, ulong video1);

public slots:
    void mute() { setMute(true); }
    void unmute() { setMute(false); }
    virtual void setMute(bool onOff) = 0;
    virtual void setVolume(float level) = 0;

public:
    using Counter = std::atomic<quint64>;

    // Counts the size of every buffer leaving the "src" pad of source into counter,
    // for as long as the returned holder lives. The counter must outlive the
    // pipeline's streaming threads (the helper moves the pipeline to NULL before
    // the holder and the counter go). Empty when source has no "src" pad.
    [[nodiscard]] static ScopedPadProbe installByteCountProbe(GstElement* source, Counter* counter);

protected:
    static GstPadProbeReturn byteCountProbe(GstPad* pad, GstPadProbeInfo* info, gpointer counter);

    // Looks up "volume" in pipeline and sets its mute flag; the critical message
    // when the element is missing. pipeline may be null (nothing happens).
    static void applyMute(GstElement* pipeline, bool muted);
    // The whole volume request shared by every variant, log lines included.
    static void applyVolume(GstElement* pipeline, float level);

    // Emits update() with the four totals, each modulo 2^32.
    void emitTotals(quint64 audio0, quint64 audio1, quint64 video0, quint64 video1);

    // Moves pipeline to NULL and drops the reference held in it.
    static void stopAndRelease(GstElementPtr& pipeline);

    // Where lines of the pipeline's streaming threads go, once held: told to a
    // variant that logs from them. The hold lives as long as the helper, so as
    // long as the streaming threads (stopped by the variant's destructor).
    virtual void streamingLogHeld(LogHold* hold) { Q_UNUSED(hold) }

    // The variant's stream chains, whose answers the track and stream accessors
    // give; null for a variant that does not demux.
    virtual StreamChains* streamChains() const { return nullptr; }
    // Passes chains' signals on as this helper's; call once per chains object.
    void forwardStreamSignals(StreamChains* chains);

    // A variant calls these around each pipeline it builds: attach right after
    // building (before the pipeline leaves NULL; nothing happens without a
    // source, or when this pipeline's sources have their sockets), close once
    // the pipeline is in NULL.
    void attachSourceSockets(GstElement* pipeline);
    void closeSourceSockets();

private:
    std::unique_ptr<LogHold> m_streamingLog; // GUI thread; read through the variant
    QStringList m_preferredLanguages;        // handed to every chains object
    QString m_multicastGroup;
    QString m_multicastSource;
    QString m_secondGroup;
    QString m_secondSource;
    QByteArray m_secondIface;
    bool m_sourceSocketsAttached = false;
    // Declared last: closed after everything above, and by the variants' own
    // release once their pipelines are in NULL.
    SourceSockets m_sourceSockets;
};
