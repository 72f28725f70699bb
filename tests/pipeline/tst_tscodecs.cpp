// Transport streams of every common codec pair, as a real encoder (Debian's
// ffmpeg, from lavfi test sources) sends them over RTP to a group in the private
// namespace, played by the passthrough and SMPTE 2022-1 graphs into the real
// window: the picture reaches the sink, the sound passes "volume", the right
// parser and decoder sit in the graph and the built-in H.264/AAC path gains
// nothing. Two audio languages: the preferred one plays and the viewer can step
// to the other. A codec whose decoder is not installed: one warning line naming
// it, what can be played plays, and a stream of which nothing can be played
// fails over within its time-out.
#include "mediatestkit.h"
#include "pipeline/passthroughhelper.h"
#include "pipeline/tsfechelper.h"
#include "privatenamespace.h"
#include "video/videoelement.h"

#include <QElapsedTimer>
#include <QProcess>
#include <QSignalSpy>
#include <QtTest>

#include <gst/tag/tag.h>

using namespace mediatest;

namespace {

const QString group = QStringLiteral("239.6.6.6");

// ffmpeg sending one transport stream over RTP, TTL 0, for as long as it lives.
// ffmpeg's own RTP muxer drops the streams' languages from the program map; a
// stream with languages is muxed by ffmpeg and put into RTP by GStreamer's
// payloader instead, as a head-end's own packetiser would.
class FfmpegSender
{
public:
    enum class Rtp
    {
        Ffmpeg,
        GStreamer,
    };
    FfmpegSender(const QStringList& codecArguments, int port, bool video, int audioTracks,
                 Rtp rtp = Rtp::Ffmpeg)
    {
        QStringList arguments{QStringLiteral("-hide_banner"), QStringLiteral("-loglevel"),
                              QStringLiteral("error"), QStringLiteral("-re")};
        // Thirty pictures a second: the frames a row counts come in half the time
        // fifteen would take, with a key picture (every fifteenth) each half second.
        if (video)
            arguments << QStringLiteral("-f") << QStringLiteral("lavfi") << QStringLiteral("-i")
                      << QStringLiteral("testsrc2=size=320x240:rate=30");
        for (int track = 0; track < audioTracks; ++track)
            arguments
                << QStringLiteral("-f") << QStringLiteral("lavfi") << QStringLiteral("-i")
                << QStringLiteral("sine=frequency=%1:sample_rate=48000").arg(440 * (track + 1));
        for (int input = 0; input < (video ? 1 : 0) + audioTracks; ++input)
            arguments << QStringLiteral("-map") << QString::number(input);
        arguments << codecArguments;
        if (rtp == Rtp::Ffmpeg) {
            arguments << QStringLiteral("-f") << QStringLiteral("rtp_mpegts")
                      << QStringLiteral("rtp://%1:%2?ttl=0").arg(group).arg(port);
            m_encoder.setProcessChannelMode(QProcess::MergedChannels);
        } else {
            arguments << QStringLiteral("-f") << QStringLiteral("mpegts") << QStringLiteral("-");
            m_encoder.setStandardOutputProcess(&m_payloader);
            m_payloader.start(QStringLiteral("gst-launch-1.0"),
                              {QStringLiteral("-q"), QStringLiteral("fdsrc"),
                               QStringLiteral("fd=0"), QStringLiteral("!"),
                               QStringLiteral("tsparse"), QStringLiteral("set-timestamps=true"),
                               QStringLiteral("!"), QStringLiteral("rtpmp2tpay"),
                               QStringLiteral("!"), QStringLiteral("udpsink"),
                               QStringLiteral("host=") + group, QStringLiteral("port=%1").arg(port),
                               QStringLiteral("ttl-mc=0"), QStringLiteral("auto-multicast=true"),
                               QStringLiteral("sync=false")});
        }
        m_encoder.start(QStringLiteral("ffmpeg"), arguments);
    }
    ~FfmpegSender()
    {
        for (QProcess* process : {&m_encoder, &m_payloader}) {
            if (process->state() == QProcess::NotRunning)
                continue;
            process->terminate();
            if (!process->waitForFinished(5000))
                process->kill();
            process->waitForFinished(5000);
        }
    }
    bool started() { return m_encoder.waitForStarted(10000); }

private:
    QProcess m_payloader; // declared first: it outlives the encoder writing into it
    QProcess m_encoder;
};

// The language tag that reached the selector pad, as the pad's sticky tag event
// holds it.
QString padLanguage(GstPad* pad)
{
    for (guint index = 0;; ++index) {
        GstEvent* event = gst_pad_get_sticky_event(pad, GST_EVENT_TAG, index);
        if (!event)
            return {};
        GstTagList* tags = nullptr;
        gst_event_parse_tag(event, &tags);
        gchar* code = nullptr;
        const bool found = tags && gst_tag_list_get_string(tags, GST_TAG_LANGUAGE_CODE, &code);
        gst_event_unref(event);
        if (found) {
            const QString language = QString::fromUtf8(code);
            g_free(code);
            return language;
        }
    }
}

GstPadPtr activeSelectorPad(GstElement* pipeline)
{
    GstElementPtr selector = binChild(pipeline, "audioselector");
    if (!selector)
        return nullptr;
    GstPad* active = nullptr;
    g_object_get(selector.get(), "active-pad", &active, nullptr);
    return GstPadPtr(active);
}

// Counts the time-out messages "udpvideo" posts, on whatever thread posts them.
GstBusSyncReply countTimeouts(GstBus*, GstMessage* message, gpointer data)
{
    if (GST_MESSAGE_TYPE(message) == GST_MESSAGE_ELEMENT && GST_MESSAGE_SRC(message) &&
        g_strcmp0(GST_OBJECT_NAME(GST_MESSAGE_SRC(message)), "udpvideo") == 0 &&
        gst_structure_has_name(gst_message_get_structure(message), "GstUDPSrcTimeout"))
        static_cast<std::atomic<int>*>(data)->fetch_add(1);
    return GST_BUS_PASS;
}

// The fakesinks of the pipeline itself (the platform's audio sink may hold one
// when the desk has no sound card): streams drained because nothing plays them.
int drains(GstElement* pipeline)
{
    int count = 0;
    for (const GstElementPtr& element :
         iteratorObjects<GstElement>(GstIteratorPtr(gst_bin_iterate_elements(GST_BIN(pipeline))))) {
        GstElementFactory* factory = gst_element_get_factory(element.get());
        if (factory && g_strcmp0(GST_OBJECT_NAME(factory), "fakesink") == 0)
            ++count;
    }
    return count;
}

const QStringList h264{QStringLiteral("-c:v"),    QStringLiteral("libx264"),
                       QStringLiteral("-preset"), QStringLiteral("ultrafast"),
                       QStringLiteral("-tune"),   QStringLiteral("zerolatency"),
                       QStringLiteral("-g"),      QStringLiteral("15")};
const QStringList hevc{QStringLiteral("-c:v"),         QStringLiteral("libx265"),
                       QStringLiteral("-preset"),      QStringLiteral("ultrafast"),
                       QStringLiteral("-x265-params"), QStringLiteral("log-level=none:keyint=15"),
                       QStringLiteral("-tune"),        QStringLiteral("zerolatency")};
const QStringList mpeg2{QStringLiteral("-c:v"), QStringLiteral("mpeg2video"), QStringLiteral("-g"),
                        QStringLiteral("15"),   QStringLiteral("-b:v"),       QStringLiteral("1M")};

QStringList audio(const char* codec)
{
    return {QStringLiteral("-c:a"), QString::fromLatin1(codec), QStringLiteral("-ac"),
            QStringLiteral("2")};
}

} // namespace

class TestTsCodecs : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void cleanupTestCase();
    void playsCodecPair_data();
    void playsCodecPair();
    void preferredLanguagePlays_data();
    void preferredLanguagePlays();
    void missingDecoder_data();
    void missingDecoder();

private:
    std::unique_ptr<PassthroughHelper> makeHelper(bool tsfec, int port, const QString& timeout);
    std::unique_ptr<VideoWindowFixture> m_fixture;
};

void TestTsCodecs::initTestCase()
{
    QVERIFY2(inPrivateNamespace(), "run under tests/support/netns-run");
    qunsetenv("NERLO_PIPELINE");
    qunsetenv("NERLO_MULTICAST_INTERFACE");
    m_fixture = std::make_unique<VideoWindowFixture>();
    QVERIFY(m_fixture->isReady());
}

void TestTsCodecs::cleanupTestCase()
{
    m_fixture.reset();
}

std::unique_ptr<PassthroughHelper> TestTsCodecs::makeHelper(bool tsfec, int port,
                                                            const QString& timeout)
{
    if (tsfec)
        return std::make_unique<TsFecHelper>(group, uint(port), timeout, nullptr, QString());
    return std::make_unique<PassthroughHelper>(group, uint(port), timeout);
}

void TestTsCodecs::playsCodecPair_data()
{
    QTest::addColumn<QStringList>("codecs");
    QTest::addColumn<bool>("video");
    QTest::addColumn<bool>("audio");
    QTest::addColumn<QString>("videoDecoder");
    QTest::addColumn<QString>("audioDecoder");
    QTest::addColumn<bool>("tsfec");
    QTest::addColumn<int>("port");
    QTest::addColumn<bool>("muxedByFfmpeg"); // and put into RTP by GStreamer
    QTest::newRow("H.264 + AAC") << h264 + audio("aac") << true << true << "avdec_h264"
                                 << "avdec_aac" << false << 5400 << false;
    QTest::newRow("H.264 + AC-3") << h264 + audio("ac3") << true << true << "avdec_h264"
                                  << "avdec_ac3" << false << 5410 << false;
    QTest::newRow("H.264 + MPEG-1 Layer II") << h264 + audio("mp2") << true << true << "avdec_h264"
                                             << "mpg123audiodec" << false << 5420 << false;
    QTest::newRow("H.264 + MPEG-1 Layer III")
        << h264 + audio("libmp3lame") << true << true << "avdec_h264"
        << "mpg123audiodec" << false << 5430 << false;
    QTest::newRow("H.264 + E-AC-3") << h264 + audio("eac3") << true << true << "avdec_h264"
                                    << "avdec_eac3" << false << 5440 << false;
    QTest::newRow("HEVC + AAC") << hevc + audio("aac") << true << true << "avdec_h265"
                                << "avdec_aac" << false << 5450 << false;
    QTest::newRow("MPEG-2 + Layer II") << mpeg2 + audio("mp2") << true << true << "avdec_mpeg2video"
                                       << "mpg123audiodec" << false << 5460 << false;
    QTest::newRow("video only") << h264 << true << false << "avdec_h264" << QString() << false
                                << 5470 << false;
    QTest::newRow("audio only") << audio("aac") << false << true << QString() << "avdec_aac"
                                << false << 5480 << false;
    QTest::newRow("tsfec: HEVC + AC-3") << hevc + audio("ac3") << true << true << "avdec_h265"
                                        << "avdec_ac3" << true << 5490 << false;
    // AAC in LATM/LOAS, as DVB broadcasters send it.
    QTest::newRow("H.264 + AAC LATM")
        << h264 + audio("aac") +
               QStringList{QStringLiteral("-mpegts_flags"), QStringLiteral("latm")}
        << true << true << "avdec_h264"
        << "avdec_aac_latm" << false << 5560 << true;
}

void TestTsCodecs::playsCodecPair()
{
    QFETCH(QStringList, codecs);
    QFETCH(bool, video);
    QFETCH(bool, audio);
    QFETCH(QString, videoDecoder);
    QFETCH(QString, audioDecoder);
    QFETCH(bool, tsfec);
    QFETCH(int, port);
    QFETCH(bool, muxedByFfmpeg);

    FfmpegSender sender(codecs, port, video, audio ? 1 : 0,
                        muxedByFfmpeg ? FfmpegSender::Rtp::GStreamer : FfmpegSender::Rtp::Ffmpeg);
    QVERIFY(sender.started());
    LogCapture log;
    auto helper = makeHelper(tsfec, port, QStringLiteral("5000000000"));
    QSignalSpy announced(helper.get(), &PipelineHelper::streamsAnnounced);
    GstElement* pipeline = helper->pipeline();
    QVERIFY(pipeline);
    BufferCounter frames(pipeline, "glsink", "sink");
    BufferCounter sound(pipeline, "volume", "src");
    QVERIFY(frames.isValid() && sound.isValid());
    m_fixture->element()->setPipeline(pipeline);

    QTRY_VERIFY_WITH_TIMEOUT(announced.count() > 0, 20000);
    QCOMPARE(helper->hasVideo(), video);
    QCOMPARE(helper->hasAudio(), audio);
    if (video)
        QTRY_VERIFY_WITH_TIMEOUT(frames.count() >= 30, 20000);
    if (audio)
        QTRY_VERIFY_WITH_TIMEOUT(sound.count() >= 30, 20000);
    // Neither a video-less nor a sound-less stream holds the pipeline in PAUSED.
    QTRY_COMPARE_WITH_TIMEOUT(currentState(pipeline), GST_STATE_PLAYING, 10000);
    if (!videoDecoder.isEmpty())
        QVERIFY(findByFactory(pipeline, videoDecoder.toLatin1().constData()));
    if (!audioDecoder.isEmpty())
        QVERIFY(findByFactory(pipeline, audioDecoder.toLatin1().constData()));
    const QStringList made = factoryNames(pipeline);
    // One decoder per kind, no selector for a single track, nothing drained.
    QCOMPARE(made.count(QStringLiteral("input-selector")), 0);
    QCOMPARE(drains(pipeline), 0);
    // Only an unfed (sound-only) picture branch keeps the built-in decoder.
    if (video && videoDecoder != QLatin1String("avdec_h264"))
        QVERIFY(!made.contains(QStringLiteral("avdec_h264")));
    if (audioDecoder != QLatin1String("avdec_aac"))
        QVERIFY(!made.contains(QStringLiteral("avdec_aac")));
    QVERIFY(!log.contains(QStringLiteral("No decoder for")));
    QCOMPARE(helper->audioTracks().size(), audio ? 1 : 0);
    if (!audio)
        QVERIFY(!binChild(pipeline, "volume"));

    const quint64 framesBefore = frames.count();
    const quint64 soundBefore = sound.count();
    if (video)
        QTRY_VERIFY_WITH_TIMEOUT(frames.count() >= framesBefore + 15, 10000);
    if (audio)
        QTRY_VERIFY_WITH_TIMEOUT(sound.count() >= soundBefore + 15, 10000);
    helper.reset();
    QVERIFY(!m_fixture->element()->currentPipeline());
}

void TestTsCodecs::preferredLanguagePlays_data()
{
    QTest::addColumn<QStringList>("preferred");
    QTest::addColumn<QString>("expected");
    QTest::addColumn<QString>("afterNext");
    QTest::addColumn<int>("port");
    QTest::newRow("de,en: German") << QStringList{"de", "en"} << "de"
                                   << "en" << 5500;
    QTest::newRow("eng: English") << QStringList{"eng"} << "en"
                                  << "de" << 5510;
    QTest::newRow("ger (639-2/B), en") << QStringList{"ger", "en"} << "de"
                                       << "en" << 5520;
    QTest::newRow("fr, en: English") << QStringList{"fr", "en"} << "en"
                                     << "de" << 5530;
}

void TestTsCodecs::preferredLanguagePlays()
{
    QFETCH(QStringList, preferred);
    QFETCH(QString, expected);
    QFETCH(QString, afterNext);
    QFETCH(int, port);

    QStringList codecs = h264 + audio("aac");
    codecs << QStringLiteral("-metadata:s:a:0") << QStringLiteral("language=deu")
           << QStringLiteral("-metadata:s:a:1") << QStringLiteral("language=eng");
    FfmpegSender sender(codecs, port, true, 2, FfmpegSender::Rtp::GStreamer);
    QVERIFY(sender.started());
    auto helper = makeHelper(false, port, QStringLiteral("5000000000"));
    helper->setPreferredAudioLanguages(preferred);
    QSignalSpy tracks(helper.get(), &PipelineHelper::audioTracksChanged);
    GstElement* pipeline = helper->pipeline();
    QVERIFY(pipeline);
    BufferCounter sound(pipeline, "volume", "src");
    m_fixture->element()->setPipeline(pipeline);

    // The demuxer names the languages in ISO 639-1.
    QTRY_COMPARE_WITH_TIMEOUT(helper->audioTracks(), (QStringList{"de", "en"}), 20000);
    QVERIFY(tracks.count() > 0);
    QCOMPARE(helper->audioTracks().at(helper->currentAudioTrack()), expected);
    QTRY_VERIFY_WITH_TIMEOUT(activeSelectorPad(pipeline) &&
                                 padLanguage(activeSelectorPad(pipeline).get()) == expected,
                             10000);
    QTRY_VERIFY_WITH_TIMEOUT(sound.count() >= 30, 20000);

    helper->selectNextAudioTrack();
    QCOMPARE(helper->audioTracks().at(helper->currentAudioTrack()), afterNext);
    QCOMPARE(padLanguage(activeSelectorPad(pipeline).get()), afterNext);
    const quint64 soundBefore = sound.count();
    QTRY_VERIFY_WITH_TIMEOUT(sound.count() >= soundBefore + 15, 10000);
    helper->selectNextAudioTrack();
    QCOMPARE(helper->audioTracks().at(helper->currentAudioTrack()), expected);
    // A new preference while playing switches at once, and says so.
    const int changes = tracks.count();
    helper->setPreferredAudioLanguages({afterNext});
    QCOMPARE(helper->audioTracks().at(helper->currentAudioTrack()), afterNext);
    QCOMPARE(padLanguage(activeSelectorPad(pipeline).get()), afterNext);
    QCOMPARE(tracks.count(), changes + 1);
    helper.reset();
}

void TestTsCodecs::missingDecoder_data()
{
    QTest::addColumn<bool>("withAudio");
    QTest::addColumn<int>("port");
    QTest::newRow("HEVC + AAC, no HEVC decoder: the sound plays") << true << 5540;
    QTest::newRow("HEVC only, no HEVC decoder: failed within the time-out") << false << 5550;
}

void TestTsCodecs::missingDecoder()
{
    QFETCH(bool, withAudio);
    QFETCH(int, port);
    HiddenFeature hidden("avdec_h265");
    QVERIFY(hidden.isHidden());

    FfmpegSender sender(hevc + (withAudio ? audio("aac") : QStringList()), port, true,
                        withAudio ? 1 : 0);
    QVERIFY(sender.started());
    LogCapture log;
    auto helper = makeHelper(false, port, QStringLiteral("3000000000"));
    QSignalSpy announced(helper.get(), &PipelineHelper::streamsAnnounced);
    GstElement* pipeline = helper->pipeline();
    QVERIFY(pipeline);
    std::atomic<int> timeouts{0};
    GstBusPtr bus(gst_pipeline_get_bus(GST_PIPELINE(pipeline)));
    gst_bus_set_sync_handler(bus.get(), countTimeouts, &timeouts, nullptr);
    BufferCounter sound(pipeline, "volume", "src");
    m_fixture->element()->setPipeline(pipeline);

    const QString line =
        QStringLiteral("No decoder for video/x-h265 on endpoint %1:%2").arg(group).arg(port);
    QTRY_VERIFY_WITH_TIMEOUT(log.contains(line), 20000);
    QTRY_VERIFY_WITH_TIMEOUT(announced.count() > 0, 10000);
    QCOMPARE(log.count(QStringLiteral("No decoder for")), 1);
    QVERIFY(!helper->hasVideo());
    QCOMPARE(helper->hasAudio(), withAudio);
    if (withAudio) {
        QTRY_VERIFY_WITH_TIMEOUT(sound.count() >= 30, 20000);
        QCOMPARE(timeouts.load(), 0);
    } else {
        // The packets keep coming, yet the endpoint counts as failed as a silent one
        // does: by the time-out message of "udpvideo", within its time-out of 3 s
        // (and the ten seconds it may take ffmpeg to send its program map).
        QTRY_VERIFY_WITH_TIMEOUT(timeouts.load() > 0, 15000);
        QVERIFY(log.contains(QStringLiteral("can be played here; counting it as failed")));
    }
    helper->releasePipeline();
    gst_bus_set_sync_handler(bus.get(), nullptr, nullptr, nullptr);
    helper.reset();
}

NERLO_MEDIA_TEST_MAIN(TestTsCodecs)
#include "tst_tscodecs.moc"
