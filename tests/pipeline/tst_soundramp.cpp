// The fade of a switch, on a real playing pipeline: every value the "volume"
// element takes while a ramp runs is read back from the element as it is set.
// A fade in starts at silence and climbs to the level it is given (following a
// change of that level meanwhile); a fade out falls from where the volume stood
// to silence; both go in steps rather than one jump, and neither touches the
// element's mute flag, so a muted window stays silent throughout.
#include "pipeline/gstptr.h"
#include "pipeline/soundramp.h"

#include <QSignalSpy>
#include <QtTest>

#include <gst/gst.h>

namespace {

struct Reading
{
    double volume = 0;
    bool muted = false;
};

struct Recorder
{
    QVector<Reading> readings;
    int muteChanges = 0;
};

void onVolume(GObject* element, GParamSpec*, gpointer data)
{
    Reading reading;
    gboolean muted = FALSE;
    g_object_get(element, "volume", &reading.volume, "mute", &muted, nullptr);
    reading.muted = muted;
    static_cast<Recorder*>(data)->readings.append(reading);
}

void onMute(GObject*, GParamSpec*, gpointer data)
{
    ++static_cast<Recorder*>(data)->muteChanges;
}

// The element keeps its volume in single precision.
bool near(double a, double b)
{
    return qAbs(a - b) < 1e-6;
}

} // namespace

Q_DECLARE_METATYPE(SoundRamp::Direction)

class TestSoundRamp : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void ramp_data();
    void ramp();
    void followsTheLevel();
    void withoutVolumeElement();
};

void TestSoundRamp::initTestCase()
{
    gst_init(nullptr, nullptr);
}

void TestSoundRamp::ramp_data()
{
    QTest::addColumn<SoundRamp::Direction>("direction");
    QTest::addColumn<double>("before"); // the element's volume when the ramp starts
    QTest::addColumn<double>("level");  // a fade in's end
    QTest::addColumn<bool>("muted");
    QTest::addColumn<int>("durationMs");
    QTest::newRow("in to full") << SoundRamp::Direction::Up << 1.0 << 1.0 << false << 150;
    QTest::newRow("in to a quiet window") << SoundRamp::Direction::Up << 1.0 << 0.3 << false << 150;
    QTest::newRow("in, muted window") << SoundRamp::Direction::Up << 1.0 << 0.8 << true << 150;
    QTest::newRow("out from full") << SoundRamp::Direction::Down << 1.0 << 0.0 << false << 150;
    QTest::newRow("out from quiet, muted")
        << SoundRamp::Direction::Down << 0.4 << 0.0 << true << 150;
    // However slow the event loop, a ramp takes several steps.
    QTest::newRow("in, no time at all") << SoundRamp::Direction::Up << 1.0 << 1.0 << false << 1;
}

void TestSoundRamp::ramp()
{
    QFETCH(SoundRamp::Direction, direction);
    QFETCH(double, before);
    QFETCH(double, level);
    QFETCH(bool, muted);
    QFETCH(int, durationMs);

    GstElementPtr pipeline(gst_parse_launch(
        "audiotestsrc is-live=true ! audioconvert ! volume name=volume ! fakesink sync=true",
        nullptr));
    QVERIFY(pipeline);
    GstElementPtr volume = binChild(pipeline.get(), "volume");
    QVERIFY(volume);
    g_object_set(volume.get(), "volume", before, "mute", muted, nullptr);
    QVERIFY(gst_element_set_state(pipeline.get(), GST_STATE_PLAYING) != GST_STATE_CHANGE_FAILURE);

    Recorder recorder;
    g_signal_connect(volume.get(), "notify::volume", G_CALLBACK(onVolume), &recorder);
    g_signal_connect(volume.get(), "notify::mute", G_CALLBACK(onMute), &recorder);
    const bool up = direction == SoundRamp::Direction::Up;
    {
        SoundRamp ramp(pipeline.get(), direction, durationMs, [level] { return level; });
        QSignalSpy finished(&ramp, &SoundRamp::finished);
        // A fade in is silent before the constructor returns.
        if (up) {
            QVERIFY(!recorder.readings.isEmpty());
            QCOMPARE(recorder.readings.first().volume, 0.0);
        }
        QTRY_COMPARE_WITH_TIMEOUT(finished.count(), 1, 20000);
        QVERIFY(!ramp.running());
    }
    g_signal_handlers_disconnect_by_data(volume.get(), &recorder);
    gst_element_set_state(pipeline.get(), GST_STATE_NULL);

    const QVector<Reading>& values = recorder.readings;
    const double from = up ? 0.0 : before;
    const double to = up ? level : 0.0;
    QVERIFY2(near(values.first().volume, from), qPrintable(QString::number(values.first().volume)));
    QVERIFY2(near(values.last().volume, to), qPrintable(QString::number(values.last().volume)));
    int between = 0;
    for (int i = 0; i < values.size(); ++i) {
        QCOMPARE(values.at(i).muted, muted);
        if (i > 0) {
            const double step = values.at(i).volume - values.at(i - 1).volume;
            QVERIFY2(up ? step >= 0 : step <= 0, "the ramp went back");
            // Never more than a fifth of the way at once.
            QVERIFY(qAbs(step) <= qAbs(to - from) / SoundRamp::minimumSteps + 1e-6);
        }
        const double v = values.at(i).volume;
        if (v > qMin(from, to) + 1e-6 && v < qMax(from, to) - 1e-6)
            ++between;
    }
    QVERIFY2(between >= SoundRamp::minimumSteps - 1, "a jump, not a fade");
    QCOMPARE(recorder.muteChanges, 0);
}

void TestSoundRamp::followsTheLevel()
{
    // The window's volume moves while the sound fades in: the fade ends there.
    GstElementPtr pipeline(
        gst_parse_launch("audiotestsrc ! volume name=volume ! fakesink", nullptr));
    QVERIFY(pipeline);
    GstElementPtr volume = binChild(pipeline.get(), "volume");
    double level = 1.0;
    SoundRamp ramp(pipeline.get(), SoundRamp::Direction::Up, 200, [&level] { return level; });
    QSignalSpy finished(&ramp, &SoundRamp::finished);
    level = 0.25;
    QTRY_COMPARE_WITH_TIMEOUT(finished.count(), 1, 20000);
    gdouble now = -1;
    g_object_get(volume.get(), "volume", &now, nullptr);
    QVERIFY2(near(now, 0.25), qPrintable(QString::number(now)));
}

void TestSoundRamp::withoutVolumeElement()
{
    // Nothing to fade: it still ends, so whoever waits for it goes on.
    GstElementPtr pipeline(gst_parse_launch("audiotestsrc ! fakesink", nullptr));
    QVERIFY(pipeline);
    SoundRamp ramp(pipeline.get(), SoundRamp::Direction::Down, 150);
    QSignalSpy finished(&ramp, &SoundRamp::finished);
    QVERIFY(finished.wait(20000));
}

QTEST_GUILESS_MAIN(TestSoundRamp)
#include "tst_soundramp.moc"
