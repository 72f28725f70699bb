// HLS playlists of every common shape, as a real packager (Debian's ffmpeg, from
// lavfi test sources, live) writes them and a real web server (Python's) serves
// them in the private namespace, played by the HTTP graph into the real window:
// TS and fMP4 (CMAF) segments, video only, audio only, another codec, a master
// playlist of two renditions. A playlist without audio is not held in PAUSED and
// its end is noticed within the time-out; a playlist of a codec this desk has no
// decoder for is logged and counted as failed.
#include "mediatestkit.h"
#include "pipeline/hlshelper.h"
#include "privatenamespace.h"
#include "video/videoelement.h"

#include <QDeadlineTimer>
#include <QFile>
#include <QProcess>
#include <QSignalSpy>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QtTest>

using namespace mediatest;

namespace {

// Packages generated pictures and tones with ffmpeg into a temporary directory, serves that
// directory with Python's web server and plays the result through HlsHelper into one shared
// window. ChildProcess owns each external program and ends it when the test function is left, also
// by a failed check. The tests keep one order: packager, wait for the playlist file, server, wait
// for the port, then the helper, whose pipeline is handed to the window last. What happened is
// then read from buffer counts on pads, the helper's state and the captured log. Each row or test
// has a port of its own.
class ChildProcess
{
public:
    // The channels are merged before the start so that output() also returns what the program
    // writes to stderr. A program that does not start shows later, when its file or port fails to
    // appear.
    void start(const QString& program, const QStringList& arguments)
    {
        m_process.setProcessChannelMode(QProcess::MergedChannels);
        m_process.start(program, arguments);
        m_process.waitForStarted(10000);
    }
    ~ChildProcess() { stop(); }
    // Asks the process to end, gives it 5 seconds, then kills it. A second call finds it not
    // running and returns, so a test can stop a child early and still leave the destructor to run.
    void stop()
    {
        if (m_process.state() == QProcess::NotRunning)
            return;
        m_process.terminate();
        if (!m_process.waitForFinished(5000))
            m_process.kill();
        // Collects the process after a kill; after an orderly exit it returns at once.
        m_process.waitForFinished(2000);
    }
    bool running() const { return m_process.state() == QProcess::Running; }
    // Reading drains the buffer, so a second call returns only what has arrived since the first.
    QString output() { return QString::fromLocal8Bit(m_process.readAll()); }

private:
    QProcess m_process;
};

// Tries a real connection until one succeeds, because a started server process need not have bound
// its port yet. Each try uses a new socket, waits up to 500 ms and then pauses 100 ms; the
// deadline is checked between tries, so the wait can slightly exceed 15 seconds.
bool waitUntilListening(quint16 port)
{
    QDeadlineTimer deadline(15000);
    while (!deadline.hasExpired()) {
        QTcpSocket probe;
        probe.connectToHost(QStringLiteral("127.0.0.1"), port);
        if (probe.waitForConnected(500))
            return true;
        QTest::qWait(100);
    }
    return false;
}

// Only the file's existence is checked, not its contents. The pause runs the event loop, so the
// window and the child processes are still attended to.
bool waitForFile(const QString& path)
{
    QDeadlineTimer deadline(30000);
    while (!QFile::exists(path)) {
        if (deadline.hasExpired())
            return false;
        QTest::qWait(50);
    }
    return true;
}

const QStringList h264{QStringLiteral("-c:v"),    QStringLiteral("libx264"),
                       QStringLiteral("-preset"), QStringLiteral("ultrafast"),
                       QStringLiteral("-g"),      QStringLiteral("15")};
// The key picture interval goes to x265 through its own parameter string, as the counterpart of -g
// 15 above; log-level=none quiets the encoder's own messages.
const QStringList hevc{QStringLiteral("-c:v"),         QStringLiteral("libx265"),
                       QStringLiteral("-preset"),      QStringLiteral("ultrafast"),
                       QStringLiteral("-x265-params"), QStringLiteral("log-level=none:keyint=15")};
const QStringList aac{QStringLiteral("-c:a"), QStringLiteral("aac")};
const QStringList ac3{QStringLiteral("-c:a"), QStringLiteral("ac3")};
const QStringList fmp4{QStringLiteral("-hls_segment_type"), QStringLiteral("fmp4")};
// Thirty pictures a second, so that the frames a row counts come in half the time
// fifteen would take; a key picture every fifteenth, two in every segment.
const QString picture = QStringLiteral("testsrc2=size=320x240:rate=30");
const QString tone = QStringLiteral("sine=frequency=440:sample_rate=48000");

// A live playlist of one-second segments written into directory.
QStringList packagerArguments(const QStringList& inputs, const QStringList& codecs,
                              const QStringList& extra, const QString& directory,
                              const QString& playlist)
{
    // With -re ffmpeg reads at the sources' own rate. Generated pictures and tones would otherwise
    // be encoded as fast as the machine allows, and the playlist would race ahead instead of
    // advancing like a live one.
    QStringList arguments{QStringLiteral("-hide_banner"), QStringLiteral("-loglevel"),
                          QStringLiteral("error"), QStringLiteral("-re")};
    // The order of the inputs fixes the numbers that the -map options in extra refer to.
    for (const QString& input : inputs)
        arguments << QStringLiteral("-f") << QStringLiteral("lavfi") << QStringLiteral("-i")
                  << input;
    // ffmpeg applies these options to the output named after them, so they must stand behind the
    // inputs and before the playlist path.
    arguments << codecs << extra;
    // Six segments of about one second leave a window of some six seconds; delete_segments removes
    // the files that have dropped out of it. No duration is given, so the packager runs until it
    // is stopped.
    arguments << QStringLiteral("-f") << QStringLiteral("hls") << QStringLiteral("-hls_time")
              << QStringLiteral("1") << QStringLiteral("-hls_list_size") << QStringLiteral("6")
              << QStringLiteral("-hls_flags") << QStringLiteral("delete_segments")
              << directory + QLatin1Char('/') + playlist;
    return arguments;
}

} // namespace

class TestHlsShapes : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void cleanupTestCase();
    void playsShape_data();
    void playsShape();
    void twoLanguagesInSegments();
    void missingDecoderFails();

private:
    // One window serves all the tests; each run hands it a new pipeline.
    std::unique_ptr<VideoWindowFixture> m_fixture;
};

// The ports are fixed numbers, so the tests rely on a network namespace where nothing else listens
// on them. A failure here keeps Qt Test from running the other tests.
void TestHlsShapes::initTestCase()
{
    QVERIFY2(inPrivateNamespace(), "run under tests/support/netns-run");
    m_fixture = std::make_unique<VideoWindowFixture>();
    QVERIFY(m_fixture->isReady());
}

void TestHlsShapes::cleanupTestCase()
{
    m_fixture.reset();
}

void TestHlsShapes::playsShape_data()
{
    QTest::addColumn<QStringList>("inputs");
    QTest::addColumn<QStringList>("codecs");
    QTest::addColumn<QStringList>("extra");
    QTest::addColumn<QString>("playlist");
    QTest::addColumn<bool>("video");
    QTest::addColumn<bool>("audio");
    QTest::addColumn<QString>("segmentDemuxer");
    QTest::addColumn<int>("port");
    QTest::addColumn<bool>("encrypted"); // AES-128, the key served beside the segments
    // Input 0 is the picture and input 1 the tone, which is what the two -map options below
    // select.
    const QStringList both{picture, tone};
    const QStringList map{QStringLiteral("-map"), QStringLiteral("0"), QStringLiteral("-map"),
                          QStringLiteral("1")};
    QTest::newRow("TS segments") << both << h264 + aac << map << "index.m3u8" << true << true
                                 << "tsdemux" << 8801 << false;
    // Only the segment type differs from the row above, and with it the demuxer that must turn up:
    // qtdemux instead of tsdemux.
    QTest::newRow("fMP4 (CMAF) segments") << both << h264 + aac << map + fmp4 << "index.m3u8"
                                          << true << true << "qtdemux" << 8802 << false;
    QTest::newRow("video only") << QStringList{picture} << h264 << QStringList() << "index.m3u8"
                                << true << false << "tsdemux" << 8803 << false;
    QTest::newRow("audio only") << QStringList{tone} << aac << QStringList() << "index.m3u8"
                                << false << true << "tsdemux" << 8804 << false;
    QTest::newRow("HEVC + AC-3 in TS")
        << both << hevc + ac3 << map << "index.m3u8" << true << true << "tsdemux" << 8805 << false;
    // Inputs 0 and 1 are the large and the small picture, input 2 the tone. The tone is mapped
    // twice so that each rendition has an audio stream of its own: "v:0,a:0 v:1,a:1" pairs them.
    // ffmpeg replaces %v with the rendition's number, giving stream_0.m3u8 and stream_1.m3u8 at
    // 600k and 200k video.
    QTest::newRow("master playlist of two renditions")
        << QStringList{picture, QStringLiteral("testsrc2=size=160x120:rate=30"), tone} << h264 + aac
        << QStringList{QStringLiteral("-map"),
                       QStringLiteral("0"),
                       QStringLiteral("-map"),
                       QStringLiteral("1"),
                       QStringLiteral("-map"),
                       QStringLiteral("2"),
                       QStringLiteral("-map"),
                       QStringLiteral("2"),
                       QStringLiteral("-b:v:0"),
                       QStringLiteral("600k"),
                       QStringLiteral("-b:v:1"),
                       QStringLiteral("200k"),
                       QStringLiteral("-var_stream_map"),
                       QStringLiteral("v:0,a:0 v:1,a:1"),
                       QStringLiteral("-master_pl_name"),
                       QStringLiteral("master.m3u8")}
        << "stream_%v.m3u8" << true << true << "tsdemux" << 8806 << false;
    QTest::newRow("AES-128 segments")
        << both << h264 + aac << map << "index.m3u8" << true << true << "tsdemux" << 8807 << true;
}

void TestHlsShapes::playsShape()
{
    QFETCH(QStringList, inputs);
    QFETCH(QStringList, codecs);
    QFETCH(QStringList, extra);
    QFETCH(QString, playlist);
    QFETCH(bool, video);
    QFETCH(bool, audio);
    QFETCH(QString, segmentDemuxer);
    QFETCH(int, port);
    QFETCH(bool, encrypted);

    // Declared before the child processes and so destroyed after them: the directory is removed
    // only when nothing writes to it or serves from it any more.
    QTemporaryDir site;
    QVERIFY(site.isValid());
    if (encrypted) {
        QFile key(site.filePath(QStringLiteral("segments.key")));
        QVERIFY(key.open(QIODevice::WriteOnly));
        // AES-128 takes a key of 16 raw bytes, here from 32 hex digits. The file is closed before
        // ffmpeg starts, so that buffered bytes are on disk.
        key.write(QByteArray::fromHex("00112233445566778899aabbccddeeff"));
        key.close();
        QFile info(site.filePath(QStringLiteral("keyinfo")));
        QVERIFY(info.open(QIODevice::WriteOnly));
        // The first line is the address ffmpeg writes into the playlist for players, the second
        // the local path it reads the key from. Both lead to the same file, because the key lies
        // in the served directory.
        info.write(QStringLiteral("http://127.0.0.1:%1/segments.key\n%2\n")
                       .arg(port)
                       .arg(key.fileName())
                       .toUtf8());
        info.close();
        // extra is this run's own copy of the column, so the other rows are not affected.
        extra << QStringLiteral("-hls_key_info_file") << info.fileName();
    }
    ChildProcess packager;
    packager.start(QStringLiteral("ffmpeg"),
                   packagerArguments(inputs, codecs, extra, site.path(), playlist));
    const bool master = playlist.contains(QLatin1String("%v"));
    const QString entry = master ? QStringLiteral("master.m3u8") : playlist;
    // The master playlist refers to both renditions, so the second one must exist before playback
    // starts. In the other rows this and the next wait look at the same file.
    QVERIFY2(waitForFile(site.filePath(master ? QStringLiteral("stream_1.m3u8") : entry)),
             qPrintable(packager.output()));
    QVERIFY(waitForFile(site.filePath(entry)));
    // Proves that the packager did encrypt; otherwise the row could pass by playing plain
    // segments.
    if (encrypted) {
        QFile written(site.filePath(entry));
        QVERIFY(written.open(QIODevice::ReadOnly));
        QVERIFY(written.readAll().contains("#EXT-X-KEY:METHOD=AES-128"));
    }
    ChildProcess server;
    server.start(QStringLiteral("python3"),
                 {QStringLiteral("-m"), QStringLiteral("http.server"), QString::number(port),
                  QStringLiteral("--bind"), QStringLiteral("127.0.0.1"),
                  QStringLiteral("--directory"), site.path()});
    QVERIFY(waitUntilListening(quint16(port)));

    // Capturing starts before the helper exists, so that its messages are seen from the first one
    // on.
    LogCapture log;
    auto helper = std::make_unique<HlsHelper>(
        QStringLiteral("http://127.0.0.1:%1/%2").arg(port).arg(entry), 3000, false);
    // Connected before the pipeline reaches the window, so that an early announcement is not
    // missed.
    QSignalSpy announced(helper.get(), &PipelineHelper::streamsAnnounced);
    GstElement* pipeline = helper->pipeline();
    QVERIFY(pipeline);
    BufferCounter frames(pipeline, "glsink", "sink");
    BufferCounter sound(pipeline, "volume", "src");
    // Both elements must be present before the streams are known, also in the rows that carry only
    // video or only audio.
    QVERIFY(frames.isValid() && sound.isValid());
    m_fixture->element()->setPipeline(pipeline);

    // What the helper says about its streams, and the demuxer inside the pipeline, depend on
    // segments having arrived, so the checks below wait for the announcement.
    QTRY_VERIFY_WITH_TIMEOUT(announced.count() > 0, 30000);
    QCOMPARE(helper->hasVideo(), video);
    QCOMPARE(helper->hasAudio(), audio);
    QVERIFY(findByFactory(pipeline, segmentDemuxer.toLatin1().constData()));
    // Thirty pictures at thirty a second are one second of video, about one segment.
    if (video)
        QTRY_VERIFY_WITH_TIMEOUT(frames.count() >= 30, 30000);
    if (audio)
        QTRY_VERIFY_WITH_TIMEOUT(sound.count() >= 30, 30000);
    QTRY_COMPARE_WITH_TIMEOUT(currentState(pipeline), GST_STATE_PLAYING, 10000);
    // These checks belong before the server stops. The same log is searched for "failed:" again
    // below, and an earlier failure would satisfy that wait without the end having been noticed.
    QVERIFY(!log.contains(QStringLiteral("failed:")));
    QVERIFY(!log.contains(QStringLiteral("No decoder for")));

    // The end of the data is noticed within the time-out, also without audio (a
    // video-only playlist used to wait for its 30 s queue to fill).
    server.stop();
    packager.stop();
    // The limit of 12 seconds lies well below the 30 second queue, so waiting for that queue to
    // fill would fail the row.
    QTRY_VERIFY_WITH_TIMEOUT(log.contains(QStringLiteral("failed:")), 12000);
    helper.reset();
}

// Puts two tones tagged deu and eng into one playlist, checks that the preferred one is chosen,
// then switches and checks that sound goes on.
void TestHlsShapes::twoLanguagesInSegments()
{
    QTemporaryDir site;
    QVERIFY(site.isValid());
    ChildProcess packager;
    packager.start(
        QStringLiteral("ffmpeg"),
        packagerArguments({picture, tone, QStringLiteral("sine=frequency=880:sample_rate=48000")},
                          h264 + aac,
                          {QStringLiteral("-map"), QStringLiteral("0"), QStringLiteral("-map"),
                           QStringLiteral("1"), QStringLiteral("-map"), QStringLiteral("2"),
                           QStringLiteral("-metadata:s:a:0"), QStringLiteral("language=deu"),
                           QStringLiteral("-metadata:s:a:1"), QStringLiteral("language=eng")},
                          site.path(), QStringLiteral("index.m3u8")));
    QVERIFY(waitForFile(site.filePath(QStringLiteral("index.m3u8"))));
    const int port = 8811;
    ChildProcess server;
    server.start(QStringLiteral("python3"),
                 {QStringLiteral("-m"), QStringLiteral("http.server"), QString::number(port),
                  QStringLiteral("--bind"), QStringLiteral("127.0.0.1"),
                  QStringLiteral("--directory"), site.path()});
    QVERIFY(waitUntilListening(quint16(port)));

    auto helper = std::make_unique<HlsHelper>(
        QStringLiteral("http://127.0.0.1:%1/index.m3u8").arg(port), 3000, false);
    // Set before the pipeline is fetched and played, so that the first choice of a track already
    // follows it.
    helper->setPreferredAudioLanguages({QStringLiteral("eng")});
    GstElement* pipeline = helper->pipeline();
    QVERIFY(pipeline);
    BufferCounter sound(pipeline, "volume", "src");
    m_fixture->element()->setPipeline(pipeline);
    // The tracks become known only from the segments, hence the wait. They are expected in the
    // order they were mapped, with the three-letter tags shown as de and en.
    QTRY_COMPARE_WITH_TIMEOUT(helper->audioTracks(), (QStringList{"de", "en"}), 30000);
    // The preference eng must match en at index 1; falling back to the first track would give 0.
    QCOMPARE(helper->currentAudioTrack(), 1);
    QTRY_VERIFY_WITH_TIMEOUT(sound.count() >= 30, 30000);
    // From the last of the two tracks the next one wraps round to index 0. The check does not
    // wait, so the index must change within the call.
    helper->selectNextAudioTrack();
    QCOMPARE(helper->currentAudioTrack(), 0);
    // The total has already passed 30, so progress is measured from the switch: a count of 40 here
    // would have to reach 55.
    const quint64 before = sound.count();
    QTRY_VERIFY_WITH_TIMEOUT(sound.count() >= before + 15, 15000);
    helper.reset();
}

void TestHlsShapes::missingDecoderFails()
{
    // Hidden before the helper is created and, being declared first, kept until the helper is
    // gone, so no part of the playback can find the decoder.
    HiddenFeature hidden("avdec_h265");
    QVERIFY(hidden.isHidden());
    QTemporaryDir site;
    QVERIFY(site.isValid());
    ChildProcess packager;
    packager.start(QStringLiteral("ffmpeg"), packagerArguments({picture}, hevc, {}, site.path(),
                                                               QStringLiteral("index.m3u8")));
    QVERIFY(waitForFile(site.filePath(QStringLiteral("index.m3u8"))));
    const int port = 8810;
    ChildProcess server;
    server.start(QStringLiteral("python3"),
                 {QStringLiteral("-m"), QStringLiteral("http.server"), QString::number(port),
                  QStringLiteral("--bind"), QStringLiteral("127.0.0.1"),
                  QStringLiteral("--directory"), site.path()});
    QVERIFY(waitUntilListening(quint16(port)));

    LogCapture log;
    const QString url = QStringLiteral("http://127.0.0.1:%1/index.m3u8").arg(port);
    auto helper = std::make_unique<HlsHelper>(url, 3000, false);
    GstElement* pipeline = helper->pipeline();
    QVERIFY(pipeline);
    m_fixture->element()->setPipeline(pipeline);
    // The message must name both the media type and the full address, so that a log line can be
    // traced to its endpoint.
    QTRY_VERIFY_WITH_TIMEOUT(
        log.contains(QStringLiteral("No decoder for video/x-h265 on endpoint ") + url), 30000);
    // The segments keep coming, yet the endpoint fails as a silent one does.
    QTRY_VERIFY_WITH_TIMEOUT(
        log.contains(QStringLiteral("failed: nothing in the stream can be played here")), 10000);
    // The playlist does carry video, but a stream without a decoder must not be reported as video
    // the helper has.
    QVERIFY(!helper->hasVideo());
    helper.reset();
}

NERLO_MEDIA_TEST_MAIN(TestHlsShapes)
#include "tst_hlsshapes.moc"
