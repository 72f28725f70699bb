#include "pipeline/hlshelper.h"

#include "core/credentialredaction.h"
#include "core/platform.h"
#include "pipeline/gstptr.h"

#include <QDebug>

#include <algorithm>

namespace {

constexpr int statisticsIntervalMs = 1000;
// How often the arrival of new data is looked at: a small part of any sensible
// time-out.
constexpr int progressIntervalMs = 250;
// The demuxer hands over segments as soon as they are fetched; the queues
// "hlsvideo" and "hlsaudio" take up to half a minute of them at once, and the
// bytes are counted where they enter. So the count follows the arrival of data,
// not its playing (which a busy machine can slow below real time), and a server
// that stops is noticed after the time-out rather than after everything fetched
// has played. "udpvideo" sits behind the queue, where the pictures leave it at
// their own pace: the manager's silence watch sees a steady stream, not one burst
// per segment. A live playlist keeps a few segments ahead of the player; a
// finished one is bounded by the half minute.
const char* const aheadQueue = "max-size-buffers=0 max-size-bytes=0 max-size-time=30000000000";

bool hasProperty(GstElement* element, const char* name)
{
    return g_object_class_find_property(G_OBJECT_GET_CLASS(element), name) != nullptr;
}

bool isUriSource(GstElement* element)
{
    return GST_IS_URI_HANDLER(element) &&
           gst_uri_handler_get_uri_type(GST_URI_HANDLER(element)) == GST_URI_SRC;
}

} // namespace

HlsHelper::HlsHelper(const QString& playlistUrl, qint64 timeoutMs, bool acceptBadCertificates,
                     QObject* parent)
    : PipelineHelper(parent), m_playlistUrl(playlistUrl), m_timeoutMs(timeoutMs),
      m_acceptBadCertificates(acceptBadCertificates)
{}

HlsHelper::~HlsHelper()
{
    releasePipeline();
    if (m_progressTimer)
        m_progressTimer->stop();
    if (m_statisticsTimer)
        m_statisticsTimer->stop();
}

// The graph:
//
//   souphttpsrc "hlshttp" -> hlsdemux "hlsdemux" -> (by the segments' caps)
//         video/mpegts: tsdemux "hlsts"; video/quicktime (fMP4, CMAF): qtdemux "hlsts"
//   hlsts -> video -> queue "hlsvideo" (30 s) -> identity "udpvideo"
//         -> h264parse -> avdec_h264 (slice threads) -> videoconvert -> glupload
//         -> qmlglsink "glsink"
//   hlsts -> audio -> queue "hlsaudio" (30 s) -> aacparse -> avdec_aac
//         -> audioconvert -> volume "volume" -> audio sink of the platform
//
// The segment demuxer is made once hlsdemux has found what its segments hold; the
// elementary streams are linked by StreamChains, which puts another codec's parser
// and decoder in place of H.264's or AAC's, and a selector ahead of the converter
// for a second audio track. A playlist without audio (or without video) loses the
// unfed branch once the segment demuxer has announced its streams: an audio sink
// that never prerolls held the pipeline in PAUSED, the picture stood still and
// only the filled queue ("hlsvideo" stops taking segments after 30 s) let the
// time-out see the end of the data, about half a minute late.
//
// A playlist is no live source, so the decoder would thread by frames, one
// thread per core, each holding a frame back: on eight cores a quarter of a
// second, by which nearly every picture of a playlist played near its live edge
// reached the sink late and was dropped (under one picture a second). Slice
// threads hold none back; the multicast streams, being live, decode so anyway.
QString HlsHelper::description()
{
    return QStringLiteral(
               "souphttpsrc name=hlshttp ! hlsdemux name=hlsdemux "
               "queue name=hlsvideo %1 ! identity name=udpvideo ! h264parse ! avdec_h264 "
               "thread-type=slice ! "
               "videoconvert ! "
               "glupload ! qmlglsink name=\"glsink\" sync=true async=false "
               "queue name=hlsaudio %1 ! aacparse ! avdec_aac ! audioconvert ! "
               "volume name=volume ! ")
               .arg(QLatin1String(aheadQueue)) +
           platform::audioSinkName();
}

void HlsHelper::onSegmentsFound(GstElement* hlsdemux, GstPad* pad, gpointer data)
{
    auto* helper = static_cast<HlsHelper*>(data);
    GstObjectPtr<GstObject> parent(gst_object_get_parent(GST_OBJECT(hlsdemux)));
    if (!parent || !GST_IS_BIN(parent.get()))
        return;
    GstBin* bin = GST_BIN(parent.get());
    GstCapsPtr caps(gst_pad_get_current_caps(pad));
    if (!caps)
        caps.reset(gst_pad_query_caps(pad, nullptr));
    const GstStructure* structure =
        caps && !gst_caps_is_empty(caps.get()) ? gst_caps_get_structure(caps.get(), 0) : nullptr;
    const char* format = structure ? gst_structure_get_name(structure) : "unknown";
    const char* factory = nullptr;
    if (g_strcmp0(format, "video/mpegts") == 0)
        factory = "tsdemux";
    else if (g_strcmp0(format, "video/quicktime") == 0 || g_strcmp0(format, "audio/x-m4a") == 0)
        factory = "qtdemux";
    GstElementPtr existing = binChild(GST_ELEMENT(bin), "hlsts");
    GstElement* demuxer =
        factory && !existing ? gst_element_factory_make(factory, "hlsts") : nullptr;
    if (!demuxer) {
        // One segment demuxer per graph; a second segment stream is drained.
        if (!existing) {
            qWarning().noquote() << "No decoder for" << format << "on endpoint"
                                 << helper->m_shownUrl;
            helper->m_unplayable.store(true);
        }
        GstElement* sink = gst_element_factory_make("fakesink", nullptr);
        g_object_set(sink, "sync", FALSE, "async", FALSE, nullptr);
        gst_bin_add(bin, sink);
        gst_element_sync_state_with_parent(sink);
        GstPadPtr in = staticPad(sink, "sink");
        gst_pad_link(pad, in.get());
        return;
    }
    gst_bin_add(bin, demuxer);
    helper->m_chains->watchDemuxer(demuxer);
    gst_element_sync_state_with_parent(demuxer);
    GstPadPtr in = staticPad(demuxer, "sink");
    if (gst_pad_link(pad, in.get()) != GST_PAD_LINK_OK)
        qWarning().noquote() << "Cannot link the" << format << "segments on endpoint"
                             << helper->m_shownUrl;
}

GstElement* HlsHelper::pipeline()
{
    if (m_gstPipeline)
        return m_gstPipeline.get();

    const QString shownUrl = CredentialRedaction::redacted(m_playlistUrl);
    m_shownUrl = shownUrl;
    qDebug() << "Need to create pipeline";
    qDebug() << "Final pipeline: " << description() << "playlist" << shownUrl;
    GError* rawError = nullptr;
    GstElement* parsed = gst_parse_launch(description().toUtf8().constData(), &rawError);
    GErrorPtr error(rawError);
    GstElementPtr built = adoptRef(parsed);
    if (error) {
        qWarning() << "Error creating pipeline: " << QString::fromUtf8(error->message);
        return nullptr;
    }
    GstElementPtr source = built ? binChild(built.get(), "hlshttp") : GstElementPtr();
    GstElementPtr video = built ? binChild(built.get(), "hlsvideo") : GstElementPtr();
    GstElementPtr audio = built ? binChild(built.get(), "hlsaudio") : GstElementPtr();
    GstElementPtr timeoutSource = built ? binChild(built.get(), "udpvideo") : GstElementPtr();
    if (!source || !video || !audio || !timeoutSource) {
        qWarning() << "Error creating pipeline: the HLS graph lacks its source or its queues";
        return nullptr;
    }
    GstElementPtr hlsdemux = binChild(built.get(), "hlsdemux");
    if (!hlsdemux) {
        qWarning() << "Error creating pipeline: the HLS graph lacks its demuxer";
        return nullptr;
    }
    m_gstPipeline = std::move(built);
    m_unplayable.store(false);
    m_chains = std::make_unique<StreamChains>(shownUrl, CodecChain::Pace::Playlist);
    forwardStreamSignals(m_chains.get());
    m_chains->attach(m_gstPipeline.get());
    m_connections.push_back(ScopedSignalConnection::connect(
        hlsdemux.get(), "pad-added", G_CALLBACK(&HlsHelper::onSegmentsFound), this));
    m_connections.push_back(ScopedSignalConnection::connect(
        m_gstPipeline.get(), "deep-element-added", G_CALLBACK(&HlsHelper::setUpAddedSource), this));
    setUpSource(source.get());
    g_object_set(source.get(), "location", m_playlistUrl.toUtf8().constData(), nullptr);

    for (GstElement* queue : {video.get(), audio.get()}) {
        GstPadPtr in = staticPad(queue, "sink");
        if (in)
            m_probes.push_back(ScopedPadProbe::add(in.get(), GST_PAD_PROBE_TYPE_BUFFER,
                                                   &PipelineHelper::byteCountProbe, &m_received,
                                                   nullptr));
    }

    m_bus.reset(gst_pipeline_get_bus(GST_PIPELINE(m_gstPipeline.get())));
    gst_bus_set_sync_handler(m_bus.get(), &HlsHelper::watchForErrors, this, nullptr);

    m_clock.start();
    m_lastSeen = m_received.load(std::memory_order_relaxed);
    m_lastProgressMs = 0;
    if (!m_progressTimer) {
        m_progressTimer = new QTimer(this);
        connect(m_progressTimer, &QTimer::timeout, this, &HlsHelper::checkProgress);
        m_statisticsTimer = new QTimer(this);
        connect(m_statisticsTimer, &QTimer::timeout, this, &HlsHelper::emitStatistics);
    }
    m_progressTimer->start(progressIntervalMs);
    m_statisticsTimer->start(statisticsIntervalMs);
    qDebug() << "HLS endpoint" << shownUrl << "time-out" << m_timeoutMs << "ms";
    return m_gstPipeline.get();
}

void HlsHelper::setUpAddedSource(GstBin*, GstBin*, GstElement* element, gpointer data)
{
    // The demuxer's HTTP source for the segments, reported with the bin holding it
    // when that is added to the demuxer.
    if (isUriSource(element))
        static_cast<const HlsHelper*>(data)->setUpSource(element);
}

void HlsHelper::setUpSource(GstElement* source) const
{
    // A fetch gives up soon after the endpoint's time-out, not after the HTTP
    // source's own quarter of a minute; a little after it, so that a server that
    // never answers is reported as such by the time-out's own check rather than
    // as the source's bare "Internal data stream error".
    if (hasProperty(source, "timeout")) {
        const qint64 seconds = std::max<qint64>(1, (m_timeoutMs + 999) / 1000) + 2;
        g_object_set(source, "timeout", guint(std::min<qint64>(seconds, 3600)), nullptr);
    }
    if (hasProperty(source, "ssl-strict"))
        g_object_set(source, "ssl-strict", m_acceptBadCertificates ? FALSE : TRUE, nullptr);
}

GstBusSyncReply HlsHelper::watchForErrors(GstBus*, GstMessage* message, gpointer data)
{
    if (GST_MESSAGE_TYPE(message) != GST_MESSAGE_ERROR)
        return GST_BUS_PASS;
    auto* helper = static_cast<HlsHelper*>(data);
    GError* error = nullptr;
    gst_message_parse_error(message, &error, nullptr);
    const QString text = QString::fromUtf8(error ? error->message : "unknown error");
    g_clear_error(&error);
    std::lock_guard<std::mutex> lock(helper->m_failureLock);
    if (helper->m_failure.isEmpty())
        helper->m_failure = text;
    return GST_BUS_PASS;
}

void HlsHelper::checkProgress()
{
    if (!m_gstPipeline)
        return;
    const qint64 now = m_clock.elapsed();
    const quint64 seen = m_received.load(std::memory_order_relaxed);
    // Data that nothing here can play is no progress: such an endpoint fails as a
    // silent one does.
    const bool unplayable = m_unplayable.load() || (m_chains && m_chains->nothingPlayable());
    if (seen != m_lastSeen && !unplayable) {
        m_lastSeen = seen;
        m_lastProgressMs = now;
    }
    QString failure;
    {
        std::lock_guard<std::mutex> lock(m_failureLock);
        failure = m_failure;
    }
    if (!failure.isEmpty() && !m_failureReported) {
        m_failureReported = true;
        reportFailure(failure);
        m_lastProgressMs = now; // the next report after another time-out
        return;
    }
    // The time-out runs only once the pipeline has been asked to play (the window
    // may take a while to set it going), as a udpsrc's runs only while it streams.
    GstState current = GST_STATE_VOID_PENDING;
    GstState pending = GST_STATE_VOID_PENDING;
    gst_element_get_state(m_gstPipeline.get(), &current, &pending, 0);
    if (current < GST_STATE_PAUSED && pending < GST_STATE_PAUSED) {
        m_lastProgressMs = now;
        return;
    }
    if (m_timeoutMs > 0 && now - m_lastProgressMs >= m_timeoutMs) {
        reportFailure(unplayable  ? QStringLiteral("nothing in the stream can be played here")
                      : seen == 0 ? QStringLiteral("no data within the time-out")
                                  : QStringLiteral("no new data within the time-out"));
        m_lastProgressMs = now;
    }
}

void HlsHelper::reportFailure(const QString& reason)
{
    qWarning().noquote() << "HTTP endpoint" << CredentialRedaction::redacted(m_playlistUrl)
                         << "failed:" << CredentialRedaction::redacted(reason);
    GstElementPtr video = binChild(m_gstPipeline.get(), "udpvideo");
    if (!video)
        return;
    // What a udpsrc posts when its time-out passes without a packet.
    GstStructure* timeout =
        gst_structure_new("GstUDPSrcTimeout", "timeout", G_TYPE_UINT64,
                          guint64(std::max<qint64>(m_timeoutMs, 0)) * 1000000ULL, nullptr);
    gst_element_post_message(video.get(),
                             gst_message_new_element(GST_OBJECT(video.get()), timeout));
}

void HlsHelper::emitStatistics()
{
    if (!m_gstPipeline)
        return;
    emitTotals(0, 0, m_received.load(std::memory_order_relaxed), 0);
}

void HlsHelper::releasePipeline()
{
    if (!m_gstPipeline)
        return;
    qDebug() << "Destroying the pipeline";
    if (m_progressTimer)
        m_progressTimer->stop();
    if (m_statisticsTimer)
        m_statisticsTimer->stop();
    stopAndRelease(m_gstPipeline);
    // Only now that no streaming thread runs them.
    if (m_bus)
        gst_bus_set_sync_handler(m_bus.get(), nullptr, nullptr, nullptr);
    m_bus.reset();
    m_probes.clear();
    m_connections.clear();
    if (m_chains)
        m_chains->release();
}

void HlsHelper::setMute(bool onOff)
{
    m_muted = onOff;
    applyMute(m_gstPipeline.get(), m_muted);
}

void HlsHelper::setVolume(float level)
{
    applyVolume(m_gstPipeline.get(), level);
}
