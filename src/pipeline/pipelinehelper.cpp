/*
 * Gives the pipeline variants their common machinery: byte counting on source pads, mute and
 * volume, reporting of totals, track queries and the sockets of source-specific multicast.
 * Counting runs on streaming threads and reaches the GUI thread only through atomic counters.
 * Questions about streams and tracks go to the object streamChains() returns, with fixed answers
 * while it is null. Preferred languages and multicast sources are stored here as well as applied,
 * so that chains or pipelines made later receive them too. A rebuild needs the order NULL state,
 * closeSourceSockets(), build, attachSourceSockets().
 */
#include "pipeline/pipelinehelper.h"

#include "pipeline/gstptr.h"
#include "pipeline/streamchains.h"

#include <QDebug>
#include <QLoggingCategory>

#include <gst/audio/streamvolume.h>

// What the "volume" element holds after a change, read back from the element: for
// tests and developers, off unless QT_LOGGING_RULES enables it
// ("nerlo.pipeline.volume.debug=true").
Q_LOGGING_CATEGORY(volumeStateLog, "nerlo.pipeline.volume", QtWarningMsg)

namespace {

const char* const missingVolumeMessage = "Cannot find volume element named \"volume\" in pipeline!";

void logVolumeState(GstElement* volume)
{
    // Leaves before the properties are read, so a disabled category costs no query of the element.
    if (!volumeStateLog().isDebugEnabled())
        return;
    gboolean muted = FALSE;
    gdouble level = 0;
    // The variables must be exactly gboolean and gdouble: g_object_get() writes through untyped
    // pointers, and the null ends its list.
    g_object_get(volume, "mute", &muted, "volume", &level, nullptr);
    qCDebug(volumeStateLog) << "Volume element now: mute" << bool(muted) << "volume" << level;
}

} // namespace

ScopedPadProbe PipelineHelper::installByteCountProbe(GstElement* source, Counter* counter)
{
    GstPadPtr pad = staticPad(source, "src");
    // No destroy function is given because the counter is borrowed, not owned by the probe.
    return ScopedPadProbe::add(pad.get(), GST_PAD_PROBE_TYPE_BUFFER,
                               &PipelineHelper::byteCountProbe, counter, nullptr);
}

// Relaxed order is enough, as the total guards no other data; a reader needs only an untorn value.
GstPadProbeReturn PipelineHelper::byteCountProbe(GstPad* pad, GstPadProbeInfo* info,
                                                 gpointer counter)
{
    Q_UNUSED(pad)
    if (GstBuffer* buffer = GST_PAD_PROBE_INFO_BUFFER(info)) {
        // The streaming thread of this source is the counter's only writer.
        static_cast<Counter*>(counter)->fetch_add(gst_buffer_get_size(buffer),
                                                  std::memory_order_relaxed);
    }
    return GST_PAD_PROBE_OK;
}

// The pipeline's "volume" element as a stream volume; null (after the critical
// message when a pipeline exists) when there is none.
static GstElementPtr streamVolume(GstElement* pipeline)
{
    if (!pipeline)
        return nullptr;
    GstElementPtr volume = binChild(pipeline, "volume");
    // The name alone proves nothing, since a replaced description may call any element "volume";
    // the interface check keeps the casts in the callers valid.
    if (!volume || !GST_IS_STREAM_VOLUME(volume.get())) {
        qCritical() << missingVolumeMessage;
        return nullptr;
    }
    return volume;
}

void PipelineHelper::applyMute(GstElement* pipeline, bool muted)
{
    GstElementPtr volume = streamVolume(pipeline);
    if (!volume)
        return;
    qDebug() << "::mute(" << muted << ") - volume element found.";
    gst_stream_volume_set_mute(GST_STREAM_VOLUME(volume.get()), muted);
    logVolumeState(volume.get());
}

void PipelineHelper::applyVolume(GstElement* pipeline, float level)
{
    qDebug() << "::volume(" << level << ")";
    GstElementPtr volume = streamVolume(pipeline);
    if (!volume)
        return;
    qDebug() << "::volume(" << level << ") - volume element found.";
    // Linear means a plain amplitude factor: 1.0 leaves the sound unchanged, 0.5 is about 6 dB
    // quieter.
    gst_stream_volume_set_volume(GST_STREAM_VOLUME(volume.get()), GST_STREAM_VOLUME_FORMAT_LINEAR,
                                 level);
    logVolumeState(volume.get());
}

void PipelineHelper::holdStreamingLog()
{
    if (m_streamingLog)
        return;
    m_streamingLog = std::make_unique<LogHold>();
    streamingLogHeld(m_streamingLog.get());
}

// The hold is released but not destroyed, so the pointer given to streamingLogHeld() stays valid
// and a later holdStreamingLog() makes no second one.
void PipelineHelper::releaseStreamingLog()
{
    if (m_streamingLog)
        m_streamingLog->release();
}

void PipelineHelper::emitTotals(quint64 audio0, quint64 audio1, quint64 video0, quint64 video1)
{
    // The inner cast wraps the total alike where ulong has 32 or 64 bits: 4294967301 is sent as 5.
    emit update(ulong(quint32(audio0)), ulong(quint32(audio1)), ulong(quint32(video0)),
                ulong(quint32(video1)));
}

void PipelineHelper::stopAndRelease(GstElementPtr& pipeline)
{
    if (!pipeline)
        return;
    // NULL must come before the reference goes: it stops the streaming threads, and an element may
    // not be disposed of in a higher state. The reset then makes a repeated call harmless.
    gst_element_set_state(pipeline.get(), GST_STATE_NULL);
    pipeline.reset();
}

bool PipelineHelper::streamsKnown() const
{
    const StreamChains* chains = streamChains();
    return chains && chains->announced();
}

bool PipelineHelper::hasVideo() const
{
    const StreamChains* chains = streamChains();
    // Until the announcement the answer is yes, so that a stream still being examined is not taken
    // for one without a picture.
    return !chains || !chains->announced() || chains->hasVideo();
}

bool PipelineHelper::hasAudio() const
{
    const StreamChains* chains = streamChains();
    return !chains || !chains->announced() || chains->hasAudio();
}

QStringList PipelineHelper::audioTracks() const
{
    const StreamChains* chains = streamChains();
    return chains ? chains->audioTracks() : QStringList();
}

int PipelineHelper::currentAudioTrack() const
{
    const StreamChains* chains = streamChains();
    return chains ? chains->currentAudioTrack() : -1;
}

void PipelineHelper::setPreferredAudioLanguages(const QStringList& languages)
{
    m_preferredLanguages = languages;
    if (StreamChains* chains = streamChains())
        chains->setPreferredAudioLanguages(languages);
}

void PipelineHelper::selectNextAudioTrack()
{
    if (StreamChains* chains = streamChains())
        chains->selectNextAudioTrack();
}

void PipelineHelper::forwardStreamSignals(StreamChains* chains)
{
    connect(chains, &StreamChains::audioTracksChanged, this, &PipelineHelper::audioTracksChanged);
    connect(chains, &StreamChains::streamsAnnounced, this, &PipelineHelper::streamsAnnounced);
    // An empty list is not handed on, which leaves new chains with their own choice of track.
    if (!m_preferredLanguages.isEmpty())
        chains->setPreferredAudioLanguages(m_preferredLanguages);
}

void PipelineHelper::setMulticastSource(const QString& group, const QString& source)
{
    m_multicastGroup = group;
    m_multicastSource = source;
    if (source.isEmpty() && m_secondSource.isEmpty())
        return;
    // pipeline() may build here and attach the sockets itself; the flag in attachSourceSockets()
    // then turns the next call into a no-op.
    if (GstElement* built = pipeline())
        attachSourceSockets(built);
}

void PipelineHelper::setSecondPathSource(const QString& group, const QString& source,
                                         const QByteArray& iface)
{
    m_secondGroup = group;
    m_secondSource = source;
    m_secondIface = iface;
}

void PipelineHelper::attachSourceSockets(GstElement* pipeline)
{
    if ((m_multicastSource.isEmpty() && m_secondSource.isEmpty()) || m_sourceSocketsAttached ||
        !pipeline)
        return;
    // Stays set until closeSourceSockets(), so a pipeline built again without that call would get
    // no sockets.
    m_sourceSocketsAttached = true;
    // Each path's join takes its own sources: the two may share a group.
    const bool twoPaths = !m_secondGroup.isEmpty();
    if (!m_multicastSource.isEmpty())
        m_sourceSockets.attach(pipeline, m_multicastGroup, m_multicastSource,
                               twoPaths ? SourceSockets::Path::First : SourceSockets::Path::Any);
    if (!m_secondSource.isEmpty())
        m_sourceSockets.attach(pipeline, m_secondGroup, m_secondSource, SourceSockets::Path::Second,
                               m_secondIface);
}

void PipelineHelper::closeSourceSockets()
{
    m_sourceSockets.close();
    m_sourceSocketsAttached = false;
}
