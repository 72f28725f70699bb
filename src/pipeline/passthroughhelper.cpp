#include "pipeline/passthroughhelper.h"

#include "core/platform.h"
#include "pipeline/gstptr.h"
#include "pipeline/streamendpoint.h"
#include "pipeline/unfedbranches.h"

#include <QDebug>
#include <QRegularExpression>
#include <QStringList>
#include <QTimer>

#include <gst/video/gstvideodecoder.h>

#include <limits>
#include <vector>

namespace {

constexpr int statisticsIntervalMs = 1000;
// A path that brings nothing for this long (or the endpoint's time-out, if that
// is shorter) is silent: a transport stream sends packets many times a second.
constexpr gint64 pathSilenceUs = 1000000;
constexpr int pathWatchIntervalMs = 100;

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
{
    m_unplayableTimer.setSingleShot(true);
    connect(&m_unplayableTimer, &QTimer::timeout, this, &PassthroughHelper::postTimeout);
    m_pathWatch.setInterval(pathWatchIntervalMs);
    connect(&m_pathWatch, &QTimer::timeout, this, &PassthroughHelper::watchPaths);
}

void PassthroughHelper::setSecondPath(const QString& host, int port, const QString& source,
                                      const QString& iface)
{
    m_second.host = host;
    m_second.port = port;
    m_second.source = source;
    m_second.iface = iface;
}

PathMerge::Figures PassthroughHelper::mediaPathFigures() const
{
    return m_mediaMerge ? m_mediaMerge->figures() : PathMerge::Figures();
}

QString PassthroughHelper::pathHealth() const
{
    if (!m_mediaMerge)
        return {};
    const PathMerge::Figures figures = m_mediaMerge->figures();
    QStringList paths;
    for (int path = 0; path < PathMerge::pathCount; ++path)
        paths.append(QStringLiteral("%1: ").arg(path + 1) +
                     (m_pathSilent[size_t(path)]
                          ? QStringLiteral("silent")
                          : QStringLiteral("%1 lost").arg(figures.paths[size_t(path)].lost)));
    return paths.join(QStringLiteral(", "));
}

PathLosses PassthroughHelper::pathLosses() const
{
    const PathMerge::Figures figures = mediaPathFigures();
    return PathLosses{figures.paths[0].lost, figures.paths[1].lost, figures.lost};
}

void PassthroughHelper::keepPerformanceRecord(JsonLogger* jsonLogger, const QString& webinarId)
{
    if (m_performance || !twoPaths())
        return;
    m_performance = std::make_unique<SessionPerformance>(jsonLogger, webinarId);
    connect(m_performance.get(), &SessionPerformance::tick, this, [this] {
        const std::array<quint64, 4> totals = byteTotals();
        PerformanceSample sample =
            m_performance->sample(m_gstPipeline.get(), totals[0], totals[1], totals[2], totals[3]);
        sample.paths = pathLosses();
        m_performance->write(sample);
    });
}

QString PassthroughHelper::pathLine(int path, const QString& endpoint, bool silent)
{
    return QStringLiteral("Path %1 of %2 %3")
        .arg(path)
        .arg(endpoint, silent ? QStringLiteral("silent") : QStringLiteral("receiving again"));
}

QString PassthroughHelper::twoPathTemplate(const QString& onePathTemplate)
{
    // The media source is everything before the first link.
    const QString link = QStringLiteral(" ! ");
    const int end = onePathTemplate.indexOf(link);
    if (end < 0)
        return onePathTemplate;
    QString first = onePathTemplate.left(end);
    first.replace(QLatin1String("timeout=${TIMEOUT} "), QString());
    first.replace(QLatin1String("name=udpvideo"), QLatin1String("name=udppath1"));
    QString second = first;
    second.replace(QLatin1String("name=udppath1"), QLatin1String("name=udppath2"));
    second.replace(QLatin1String("${ADDRESS}"), QLatin1String("${ADDRESS2}"));
    second.replace(QLatin1String("${PORT}"), QLatin1String("${PORT2}"));
    // Each path's sticky events are its own (a stream start of its own): the
    // jitter buffer gets the first path's alone.
    return first.trimmed() + QStringLiteral(" ! funnel name=udpvideo forward-sticky-events=false") +
           onePathTemplate.mid(end) + QLatin1Char(' ') + second.trimmed() +
           QStringLiteral(" ! udpvideo.");
}

QString PassthroughHelper::withSecondPath(QString description) const
{
    description.replace(QLatin1String("${ADDRESS2}"),
                        QString::fromLatin1(StreamEndpoint::canonicalAddress(m_second.host)));
    description.replace(QLatin1String("${PORT2}"), QString::number(m_second.port));
    return description;
}

bool PassthroughHelper::setSecondPathAddress(GstElement* pipeline, const char* name,
                                             uint port) const
{
    if (!setSourceAddress(pipeline, name, m_second.host, port))
        return false;
    if (!m_second.iface.isEmpty()) {
        GstElementPtr source = binChild(pipeline, name);
        g_object_set(source.get(), "multicast-iface", m_second.iface.toLocal8Bit().constData(),
                     nullptr);
    }
    return true;
}

QString PassthroughHelper::endpointName() const
{
    return QString::fromLatin1(StreamEndpoint::canonicalAddress(m_address)) + QLatin1Char(':') +
           m_portText;
}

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
    if (twoPaths()) {
        QString description = withSecondPath(ownTemplate());
        description.replace(QLatin1String("${ADDRESS}"), m_address);
        description.replace(QLatin1String("${TIMEOUT}"), m_timeoutText);
        description.replace(QLatin1String("${PORT}"), m_portText);
        return description;
    }
    return builtInDescription(m_address, m_portText, m_timeoutText);
}

QString PassthroughHelper::ownTemplate() const
{
    return twoPaths() ? twoPathTemplate(descriptionTemplate()) : descriptionTemplate();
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
    if (!qEnvironmentVariableIsEmpty("NERLO_MULTICAST_INTERFACE"))
        g_object_set(source.get(), "multicast-iface",
                     qgetenv("NERLO_MULTICAST_INTERFACE").constData(), nullptr);
    return true;
}

bool PassthroughHelper::setEndpointProperties(GstElement* pipeline)
{
    // The paths' sources have no time-out: the endpoint's is watched over both.
    if (twoPaths())
        return setSourceAddress(pipeline, "udppath1", m_address, m_port) &&
               setSecondPathAddress(pipeline, "udppath2", uint(m_second.port));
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
    for (const GstElementPtr& element : UnfedBranches::elementsOf(GST_BIN(pipeline), true)) {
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
    QString refusal = endpointRefusal(m_address, m_port, portSpan(), m_timeoutText);
    if (refusal.isEmpty() && twoPaths()) {
        refusal = StreamEndpoint::refusal(m_second.host, uint(qMax(0, m_second.port)), portSpan());
        if (!refusal.isEmpty())
            refusal = QStringLiteral("second path: ") + refusal;
    }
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
        if (!qEnvironmentVariableIsEmpty("NERLO_MULTICAST_INTERFACE"))
            qDebug() << "Setting multicast-iface to "
                     << QString::fromLocal8Bit(qgetenv("NERLO_MULTICAST_INTERFACE")) << "\n";
        if (!setEndpointProperties(built.get()))
            return nullptr; // never left NULL
    }
    m_gstPipeline = std::move(built);
    attachSourceSockets(m_gstPipeline.get());
    m_sinceBuilt.start();
    GstElementPtr demuxer = binChild(m_gstPipeline.get(), "demux");
    if (!fromEnvironment && demuxer) {
        // Streams of other codecs than the description's get their own chains.
        m_chains = std::make_unique<StreamChains>(
            QString::fromLatin1(StreamEndpoint::canonicalAddress(m_address)) + QLatin1Char(':') +
                m_portText,
            CodecChain::Pace::Live);
        forwardStreamSignals(m_chains.get());
        connect(m_chains.get(), &StreamChains::streamsAnnounced, this,
                &PassthroughHelper::checkPlayable);
        m_chains->attach(m_gstPipeline.get());
        m_chains->watchDemuxer(demuxer.get());
    } else {
        m_demuxerConnections = UnfedBranches::watchDemuxers(m_gstPipeline.get());
    }

    GstElementPtr source = binChild(m_gstPipeline.get(), "udpvideo");
    ScopedPadProbe byteCount =
        source ? installByteCountProbe(source.get(), &m_video0) : ScopedPadProbe();
    if (!byteCount) {
        qDebug() << "Unable to retrieve udpsrc by name for statistics";
        return m_gstPipeline.get();
    }
    m_probes.push_back(std::move(byteCount));
    // After the byte count, which counts all that arrives; a description from the
    // environment is taken as it stands. Two paths are merged before the funnel,
    // which passes one sender's copies, once each.
    if (!fromEnvironment && twoPaths()) {
        m_mediaMerge = std::make_unique<PathMerge>();
        m_pathSilent = {};
        m_playingSinceUs = 0;
        m_endpointTimedOut = false;
        for (int path = 0; path < PathMerge::pathCount; ++path) {
            GstElementPtr pathSource =
                binChild(m_gstPipeline.get(), path == 0 ? "udppath1" : "udppath2");
            if (pathSource)
                m_probes.push_back(m_mediaMerge->guard(pathSource.get(), path));
        }
        qDebug().noquote()
            << "Endpoint" << endpointName() << "merges a second path:"
            << StreamEndpoint::pathText(
                   QString::fromLatin1(StreamEndpoint::canonicalAddress(m_second.host)),
                   m_second.port, m_second.source) +
                   (m_second.iface.isEmpty() ? QString() : QStringLiteral(" on ") + m_second.iface);
        m_pathWatch.start();
    } else if (!fromEnvironment) {
        m_probes.push_back(passOneSender(source.get()));
    }
    if (!fromEnvironment) {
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
    if (m_mediaMerge) {
        emit pathsUpdate(m_mediaMerge->figures());
        emit pathHealthUpdate(pathHealth());
    }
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
    m_unplayableTimer.stop();
    m_pathWatch.stop();
    stopAndRelease(m_gstPipeline);
    // Only now that no streaming thread runs them.
    closeSourceSockets();
    m_probes.clear();
    m_demuxerConnections.clear();
    if (m_chains)
        m_chains->release();
}

void PassthroughHelper::checkPlayable()
{
    if (!m_gstPipeline || !m_chains || !m_chains->nothingPlayable() || m_unplayableTimer.isActive())
        return;
    // Counted from the build, as a silent udpsrc's time-out runs from its start.
    const qint64 timeoutMs = qint64(m_timeoutText.toULongLong() / 1000000ULL);
    m_unplayableTimer.start(int(qBound<qint64>(0, timeoutMs - m_sinceBuilt.elapsed(), 3600000)));
}

void PassthroughHelper::postTimeout()
{
    GstElementPtr source = binChild(m_gstPipeline.get(), "udpvideo");
    if (!source)
        return;
    qWarning().noquote() << "Nothing on endpoint" << m_address + QLatin1Char(':') + m_portText
                         << "can be played here; counting it as failed";
    postSourceTimeout();
}

void PassthroughHelper::postSourceTimeout()
{
    GstElementPtr source = binChild(m_gstPipeline.get(), "udpvideo");
    if (!source)
        return;
    // What the udpsrc itself posts when its time-out passes without a packet.
    GstStructure* timeout = gst_structure_new("GstUDPSrcTimeout", "timeout", G_TYPE_UINT64,
                                              guint64(m_timeoutText.toULongLong()), nullptr);
    gst_element_post_message(source.get(),
                             gst_message_new_element(GST_OBJECT(source.get()), timeout));
}

void PassthroughHelper::watchPaths()
{
    if (!m_gstPipeline || !m_mediaMerge)
        return;
    // Silence counts from the first moment the graph plays, as a udpsrc's time-out
    // does: a standby made ahead waits in NULL or PAUSED without being silent.
    GstState state = GST_STATE_NULL;
    gst_element_get_state(m_gstPipeline.get(), &state, nullptr, 0);
    if (state != GST_STATE_PLAYING && m_playingSinceUs == 0)
        return;
    const gint64 now = g_get_monotonic_time();
    if (m_playingSinceUs == 0)
        m_playingSinceUs = now;
    const gint64 timeoutUs = gint64(m_timeoutText.toULongLong() / 1000ULL);
    const gint64 silentAfterUs = timeoutUs > 0 ? qMin(pathSilenceUs, timeoutUs) : pathSilenceUs;
    gint64 leastSilentUs = std::numeric_limits<gint64>::max();
    for (int path = 0; path < PathMerge::pathCount; ++path) {
        const gint64 heard = qMax(m_mediaMerge->lastHeardUs(path), m_playingSinceUs);
        const gint64 silentUs = now - heard;
        leastSilentUs = qMin(leastSilentUs, silentUs);
        const bool silent = silentUs >= silentAfterUs;
        if (silent == m_pathSilent[size_t(path)])
            continue;
        m_pathSilent[size_t(path)] = silent;
        if (silent)
            qWarning().noquote() << pathLine(path + 1, endpointName(), true);
        else
            qDebug().noquote() << pathLine(path + 1, endpointName(), false);
    }
    if (timeoutUs <= 0 || leastSilentUs < timeoutUs) {
        m_endpointTimedOut = false;
        return;
    }
    if (m_endpointTimedOut)
        return;
    m_endpointTimedOut = true;
    qWarning().noquote() << "Both paths of" << endpointName() << "silent; the endpoint timed out";
    postSourceTimeout();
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
