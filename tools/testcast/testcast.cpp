// nerlo-testcast: sends a test broadcast in one of the two forms Nerlo receives,
// to a multicast group and base port. Used by the tests, the demo and the
// benchmarks, and by administrators to prove that multicast reaches a desk.
//
// Threading: one thread. GStreamer's streaming threads run the pipeline; the GLib
// main loop on the main thread handles the bus, the signals and the duration.
#include <gst/gst.h>

#include <glib-unix.h>

#include <arpa/inet.h>
#include <netinet/in.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

namespace {

// The option parser stores the strings it was given; they are freed on every way
// out of main, the argument errors included.
struct Options
{
    Options() = default;
    Options(const Options&) = delete;
    Options& operator=(const Options&) = delete;
    ~Options()
    {
        g_free(group);
        g_free(stream);
        g_free(fec2022);
        g_free(hls);
        g_free(source);
        g_free(redundant);
        g_free(redundantSource);
    }

    gchar* group = nullptr;
    gint port = 5000;
    gchar* stream = nullptr;
    gint width = 640;
    gint height = 360;
    gint fps = 30;
    // Frames from one keyframe to the next; 0: one a second (fps).
    gint keyframeInterval = 0;
    gdouble duration = 0.0;
    gdouble loss = 0.0;
    gint fecPercentage = 20;
    gint ttl = 0;
    gboolean videoOnly = FALSE;
    gint videoPt = 96;
    gboolean motion = FALSE;
    gchar* fec2022 = nullptr;
    gchar* hls = nullptr;
    // --source: the local IPv4 address every packet is sent from, so that two
    // broadcasters on one host can share a group as two senders; null: the
    // system's choice.
    gchar* source = nullptr;
    // --redundant [SOURCE@]GROUP:PORT: a second path that carries a copy of every
    // packet, byte for byte (same SSRC, same sequence numbers), as an encoder with
    // seamless protection sends it; its loss and delay are its own.
    gchar* redundant = nullptr;
    gdouble redundantLoss = 0.0;
    gint redundantDelay = 0;
    gchar* redundantSource = nullptr;
    // From --redundant, split; empty: no second path.
    std::string redundantGroup;
    int redundantPort = 0;
    // From --fec2022: column and row parity packets per matrix (0: none of that kind).
    gint parityColumns = 0;
    // Filled in by parseFec2022 only after the whole text has passed its checks, so a rejected
    // value leaves both counts at 0.
    gint parityRows = 0;
};

// What the main loop callbacks share with main. They are all dispatched on the main thread, so no
// lock is needed, and the object has to outlive the sources that hold its address.
struct Run
{
    GMainLoop* loop = nullptr;
    // Borrowed: the ElementPtr in main owns the pipeline. It is kept here so that onBusMessage can
    // tell the pipeline's own messages from those of its elements.
    GstElement* pipeline = nullptr;
    int exitCode = 0;
    // Points at string literals only, so nothing is freed. main prints it and also uses it to
    // learn whether the duration timer fired.
    const char* stopReason = "stopped";
};

const char* const defaultGroup = "239.255.42.42";

struct ElementUnref
{
    void operator()(GstElement* element) const
    {
        if (element)
            gst_object_unref(element);
    }
};
using ElementPtr = std::unique_ptr<GstElement, ElementUnref>;

// Declared apart from the definition because GCC does not accept the attribute after the parameter
// list of a definition. With it the compiler checks each call's arguments against its pattern.
std::string format(const char* pattern, ...) G_GNUC_PRINTF(1, 2);
std::string format(const char* pattern, ...)
{
    va_list args;
    va_start(args, pattern);
    gchar* text = g_strdup_vprintf(pattern, args);
    va_end(args);
    // The text is copied into the string before the GLib buffer is freed, so callers own an
    // ordinary std::string.
    std::string result(text);
    g_free(text);
    return result;
}

bool isMulticast(const char* address)
{
    in_addr v4{};
    if (inet_pton(AF_INET, address, &v4) == 1)
        return IN_MULTICAST(ntohl(v4.s_addr));
    in6_addr v6{};
    if (inet_pton(AF_INET6, address, &v6) == 1)
        return IN6_IS_ADDR_MULTICAST(&v6);
    // Text that is neither form counts as not multicast; main has already refused such text
    // through isAddress.
    return false;
}

bool isAddress(const char* address)
{
    // inet_pton does no name lookup, so a host name such as localhost is refused, as is a
    // shortened form such as 239.1.
    in_addr v4{};
    in6_addr v6{};
    return inet_pton(AF_INET, address, &v4) == 1 || inet_pton(AF_INET6, address, &v6) == 1;
}

// The udpsink for one socket of the broadcast, on path 1 or path 2. A sender does
// not join the group; the routing table picks the interface it leaves on.
std::string udpSink(const Options& options, int path, int offset)
{
    const char* group = path == 1 ? options.group : options.redundantGroup.c_str();
    const int port = (path == 1 ? options.port : options.redundantPort) + offset;
    const char* source = path == 1 ? options.source : options.redundantSource;
    std::string sink =
        format("udpsink host=%s port=%d ttl-mc=%d auto-multicast=false sync=false async=false",
               group, port, options.ttl);
    if (source)
        sink += format(" bind-address=%s", source);
    return sink;
}

// The bouncing ball changes so little that a delta frame fits one packet; moving
// bars make every frame span several packets, as a camera or a scrolling screen
// share does at the same bit rate. Per-frame FEC only shows its strength on those.
const char* picture(const Options& options)
{
    return options.motion ? "pattern=smpte horizontal-speed=4" : "pattern=ball";
}

int keyframeInterval(const Options& options)
{
    // A 0 becomes the frame rate, so 30 fps gives 30 frames, one second. An explicit 60 at 30 fps
    // gives a keyframe every two seconds, and 1 makes every frame a keyframe.
    return options.keyframeInterval > 0 ? options.keyframeInterval : options.fps;
}

// Path 1 loses --loss, path 2 --redundant-loss and waits --redundant-delay; netsim
// neither copies nor rewrites a packet it lets through, so both paths stay the
// same bytes. The delay is the same for every packet and keeps their order.
std::string lossSimulator(double lossPercent, int delayMs = 0)
{
    std::string text = format("netsim drop-probability=%f ", lossPercent / 100.0);
    if (delayMs > 0)
        text += format("delay-probability=1 min-delay=%d max-delay=%d allow-reordering=false ",
                       delayMs, delayMs);
    return text + "! ";
}

// One output of the broadcast at port offset OFFSET: straight to its socket, or,
// with a second path, through a tee whose two branches each have their own loss
// (when LOSSY) and socket. The tee hands the same buffer to both branches, so the
// two copies cannot differ. The string is the output's chain, from the element
// that takes its packets to its socket or sockets.
std::string output(const Options& options, int offset, bool lossy)
{
    const std::string first =
        (lossy ? lossSimulator(options.loss) : std::string()) + udpSink(options, 1, offset);
    if (options.redundantGroup.empty())
        return first;
    // The delay holds every packet of path 2, parity and RTCP too; the loss only
    // the kinds of packet path 1 loses.
    std::string second = "queue ! ";
    if (lossy || options.redundantDelay > 0)
        second += lossSimulator(lossy ? options.redundantLoss : 0.0, options.redundantDelay);
    const std::string tee = format("paths%d", offset);
    return format("tee name=%s ! queue ! ", tee.c_str()) + first + " " + tee + ". ! " + second +
           udpSink(options, 2, offset);
}

// --redundant [SOURCE@]GROUP:PORT, an IPv6 group in brackets ([ff15::1]:5002), as
// a viewer's endpoint names its second path. SOURCE is the local address path 2
// is sent from, the same as --redundant-source; naming two different ones fails.
bool parseRedundant(Options& options)
{
    if (!options.redundant)
        return true;
    std::string text(options.redundant);
    const std::string::size_type at = text.find('@');
    if (at != std::string::npos) {
        const std::string source = text.substr(0, at);
        if (options.redundantSource && source != options.redundantSource)
            return false;
        if (!options.redundantSource)
            options.redundantSource = g_strdup(source.c_str());
        text.erase(0, at + 1);
    }
    std::string group;
    std::string port;
    if (!text.empty() && text.front() == '[') {
        const std::string::size_type close = text.find("]:");
        if (close == std::string::npos)
            return false;
        group = text.substr(1, close - 1);
        port = text.substr(close + 2);
    } else {
        const std::string::size_type colon = text.rfind(':');
        if (colon == std::string::npos || text.find(':') != colon)
            return false;
        group = text.substr(0, colon);
        port = text.substr(colon + 1);
    }
    if (!isAddress(group.c_str()) || port.empty() ||
        port.find_first_not_of("0123456789") != std::string::npos || port.size() > 5)
        return false;
    options.redundantGroup = group;
    options.redundantPort = std::atoi(port.c_str());
    return options.redundantPort >= 1;
}

// --fec2022 COLUMNS,ROWS: a matrix COLUMNS packets wide and ROWS deep, with one
// column parity packet per column and one row parity packet per row; a 0 turns
// that kind off and makes the matrix square on the other number.
bool parseFec2022(Options& options)
{
    // Without the option there is nothing to check, and both counts stay 0.
    if (!options.fec2022)
        return true;
    int columns = -1;
    int rows = -1;
    char rest = 0;
    // The final %c catches trailing text: "10,10" converts two items and passes, "10,10x" converts
    // three and fails, and "10" converts one and fails.
    if (std::sscanf(options.fec2022, "%d,%d%c", &columns, &rows, &rest) != 2)
        return false;
    // The product is tested only when both numbers are positive: 10,10 makes 100 packets and
    // passes, 11,10 makes 110 and fails. The sum refuses 0,0, which would ask for no parity at
    // all; the signs have been checked before it, so two numbers cannot cancel out.
    if (columns < 0 || rows < 0 || columns > 20 || rows > 20 || columns + rows == 0 ||
        (columns > 0 && rows > 0 && columns * rows > 100))
        return false;
    options.parityColumns = columns;
    options.parityRows = rows;
    return true;
}

// The 2022-1 encoder behind the payloader, its media output and its two parity
// outputs (fec_0 column parity to P+2, fec_1 row parity to P+4). Each output has a
// queue and a sink that does not wait for preroll, or nothing flows; the loss comes
// after the parity, as on a real link.
std::string fec2022Outputs(const Options& options)
{
    const int width = options.parityColumns > 0 ? options.parityColumns : options.parityRows;
    const int depth = options.parityRows > 0 ? options.parityRows : options.parityColumns;
    std::string text = format("rtpst2022-1-fecenc name=fec2022 columns=%d rows=%d "
                              "enable-column-fec=%s enable-row-fec=%s ! queue ! ",
                              width, depth, options.parityColumns > 0 ? "true" : "false",
                              options.parityRows > 0 ? "true" : "false");
    text += output(options, 0, true);
    if (options.parityColumns > 0)
        text += " fec2022.fec_0 ! queue ! " + output(options, 2, true);
    if (options.parityRows > 0)
        text += " fec2022.fec_1 ! queue ! " + output(options, 4, true);
    return text;
}

// Passthrough form, one RTP stream of payload MP2T on port P:
//
//   videotestsrc -> x264enc -> h264parse ---+
//                                           +-> mpegtsmux -> rtpmp2tpay -> netsim -> udpsink :P
//   audiotestsrc -> avenc_aac -> aacparse ---+
//
// With --hls DIR the encoded streams also go, through tees, to hlssink2, which
// writes a live playlist DIR/index.m3u8 of one-second segments (a keyframe every
// second starts each one):
//   h264parse -> tee -> mpegtsmux ...  and  tee -> hlssink2.video
//   aacparse  -> tee -> mpegtsmux ...  and  tee -> hlssink2.audio
//
// With --fec2022 the payloader's SSRC is 0, as the standard (and the encoder)
// requires, and the SMPTE 2022-1 encoder sits between the payloader and the loss.
ElementPtr buildPassthrough(const Options& options, GError** error)
{
    // Each encoded stream feeds the multiplexer, and with --hls the HLS writer too.
    const std::string videoOut =
        options.hls ? "tee name=vt ! queue ! mux. vt. ! queue ! hls.video " : "queue ! mux. ";
    const std::string audioOut =
        options.hls ? "tee name=at ! queue ! mux. at. ! queue ! hls.audio " : "queue ! mux. ";
    std::string description =
        format("videotestsrc is-live=true %s ! video/x-raw,width=%d,height=%d,framerate=%d/1 ! "
               "videoconvert ! x264enc tune=zerolatency speed-preset=ultrafast key-int-max=%d "
               "bitrate=1500 ! h264parse config-interval=-1 ! ",
               picture(options), options.width, options.height, options.fps,
               keyframeInterval(options)) +
        videoOut;
    if (!options.videoOnly)
        description += "audiotestsrc is-live=true wave=sine freq=440 volume=0.3 ! audioconvert ! "
                       "audioresample ! avenc_aac ! aacparse ! " +
                       audioOut;
    if (options.hls)
        description += format("hlssink2 name=hls target-duration=1 playlist-length=5 max-files=10 "
                              "location=\"%s/segment%%05d.ts\" "
                              "playlist-location=\"%s/index.m3u8\" ",
                              options.hls, options.hls);
    if (options.fec2022)
        description +=
            "mpegtsmux name=mux alignment=7 ! rtpmp2tpay ssrc=0 ! " + fec2022Outputs(options);
    else
        description += "mpegtsmux name=mux alignment=7 ! rtpmp2tpay ! " + output(options, 0, true);
    GstElement* pipeline = gst_parse_launch(description.c_str(), error);
    if (pipeline)
        gst_object_ref_sink(pipeline);
    return ElementPtr(pipeline);
}

// rtpbin calls this while a session's sending side is being set up in buildFec. The data pointer
// is main's Options object, and the returned encoder is handed over to rtpbin.
GstElement* requestFecEncoder(GstElement* rtpbin, guint session, gpointer data)
{
    (void)rtpbin;
    // Only session 0, the video, gets ULP FEC. Null tells rtpbin to run the session without an
    // encoder; the audio relies on Opus's in-band FEC.
    if (session != 0)
        return nullptr;
    const auto* options = static_cast<const Options*>(data);
    // If the plugin is missing this yields null, which rtpbin takes as no FEC for the session.
    GstElement* encoder = gst_element_factory_make("rtpulpfecenc", nullptr);
    if (encoder)
        g_object_set(encoder, "pt", 100, "percentage", guint(options->fecPercentage), nullptr);
    return encoder;
}

// Parses a piece of pipeline into a bin, adds it and links it to one rtpbin pad. With toRtpbin the
// piece feeds rtpbin, otherwise it consumes from it. A false return leaves the reason in error;
// the half-built pipeline is released by the caller.
bool addAndLink(GstElement* pipeline, GstElement* rtpbin, const std::string& description,
                const char* rtpbinPad, bool toRtpbin, GError** error)
{
    // TRUE turns the unlinked end of the description into a ghost pad named src or sink, which is
    // what the linking below looks for. Each description must therefore leave exactly the one
    // matching end open.
    GstElement* bin = gst_parse_bin_from_description(description.c_str(), TRUE, error);
    if (!bin)
        return false;
    // The pipeline takes over the bin here, so no later path may unref it. Elements can only be
    // linked when they share a parent, so adding comes first.
    gst_bin_add(GST_BIN(pipeline), bin);
    const gboolean linked = toRtpbin ? gst_element_link_pads(bin, "src", rtpbin, rtpbinPad)
                                     : gst_element_link_pads(rtpbin, rtpbinPad, bin, "sink");
    if (!linked) {
        // A failed link reports only FALSE, so an error is made here naming the pad, for main to
        // print.
        g_set_error(error, GST_CORE_ERROR, GST_CORE_ERROR_NEGOTIATION, "cannot link %s", rtpbinPad);
        return false;
    }
    return true;
}

// FEC form, two RTP sessions through rtpbin:
//
//   videotestsrc -> vp8enc -> rtpvp8pay (pt 96) -> rtpbin session 0 (+ rtpulpfecenc, pt 100)
//       -> netsim -> udpsink :P           rtpbin RTCP 0 -> udpsink :P+1
//   audiotestsrc -> opusenc (in-band FEC) -> rtpopuspay (pt 97) -> rtpbin session 1
//       -> udpsink :P+2                   rtpbin RTCP 1 -> udpsink :P+3
ElementPtr buildFec(Options& options, GError** error)
{
    ElementPtr pipeline(GST_ELEMENT(gst_object_ref_sink(gst_pipeline_new("testcast"))));
    GstElement* rtpbin = gst_element_factory_make("rtpbin", "rtpbin");
    if (!rtpbin) {
        g_set_error(error, GST_CORE_ERROR, GST_CORE_ERROR_MISSING_PLUGIN, "no rtpbin");
        return nullptr;
    }
    g_signal_connect(rtpbin, "request-fec-encoder", G_CALLBACK(requestFecEncoder), &options);
    gst_bin_add(GST_BIN(pipeline.get()), rtpbin);

    const std::string video = format(
        "videotestsrc is-live=true %s ! video/x-raw,width=%d,height=%d,framerate=%d/1 ! "
        "videoconvert ! vp8enc deadline=1 cpu-used=8 keyframe-max-dist=%d target-bitrate=1000000 "
        "error-resilient=partitions ! rtpvp8pay pt=%d mtu=1200",
        picture(options), options.width, options.height, options.fps, keyframeInterval(options),
        options.videoPt);
    if (!addAndLink(pipeline.get(), rtpbin, video, "send_rtp_sink_0", true, error) ||
        !addAndLink(pipeline.get(), rtpbin, output(options, 0, true), "send_rtp_src_0", false,
                    error) ||
        !addAndLink(pipeline.get(), rtpbin, output(options, 1, false), "send_rtcp_src_0", false,
                    error))
        return nullptr;
    if (options.videoOnly)
        return pipeline;

    const std::string audio =
        "audiotestsrc is-live=true wave=sine freq=440 volume=0.3 ! audioconvert ! audioresample ! "
        "audio/x-raw,rate=48000,channels=2 ! opusenc inband-fec=true packet-loss-percentage=10 ! "
        "rtpopuspay pt=97";
    if (!addAndLink(pipeline.get(), rtpbin, audio, "send_rtp_sink_1", true, error) ||
        !addAndLink(pipeline.get(), rtpbin, output(options, 2, false), "send_rtp_src_1", false,
                    error) ||
        !addAndLink(pipeline.get(), rtpbin, output(options, 3, false), "send_rtcp_src_1", false,
                    error))
        return nullptr;
    return pipeline;
}

// Runs from the main loop rather than on a streaming thread, so it may change Run and quit the
// loop directly. Returning TRUE keeps the watch until main removes it.
gboolean onBusMessage(GstBus* bus, GstMessage* message, gpointer data)
{
    (void)bus;
    auto* run = static_cast<Run*>(data);
    switch (GST_MESSAGE_TYPE(message)) {
    case GST_MESSAGE_ERROR: {
        GError* error = nullptr;
        gchar* debug = nullptr;
        // Both results are allocated for the caller and freed below. The debug text may be null,
        // hence the fallback to an empty string when printing.
        gst_message_parse_error(message, &error, &debug);
        std::fprintf(stderr, "nerlo-testcast: error from %s: %s\n%s\n",
                     GST_OBJECT_NAME(GST_MESSAGE_SRC(message)), error->message, debug ? debug : "");
        g_clear_error(&error);
        g_free(debug);
        run->exitCode = 1;
        run->stopReason = "failed";
        g_main_loop_quit(run->loop);
        break;
    }
    case GST_MESSAGE_EOS:
        run->stopReason = "ended";
        g_main_loop_quit(run->loop);
        break;
    case GST_MESSAGE_STATE_CHANGED:
        // Every element posts its own state changes on this bus. Without this test the line below
        // would be printed for each of them, some before the whole pipeline is playing.
        if (GST_MESSAGE_SRC(message) == GST_OBJECT(run->pipeline)) {
            GstState newState = GST_STATE_VOID_PENDING;
            gst_message_parse_state_changed(message, nullptr, &newState, nullptr);
            if (newState == GST_STATE_PLAYING) {
                // Scripts and tests wait for this line on a pipe: no buffering.
                std::printf("nerlo-testcast: sending\n");
                std::fflush(stdout);
            }
        }
        break;
    default:
        break;
    }
    return TRUE;
}

// GLib dispatches this from the main loop, not inside the signal handler itself, so ordinary calls
// are allowed. The source is kept, so its id remains valid for main to remove.
gboolean onQuitSignal(gpointer data)
{
    auto* run = static_cast<Run*>(data);
    run->stopReason = "interrupted";
    g_main_loop_quit(run->loop);
    return G_SOURCE_CONTINUE;
}

// Fires once and removes its own source. The stop reason tells main that the id is gone and must
// not be removed a second time.
gboolean onDurationElapsed(gpointer data)
{
    auto* run = static_cast<Run*>(data);
    run->stopReason = "duration reached";
    g_main_loop_quit(run->loop);
    return G_SOURCE_REMOVE;
}

const char* const summary =
    "Sends a test broadcast, as a Nerlo viewer receives it, to a multicast group.\n"
    "\n"
    "Streams (--stream):\n"
    "  fec          RTP through rtpbin on four ports: P video RTP (VP8, payload 96,\n"
    "               with ULP FEC packets, payload 100, in the same session),\n"
    "               P+1 video RTCP, P+2 audio RTP (Opus with in-band FEC, payload 97),\n"
    "               P+3 audio RTCP. Viewer launch URL protocol \"fec\".\n"
    "  passthrough  H.264 video and AAC audio in an MPEG transport stream over RTP\n"
    "               (payload MP2T) on port P. Any other viewer protocol.\n"
    "               With --fec2022 COLUMNS,ROWS it carries SMPTE 2022-1 parity:\n"
    "               column parity on P+2, row parity on P+4, a matrix COLUMNS\n"
    "               wide and ROWS deep (at most 20 each, 100 packets; a 0 sends\n"
    "               none of that kind, over a square matrix). Viewer protocol\n"
    "               \"tsfec\".\n"
    "\n"
    "The TTL is 0 unless --ttl says otherwise: the packets then stay on this host.\n"
    "To prove that multicast reaches a desk, run with --ttl large enough to cross\n"
    "the routers between here and the desk, and point the viewer at the same group\n"
    "and port. The routing table picks the interface the stream leaves on (for\n"
    "instance: ip route add 224.0.0.0/4 dev eth1).\n"
    "\n"
    "With --hls DIR (passthrough only) the same broadcast is also written as a live\n"
    "HLS playlist, DIR/index.m3u8, of one-second segments, for a web server to serve\n"
    "as a viewer's http or https failover endpoint.\n"
    "\n"
    "With --redundant GROUP:PORT every packet (media, parity and RTCP, at the same\n"
    "port offsets) also goes to a second group and port, byte for byte the same:\n"
    "the same SSRC and sequence numbers, as an encoder with seamless protection\n"
    "(SMPTE 2022-7) sends it, for a viewer endpoint with ?redundant=GROUP:PORT.\n"
    "--loss is then path 1's loss; --redundant-loss drops packets of path 2 on its\n"
    "own, --redundant-delay holds all of path 2 back, and --redundant-source (or\n"
    "SOURCE@ before the group) names path 2's local address.\n"
    "\n"
    "Stops on SIGINT or SIGTERM, or after --duration seconds (0: until stopped).\n"
    "Prints \"nerlo-testcast: sending\" once the stream flows.";

} // namespace

int main(int argc, char** argv)
{
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    Options options;
    GOptionEntry entries[] = {
        {"group", 'g', 0, G_OPTION_ARG_STRING, &options.group,
         "Multicast group (IPv4 or IPv6) to send to (default 239.255.42.42)", "ADDRESS"},
        {"port", 'p', 0, G_OPTION_ARG_INT, &options.port,
         "Base UDP port P (default 5000); fec uses P to P+3", "P"},
        {"stream", 's', 0, G_OPTION_ARG_STRING, &options.stream, "fec or passthrough (default fec)",
         "KIND"},
        {"width", 0, 0, G_OPTION_ARG_INT, &options.width, "Video width (default 640)", "PIXELS"},
        {"height", 0, 0, G_OPTION_ARG_INT, &options.height, "Video height (default 360)", "PIXELS"},
        {"fps", 0, 0, G_OPTION_ARG_INT, &options.fps, "Frames per second (default 30)", "N"},
        {"keyframe-interval", 0, 0, G_OPTION_ARG_INT, &options.keyframeInterval,
         "Frames from one keyframe to the next (default: the frame rate, one a second; 1: "
         "every frame a keyframe)",
         "FRAMES"},
        {"duration", 'd', 0, G_OPTION_ARG_DOUBLE, &options.duration,
         "Stop after this many seconds (default 0: run until stopped)", "SECONDS"},
        {"loss", 0, 0, G_OPTION_ARG_DOUBLE, &options.loss,
         "Drop this percentage of video RTP packets at random, after FEC (default 0; with "
         "--fec2022 of the parity packets too)",
         "PERCENT"},
        {"fec-percentage", 0, 0, G_OPTION_ARG_INT, &options.fecPercentage,
         "ULP FEC overhead of the fec stream, in percent of video packets (default 20)", "PERCENT"},
        {"ttl", 't', 0, G_OPTION_ARG_INT, &options.ttl,
         "Multicast TTL (default 0: never leaves this host)", "HOPS"},
        {"video-only", 0, 0, G_OPTION_ARG_NONE, &options.videoOnly,
         "Send no audio (fec: no audio session, ports P+2 and P+3 stay silent)", nullptr},
        {"video-pt", 0, 0, G_OPTION_ARG_INT, &options.videoPt,
         "RTP payload type of the fec video (default 96; others are ignored by the viewer)", "PT"},
        {"motion", 0, 0, G_OPTION_ARG_NONE, &options.motion,
         "Moving colour bars instead of a bouncing ball: frames of several packets each", nullptr},
        {"fec2022", 0, 0, G_OPTION_ARG_STRING, &options.fec2022,
         "passthrough: SMPTE 2022-1 column and row parity per matrix, for example 10,10", "C,R"},
        {"hls", 0, 0, G_OPTION_ARG_FILENAME, &options.hls,
         "passthrough: also write a live HLS playlist, DIR/index.m3u8, with 1 s segments", "DIR"},
        {"source", 0, 0, G_OPTION_ARG_STRING, &options.source,
         "Send from this local IPv4 address (a second sender on the same group: a "
         "source-specific viewer takes only one of them)",
         "ADDRESS"},
        {"redundant", 0, 0, G_OPTION_ARG_STRING, &options.redundant,
         "Send every packet on a second path too, identical bytes (SMPTE 2022-7); an IPv6 group "
         "in brackets",
         "[SOURCE@]GROUP:PORT"},
        {"redundant-loss", 0, 0, G_OPTION_ARG_DOUBLE, &options.redundantLoss,
         "With --redundant: drop this percentage of path 2's packets, independently of --loss "
         "(default 0)",
         "PERCENT"},
        {"redundant-delay", 0, 0, G_OPTION_ARG_INT, &options.redundantDelay,
         "With --redundant: hold every packet of path 2 back by this many milliseconds "
         "(default 0)",
         "MS"},
        {"redundant-source", 0, 0, G_OPTION_ARG_STRING, &options.redundantSource,
         "With --redundant: send path 2 from this local IPv4 address", "ADDRESS"},
        {nullptr, 0, 0, G_OPTION_ARG_NONE, nullptr, nullptr, nullptr}};

    GOptionContext* context = g_option_context_new("- Nerlo test broadcaster");
    g_option_context_set_summary(context, summary);
    g_option_context_add_main_entries(context, entries, nullptr);
    g_option_context_add_group(context, gst_init_get_option_group());
    GError* error = nullptr;
    const gboolean parsed = g_option_context_parse(context, &argc, &argv, &error);
    g_option_context_free(context);
    if (!parsed) {
        std::fprintf(stderr, "nerlo-testcast: %s (see --help)\n", error->message);
        g_clear_error(&error);
        return 2;
    }

    if (!options.group)
        options.group = g_strdup(defaultGroup);
    if (!options.stream)
        options.stream = g_strdup("fec");
    const bool fec = g_str_equal(options.stream, "fec");
    auto invalid = [](const char* message) {
        std::fprintf(stderr, "nerlo-testcast: %s (see --help)\n", message);
        return 2;
    };
    if (!fec && !g_str_equal(options.stream, "passthrough"))
        return invalid("--stream must be fec or passthrough");
    if (!isAddress(options.group))
        return invalid("--group is not an IP address");
    if (options.port < 1 || options.port > (fec ? 65532 : 65535))
        return invalid("--port out of range");
    if (options.width < 16 || options.height < 16 || options.width > 7680 || options.height > 4320)
        return invalid("--width/--height out of range");
    if (options.keyframeInterval < 0 || options.keyframeInterval > 1000)
        return invalid("--keyframe-interval must lie between 0 and 1000");
    if (options.fps < 1 || options.fps > 120)
        return invalid("--fps must lie between 1 and 120");
    if (options.duration < 0.0)
        return invalid("--duration must not be negative");
    if (options.loss < 0.0 || options.loss > 100.0)
        return invalid("--loss must lie between 0 and 100");
    if (options.fecPercentage < 0 || options.fecPercentage > 100)
        return invalid("--fec-percentage must lie between 0 and 100");
    if (options.ttl < 0 || options.ttl > 255)
        return invalid("--ttl must lie between 0 and 255");
    if (options.videoPt < 0 || options.videoPt > 127)
        return invalid("--video-pt must lie between 0 and 127");
    if (!parseFec2022(options))
        return invalid("--fec2022 must be COLUMNS,ROWS, each 0 to 20, not both 0, at most 100 "
                       "packets");
    if (options.fec2022 && fec)
        return invalid("--fec2022 needs --stream passthrough");
    if (options.fec2022 && options.port > 65531)
        return invalid("--port out of range");
    if (options.hls && fec)
        return invalid("--hls needs --stream passthrough");
    if (options.hls &&
        (std::strchr(options.hls, '"') || !g_file_test(options.hls, G_FILE_TEST_IS_DIR)))
        return invalid("--hls must name an existing directory (without quotation marks)");
    in_addr sourceAddress{};
    if (options.source && inet_pton(AF_INET, options.source, &sourceAddress) != 1)
        return invalid("--source is not an IPv4 address");
    if (!isMulticast(options.group))
        std::fprintf(stderr, "nerlo-testcast: note: %s is not a multicast group\n", options.group);
    if (!parseRedundant(options))
        return invalid("--redundant must be [SOURCE@]GROUP:PORT (an IPv6 group in brackets), "
                       "one source");
    if (!options.redundant &&
        (options.redundantLoss != 0.0 || options.redundantDelay != 0 || options.redundantSource))
        return invalid("--redundant-loss, --redundant-delay and --redundant-source need "
                       "--redundant");
    // The second path uses the same port offsets as the first.
    if (options.redundant && options.redundantPort > 65535 - (fec ? 3 : options.fec2022 ? 4 : 0))
        return invalid("--redundant port out of range");
    if (options.redundantLoss < 0.0 || options.redundantLoss > 100.0)
        return invalid("--redundant-loss must lie between 0 and 100");
    if (options.redundantDelay < 0 || options.redundantDelay > 10000)
        return invalid("--redundant-delay must lie between 0 and 10000 milliseconds");
    if (options.redundantSource && inet_pton(AF_INET, options.redundantSource, &sourceAddress) != 1)
        return invalid("--redundant-source is not an IPv4 address");
    if (options.redundant && !isMulticast(options.redundantGroup.c_str()))
        std::fprintf(stderr, "nerlo-testcast: note: %s is not a multicast group\n",
                     options.redundantGroup.c_str());

    ElementPtr pipeline = fec ? buildFec(options, &error) : buildPassthrough(options, &error);
    if (!pipeline || error) {
        std::fprintf(stderr, "nerlo-testcast: cannot build the %s stream: %s\n", options.stream,
                     error ? error->message : "unknown error");
        g_clear_error(&error);
        return 1;
    }

    Run run;
    run.loop = g_main_loop_new(nullptr, FALSE);
    run.pipeline = pipeline.get();
    GstBus* bus = gst_pipeline_get_bus(GST_PIPELINE(pipeline.get()));
    const guint busWatch = gst_bus_add_watch(bus, onBusMessage, &run);
    gst_object_unref(bus);
    const guint intWatch = g_unix_signal_add(SIGINT, onQuitSignal, &run);
    const guint termWatch = g_unix_signal_add(SIGTERM, onQuitSignal, &run);
    guint durationWatch = 0;
    if (options.duration > 0.0)
        durationWatch = g_timeout_add(guint(options.duration * 1000.0), onDurationElapsed, &run);

    if (fec)
        std::printf("nerlo-testcast: fec stream to %s ports %d-%d, ttl %d, %dx%d at %d fps, "
                    "video payload %d, FEC %d%%, loss %.2f%%%s\n",
                    options.group, options.port, options.port + 3, options.ttl, options.width,
                    options.height, options.fps, options.videoPt, options.fecPercentage,
                    options.loss, options.videoOnly ? ", video only" : "");
    else
        std::printf("nerlo-testcast: passthrough stream to %s port %d, ttl %d, %dx%d at %d fps, "
                    "loss %.2f%%%s%s\n",
                    options.group, options.port, options.ttl, options.width, options.height,
                    options.fps, options.loss, options.videoOnly ? ", video only" : "",
                    options.fec2022 ? format(", SMPTE 2022-1 parity %d columns %d rows",
                                             options.parityColumns, options.parityRows)
                                          .c_str()
                                    : "");
    if (options.redundant)
        std::printf("nerlo-testcast: second path to %s port %d, loss %.2f%%, delay %d ms%s%s\n",
                    options.redundantGroup.c_str(), options.redundantPort, options.redundantLoss,
                    options.redundantDelay, options.redundantSource ? ", from " : "",
                    options.redundantSource ? options.redundantSource : "");
    if (options.hls)
        std::printf("nerlo-testcast: HLS playlist %s/index.m3u8, 1 s segments\n", options.hls);

    const gint64 started = g_get_monotonic_time();
    if (gst_element_set_state(pipeline.get(), GST_STATE_PLAYING) == GST_STATE_CHANGE_FAILURE) {
        std::fprintf(stderr, "nerlo-testcast: the pipeline does not start\n");
        run.exitCode = 1;
        run.stopReason = "failed";
    } else {
        g_main_loop_run(run.loop);
    }
    gst_element_set_state(pipeline.get(), GST_STATE_NULL);
    std::printf("nerlo-testcast: %s after %.1f s\n", run.stopReason,
                double(g_get_monotonic_time() - started) / 1e6);

    if (durationWatch && run.stopReason != std::string("duration reached"))
        g_source_remove(durationWatch);
    g_source_remove(intWatch);
    g_source_remove(termWatch);
    g_source_remove(busWatch);
    g_main_loop_unref(run.loop);
    pipeline.reset();
    return run.exitCode;
}
