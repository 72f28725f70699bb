#include "manager/pipelinemanager.h"

#include "app/nerloapp.h"
#include "pipeline/gstenvironment.h"

#include <QCoreApplication>
#include <QDebug>

#include <gst/gst.h>

// Minimal until the pipeline manager issue lands: endpoints are kept, nothing plays.
PipelineManager::PipelineManager(NerloApp* app, JsonLogger* jsonLogger,
                                 QList<HostPortSetting> settings)
    : m_jsonLogger(jsonLogger), m_hostPortSettings(std::move(settings)), m_app(app)
{
    if (!m_hostPortSettings.isEmpty())
        m_currentIndex = 0;
    connect(this, &PipelineManager::failover, this, &PipelineManager::nextPipeline,
            Qt::QueuedConnection);
    if (qEnvironmentVariableIsSet("GST_NERLO_NO_SETUP_ENV_VARS")) {
        // switched off by the user
    } else {
        const QDir appDir(QCoreApplication::applicationDirPath());
        if (hasShippedGStreamerRuntime(appDir))
            setupGStreamerEnvironment(appDir);
        else
            qDebug() << "No GStreamer runtime beside the executable, using the system's:"
                     << appDir.absolutePath();
    }
    gst_init(nullptr, nullptr);
}

void PipelineManager::handleTestPattern(const QString& name)
{
    m_testPatternName = name;
    m_testPattern = true;
}

void PipelineManager::restartPipeline() {}

void PipelineManager::nextPipeline() {}

void PipelineManager::addHostPortSettings(QString host, int port, double timeoutSeconds,
                                          QString protocol)
{
    qDebug() << "PipelineManager::addHostPortSettings " << host << " : " << port << " "
             << timeoutSeconds;
    m_hostPortSettings.append(HostPortSetting{host, port, timeoutSeconds, protocol});
    if (m_currentIndex < 0)
        m_currentIndex = 0;
}

void PipelineManager::webinarID(QString wid)
{
    m_webinarId = wid;
}

void PipelineManager::qmlObjectCreated(QObject* obj, QUrl objUrl)
{
    Q_UNUSED(obj)
    Q_UNUSED(objUrl)
    m_qmlReady = true;
}

void PipelineManager::mute() {}

void PipelineManager::unmute() {}

void PipelineManager::setVolume(float level, QString msg)
{
    Q_UNUSED(level)
    Q_UNUSED(msg)
}
