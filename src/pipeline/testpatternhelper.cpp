/*
 * Builds a GStreamer pipeline from a fixed description when pipeline() finds none, and hands out
 * that same one until releasePipeline() drops it. The timer that pipeline() starts sends random
 * byte totals through emitTotals() while a pipeline exists. Mute and volume act on the pipeline
 * held at the moment of the call.
 */
#include "pipeline/testpatternhelper.h"

#include "pipeline/gstptr.h"

#include <QDebug>
#include <QRandomGenerator>

namespace {

constexpr int statisticsIntervalMs = 4000;

} // namespace

TestPatternHelper::TestPatternHelper(QObject* parent)
    : PipelineHelper(parent), m_statisticsTimer(this)
{
    connect(&m_statisticsTimer, &QTimer::timeout, this, &TestPatternHelper::simulateStatistics);
    pipeline();
}

TestPatternHelper::~TestPatternHelper()
{
    // Done here because the base destructor can no longer reach this override or its pipeline.
    releasePipeline();
    m_statisticsTimer.stop();
}

// audiotestsrc -> audioconvert -> volume "volume" -> autoaudiosink
// videotestsrc (snow) -> RGBA 30/1 -> queue -> glupload -> qmlglsink "glsink" (sync)
QString TestPatternHelper::description()
{
    return QStringLiteral(
        "audiotestsrc ! audioconvert ! volume name=volume ! autoaudiosink videotestsrc "
        "pattern=snow ! video/x-raw, format=RGBA, framerate=30/1 ! queue ! glupload ! "
        "qmlglsink name=\"glsink\" sync=true");
}

GstElement* TestPatternHelper::pipeline()
{
    if (m_gstPipeline)
        return m_gstPipeline.get();

    GError* rawError = nullptr;
    GstElement* parsed = gst_parse_launch(description().toUtf8().constData(), &rawError);
    // The parser can report an error and still return a pipeline, so the result is kept before the
    // error is looked at. The owning pointer frees the error on return.
    GErrorPtr error(rawError);
    m_gstPipeline = adoptRef(parsed);
    if (error)
        qWarning() << "Error creating test pattern pipeline: " << QString::fromUtf8(error->message);
    if (!m_statisticsTimer.isActive())
        m_statisticsTimer.start(statisticsIntervalMs);
    return m_gstPipeline.get();
}

void TestPatternHelper::simulateStatistics()
{
    qDebug() << "Simulating statistics in test pattern: ";
    // The timer runs on after a release, and its ticks then send nothing.
    if (m_gstPipeline) {
        QRandomGenerator* random = QRandomGenerator::global();
        auto value = [random] {
            // Draws 0 to 32767, so a total is a multiple of 1000 up to 32,767,000. Each is drawn
            // afresh and may be lower than the one before.
            return quint64(random->bounded(32768)) * 1000;
        };
        const quint64 audio0 = value();
        const quint64 audio1 = value();
        const quint64 video0 = value();
        const quint64 video1 = value();
        emitTotals(audio0, audio1, video0, video1);
    }
    qDebug() << "Called update signal with new stats";
}

void TestPatternHelper::releasePipeline()
{
    if (!m_gstPipeline)
        return;
    qDebug() << "Destroying the pipeline";
    stopAndRelease(m_gstPipeline);
}

void TestPatternHelper::setMute(bool onOff)
{
    qDebug() << "::mute(" << onOff << ")";
    m_muted = onOff;
    applyMute(m_gstPipeline.get(), m_muted);
}

void TestPatternHelper::setVolume(float level)
{
    applyVolume(m_gstPipeline.get(), level);
}
