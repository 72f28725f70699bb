// The standby and the retiring pipeline on their own, without a window: real
// test-pattern pipelines stand in for the endpoints'. A standby is made muted with
// its making's lines held; dropped, those lines are never logged; switched to, they
// are logged at the switch, in order, after the switch's own line. The pipeline it
// replaces retires: its sound fades out to silence and it goes once its picture
// was replaced (at once without a window), while the promoted one's sound fades in
// to the window's volume.
#include "logging/loghold.h"
#include "manager/standbystage.h"
#include "manager/streamactivity.h"
#include "managertestkit.h"
#include "pipeline/gstptr.h"
#include "pipeline/testpatternhelper.h"

#include <QPointer>
#include <QSignalSpy>
#include <QtTest>

#include <gst/gst.h>

using managertest::LogCapture;

namespace {

struct Sound
{
    bool muted = false;
    double volume = -1;
};

Sound soundOf(PipelineHelper* helper)
{
    Sound sound;
    GstElementPtr volume(gst_bin_get_by_name(GST_BIN(helper->pipeline()), "volume"));
    if (!volume)
        return sound;
    gboolean muted = FALSE;
    g_object_get(volume.get(), "mute", &muted, "volume", &sound.volume, nullptr);
    sound.muted = muted;
    return sound;
}

} // namespace

class TestStandbyStage : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void standbyIsMadeMutedAndDroppedUnheard();
    void noStandbyWhenNothingCanBeBuilt_data();
    void noStandbyWhenNothingCanBeBuilt();
    void switchLogsHeldLinesAndRetiresTheOldPipeline();

private:
    // Builds a test pattern for any index and says so, as a real making logs.
    static PipelineHelper* build(int index)
    {
        qDebug() << "Making the pipeline of endpoint" << index;
        return new TestPatternHelper();
    }
};

void TestStandbyStage::initTestCase()
{
    gst_init(nullptr, nullptr);
}

void TestStandbyStage::standbyIsMadeMutedAndDroppedUnheard()
{
    StandbyStage stage(&TestStandbyStage::build, [] { return 1.0; });
    QStringList events;
    connect(&stage, &StandbyStage::dropping, this, [&] { events << QStringLiteral("dropping"); });
    connect(&stage, &StandbyStage::gone, this, [&] { events << QStringLiteral("gone"); });
    {
        LogCapture log;
        QVERIFY(stage.prepare(3));
        QCOMPARE(log.lines(), QStringList{QStringLiteral("Standby pipeline for endpoint 3")});
        QVERIFY(stage.standby());
        QCOMPARE(stage.index(), 3);
        QVERIFY(soundOf(stage.standby()).muted);
        QVERIFY(!stage.received());

        QPointer<PipelineHelper> standby(stage.standby());
        stage.drop();
        QVERIFY(!standby);
        QVERIFY(!stage.standby());
        QCOMPARE(stage.index(), -1);
        QCOMPARE(events, (QStringList{QStringLiteral("dropping"), QStringLiteral("gone")}));
        QVERIFY(!log.lines().join(QLatin1Char('\n')).contains(QStringLiteral("Making")));
    }
    stage.drop(); // nothing to drop: nothing happens
    QCOMPARE(events.size(), 2);
}

void TestStandbyStage::noStandbyWhenNothingCanBeBuilt_data()
{
    QTest::addColumn<int>("index");
    QTest::newRow("endpoint 0") << 0;
    QTest::newRow("endpoint 2") << 2;
}

void TestStandbyStage::noStandbyWhenNothingCanBeBuilt()
{
    QFETCH(int, index);
    StandbyStage stage([](int) -> PipelineHelper* { return nullptr; }, [] { return 1.0; });
    QSignalSpy dropping(&stage, &StandbyStage::dropping);
    LogCapture log;
    QVERIFY(!stage.prepare(index));
    QCOMPARE(log.lines(),
             QStringList{QStringLiteral("No standby pipeline for endpoint %1").arg(index)});
    QVERIFY(!stage.standby());
    QCOMPARE(stage.index(), -1);
    QCOMPARE(dropping.count(), 0);
}

void TestStandbyStage::switchLogsHeldLinesAndRetiresTheOldPipeline()
{
    const double windowVolume = 0.5;
    StandbyStage stage(&TestStandbyStage::build, [=] { return windowVolume; });
    QSignalSpy gone(&stage, &StandbyStage::gone);
    QSignalSpy fadedIn(&stage, &StandbyStage::fadedIn);
    QPointer<PipelineHelper> current(new TestPatternHelper());
    LogCapture log;
    QVERIFY(stage.prepare(1));
    QCOMPARE(log.lines(), QStringList{QStringLiteral("Standby pipeline for endpoint 1")});
    qDebug() << "Switching";
    StandbyStage::Promoted next = stage.takeOver(current);
    std::unique_ptr<PipelineHelper> promoted(next.helper);
    QVERIFY(promoted);
    QVERIFY(next.activity);
    QVERIFY(!stage.standby());
    QCOMPARE(stage.index(), -1);
    // Its making is logged now, after the switch's line.
    QCOMPARE(log.lines().mid(1, 2),
             (QStringList{QStringLiteral("Switching"),
                          QStringLiteral("Making the pipeline of endpoint 1")}));

    // The old pipeline retires and fades out; the promoted one fades in.
    QCOMPARE(stage.retiring(), current.data());
    QVERIFY(stage.retiringShown());
    stage.fadeIn(promoted.get());
    QVERIFY(stage.fadingIn());
    QVERIFY(soundOf(promoted.get()).volume < windowVolume);
    promoted->setMute(false);
    // Without a window nothing shows a picture: the old one counts as replaced.
    stage.promoted();
    QVERIFY(!stage.retiringShown());

    QTRY_COMPARE(fadedIn.count(), 1);
    QVERIFY(!stage.fadingIn());
    QVERIFY(qAbs(soundOf(promoted.get()).volume - windowVolume) < 1e-6);
    // Faded out to silence, muted and gone.
    QTRY_VERIFY(!current);
    QCOMPARE(gone.count(), 1);
    QVERIFY(!stage.retiring());
}

QTEST_MAIN(TestStandbyStage)
#include "tst_standbystage.moc"
