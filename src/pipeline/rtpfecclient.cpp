#include "pipeline/rtpfecclient.h"

#include "core/platform.h"
#include "pipeline/gstptr.h"
#include "pipeline/streamendpoint.h"

#include <QByteArray>
#include <QDebug>

#include <gst/base/gstbasesink.h>

#include <cstdarg>

namespace {

constexpr guint64 storageSizeTime = 2500000000; // 2.5 s of packets kept for FEC repair
constexpr guint fecPayloadType = 100;
constexpr uint ulpFecPortSpan = 3; // video RTP and RTCP, audio RTP and RTCP

// Writes an ERROR line to GStreamer's debug log (category "default") under the name
// of the function given, as GST_ERROR would from inside it.
void logError(const char* function, int line, const char* format, ...) G_GNUC_PRINTF(3, 4);
void logError(const char* function, int line, const char* format, ...)
{
    if (gst_debug_category_get_threshold(GST_CAT_DEFAULT) < GST_LEVEL_ERROR)
        return;
    va_list arguments;
    va_start(arguments, format);
    gst_debug_log_valist(GST_CAT_DEFAULT, GST_LEVEL_ERROR, __FILE__, function, line, nullptr,
                         format, arguments);
    va_end(arguments);
}

// Makes one element (or bin, for a description with links) from launch syntax and
// adds it to the pipeline. Errors are logged under the name of the calling
// function. Returns the element, borrowed from the pipeline.
GstElement* addElement(GstElement* pipeline, const char* description, const char* function)
{
    GError* rawError = nullptr;
    GstElement* element = gst_parse_bin_from_description_full(
        description, TRUE, nullptr, GST_PARSE_FLAG_NO_SINGLE_ELEMENT_BINS, &rawError);
    GErrorPtr error(rawError);
    GstElementPtr owned = adoptRef(element);
    if (!owned || error) {
        logError(function, __LINE__, "Could not create element %s (%s)", description,
                 error ? error->message : "no element");
        return nullptr;
    }
    if (!gst_bin_add(GST_BIN(pipeline), owned.get())) {
        logError(function, __LINE__, "Could not add element %s", description);
        return nullptr;
    }
    return owned.get(); // the pipeline now holds the reference this holder drops
}

// The audio session may never start (a broadcast without audio, audio on a payload
// type without caps) and may start at any time. A sink that waited for its first
// audio buffer to complete the pipeline's way to PLAYING would hold the video after
// its first frame for as long as no audio comes, so no audio sink may do so: it
// plays what arrives once the pipeline plays. The video sink still prerolls.
void stopHoldingPreroll(GstElement* element)
{
    if (GST_IS_BASE_SINK(element))
        gst_base_sink_set_async_enabled(GST_BASE_SINK(element), FALSE);
}

void onSinkBinElementAdded(GstBin* bin, GstBin* subBin, GstElement* element, gpointer)
{
    Q_UNUSED(bin)
    Q_UNUSED(subBin)
    stopHoldingPreroll(element);
}

// For every sink inside the audio sink bin, also those an auto-plugging sink makes
// later (autoaudiosink picks its device sink when it goes to READY).
void keepAudioSinksFromHoldingPreroll(GstElement* sinkBin, ReceiverContext* context)
{
    stopHoldingPreroll(sinkBin);
    if (!GST_IS_BIN(sinkBin))
        return;
    context->connections.push_back(ScopedSignalConnection::connect(
        sinkBin, "deep-element-added", G_CALLBACK(onSinkBinElementAdded), nullptr));
    for (const GstElementPtr& element :
         iteratorObjects<GstElement>(GstIteratorPtr(gst_bin_iterate_recurse(GST_BIN(sinkBin)))))
        stopHoldingPreroll(element.get());
}

#define FEC_FAIL(message)                                                                          \
    do {                                                                                           \
        logError(__func__, __LINE__, "%s", message);                                               \
        return nullptr;                                                                            \
    } while (false)

void on_new_storage(GstElement* rtpbin, GstElement* storage, guint session, gpointer)
{
    Q_UNUSED(rtpbin)
    Q_UNUSED(session)
    g_object_set(storage, "size-time", storageSizeTime, nullptr);
}

GstCaps* request_pt_map(GstElement* rtpbin, guint session, guint pt, gpointer)
{
    Q_UNUSED(rtpbin)
    Q_UNUSED(session)
    switch (pt) {
    case 96:
        return gst_caps_new_simple("application/x-rtp", "media", G_TYPE_STRING, "video",
                                   "clock-rate", G_TYPE_INT, 90000, "encoding-name", G_TYPE_STRING,
                                   "VP8", nullptr);
    case 97:
        return gst_caps_new_simple("application/x-rtp", "media", G_TYPE_STRING, "audio",
                                   "clock-rate", G_TYPE_INT, 48000, "encoding-name", G_TYPE_STRING,
                                   "OPUS", nullptr);
    case fecPayloadType:
        return gst_caps_new_simple("application/x-rtp", "media", G_TYPE_STRING, "video",
                                   "clock-rate", G_TYPE_INT, 90000, "is-fec", G_TYPE_BOOLEAN, TRUE,
                                   nullptr);
    default:
        return nullptr;
    }
}

GstElement* request_fec_decoder(GstElement* rtpbin, guint session, gpointer)
{
    // Audio carries Opus in-band FEC and concealment instead.
    if (session != 0)
        return nullptr;
    GstElement* decoder = gst_element_factory_make("rtpulpfecdec", nullptr);
    if (!decoder)
        return nullptr;
    GObject* storage = nullptr;
    g_signal_emit_by_name(rtpbin, "get-internal-storage", session, &storage);
    GObjectPtr<GObject> storageRef(storage);
    g_object_set(decoder, "storage", storage, "pt", fecPayloadType, nullptr);
    return decoder; // floating: rtpbin takes it
}

GstPadProbeReturn discardData(GstPad*, GstPadProbeInfo*, gpointer)
{
    return GST_PAD_PROBE_DROP;
}

// An rtpbin output pad nobody reads: its data is dropped here. Pushed into an
// unlinked pad it would stop the whole session's source with "not-linked" (video
// would freeze for good, without even a time-out). The probe is added on a
// streaming thread and has no data: it stays for the life of the pad, which goes
// with rtpbin, so no holder on the GUI thread needs to know of it.
void discardOutput(GstPad* pad)
{
    gst_pad_add_probe(pad,
                      GstPadProbeType(GST_PAD_PROBE_TYPE_BUFFER | GST_PAD_PROBE_TYPE_BUFFER_LIST),
                      discardData, nullptr, nullptr);
}

// rtpbin adds one output pad per sender (SSRC) and payload type. A pad of media
// "video" or "audio" feeds its depayloader; when the depayloader already has a
// sender (a restarted broadcaster comes back with a new SSRC), the newest one takes
// over and the old pad's data is dropped. Any other pad is not linked: payload
// types without caps (anything but 96, 97 and 100) come out without a media field.
void pad_added_cb(GstElement* rtpbin, GstPad* pad, gpointer data)
{
    Q_UNUSED(rtpbin)
    auto* context = static_cast<ReceiverContext*>(data);
    GstCapsPtr caps(gst_pad_get_current_caps(pad));
    const gchar* media = nullptr;
    if (caps && gst_caps_get_size(caps.get()) > 0)
        media = gst_structure_get_string(gst_caps_get_structure(caps.get(), 0), "media");
    if (context->log) {
        QString line;
        QDebug(&line) << "pad_added_cb() - media type: " << (media ? media : "NO MEDIA TYPE");
        context->log->say(QtDebugMsg, line.trimmed());
    } else {
        qDebug() << "pad_added_cb() - media type: " << (media ? media : "NO MEDIA TYPE");
    }
    GstElement* target = nullptr;
    if (media && g_str_equal(media, "video"))
        target = context->videoDepay;
    else if (media && g_str_equal(media, "audio"))
        target = context->audioDepay;
    GstPadPtr sink = staticPad(target, "sink");
    if (!sink) {
        discardOutput(pad);
        return;
    }
    if (GstPadPtr previous{gst_pad_get_peer(sink.get())}) {
        discardOutput(previous.get());
        gst_pad_unlink(previous.get(), sink.get());
    }
    if (GST_PAD_LINK_FAILED(gst_pad_link(pad, sink.get())))
        discardOutput(pad);
}

// The video chain after rtpbin, in the order the elements are made.
const char* const videoChainTexts[] = {
    "rtpvp8depay",  "queue",      "vp8dec",
    "videoconvert", "videoscale", "capsfilter",
    "queue",        "glupload",   "qmlglsink name=\"glsink\" sync=true"};
// The audio chain after rtpbin up to the sink bin.
const char* const audioChainTexts[] = {"rtpopusdepay", "queue", "opusdec", "audioconvert",
                                       "audioresample"};

// Video half of the graph:
//
//   udpsrc "udpvideo" :P ---> netsim ---> rtpbin.recv_rtp_sink_0
//   udpsrc :P+1 ----------------------->  rtpbin.recv_rtcp_sink_0
//   (rtpbin video pad) -> rtpvp8depay -> queue -> vp8dec -> queue -> videoconvert
//       -> videoscale -> capsfilter 1920x1080 -> glupload -> qmlglsink "glsink"
GstElement* plug_video(GstElement* pipeline, ReceiverContext* context)
{
    static const char* const rtpSourceText = "udpsrc name=udpvideo auto-multicast=true";
    static const char* const rtcpSourceText = "udpsrc auto-multicast=true";
    const char* const* const chainTexts = videoChainTexts;
    enum
    {
        Depay,
        Queue1,
        Decoder,
        Convert,
        Scale,
        Filter,
        Queue2,
        Upload,
        Sink,
        ChainSize
    };
    static_assert(sizeof videoChainTexts / sizeof *videoChainTexts == ChainSize,
                  "one text for each element of the chain");

    GstElement* rtpSource = addElement(pipeline, rtpSourceText, __func__);
    if (!rtpSource)
        return nullptr;
    GstElement* rtcpSource = addElement(pipeline, rtcpSourceText, __func__);
    if (!rtcpSource)
        return nullptr;
    GstElement* netsim = addElement(pipeline, "netsim", __func__);
    if (!netsim)
        return nullptr;
    GstElement* chain[ChainSize] = {};
    for (int i = 0; i < ChainSize; ++i) {
        chain[i] = addElement(pipeline, chainTexts[i], __func__);
        if (!chain[i])
            return nullptr;
    }

    if (!gst_element_link_many(chain[Depay], chain[Queue1], chain[Decoder], chain[Queue2],
                               chain[Convert], chain[Scale], chain[Filter], chain[Upload],
                               chain[Sink], nullptr))
        FEC_FAIL("Failed to link video elements");
    if (!gst_element_link(rtpSource, netsim))
        FEC_FAIL("Failed to link rtp video source");
    if (!gst_element_link_pads(netsim, "src", context->rtpbin, "recv_rtp_sink_0"))
        FEC_FAIL("Failed to link rtpbin RTP video pad");
    if (!gst_element_link_pads(rtcpSource, "src", context->rtpbin, "recv_rtcp_sink_0"))
        FEC_FAIL("Failed to link rtpbin RTCP video pad");

    GST_INFO("Setting udpsrc timeout on port %d to %lf sec", context->port,
             double(context->timeoutNanoseconds) / 1000000000.0);
    const QByteArray host = StreamEndpoint::canonicalAddress(context->host);
    GstCapsPtr rtpCaps(
        gst_caps_new_simple("application/x-rtp", "clock-rate", G_TYPE_INT, 90000, nullptr));
    g_object_set(rtpSource, "address", host.constData(), "port", context->port, "caps",
                 rtpCaps.get(), "timeout", guint64(context->timeoutNanoseconds), "reuse", TRUE,
                 nullptr);
    if (!qEnvironmentVariableIsEmpty("NERLO_MULTICAST_INTERFACE")) {
        const QByteArray iface = qgetenv("NERLO_MULTICAST_INTERFACE");
        qDebug() << "Setting multicast-iface to " << QString::fromLocal8Bit(iface) << "\n";
        g_object_set(rtpSource, "multicast-iface", iface.constData(), nullptr);
    }
    g_object_set(rtcpSource, "address", host.constData(), "port", context->port + 1, nullptr);
    g_object_set(netsim, "drop-probability", gfloat(context->videoDropProbability), nullptr);
    GstCapsPtr scaled(gst_caps_new_simple("video/x-raw", "width", G_TYPE_INT, 1920, "height",
                                          G_TYPE_INT, 1080, nullptr));
    g_object_set(chain[Filter], "caps", scaled.get(), nullptr);

    // Counted before netsim, so packets the simulator drops are still counted.
    context->probes.push_back(PipelineHelper::installByteCountProbe(rtpSource, &context->video0));
    context->probes.push_back(PipelineHelper::installByteCountProbe(rtcpSource, &context->video1));
    return chain[Depay];
}

// Audio half of the graph:
//
//   udpsrc "udpaudio" :P+2 -> netsim -> rtpbin.recv_rtp_sink_1
//   udpsrc :P+3 -------------------->  rtpbin.recv_rtcp_sink_1
//   (rtpbin audio pad) -> rtpopusdepay -> queue -> opusdec (plc, in-band FEC)
//       -> audioconvert -> audioresample -> [volume "volume" -> audio sink]
GstElement* plug_audio(GstElement* pipeline, ReceiverContext* context)
{
    static const char* const rtpSourceText = "udpsrc name=udpaudio auto-multicast=true";
    static const char* const rtcpSourceText = "udpsrc auto-multicast=true";
    const QByteArray sinkBinText =
        QByteArrayLiteral("volume name=volume ! ") + platform::audioSinkName().toUtf8();
    const char* const chainTexts[] = {audioChainTexts[0], audioChainTexts[1],
                                      audioChainTexts[2], audioChainTexts[3],
                                      audioChainTexts[4], sinkBinText.constData()};
    enum
    {
        Depay,
        Queue,
        Decoder,
        Convert,
        Resample,
        SinkBin,
        ChainSize
    };

    GstElement* rtpSource = addElement(pipeline, rtpSourceText, __func__);
    if (!rtpSource)
        return nullptr;
    GstElement* rtcpSource = addElement(pipeline, rtcpSourceText, __func__);
    if (!rtcpSource)
        return nullptr;
    GstElement* netsim = addElement(pipeline, "netsim", __func__);
    if (!netsim)
        return nullptr;
    GstElement* chain[ChainSize] = {};
    for (int i = 0; i < ChainSize; ++i) {
        chain[i] = addElement(pipeline, chainTexts[i], __func__);
        if (!chain[i])
            return nullptr;
    }

    if (!gst_element_link_many(chain[Depay], chain[Queue], chain[Decoder], chain[Convert],
                               chain[Resample], chain[SinkBin], nullptr))
        FEC_FAIL("Failed to link audio elements");
    if (!gst_element_link(rtpSource, netsim))
        FEC_FAIL("Failed to link rtp audio source");
    if (!gst_element_link_pads(netsim, "src", context->rtpbin, "recv_rtp_sink_1"))
        FEC_FAIL("Failed to link rtpbin RTP audio pad");
    if (!gst_element_link_pads(rtcpSource, "src", context->rtpbin, "recv_rtcp_sink_1"))
        FEC_FAIL("Failed to link rtpbin RTCP audio pad");

    const QByteArray host = StreamEndpoint::canonicalAddress(context->host);
    GstCapsPtr rtpCaps(
        gst_caps_new_simple("application/x-rtp", "clock-rate", G_TYPE_INT, 48000, nullptr));
    g_object_set(rtpSource, "address", host.constData(), "port", context->port + 2, "caps",
                 rtpCaps.get(), nullptr);
    g_object_set(rtcpSource, "address", host.constData(), "port", context->port + 3, nullptr);
    g_object_set(netsim, "drop-probability", gfloat(context->audioDropProbability), nullptr);
    g_object_set(chain[Decoder], "plc", TRUE, "use-inband-fec", TRUE, nullptr);
    keepAudioSinksFromHoldingPreroll(chain[SinkBin], context);
    context->probes.push_back(PipelineHelper::installByteCountProbe(rtpSource, &context->audio0));
    context->probes.push_back(PipelineHelper::installByteCountProbe(rtcpSource, &context->audio1));
    return chain[Depay];
}

void connectToRtpbin(ReceiverContext* context, const char* signal, GCallback handler, gpointer data)
{
    context->connections.push_back(
        ScopedSignalConnection::connect(context->rtpbin, signal, handler, data));
}

// rtpbin joins the two halves; output pads appear per payload and are linked to the
// depayloaders by pad_added_cb. Null on failure.
GstElementPtr build_pipeline(ReceiverContext* context)
{
    GstElementPtr pipeline = adoptRef(gst_pipeline_new(nullptr));
    if (!pipeline)
        return nullptr;
    context->rtpbin = addElement(pipeline.get(), "rtpbin", __func__);
    if (!context->rtpbin)
        return nullptr;
    connectToRtpbin(context, "new-storage", G_CALLBACK(on_new_storage), nullptr);

    context->videoDepay = plug_video(pipeline.get(), context);
    if (!context->videoDepay)
        return nullptr;
    context->audioDepay = plug_audio(pipeline.get(), context);
    if (!context->audioDepay)
        return nullptr;

    connectToRtpbin(context, "request-pt-map", G_CALLBACK(request_pt_map), nullptr);
    connectToRtpbin(context, "request-fec-decoder", G_CALLBACK(request_fec_decoder), nullptr);
    connectToRtpbin(context, "pad-added", G_CALLBACK(pad_added_cb), context);
    g_object_set(context->rtpbin, "do-lost", TRUE, nullptr);
    return pipeline;
}

} // namespace

QStringList UlpFecHelper::elementDescriptions()
{
    QStringList descriptions{QStringLiteral("udpsrc netsim rtpbin rtpulpfecdec volume"),
                             platform::audioSinkName()};
    for (const char* text : videoChainTexts)
        descriptions << QString::fromLatin1(text);
    for (const char* text : audioChainTexts)
        descriptions << QString::fromLatin1(text);
    return descriptions;
}

UlpFecHelper::UlpFecHelper(const QString& host, int port, quint64 timeoutNanoseconds,
                           JsonLogger* jsonLogger, const QString& webinarId,
                           double audioDropProbability, double videoDropProbability,
                           QObject* parent)
    : PipelineHelper(parent), m_performance(jsonLogger, webinarId, this)
{
    m_context.host = host;
    m_context.port = port;
    m_context.timeoutNanoseconds = timeoutNanoseconds;
    m_context.audioDropProbability = audioDropProbability;
    m_context.videoDropProbability = videoDropProbability;
    // Behind the launch URL's own checks: an endpoint that is not plainly an address
    // and four ports builds nothing.
    const QString refusal =
        StreamEndpoint::refusal(host, port > 0 ? uint(port) : 0u, ulpFecPortSpan);
    if (!refusal.isEmpty())
        qWarning().noquote() << "Refusing to build a pipeline for this endpoint:" << refusal;
    else
        m_gstPipeline = build_pipeline(&m_context);
    if (!m_gstPipeline) {
        // The half-built pipeline never ran.
        m_context.connections.clear();
        m_context.probes.clear();
        m_context.videoDepay = nullptr;
        m_context.audioDepay = nullptr;
        m_context.rtpbin = nullptr;
    }
    connect(&m_performance, &SessionPerformance::tick, this, &UlpFecHelper::logTimeout);
}

UlpFecHelper::~UlpFecHelper()
{
    releasePipeline();
}

GstElement* UlpFecHelper::pipeline()
{
    return m_gstPipeline.get();
}

void UlpFecHelper::releasePipeline()
{
    if (!m_gstPipeline)
        return;
    gst_element_set_state(m_gstPipeline.get(), GST_STATE_NULL);
    // pad_added_cb and the byte probes carry pointers into this object; with the
    // streaming threads stopped, nothing may reach them later.
    m_context.connections.clear();
    m_context.probes.clear();
    m_context.videoDepay = nullptr;
    m_context.audioDepay = nullptr;
    m_context.rtpbin = nullptr;
    stopAndRelease(m_gstPipeline);
    closeSourceSockets();
}

PerformanceSample UlpFecHelper::performanceSample() const
{
    return m_performance.sample(m_gstPipeline.get(),
                                m_context.audio0.load(std::memory_order_relaxed),
                                m_context.audio1.load(std::memory_order_relaxed),
                                m_context.video0.load(std::memory_order_relaxed),
                                m_context.video1.load(std::memory_order_relaxed));
}

void UlpFecHelper::logTimeout()
{
    const PerformanceSample sample = performanceSample();
    emitTotals(sample.audio0, sample.audio1, sample.video0, sample.video1);
    m_performance.write(sample);
}

void UlpFecHelper::setMute(bool onOff)
{
    qDebug() << "::mute(" << onOff << ")";
    m_muted = onOff;
    applyMute(m_gstPipeline.get(), m_muted);
}

void UlpFecHelper::setVolume(float level)
{
    applyVolume(m_gstPipeline.get(), level);
}
