#include "pipeline/passthroughhelper.h"

#include "app/platform.h"
#include "pipeline/gstptr.h"

#include <QDebug>
#include <QTimer>

namespace {

constexpr int statisticsIntervalMs = 1000;

} // namespace

PassthroughHelper::PassthroughHelper(const QString& address, uint port, const QString& timeoutText,
                                     QObject* parent)
    : PipelineHelper(parent), m_address(address), m_portText(QString::number(port, 10)),
      m_timeoutText(timeoutText)
{}

PassthroughHelper::~PassthroughHelper()
{
    releasePipeline();
    if (m_statisticsTimer && m_statisticsTimer->isActive())
        m_statisticsTimer->stop();
}

// The graph the description builds:
//
//   udpsrc "udpvideo" -> rtpjitterbuffer -> rtpmp2tdepay -> tsdemux "demux"
//   demux -> video/x-h264 -> queue -> h264parse -> avdec_h264 -> videoconvert
//         -> glupload -> qmlglsink "glsink" (sync, not async)
//   demux -> audio/mpeg -> queue -> aacparse -> avdec_aac -> audioconvert
//         -> volume "volume" -> audio sink of the platform
QString PassthroughHelper::descriptionTemplate()
{
    // The runs of nine blanks are part of the description as the program ships it.
    return QStringLiteral(
               "udpsrc timeout=${TIMEOUT} name=udpvideo address=${ADDRESS} port=${PORT} "
               "auto-multicast=true caps=\"application/x-rtp, media=(string)video, "
               "clock-rate=(int)90000, encoding-name=(string)MP2T\"         ! rtpjitterbuffer ! "
               "rtpmp2tdepay         ! tsdemux name=demux demux. ! video/x-h264 ! queue ! "
               "h264parse ! avdec_h264 ! videoconvert         ! glupload ! qmlglsink "
               "name=\"glsink\" sync=true async=false demux.         ! audio/mpeg ! queue ! "
               "aacparse ! avdec_aac ! audioconvert ! volume name=volume ! ") +
           platform::audioSinkName();
}

QString PassthroughHelper::builtInDescription(const QString& address, const QString& portText,
                                              const QString& timeoutText)
{
    QString description = descriptionTemplate();
    description.replace(QLatin1String("${ADDRESS}"), address);
    description.replace(QLatin1String("${TIMEOUT}"), timeoutText);
    description.replace(QLatin1String("${PORT}"), portText);
    return description;
}

GstElement* PassthroughHelper::pipeline()
{
    if (m_gstPipeline)
        return m_gstPipeline;

    qDebug() << "Need to create pipeline";
    QString description;
    if (qEnvironmentVariableIsSet("NERLO_PIPELINE"))
        description = QString::fromLocal8Bit(qgetenv("NERLO_PIPELINE"));
    else
        description = builtInDescription(m_address, m_portText, m_timeoutText);
    qDebug() << "Final pipeline: " << description;

    GError* rawError = nullptr;
    GstElement* parsed = gst_parse_launch(description.toUtf8().constData(), &rawError);
    GErrorPtr error(rawError);
    GstElementPtr built = adoptRef(parsed);
    if (error) {
        qWarning() << "Error creating pipeline: " << QString::fromUtf8(error->message);
        return nullptr;
    }
    if (!built)
        return nullptr;
    m_gstPipeline = built.release();

    GstElementPtr source = binChild(m_gstPipeline, "udpvideo");
    if (!source || !installByteCountProbe(source.get(), &m_video0)) {
        qDebug() << "Unable to retrieve udpsrc by name for statistics";
        return m_gstPipeline;
    }
    if (!m_statisticsTimer) {
        m_statisticsTimer = new QTimer(this);
        connect(m_statisticsTimer, &QTimer::timeout, this, &PassthroughHelper::emitStatistics);
    }
    m_statisticsTimer->start(statisticsIntervalMs);
    return m_gstPipeline;
}

void PassthroughHelper::emitStatistics()
{
    if (!m_gstPipeline)
        return;
    emitTotals(m_audio0.load(std::memory_order_relaxed), m_audio1.load(std::memory_order_relaxed),
               m_video0.load(std::memory_order_relaxed), m_video1.load(std::memory_order_relaxed));
}

void PassthroughHelper::releasePipeline()
{
    if (!m_gstPipeline)
        return;
    qDebug() << "Destroying the pipeline";
    stopAndRelease(&m_gstPipeline);
}

void PassthroughHelper::setMute(bool onOff)
{
    m_muted = onOff;
    applyMute(m_gstPipeline, m_muted);
}

void PassthroughHelper::setVolume(float level)
{
    applyVolume(m_gstPipeline, level);
}
