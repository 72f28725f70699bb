// Broadcasts with and without audio from nerlo-testcast, played into the real window:
// video must reach the screen whether or not an audio track comes with it, and mute
// and volume act on "volume" while audio plays.
#include "mediatestkit.h"
#include "pipeline/passthroughhelper.h"
#include "pipeline/rtpfecclient.h"
#include "privatenamespace.h"
#include "testcastprocess.h"
#include "video/videoelement.h"

#include <QtTest>

using namespace mediatest;

namespace {

// The sender's arguments and both receiving helpers use this one address, so the two ends meet;
// the runs are told apart by port.
const QString group = QStringLiteral("239.4.4.4");
// In nanoseconds: 5,000,000,000 ns is 5 s. The passthrough helper is given the same figure as a
// string.
constexpr quint64 fiveSeconds = 5000000000ULL;
// Matched against the captured log, so it has to follow the logged wording exactly.
const char* const missingVolume = "Cannot find volume element named \"volume\" in pipeline!";

QStringList senderArguments(const QString& stream, int port, bool videoOnly)
{
    QStringList arguments{QStringLiteral("--stream"), stream,
                          QStringLiteral("--group"),  group,
                          QStringLiteral("--port"),   QString::number(port),
                          QStringLiteral("--width"),  QStringLiteral("320"),
                          QStringLiteral("--height"), QStringLiteral("240"),
                          QStringLiteral("--fps"),    QStringLiteral("15")};
    if (videoOnly)
        arguments << QStringLiteral("--video-only");
    return arguments;
}

// Frames the sink actually rendered (not merely received and dropped as late).
quint64 renderedFrames(GstElement* pipeline)
{
    // A pipeline without the sink gives 0 rather than a failure, so a polling check just keeps
    // waiting until its timeout.
    GstElementPtr sink = binChild(pipeline, "glsink");
    if (!sink)
        return 0;
    GstStructure* stats = nullptr;
    // The property read hands over a structure that belongs to the caller, hence the free below.
    // If "rendered" is absent, the count stays 0.
    g_object_get(sink.get(), "stats", &stats, nullptr);
    guint64 rendered = 0;
    if (stats) {
        gst_structure_get_uint64(stats, "rendered", &rendered);
        gst_structure_free(stats);
    }
    return rendered;
}

} // namespace

// Each test starts a sender process, waits until it is sending, builds a helper and hands its
// pipeline to the video element of the one shared window. It then judges playback by the sink's
// rendered count and by buffer counters. Destroying the helper must leave the element without a
// pipeline, ready for the next run.
class TestVideoOnly : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void cleanupTestCase();
    void passthroughPlaysWithAndWithoutAudio_data();
    void passthroughPlaysWithAndWithoutAudio();
    void fecPlaysVideoWithoutAudioSession();

private:
    std::unique_ptr<VideoWindowFixture> m_fixture;
};

void TestVideoOnly::initTestCase()
{
    QVERIFY2(inPrivateNamespace(), "run under tests/support/netns-run");
    // Cleared before the window or a helper exists, so a run does not depend on the caller's
    // environment.
    qunsetenv("NERLO_PIPELINE");
    qunsetenv("NERLO_MULTICAST_INTERFACE");
    m_fixture = std::make_unique<VideoWindowFixture>();
    QVERIFY(m_fixture->isReady());
}

void TestVideoOnly::cleanupTestCase()
{
    m_fixture.reset();
}

void TestVideoOnly::passthroughPlaysWithAndWithoutAudio_data()
{
    QTest::addColumn<bool>("videoOnly");
    QTest::addColumn<int>("port");
    // Separate ports (5200, 5210, and 5300 in the fec test) keep one run's packets out of the
    // next.
    QTest::newRow("video only") << true << 5200;
    QTest::newRow("audio and video") << false << 5210;
}

void TestVideoOnly::passthroughPlaysWithAndWithoutAudio()
{
    QFETCH(bool, videoOnly);
    QFETCH(int, port);
    TestcastProcess sender(senderArguments(QStringLiteral("passthrough"), port, videoOnly));
    QVERIFY2(sender.waitUntilSending(), qPrintable(sender.output()));

    // Created before the helper, so messages from its construction count too.
    LogCapture log;
    auto helper =
        std::make_unique<PassthroughHelper>(group, uint(port), QStringLiteral("5000000000"));
    GstElement* pipeline = helper->pipeline();
    QVERIFY(pipeline);
    BufferCounter frames(pipeline, "glsink", "sink");
    // Attached before the window gets the pipeline, while "volume" is still there; in the
    // video-only row it is gone later.
    BufferCounter audio(pipeline, "volume", "sink");
    QVERIFY(frames.isValid() && audio.isValid());
    m_fixture->element()->setPipeline(pipeline);

    QTRY_VERIFY_WITH_TIMEOUT(renderedFrames(pipeline) >= 30, 20000);
    QVERIFY(frames.count() >= renderedFrames(pipeline));
    QTRY_COMPARE_WITH_TIMEOUT(currentState(pipeline), GST_STATE_PLAYING, 5000);

    if (videoOnly) {
        // The audio branch that never received a stream has left the pipeline.
        QVERIFY(!binChild(pipeline, "volume"));
        QCOMPARE(audio.count(), 0ULL);
        helper->setMute(true);
        helper->setVolume(0.5f);
        // One message from setMute and one from setVolume: both calls must report the missing
        // element and carry on.
        QCOMPARE(log.count(QString::fromLatin1(missingVolume)), 2);
    } else {
        QTRY_VERIFY_WITH_TIMEOUT(audio.count() >= 10, 10000);
        GstElementPtr volume = binChild(pipeline, "volume");
        QVERIFY(volume);
        helper->setMute(true);
        helper->setVolume(0.5f);
        gboolean muted = FALSE;
        // Both variables start at the opposite of what is expected, so a read that wrote nothing
        // would fail the checks.
        gdouble level = 1.0;
        g_object_get(volume.get(), "mute", &muted, "volume", &level, nullptr);
        QVERIFY(muted);
        QCOMPARE(level, 0.5);
        helper->setMute(false);
        g_object_get(volume.get(), "mute", &muted, nullptr);
        QVERIFY(!muted);
        QCOMPARE(log.count(QString::fromLatin1(missingVolume)), 0);
        const quint64 audioBefore = audio.count();
        // Buffers must keep coming after the mute, volume and unmute calls: with 40 counted
        // before, this waits for 51.
        QTRY_VERIFY_WITH_TIMEOUT(audio.count() > audioBefore + 10, 10000);
    }
    // Video keeps its pace (15 frames a second) rather than stalling or trickling out
    // between frames thrown away as late.
    const quint64 renderedBefore = renderedFrames(pipeline);
    // At 15 frames a second, 30 more take about 2 s; the 8 s limit tolerates an average down to
    // 3.75 a second.
    QTRY_VERIFY_WITH_TIMEOUT(renderedFrames(pipeline) >= renderedBefore + 30, 8000);

    // The element still holds the pipeline here and must have let go once reset() returns, as the
    // next check does not wait.
    helper.reset();
    QVERIFY(!m_fixture->element()->currentPipeline());
    QVERIFY(sender.stop());
}

void TestVideoOnly::fecPlaysVideoWithoutAudioSession()
{
    const int port = 5300;
    TestcastProcess sender(senderArguments(QStringLiteral("fec"), port, true));
    QVERIFY2(sender.waitUntilSending(), qPrintable(sender.output()));

    auto helper =
        std::make_unique<UlpFecHelper>(group, port, fiveSeconds, nullptr, QString(), 0.0, 0.0);
    GstElement* pipeline = helper->pipeline();
    QVERIFY(pipeline);
    BufferCounter frames(pipeline, "glsink", "sink");
    BufferCounter audio(pipeline, "volume", "sink");
    QVERIFY(frames.isValid() && audio.isValid());
    m_fixture->element()->setPipeline(pipeline);

    QTRY_VERIFY_WITH_TIMEOUT(renderedFrames(pipeline) >= 30, 20000);
    QTRY_COMPARE_WITH_TIMEOUT(helper->performanceSample().sessionStatus, QStringLiteral("PLAYING"),
                              5000);
    const quint64 renderedBefore = renderedFrames(pipeline);
    QTRY_VERIFY_WITH_TIMEOUT(renderedFrames(pipeline) >= renderedBefore + 30, 8000);
    // Checked last, after at least 60 rendered frames (about 4 s of video), so that stray audio
    // has had time to show up.
    QCOMPARE(audio.count(), 0ULL);

    helper.reset();
    QVERIFY(!m_fixture->element()->currentPipeline());
    QVERIFY(sender.stop());
}

NERLO_MEDIA_TEST_MAIN(TestVideoOnly)
#include "tst_videoonly.moc"
