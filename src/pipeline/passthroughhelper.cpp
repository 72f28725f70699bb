#include "pipeline/passthroughhelper.h"

#include "core/platform.h"
#include "pipeline/gstptr.h"
#include "pipeline/streamendpoint.h"

#include <QDebug>
#include <QRegularExpression>
#include <QTimer>

#include <gst/video/gstvideodecoder.h>

#include <vector>

namespace {

constexpr int statisticsIntervalMs = 1000;

// Marks, as object data, an element whose source pads come and go (a demuxer) and,
// once it has announced every stream it found, that it did.
const char* const announcerKey = "nerlo-announces-streams";
const char* const announcedKey = "nerlo-streams-announced";

bool hasSometimesSourcePads(GstElement* element)
{
    const GList* templates =
        gst_element_class_get_pad_template_list(GST_ELEMENT_GET_CLASS(element));
    for (const GList* item = templates; item; item = item->next) {
        auto* padTemplate = static_cast<GstPadTemplate*>(item->data);
        if (GST_PAD_TEMPLATE_DIRECTION(padTemplate) == GST_PAD_SRC &&
            GST_PAD_TEMPLATE_PRESENCE(padTemplate) == GST_PAD_SOMETIMES)
            return true;
    }
    return false;
}

// The elements of bin, each with a reference of its own; recursive on request.
std::vector<GstElementPtr> elementsOf(GstBin* bin, bool recursive)
{
    return iteratorObjects<GstElement>(
        GstIteratorPtr(recursive ? gst_bin_iterate_recurse(bin) : gst_bin_iterate_elements(bin)));
}

// The element a pad of another element is linked to, or null.
GstElementPtr peerElement(GstPad* pad)
{
    GstPadPtr peer(gst_pad_get_peer(pad));
    return GstElementPtr(peer ? gst_pad_get_parent_element(peer.get()) : nullptr);
}

bool contains(const std::vector<GstElementPtr>& elements, GstElement* element)
{
    for (const GstElementPtr& candidate : elements)
        if (candidate.get() == element)
            return true;
    return false;
}

// True when element has sink pads and every one of them is fed from inside branch
// (an empty branch: none of them is linked at all).
bool fedOnlyFrom(GstElement* element, const std::vector<GstElementPtr>& branch)
{
    const std::vector<GstPadPtr> pads =
        iteratorObjects<GstPad>(GstIteratorPtr(gst_element_iterate_sink_pads(element)));
    for (const GstPadPtr& pad : pads) {
        GstElementPtr upstream = peerElement(pad.get());
        if (upstream && !contains(branch, upstream.get()))
            return false;
    }
    return !pads.empty();
}

// start and everything downstream of it that is fed by nothing else.
std::vector<GstElementPtr> branchFrom(GstElement* start)
{
    std::vector<GstElementPtr> branch;
    branch.push_back(takeRef(start));
    for (std::size_t next = 0; next < branch.size(); ++next) {
        const std::vector<GstPadPtr> pads = iteratorObjects<GstPad>(
            GstIteratorPtr(gst_element_iterate_src_pads(branch[next].get())));
        for (const GstPadPtr& pad : pads) {
            GstElementPtr downstream = peerElement(pad.get());
            if (downstream && !contains(branch, downstream.get()) &&
                fedOnlyFrom(downstream.get(), branch))
                branch.push_back(std::move(downstream));
        }
    }
    return branch;
}

// Once every demuxer of bin has announced its streams, a branch whose head received
// none (the audio branch of a stream without audio) will never get data. Left in
// place, its sink would wait for a first buffer for ever and hold the pipeline in
// PAUSED: no latency is ever configured, and the video sink throws most frames away
// as late. Such branches are taken out, so the pipeline completes its way to
// PLAYING. The branch of "glsink" stays, since the window holds that sink.
void removeUnfedBranches(GstBin* bin)
{
    const std::vector<GstElementPtr> children = elementsOf(bin, false);
    for (const GstElementPtr& child : elementsOf(bin, true)) {
        if (g_object_get_data(G_OBJECT(child.get()), announcerKey) &&
            !g_object_get_data(G_OBJECT(child.get()), announcedKey))
            return;
    }
    for (const GstElementPtr& child : children) {
        if (!fedOnlyFrom(child.get(), {}))
            continue;
        const std::vector<GstElementPtr> branch = branchFrom(child.get());
        bool holdsVideoSink = false;
        for (const GstElementPtr& element : branch)
            holdsVideoSink =
                holdsVideoSink || g_strcmp0(GST_OBJECT_NAME(element.get()), "glsink") == 0;
        if (holdsVideoSink)
            continue;
        qDebug() << "No stream for the branch from" << GST_OBJECT_NAME(child.get())
                 << "- taking it out of the pipeline";
        for (const GstElementPtr& element : branch) {
            gst_element_set_locked_state(element.get(), TRUE);
            gst_bin_remove(bin, element.get());
            gst_element_set_state(element.get(), GST_STATE_NULL);
        }
    }
}

// Runs on the demuxer's streaming thread, after its last pad-added: the branches it
// feeds are linked by now.
void onNoMorePads(GstElement* demuxer, gpointer)
{
    g_object_set_data(G_OBJECT(demuxer), announcedKey, GINT_TO_POINTER(1));
    GstObjectPtr<GstObject> parent(gst_object_get_parent(GST_OBJECT(demuxer)));
    if (parent && GST_IS_BIN(parent.get()))
        removeUnfedBranches(GST_BIN(parent.get()));
}

// Every demuxer of the pipeline reports when it has announced all its streams, for
// as long as the returned connections live.
std::vector<ScopedSignalConnection> watchDemuxers(GstElement* pipeline)
{
    std::vector<ScopedSignalConnection> connections;
    for (const GstElementPtr& element : elementsOf(GST_BIN(pipeline), true)) {
        if (!hasSometimesSourcePads(element.get()))
            continue;
        g_object_set_data(G_OBJECT(element.get()), announcerKey, GINT_TO_POINTER(1));
        connections.push_back(ScopedSignalConnection::connect(element.get(), "no-more-pads",
                                                              G_CALLBACK(onNoMorePads), nullptr));
    }
    return connections;
}

// The jitter buffer of the passthrough graph takes every RTP packet on its port
// for one stream: a stranger's packets on the same group and port (another
// sender, or garbage that happens to look like RTP) interleave their sequence
// numbers and timestamps with the broadcast's, and the buffer resets over and
// over until the picture stops. So the source passes one sender (SSRC) at a
// time: the first one heard, until it has been silent for a while; then the next
// packet's sender takes over, as a restarted broadcaster must.
//
// Lives on the source pad as probe data, freed when the probe is removed; only that
// pad's streaming thread uses it.
struct SenderLock
{
    static constexpr gint64 silenceBeforeTakeOverUs = 500000;
    bool locked = false;
    guint32 ssrc = 0;
    gint64 lastHeardUs = 0;
};

GstPadProbeReturn dropOtherSenders(GstPad*, GstPadProbeInfo* info, gpointer data)
{
    GstBuffer* buffer = GST_PAD_PROBE_INFO_BUFFER(info);
    if (!buffer)
        return GST_PAD_PROBE_OK;
    guint8 header[12];
    // Not RTP version 2, or shorter than a fixed header: nobody downstream can use it.
    if (gst_buffer_extract(buffer, 0, header, sizeof header) != sizeof header ||
        (header[0] & 0xc0) != 0x80)
        return GST_PAD_PROBE_DROP;
    const guint32 ssrc = (guint32(header[8]) << 24) | (guint32(header[9]) << 16) |
                         (guint32(header[10]) << 8) | guint32(header[11]);
    auto* lock = static_cast<SenderLock*>(data);
    const gint64 now = g_get_monotonic_time();
    if (lock->locked && ssrc != lock->ssrc &&
        now - lock->lastHeardUs < SenderLock::silenceBeforeTakeOverUs)
        return GST_PAD_PROBE_DROP;
    lock->locked = true;
    lock->ssrc = ssrc;
    lock->lastHeardUs = now;
    return GST_PAD_PROBE_OK;
}

// libav's decoders paint into buffers of the downstream pool ("direct
// rendering"), but H.264 keeps its pictures as references for the frames that
// follow, so each buffer still belongs to the decoder when the base class hands it
// on: finishing the frame then has to copy it into a freshly allocated buffer, a
// frame-sized allocation (5.6 MB at 720p) for every picture. Decoding into the
// decoder's own reused frames instead costs the same one copy, into a buffer of
// the negotiated pool, and allocates nothing per frame.
bool choosesDirectRendering(GstElement* element)
{
    if (!GST_IS_VIDEO_DECODER(element))
        return false;
    GParamSpec* property =
        g_object_class_find_property(G_OBJECT_GET_CLASS(element), "direct-rendering");
    return property && property->value_type == G_TYPE_BOOLEAN &&
           (property->flags & G_PARAM_WRITABLE);
}

} // namespace

PassthroughHelper::PassthroughHelper(const QString& address, uint port, const QString& timeoutText,
                                     QObject* parent)
    : PipelineHelper(parent), m_address(address), m_port(port),
      m_portText(QString::number(port, 10)), m_timeoutText(timeoutText)
{}

PassthroughHelper::~PassthroughHelper()
{
    releasePipeline();
    if (m_statisticsTimer && m_statisticsTimer->isActive())
        m_statisticsTimer->stop();
}

// The graph the description builds:
//
//   udpsrc "udpvideo" -> rtpjitterbuffer -> rtpmp2tdepay -> tsdemux "demux"
//   demux -> video/x-h264 -> queue -> h264parse -> avdec_h264 -> videoconvert
//         -> glupload -> qmlglsink "glsink" (sync, not async)
//   demux -> audio/mpeg -> queue -> aacparse -> avdec_aac -> audioconvert
//         -> volume "volume" -> audio sink of the platform
QString PassthroughHelper::descriptionTemplate()
{
    // The runs of nine blanks are part of the description as the program ships it.
    return QStringLiteral(
               "udpsrc timeout=${TIMEOUT} name=udpvideo address=${ADDRESS} port=${PORT} "
               "auto-multicast=true caps=\"application/x-rtp, media=(string)video, "
               "clock-rate=(int)90000, encoding-name=(string)MP2T\"         ! rtpjitterbuffer ! "
               "rtpmp2tdepay         ! tsdemux name=demux demux. ! video/x-h264 ! queue ! "
               "h264parse ! avdec_h264 ! videoconvert         ! glupload ! qmlglsink "
               "name=\"glsink\" sync=true async=false demux.         ! audio/mpeg ! queue ! "
               "aacparse ! avdec_aac ! audioconvert ! volume name=volume ! ") +
           platform::audioSinkName();
}

QString PassthroughHelper::builtInDescription(const QString& address, const QString& portText,
                                              const QString& timeoutText)
{
    QString description = descriptionTemplate();
    description.replace(QLatin1String("${ADDRESS}"), address);
    description.replace(QLatin1String("${TIMEOUT}"), timeoutText);
    description.replace(QLatin1String("${PORT}"), portText);
    return description;
}

QString PassthroughHelper::withoutPlaceholders(const QString& descriptionTemplate)
{
    static const QRegularExpression assignment(
        QStringLiteral("\\s+[A-Za-z0-9_-]+=\\$\\{[A-Z0-9_]+\\}"));
    QString description = descriptionTemplate;
    description.remove(assignment);
    return description;
}

QString PassthroughHelper::fixedDescription()
{
    return withoutPlaceholders(descriptionTemplate());
}

QString PassthroughHelper::endpointRefusal(const QString& address, uint port, uint portSpan,
                                           const QString& timeoutText)
{
    const QString refused = StreamEndpoint::refusal(address, port, portSpan);
    if (!refused.isEmpty())
        return refused;
    bool ok = false;
    timeoutText.toULongLong(&ok);
    if (!ok || timeoutText != timeoutText.trimmed())
        return QStringLiteral("the time-out is not a whole number of nanoseconds: ") + timeoutText;
    return {};
}

QString PassthroughHelper::ownDescription() const
{
    return builtInDescription(m_address, m_portText, m_timeoutText);
}

QString PassthroughHelper::ownTemplate() const
{
    return descriptionTemplate();
}

bool PassthroughHelper::setSourceAddress(GstElement* pipeline, const char* name,
                                         const QString& address, uint port)
{
    GstElementPtr source = binChild(pipeline, name);
    if (!source) {
        qWarning() << "Error creating pipeline: the graph has no source" << name;
        return false;
    }
    const QByteArray canonical = StreamEndpoint::canonicalAddress(address);
    g_object_set(source.get(), "address", canonical.constData(), "port", gint(port), nullptr);
    if (qEnvironmentVariableIsSet("NERLO_MULTICAST_INTERFACE"))
        g_object_set(source.get(), "multicast-iface",
                     qgetenv("NERLO_MULTICAST_INTERFACE").constData(), nullptr);
    return true;
}

bool PassthroughHelper::setEndpointProperties(GstElement* pipeline)
{
    if (!setSourceAddress(pipeline, "udpvideo", m_address, m_port))
        return false;
    GstElementPtr source = binChild(pipeline, "udpvideo");
    g_object_set(source.get(), "timeout", guint64(m_timeoutText.toULongLong()), nullptr);
    return true;
}

ScopedPadProbe PassthroughHelper::passOneSender(GstElement* source)
{
    GstPadPtr pad = staticPad(source, "src");
    if (!pad)
        return {};
    return ScopedPadProbe::add(pad.get(), GST_PAD_PROBE_TYPE_BUFFER, dropOtherSenders,
                               new SenderLock,
                               [](gpointer data) { delete static_cast<SenderLock*>(data); });
}

int PassthroughHelper::decodeIntoPooledFrames(GstElement* pipeline)
{
    if (!pipeline || !GST_IS_BIN(pipeline))
        return 0;
    int count = 0;
    for (const GstElementPtr& element : elementsOf(GST_BIN(pipeline), true)) {
        if (!choosesDirectRendering(element.get()))
            continue;
        g_object_set(element.get(), "direct-rendering", FALSE, nullptr);
        ++count;
    }
    return count;
}

GstElement* PassthroughHelper::pipeline()
{
    if (m_gstPipeline)
        return m_gstPipeline.get();

    qDebug() << "Need to create pipeline";
    // A second wall behind the launch URL's own checks: a link's endpoint that is
    // not plainly an address and a port builds nothing.
    const QString refusal = endpointRefusal(m_address, m_port, portSpan(), m_timeoutText);
    if (!refusal.isEmpty()) {
        if (!m_refusalLogged)
            qWarning().noquote() << "Refusing to build a pipeline for this endpoint:" << refusal;
        m_refusalLogged = true;
        return nullptr;
    }
    const bool fromEnvironment = qEnvironmentVariableIsSet("NERLO_PIPELINE");
    // The desk's own description is taken as it stands; the built-in one is parsed
    // without the endpoint's values, which go to the sources as properties.
    QString description;
    QString parsedText;
    if (fromEnvironment) {
        description = QString::fromLocal8Bit(qgetenv("NERLO_PIPELINE"));
        parsedText = description;
    } else {
        description = ownDescription();
        parsedText = withoutPlaceholders(ownTemplate());
    }
    qDebug() << "Final pipeline: " << description;

    GError* rawError = nullptr;
    GstElement* parsed = gst_parse_launch(parsedText.toUtf8().constData(), &rawError);
    GErrorPtr error(rawError);
    GstElementPtr built = adoptRef(parsed);
    if (error) {
        qWarning() << "Error creating pipeline: " << QString::fromUtf8(error->message);
        return nullptr;
    }
    if (!built)
        return nullptr;
    if (!fromEnvironment) {
        // One line for all the sources that join the group.
        if (qEnvironmentVariableIsSet("NERLO_MULTICAST_INTERFACE"))
            qDebug() << "Setting multicast-iface to "
                     << QString::fromLocal8Bit(qgetenv("NERLO_MULTICAST_INTERFACE")) << "\n";
        if (!setEndpointProperties(built.get()))
            return nullptr; // never left NULL
    }
    m_gstPipeline = std::move(built);
    m_demuxerConnections = watchDemuxers(m_gstPipeline.get());

    GstElementPtr source = binChild(m_gstPipeline.get(), "udpvideo");
    ScopedPadProbe byteCount =
        source ? installByteCountProbe(source.get(), &m_video0) : ScopedPadProbe();
    if (!byteCount) {
        qDebug() << "Unable to retrieve udpsrc by name for statistics";
        return m_gstPipeline.get();
    }
    m_probes.push_back(std::move(byteCount));
    // After the byte count, which counts all that arrives; a description from the
    // environment is taken as it stands.
    if (!fromEnvironment) {
        m_probes.push_back(passOneSender(source.get()));
        decodeIntoPooledFrames(m_gstPipeline.get());
        pipelineBuilt(m_gstPipeline.get());
    }
    if (!m_statisticsTimer) {
        m_statisticsTimer = new QTimer(this);
        connect(m_statisticsTimer, &QTimer::timeout, this, &PassthroughHelper::emitStatistics);
    }
    m_statisticsTimer->start(statisticsIntervalMs);
    return m_gstPipeline.get();
}

void PassthroughHelper::emitStatistics()
{
    if (!m_gstPipeline)
        return;
    const std::array<quint64, 4> totals = byteTotals();
    emitTotals(totals[0], totals[1], totals[2], totals[3]);
    statisticsTick();
}

std::array<quint64, 4> PassthroughHelper::byteTotals() const
{
    return {m_audio0.load(std::memory_order_relaxed), m_audio1.load(std::memory_order_relaxed),
            m_video0.load(std::memory_order_relaxed), m_video1.load(std::memory_order_relaxed)};
}

void PassthroughHelper::releasePipeline()
{
    if (!m_gstPipeline)
        return;
    qDebug() << "Destroying the pipeline";
    stopAndRelease(m_gstPipeline);
    // Only now that no streaming thread runs them.
    m_probes.clear();
    m_demuxerConnections.clear();
}

void PassthroughHelper::setMute(bool onOff)
{
    m_muted = onOff;
    applyMute(m_gstPipeline.get(), m_muted);
}

void PassthroughHelper::setVolume(float level)
{
    applyVolume(m_gstPipeline.get(), level);
}
