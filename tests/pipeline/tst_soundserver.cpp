// The ear of the sound tests, proved on sound of known shape: a real GStreamer
// pipeline of this process plays through the platform's automatic audio sink
// into the test's own sound server (the sink it picks there is PulseAudio's),
// and the recording at the server's speaker tells a 440 Hz tone from a 660 Hz
// one, and hears no tone in silence or in noise, while the recording goes on.
// A recorder that records nothing, or hears every tone, cannot pass here. The
// server and its recorder leave no process behind.
#include "pipeline/gstptr.h"
#include "privatenamespace.h"
#include "soundserver.h"

#include <QFileInfo>
#include <QtTest>

#include <gst/gst.h>

#include <memory>

namespace {

constexpr int boundMs = 15000;

bool processLives(qint64 pid)
{
    return pid > 0 && QFileInfo::exists(QStringLiteral("/proc/%1").arg(pid));
}

} // namespace

class TestSoundServer : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void cleanupTestCase();
    void hearsWhatPlays_data();
    void hearsWhatPlays();
    void leavesNoProcess();

private:
    std::unique_ptr<SoundServer> m_sound;
};

void TestSoundServer::initTestCase()
{
    if (!inPrivateNamespace())
        QSKIP("needs the private network namespace of tests/support/netns-run");
    m_sound = std::make_unique<SoundServer>();
    QVERIFY(m_sound->start());
    m_sound->applyToThisProcess();
    gst_init(nullptr, nullptr);
}

void TestSoundServer::cleanupTestCase()
{
    m_sound.reset();
}

void TestSoundServer::hearsWhatPlays_data()
{
    QTest::addColumn<QString>("wave");
    QTest::addColumn<double>("frequency");
    // The tone that must be heard; 0 for none.
    QTest::addColumn<double>("heard");
    QTest::addColumn<double>("notHeard");

    QTest::newRow("440 Hz") << QStringLiteral("sine") << 440.0 << 440.0 << 660.0;
    QTest::newRow("660 Hz") << QStringLiteral("sine") << 660.0 << 660.0 << 440.0;
    QTest::newRow("silence") << QStringLiteral("silence") << 440.0 << 0.0 << 440.0;
    QTest::newRow("white noise") << QStringLiteral("white-noise") << 440.0 << 0.0 << 440.0;
}

void TestSoundServer::hearsWhatPlays()
{
    QFETCH(QString, wave);
    QFETCH(double, frequency);
    QFETCH(double, heard);
    QFETCH(double, notHeard);

    GErrorPtr error;
    GError* rawError = nullptr;
    GstElementPtr pipeline = adoptRef(gst_parse_launch(
        "audiotestsrc name=source is-live=true volume=0.25 ! audioconvert ! autoaudiosink "
        "name=speaker",
        &rawError));
    error.reset(rawError);
    QVERIFY2(pipeline, error ? error->message : "no pipeline");
    {
        GstElementPtr source = binChild(pipeline.get(), "source");
        gst_util_set_object_arg(G_OBJECT(source.get()), "wave", wave.toLatin1().constData());
        g_object_set(source.get(), "freq", frequency, nullptr);
    }
    QVERIFY(gst_element_set_state(pipeline.get(), GST_STATE_PLAYING) != GST_STATE_CHANGE_FAILURE);
    const auto stopPipeline =
        qScopeGuard([&] { gst_element_set_state(pipeline.get(), GST_STATE_NULL); });
    QVERIFY(gst_element_get_state(pipeline.get(), nullptr, nullptr, 10 * GST_SECOND) ==
            GST_STATE_CHANGE_SUCCESS);

    // The automatic sink chose PulseAudio's, and so plays into the test's server.
    {
        GstElementPtr speaker = binChild(pipeline.get(), "speaker");
        GObjectPtr<GObject> chosen(
            gst_child_proxy_get_child_by_index(GST_CHILD_PROXY(speaker.get()), 0));
        QVERIFY(chosen);
        GstElementFactory* factory = gst_element_get_factory(GST_ELEMENT(chosen.get()));
        QCOMPARE(QString::fromUtf8(gst_plugin_feature_get_name(factory)),
                 QStringLiteral("pulsesink"));
    }

    if (heard > 0) {
        if (!m_sound->waitForTone(heard, boundMs)) {
            qWarning().noquote() << m_sound->describe();
            QFAIL("the tone played was not heard");
        }
        // A window later, whatever played before has passed the speaker.
        QVERIFY(m_sound->waitForRecording(SoundServer::defaultWindowMs, boundMs));
        QVERIFY2(m_sound->toneShare(heard) > 0.9,
                 qPrintable(QString::number(m_sound->toneShare(heard))));
        QVERIFY(!m_sound->hearsTone(notHeard));
        QVERIFY2(m_sound->toneShare(notHeard) < 0.05,
                 qPrintable(QString::number(m_sound->toneShare(notHeard))));
        return;
    }
    // Nothing tonal plays: a whole window of it is recorded, and no tone heard in it.
    const qint64 recorded = m_sound->recordedMs();
    if (wave == QLatin1String("white-noise"))
        QVERIFY2(m_sound->waitForSound(boundMs), qPrintable(m_sound->describe()));
    QVERIFY(m_sound->waitForRecording(2 * SoundServer::defaultWindowMs, boundMs));
    QVERIFY(m_sound->recordedMs() >= recorded + 2 * SoundServer::defaultWindowMs);
    if (wave == QLatin1String("silence"))
        QVERIFY2(m_sound->levelDb() < SoundServer::silenceFloorDb,
                 qPrintable(QString::number(m_sound->levelDb())));
    else
        QVERIFY2(m_sound->levelDb() > -30, qPrintable(QString::number(m_sound->levelDb())));
    QVERIFY(!m_sound->hearsTone(notHeard));
    QVERIFY(!m_sound->hearsTone(660));
    QVERIFY2(m_sound->toneShare(notHeard) < 0.05,
             qPrintable(QString::number(m_sound->toneShare(notHeard))));
}

void TestSoundServer::leavesNoProcess()
{
    qint64 server = 0;
    qint64 recorder = 0;
    {
        SoundServer sound;
        QVERIFY(sound.start());
        server = sound.serverPid();
        recorder = sound.recorderPid();
        QVERIFY(processLives(server));
        QVERIFY(processLives(recorder));
    }
    QVERIFY(!processLives(server));
    QVERIFY(!processLives(recorder));
}

QTEST_GUILESS_MAIN(TestSoundServer)
#include "tst_soundserver.moc"
