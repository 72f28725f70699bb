// The viewer's language through the pipeline manager, with real transport streams
// of two languages that ffmpeg sends in the private namespace, played into a real
// window: the launch URL's preference reaches every pipeline the manager builds,
// the track the viewer steps to (or a preference picked) is kept across a failover
// (also when the standby was made before the choice), through the HTTP fallback
// to an HLS playlist of the same languages and back to multicast, a new link's
// list wins, and a stream of sound only is told to the application as such until
// a stream with a picture plays.
#include "fakeplaybackhost.h"
#include "manager/pipelinemanager.h"
#include "managertestkit.h"
#include "mediatestkit.h"
#include "pipeline/pipelinehelper.h"
#include "privatenamespace.h"
#include "video/videoelement.h"

#include <QProcess>
#include <QQuickWindow>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QtTest>

#include <memory>

using namespace mediatest;

namespace {

const QString group = QStringLiteral("239.6.7.8");

// ffmpeg muxing one transport stream (German on 440 Hz, English on 880 Hz), put
// into RTP by GStreamer's payloader, which keeps the program map's languages
// (ffmpeg's own RTP muxer drops them); TTL 0.
class TwoLanguageSender
{
public:
    TwoLanguageSender(int port, bool video, int audioTracks = 2)
    {
        QStringList arguments{QStringLiteral("-hide_banner"), QStringLiteral("-loglevel"),
                              QStringLiteral("error"), QStringLiteral("-re")};
        if (video)
            arguments << QStringLiteral("-f") << QStringLiteral("lavfi") << QStringLiteral("-i")
                      << QStringLiteral("testsrc2=size=320x240:rate=15");
        for (int track = 0; track < audioTracks; ++track)
            arguments
                << QStringLiteral("-f") << QStringLiteral("lavfi") << QStringLiteral("-i")
                << QStringLiteral("sine=frequency=%1:sample_rate=48000").arg(440 * (track + 1));
        for (int input = 0; input < (video ? 1 : 0) + audioTracks; ++input)
            arguments << QStringLiteral("-map") << QString::number(input);
        if (video)
            arguments << QStringLiteral("-c:v") << QStringLiteral("libx264")
                      << QStringLiteral("-preset") << QStringLiteral("ultrafast")
                      << QStringLiteral("-tune") << QStringLiteral("zerolatency")
                      << QStringLiteral("-g") << QStringLiteral("15");
        arguments << QStringLiteral("-c:a") << QStringLiteral("aac") << QStringLiteral("-ac")
                  << QStringLiteral("2");
        const QStringList languages{QStringLiteral("deu"), QStringLiteral("eng")};
        for (int track = 0; track < audioTracks && track < languages.size(); ++track)
            arguments << QStringLiteral("-metadata:s:a:%1").arg(track)
                      << QStringLiteral("language=") + languages.at(track);
        arguments << QStringLiteral("-f") << QStringLiteral("mpegts") << QStringLiteral("-");
        m_encoder.setStandardOutputProcess(&m_payloader);
        m_payloader.start(QStringLiteral("gst-launch-1.0"),
                          {QStringLiteral("-q"), QStringLiteral("fdsrc"), QStringLiteral("fd=0"),
                           QStringLiteral("!"), QStringLiteral("tsparse"),
                           QStringLiteral("set-timestamps=true"), QStringLiteral("!"),
                           QStringLiteral("rtpmp2tpay"), QStringLiteral("!"),
                           QStringLiteral("udpsink"), QStringLiteral("host=") + group,
                           QStringLiteral("port=%1").arg(port), QStringLiteral("ttl-mc=0"),
                           QStringLiteral("auto-multicast=true"), QStringLiteral("sync=false")});
        m_encoder.start(QStringLiteral("ffmpeg"), arguments);
    }
    ~TwoLanguageSender() { stop(); }
    bool started() { return m_encoder.waitForStarted(10000) && m_payloader.waitForStarted(10000); }
    void stop()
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

private:
    QProcess m_payloader; // declared first: it outlives the encoder writing into it
    QProcess m_encoder;
};

// A child process stopped with the test.
class Child
{
public:
    Child(const QString& program, const QStringList& arguments)
    {
        m_process.setProcessChannelMode(QProcess::MergedChannels);
        m_process.start(program, arguments);
    }
    ~Child()
    {
        if (m_process.state() == QProcess::NotRunning)
            return;
        m_process.terminate();
        if (!m_process.waitForFinished(5000))
            m_process.kill();
        m_process.waitForFinished(2000);
    }
    bool started() { return m_process.waitForStarted(10000); }

private:
    QProcess m_process;
};

bool listening(quint16 port)
{
    QTcpSocket probe;
    probe.connectToHost(QStringLiteral("127.0.0.1"), port);
    return probe.waitForConnected(500);
}

QString currentTrack(const PipelineHelper* helper)
{
    if (!helper)
        return QStringLiteral("no helper");
    const QStringList tracks = helper->audioTracks();
    const int current = helper->currentAudioTrack();
    return current >= 0 && current < tracks.size() ? tracks.at(current) : QStringLiteral("none");
}

} // namespace

class TestAudioLanguage : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void cleanupTestCase();
    void newLinkWinsOverThePick();
    void languageKeptAcrossFailover_data();
    void languageKeptAcrossFailover();
    void languageKeptThroughTheHttpFallbackAndBack();
    void audioOnlyUntilAPicturePlays();

private:
    std::unique_ptr<VideoWindowFixture> m_fixture;
    std::unique_ptr<managertest::GLibLoopThread> m_loop;
};

void TestAudioLanguage::initTestCase()
{
    if (!inPrivateNamespace())
        QSKIP("needs the private network namespace of tests/support/netns-run");
    if (QStandardPaths::findExecutable(QStringLiteral("ffmpeg")).isEmpty())
        QSKIP("needs Debian's ffmpeg");
    // Short enough for a quick failover, long enough to choose while the standby
    // stands by (it starts at a quarter of the time-out).
    qputenv("NERLO_PASSTHROUGH_TIMEOUT_MS", "6000");
    qputenv("GST_NERLO_NO_SETUP_ENV_VARS", "1");
    m_fixture = std::make_unique<VideoWindowFixture>();
    QVERIFY(m_fixture->isReady());
    // The bus watches run where the program runs them: on a GLib loop of their own.
    m_loop = std::make_unique<managertest::GLibLoopThread>();
}

void TestAudioLanguage::cleanupTestCase()
{
    m_fixture.reset();
    m_loop.reset();
}

// Without streams: the preference every later pipeline gets.
void TestAudioLanguage::newLinkWinsOverThePick()
{
    FakePlaybackHost host;
    PipelineManager manager(&host, nullptr, {});
    QCOMPARE(manager.audioLanguagePreference(), QStringList());
    manager.setRememberedAudioLanguage(QStringLiteral("fr"));
    QCOMPARE(manager.audioLanguagePreference(), QStringList{QStringLiteral("fr")});
    // The link's list before the language of an earlier run; a language named
    // twice (in either ISO 639 form) counts once.
    manager.setPreferredAudioLanguages(
        {QStringLiteral("de"), QStringLiteral("en"), QStringLiteral("fra")});
    QCOMPARE(manager.audioLanguagePreference(),
             (QStringList{QStringLiteral("de"), QStringLiteral("en"), QStringLiteral("fra")}));
    // No pipeline: stepping does nothing and chooses nothing.
    manager.selectNextAudioTrack();
    QVERIFY(host.chosen.isEmpty());
}

void TestAudioLanguage::languageKeptAcrossFailover_data()
{
    QTest::addColumn<QString>("link");
    QTest::addColumn<QString>("pick"); // "", "before the silence", "during the standby"
    QTest::addColumn<QString>("firstPlays");
    QTest::addColumn<QString>("nextPlays");
    QTest::addColumn<int>("port");
    // English is the second track: no pipeline plays it as the first one left.
    QTest::newRow("no pick: the link's language on both") << "en"
                                                          << ""
                                                          << "en"
                                                          << "en" << 5600;
    QTest::newRow("stepped before the silence") << "de"
                                                << "before the silence"
                                                << "de"
                                                << "en" << 5620;
    QTest::newRow("stepped while the standby stands by") << "de"
                                                         << "during the standby"
                                                         << "de"
                                                         << "en" << 5640;
}

void TestAudioLanguage::languageKeptAcrossFailover()
{
    QFETCH(QString, link);
    QFETCH(QString, pick);
    QFETCH(QString, firstPlays);
    QFETCH(QString, nextPlays);
    QFETCH(int, port);

    auto first = std::make_unique<TwoLanguageSender>(port, true);
    TwoLanguageSender second(port + 10, true);
    QVERIFY(first->started());
    QVERIFY(second.started());

    FakePlaybackHost host;
    auto manager = std::make_unique<PipelineManager>(&host, nullptr, QList<HostPortSetting>());
    manager->setPreferredAudioLanguages({link});
    manager->addHostPortSettings(group, port, 6.0, QStringLiteral("rtp"));
    manager->addHostPortSettings(group, port + 10, 6.0, QStringLiteral("rtp"));
    manager->qmlObjectCreated(m_fixture->window(), QUrl());
    QVERIFY(manager->helper());

    // The demuxer names the languages in ISO 639-1.
    QTRY_COMPARE_WITH_TIMEOUT(manager->helper()->audioTracks().size(), 2, 20000);
    QTRY_COMPARE_WITH_TIMEOUT(currentTrack(manager->helper()), firstPlays, 10000);
    const QString firstTrack =
        firstPlays + (firstPlays == QLatin1String("de") ? " (1 of 2)" : " (2 of 2)");
    QTRY_VERIFY_WITH_TIMEOUT(host.tracks.contains(firstTrack), 10000);
    QVERIFY(!host.audioOnlyReports.contains(true));

    const auto step = [&] {
        manager->selectNextAudioTrack();
        QCOMPARE(currentTrack(manager->helper()), QStringLiteral("en"));
        QCOMPARE(host.chosen, QStringList{QStringLiteral("en")});
        QCOMPARE(host.tracks.last(), QStringLiteral("en (2 of 2)"));
        QCOMPARE(manager->audioLanguagePreference(),
                 (QStringList{QStringLiteral("en"), QStringLiteral("de")}));
    };
    if (pick == QLatin1String("before the silence"))
        step();
    PipelineHelper* playing = manager->helper();
    first->stop();
    if (pick == QLatin1String("during the standby")) {
        QTRY_VERIFY_WITH_TIMEOUT(manager->standby(), 6000);
        QCOMPARE(manager->failureCount(), 0);
        step();
    }
    QTRY_COMPARE_WITH_TIMEOUT(manager->failureCount(), 1, 20000);
    QCOMPARE(manager->currentIndex(), 1);
    QVERIFY(manager->helper() != playing);
    QTRY_COMPARE_WITH_TIMEOUT(manager->helper()->audioTracks().size(), 2, 20000);
    QTRY_COMPARE_WITH_TIMEOUT(currentTrack(manager->helper()), nextPlays, 10000);
    QTRY_VERIFY_WITH_TIMEOUT(host.tracks.last().startsWith(nextPlays + QStringLiteral(" (")),
                             10000);
    // A new link's own list wins over what was picked.
    manager->setPreferredAudioLanguages({QStringLiteral("fr")});
    QCOMPARE(manager->audioLanguagePreference(), QStringList{QStringLiteral("fr")});
    manager.reset();
    QVERIFY(!m_fixture->element()->currentPipeline());
}

// The same two languages as an HLS playlist from ffmpeg's packager behind a real
// HTTP server: the language stepped to on multicast plays on the fallback, and
// again on the multicast stream once it is back.
void TestAudioLanguage::languageKeptThroughTheHttpFallbackAndBack()
{
    const int port = 5680;
    const quint16 httpPort = 8821;
    QTemporaryDir site;
    QVERIFY(site.isValid());
    Child packager(QStringLiteral("ffmpeg"),
                   {QStringLiteral("-hide_banner"),
                    QStringLiteral("-loglevel"),
                    QStringLiteral("error"),
                    QStringLiteral("-re"),
                    QStringLiteral("-f"),
                    QStringLiteral("lavfi"),
                    QStringLiteral("-i"),
                    QStringLiteral("testsrc2=size=320x240:rate=15"),
                    QStringLiteral("-f"),
                    QStringLiteral("lavfi"),
                    QStringLiteral("-i"),
                    QStringLiteral("sine=frequency=440:sample_rate=48000"),
                    QStringLiteral("-f"),
                    QStringLiteral("lavfi"),
                    QStringLiteral("-i"),
                    QStringLiteral("sine=frequency=880:sample_rate=48000"),
                    QStringLiteral("-map"),
                    QStringLiteral("0"),
                    QStringLiteral("-map"),
                    QStringLiteral("1"),
                    QStringLiteral("-map"),
                    QStringLiteral("2"),
                    QStringLiteral("-c:v"),
                    QStringLiteral("libx264"),
                    QStringLiteral("-preset"),
                    QStringLiteral("ultrafast"),
                    QStringLiteral("-g"),
                    QStringLiteral("15"),
                    QStringLiteral("-c:a"),
                    QStringLiteral("aac"),
                    QStringLiteral("-metadata:s:a:0"),
                    QStringLiteral("language=deu"),
                    QStringLiteral("-metadata:s:a:1"),
                    QStringLiteral("language=eng"),
                    QStringLiteral("-f"),
                    QStringLiteral("hls"),
                    QStringLiteral("-hls_time"),
                    QStringLiteral("1"),
                    QStringLiteral("-hls_list_size"),
                    QStringLiteral("6"),
                    QStringLiteral("-hls_flags"),
                    QStringLiteral("delete_segments"),
                    site.filePath(QStringLiteral("index.m3u8"))});
    QVERIFY(packager.started());
    Child server(QStringLiteral("python3"),
                 {QStringLiteral("-m"), QStringLiteral("http.server"), QString::number(httpPort),
                  QStringLiteral("--bind"), QStringLiteral("127.0.0.1"),
                  QStringLiteral("--directory"), site.path()});
    QVERIFY(server.started());
    QTRY_VERIFY_WITH_TIMEOUT(QFile::exists(site.filePath(QStringLiteral("index.m3u8"))), 30000);
    QTRY_VERIFY_WITH_TIMEOUT(listening(httpPort), 15000);
    auto multicast = std::make_unique<TwoLanguageSender>(port, true);
    QVERIFY(multicast->started());

    FakePlaybackHost host;
    auto manager = std::make_unique<PipelineManager>(&host, nullptr, QList<HostPortSetting>());
    manager->setPreferredAudioLanguages({QStringLiteral("de")});
    manager->addHostPortSettings(group, port, 6.0, QStringLiteral("rtp"));
    manager->addHostPortSettings(QStringLiteral("http://127.0.0.1:%1/index.m3u8").arg(httpPort),
                                 httpPort, 6.0, QStringLiteral("http"));
    manager->qmlObjectCreated(m_fixture->window(), QUrl());
    QVERIFY(manager->helper());
    QTRY_COMPARE_WITH_TIMEOUT(manager->helper()->audioTracks().size(), 2, 20000);
    QTRY_COMPARE_WITH_TIMEOUT(currentTrack(manager->helper()), QStringLiteral("de"), 10000);
    manager->selectNextAudioTrack();
    QCOMPARE(currentTrack(manager->helper()), QStringLiteral("en"));

    multicast->stop();
    QTRY_COMPARE_WITH_TIMEOUT(manager->currentIndex(), 1, 30000);
    QTRY_COMPARE_WITH_TIMEOUT(manager->helper()->audioTracks().size(), 2, 30000);
    QTRY_COMPARE_WITH_TIMEOUT(currentTrack(manager->helper()), QStringLiteral("en"), 10000);

    // Back on multicast once it is heard again.
    multicast = std::make_unique<TwoLanguageSender>(port, true);
    QVERIFY(multicast->started());
    QTRY_COMPARE_WITH_TIMEOUT(manager->currentIndex(), 0, 60000);
    QTRY_COMPARE_WITH_TIMEOUT(manager->helper()->audioTracks().size(), 2, 20000);
    QTRY_COMPARE_WITH_TIMEOUT(currentTrack(manager->helper()), QStringLiteral("en"), 10000);
    QCOMPARE(host.chosen, QStringList{QStringLiteral("en")});
    manager.reset();
}

void TestAudioLanguage::audioOnlyUntilAPicturePlays()
{
    const int port = 5660;
    auto soundOnly = std::make_unique<TwoLanguageSender>(port, false, 1);
    TwoLanguageSender withPicture(port + 10, true, 1);
    QVERIFY(soundOnly->started());
    QVERIFY(withPicture.started());

    FakePlaybackHost host;
    auto manager = std::make_unique<PipelineManager>(&host, nullptr, QList<HostPortSetting>());
    manager->addHostPortSettings(group, port, 6.0, QStringLiteral("rtp"));
    manager->addHostPortSettings(group, port + 10, 6.0, QStringLiteral("rtp"));
    manager->qmlObjectCreated(m_fixture->window(), QUrl());
    QVERIFY(manager->helper());
    QTRY_COMPARE_WITH_TIMEOUT(host.audioOnlyReports, QList<bool>{true}, 20000);
    QVERIFY(manager->helper()->streamsKnown());
    QVERIFY(!manager->helper()->hasVideo());
    QTRY_COMPARE_WITH_TIMEOUT(host.tracks.last(), QStringLiteral("de (1 of 1)"), 10000);

    // The still picture stays through the failover until the next stream names
    // its picture.
    soundOnly->stop();
    QTRY_COMPARE_WITH_TIMEOUT(manager->failureCount(), 1, 20000);
    QTRY_COMPARE_WITH_TIMEOUT(host.audioOnlyReports, (QList<bool>{true, false}), 20000);
    QVERIFY(manager->helper()->hasVideo());
    manager.reset();
}

NERLO_MEDIA_TEST_MAIN(TestAudioLanguage)

#include "tst_audiolanguage.moc"
