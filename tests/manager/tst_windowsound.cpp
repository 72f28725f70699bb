// The window's sound without a window or a stream: a pipeline object that records
// what it is told. The window's mute and volume reach the pipeline that plays, are
// kept for a pipeline built later (which is given only what differs from a fresh
// one), and a volume change during a fade in waits for the fade to hand it over.
#include "manager/windowsound.h"
#include "pipeline/pipelinehelper.h"

#include <QtTest>

namespace {

// A pipeline object that records its sound calls, in order.
class SoundHelper : public PipelineHelper
{
public:
    GstElement* pipeline() override { return nullptr; }
    void releasePipeline() override {}
    void setMute(bool onOff) override { calls << (onOff ? QStringLiteral("mute") : "unmute"); }
    void setVolume(float level) override { calls << QString::number(double(level)); }
    QStringList calls;
};

} // namespace

class TestWindowSound : public QObject
{
    Q_OBJECT
private slots:
    void keptForLaterPipelines_data();
    void keptForLaterPipelines();
    void reachesThePipelineThatPlays();
    void fadeInHandsTheVolumeOver();
};

void TestWindowSound::keptForLaterPipelines_data()
{
    QTest::addColumn<bool>("muted");
    QTest::addColumn<double>("slider");
    QTest::addColumn<QStringList>("given");
    QTest::newRow("as a fresh one") << false << 100.0 << QStringList();
    QTest::newRow("muted") << true << 100.0 << QStringList{"mute"};
    QTest::newRow("quiet") << false << 30.0 << QStringList{"0.3"};
    QTest::newRow("muted and silent") << true << 0.0 << QStringList{"mute", "0"};
}

void TestWindowSound::keptForLaterPipelines()
{
    QFETCH(bool, muted);
    QFETCH(double, slider);
    QFETCH(QStringList, given);

    WindowSound sound;
    // Before any pipeline: kept, told to nobody, nothing logged.
    sound.setMuted(muted, nullptr);
    sound.setLevel(float(slider), QString::number(slider), nullptr, false);
    QCOMPARE(sound.muted(), muted);
    QVERIFY(qAbs(double(sound.volume()) - slider / 100) < 1e-6);

    SoundHelper fresh;
    if (!given.isEmpty())
        QTest::ignoreMessage(QtDebugMsg, QRegularExpression("^Giving the new pipeline the "
                                                            "window's sound: muted"));
    sound.applyTo(&fresh);
    QCOMPARE(fresh.calls, given);
}

void TestWindowSound::reachesThePipelineThatPlays()
{
    WindowSound sound;
    SoundHelper playing;
    QTest::ignoreMessage(QtDebugMsg, "Got toggleMute inside PipelineManager");
    sound.setMuted(true, &playing);
    QTest::ignoreMessage(QtDebugMsg, "Got toggleMute inside PipelineManager");
    sound.setMuted(false, &playing);
    QTest::ignoreMessage(QtDebugMsg, "Setting volume inside PipelineManager  30 ( \"30\" )");
    sound.setLevel(30, QStringLiteral("30"), &playing, false);
    QCOMPARE(playing.calls, (QStringList{"mute", "unmute", "0.3"}));
}

void TestWindowSound::fadeInHandsTheVolumeOver()
{
    WindowSound sound;
    SoundHelper promoted;
    QTest::ignoreMessage(QtDebugMsg, "Setting volume inside PipelineManager  40 ( \"40\" )");
    sound.setLevel(40, QStringLiteral("40"), &promoted, true);
    QVERIFY(promoted.calls.isEmpty()); // the fade follows volume() meanwhile
    sound.fadedIn(&promoted);
    QCOMPARE(promoted.calls, QStringList{"0.4"});

    // A fade that ends at full volume is where a fresh pipeline stands already.
    WindowSound full;
    SoundHelper other;
    full.fadedIn(&other);
    QVERIFY(other.calls.isEmpty());
}

QTEST_GUILESS_MAIN(TestWindowSound)
#include "tst_windowsound.moc"
