#include "manager/pipelinemanager.h"

#include "core/credentialredaction.h"
#include "manager/buswatch.h"
#include "manager/failoverpolicy.h"
#include "manager/pipelinechoice.h"
#include "manager/returntomulticast.h"
#include "manager/silencewatch.h"
#include "manager/standbypolicy.h"
#include "manager/standbystage.h"
#include "manager/streamactivity.h"
#include "pipeline/gstenvironment.h"
#include "pipeline/pipelinehelper.h"
#include "pipeline/tsfechelper.h"
#include "video/videoelement.h"

#include <QCoreApplication>
#include <QDebug>
#include <QDir>
#include <QTimer>

namespace {

constexpr int maximumQmlRetries = 20;
// Time for a gone pipeline's memory to be freed before its pages are given back.
constexpr int memoryReturnDelayMs = 2000;

} // namespace

PipelineManager::PipelineManager(PlaybackHost* app, JsonLogger* jsonLogger,
                                 QList<HostPortSetting> settings)
    : m_jsonLogger(jsonLogger), m_hostPortSettings(std::move(settings)), m_app(app), m_tracks(app)
{
    if (!m_hostPortSettings.isEmpty())
        m_currentIndex = 0;
    connect(this, &PipelineManager::failover, this, &PipelineManager::nextPipeline,
            Qt::QueuedConnection);
    // Reports come queued from the GLib thread; only the current pipeline's reach here.
    m_busWatch = new BusWatch(this);
    connect(m_busWatch, &BusWatch::timedOut, this, &PipelineManager::nextPipeline);
    m_standbyEnabled = qEnvironmentVariableIntValue("NERLO_NO_STANDBY") == 0;
    m_silence = new SilenceWatch(this);
    connect(m_silence, &SilenceWatch::looked, this, &PipelineManager::checkSilence);
    m_stage = new StandbyStage([this](int index) { return buildPipelineHelper(index); },
                               [this] { return double(m_sound.volume()); }, this);
    connect(m_stage, &StandbyStage::gone, this, &PipelineManager::returnGoneMemory);
    connect(m_stage, &StandbyStage::fadedIn, this, [this] { m_sound.fadedIn(m_helper); });
    ReturnToMulticast::Situation situation;
    situation.nowMs = [this] {
        return m_silence->nowMs();
    };
    situation.onHttp = [this] {
        return onHttp();
    };
    situation.mayListen = [this] {
        return onHttp() && !m_testPattern && m_standbyEnabled;
    };
    m_return = new ReturnToMulticast(m_hostPortSettings, m_stage, situation, this);
    connect(m_return, &ReturnToMulticast::switchBack, this, [this](int index) {
        m_currentIndex = index;
        switchToStandby();
    });
    // A gone pipeline's last frames, textures and video item are freed on other
    // threads and at later frames of the window, not when its helper is deleted.
    m_memoryReturn = new QTimer(this);
    m_memoryReturn->setSingleShot(true);
    m_memoryReturn->setInterval(memoryReturnDelayMs);
    connect(m_memoryReturn, &QTimer::timeout, this, [] { returnFreedFrameMemory(); });
    prepareGStreamerEnvironment(QDir(QCoreApplication::applicationDirPath()));
}

void PipelineManager::initialiseGStreamerInBackground()
{
    // The first pipeline's plug-ins load with GStreamer, off the GUI thread.
    startGStreamerInitialisation(
        PipelineChoice::descriptionsFor(m_hostPortSettings.value(m_currentIndex)));
}

PipelineManager::~PipelineManager()
{
    qDebug() << "Destroying the pipeline within the destructor";
    stopPipeline();
}

void PipelineManager::addHostPortSettings(QString host, int port, double timeoutSeconds,
                                          QString protocol, bool ignoreCertificateErrors,
                                          QString source, QString redundantHost, int redundantPort,
                                          QString redundantSource, QString redundantIface)
{
    qDebug() << "PipelineManager::addHostPortSettings " << CredentialRedaction::redacted(host)
             << " : " << port << " " << timeoutSeconds;
    m_hostPortSettings.append(HostPortSetting{host, port, timeoutSeconds, protocol,
                                              ignoreCertificateErrors, source, redundantHost,
                                              redundantPort, redundantSource, redundantIface});
    if (m_currentIndex < 0)
        m_currentIndex = 0;
}

PipelineHelper* PipelineManager::buildPipelineHelper(int index)
{
    PipelineChoice::Making making;
    making.jsonLogger = m_jsonLogger;
    making.webinarId = m_webinarId;
    making.testPattern = m_testPattern;
    making.audioLanguages = audioLanguagePreference();
    return PipelineChoice::build(m_hostPortSettings, index, making);
}

PipelineHelper* PipelineManager::createPipelineHelper()
{
    PipelineHelper* helper = buildPipelineHelper(m_currentIndex);
    if (helper)
        attachHelper(helper);
    else if (m_app) {
        m_app->clearRepairStatistics();
        m_app->onMulticastSource(QString());
        m_app->onPathHealth(QString());
    }
    return helper;
}

void PipelineManager::attachHelper(PipelineHelper* helper)
{
    if (GstElement* pipeline = helper->pipeline()) {
        qDebug() << "PipelineManager::createPipelineHelper(): Setting bus listener...";
        m_busWatch->watch(pipeline);
    }
    qDebug() << "Wiring update and onStatistics together";
    connect(helper, &PipelineHelper::update, this,
            [this](ulong audio0, ulong audio1, ulong video0, ulong video1) {
                if (m_app)
                    m_app->onStatistics(audio0, audio1, video0, video1);
            });
    qDebug() << "Done with pump-priming onStatistics";
    connect(helper, &PipelineHelper::audioTracksChanged, this,
            &PipelineManager::currentTracksChanged);
    connect(helper, &PipelineHelper::streamsAnnounced, this,
            &PipelineManager::currentStreamsAnnounced);
    // A standby promoted has named its streams already; a new pipeline keeps the
    // picture of the last one's until its own are named. (A helper not yet current
    // tells nothing: startPipeline asks once it is.)
    currentTracksChanged();
    currentStreamsAnnounced();
    // The counts of an earlier pipeline are not this one's; a repairing pipeline
    // shows its own from its first statistics tick.
    if (m_app) {
        m_app->clearRepairStatistics();
        m_app->onMulticastSource(helper->multicastSource());
        m_app->onPathHealth(QString());
    }
    if (auto* protectedStream = qobject_cast<PassthroughHelper*>(helper))
        connect(protectedStream, &PassthroughHelper::pathHealthUpdate, this,
                [this](const QString& health) {
                    if (m_app)
                        m_app->onPathHealth(health);
                });
    if (auto* repairing = qobject_cast<TsFecHelper*>(helper))
        connect(repairing, &TsFecHelper::repairUpdate, this,
                [this](quint64 recovered, quint64 unrecovered) {
                    if (m_app)
                        m_app->onRepairStatistics(recovered, unrecovered);
                });
}

void PipelineManager::startPipeline()
{
    qDebug() << "PipelineManager:startPipeline() - starting...";
    if (!m_helper) {
        qDebug() << "PipelineManager::startPipeline() - create pipeline...";
        m_helper = createPipelineHelper();
        m_sound.applyTo(m_helper);
        if (m_helper) {
            currentTracksChanged();
            currentStreamsAnnounced();
        } else {
            m_tracks.nothingPlays();
        }
    }
    qDebug() << "PipelineManager::startPipeline() - finished.";
}

void PipelineManager::stopPipeline()
{
    m_return->stop();
    m_stage->drop();
    m_stage->dropRetiring();
    m_stage->stopFadeIn();
    m_silence->stop();
    if (!m_helper) {
        qDebug() << "PipelineManager::stopPipeline() - nothing to stop";
        return;
    }
    qDebug() << "PipelineManager::stopPipeline(): delete current helper";
    m_aheadHold = GlBranchHold();
    // The watch must be gone before the helper is: it would otherwise look at a
    // pipeline that no longer exists.
    m_busWatch->stop();
    PipelineHelper* helper = m_helper;
    m_helper = nullptr;
    delete helper;
    // Its probes go once the pipeline is in NULL.
    m_silence->forget();
    returnGoneMemory();
    qDebug() << "PipelineManager::stopPipeline(): done";
}

void PipelineManager::requestRestart()
{
    ++m_queuedRestarts;
    QMetaObject::invokeMethod(this, &PipelineManager::runQueuedRestart, Qt::QueuedConnection);
}

void PipelineManager::runQueuedRestart()
{
    if (m_queuedRestarts == 0)
        return; // run ahead of the window already
    --m_queuedRestarts;
    restartPipeline();
}

void PipelineManager::startAheadOfWindow()
{
    if (m_queuedRestarts == 0 || m_qmlReady)
        return;
    if (m_currentIndex >= 0 && m_currentIndex < m_hostPortSettings.size() &&
        !PipelineChoice::startsAheadOfWindow(m_hostPortSettings.at(m_currentIndex)))
        return;
    --m_queuedRestarts;
    restartPipeline();
    GstElement* pipeline = m_helper ? m_helper->pipeline() : nullptr;
    if (!pipeline)
        return;
    m_aheadHold = GlBranchHold::hold(pipeline);
    if (!m_aheadHold.isHolding())
        return; // no GL end to hold: it starts with the window, as it would have
    qDebug() << "Starting the stream ahead of the window";
    // Getting ready need not hold up the window's loading.
    m_aheadHold.playInBackground(pipeline);
}

void PipelineManager::restartPipeline()
{
    qDebug() << "PipelineManager::restartPipeline() - stop pipeline...";
    stopPipeline();
    qDebug() << "PipelineManager::restartPipeline() - start pipeline...";
    startPipeline();
    if (m_qmlReady) {
        qDebug() << "QML is ready, attempting to setup pipeline inside QML";
        if (m_videoElement && m_helper) {
            m_videoElement->setPipeline(m_helper->pipeline());
            watchCurrentStream();
        } else
            qDebug() << "Error: video element is NULL or helper is NULL"
                     << static_cast<void*>(m_videoElement.data()) << " "
                     << static_cast<void*>(m_helper);
    } else {
        qDebug() << "QML is not ready, waiting on pipeline setup";
    }
    qDebug() << "PipelineManager::restartPipeline() - finished.";
}

void PipelineManager::nextPipeline()
{
    int maximum = 0;
    if (m_app)
        maximum = m_app->maximumFailureCount();
    else
        qDebug() << "m_app is not yet set, cannot retrieve max count";
    qDebug() << "nextPipeline() :: Max failures / failureCount: " << maximum << " / "
             << m_failureCount;
    const FailoverStep step =
        nextFailoverStep(m_hostPortSettings.size(), m_currentIndex, m_failureCount, maximum);
    if (step.action == FailoverStep::Action::ShowFailurePage) {
        qDebug() << "Got limit of failures, notifying user";
        m_stage->drop();
        emit onFailed();
        return;
    }
    m_return->failedOver(m_currentIndex);
    m_currentIndex = step.index;
    m_failureCount = step.failureCount;
    // A standby that never received anything is no better than a fresh start,
    // which also gives the endpoint its whole time-out again.
    if (m_stage->standby() && m_stage->index() == m_currentIndex && m_stage->received() &&
        m_videoElement) {
        switchToStandby();
        return;
    }
    restartPipeline();
}

void PipelineManager::qmlObjectCreated(QObject* obj, QUrl objUrl)
{
    m_qmlReady = true;
    qDebug() << "PipelineManager::qmlObjectCreated: " << objUrl << "/" << obj;
    m_videoElement = obj ? obj->findChild<VideoElement*>(QStringLiteral("videoel")) : nullptr;
    qDebug() << "Video element pointer is: " << static_cast<void*>(m_videoElement.data());
    m_stage->setVideoElement(m_videoElement);
    if (!m_videoElement) {
        qCritical() << "PipelineManager::qmlObjectCreated: cannot find videoElement";
        return;
    }
    // The old pipeline keeps its last picture on screen until then.
    connect(m_videoElement, &VideoElement::standbyShown, m_stage, &StandbyStage::retiringReplaced,
            Qt::UniqueConnection);
    qDebug() << "Call startPipeline()";
    startPipeline();
    qDebug() << "Call startPipeline() - finished.";
    if (m_app && !m_failurePageConnected) {
        connect(this, &PipelineManager::onFailed, this, [this] { m_app->openFailurePage(); });
        m_failurePageConnected = true;
    }
    if (m_helper) {
        qDebug() << "Set pipeline in VideoElement";
        if (m_aheadHold.holds(m_helper->pipeline()))
            m_videoElement->adoptHold(std::move(m_aheadHold));
        m_aheadHold = GlBranchHold();
        m_videoElement->setPipeline(m_helper->pipeline());
        watchCurrentStream();
        return;
    }
    const bool nativePlayer = obj->property("usingNativePlayer").toBool();
    qDebug() << "Using native player:" << nativePlayer;
    if (!nativePlayer && m_retryCount < maximumQmlRetries) {
        qDebug() << "Pipeline is not ready, retrying in one second";
        QPointer<QObject> window(obj);
        QTimer::singleShot(1000, this, [this, window, objUrl] {
            ++m_retryCount;
            if (window)
                qmlObjectCreated(window, objUrl);
        });
    }
}

bool PipelineManager::failoverWouldShowFailurePage() const
{
    const int limit = m_app ? m_app->maximumFailureCount() : 0;
    return nextFailoverStep(m_hostPortSettings.size(), m_currentIndex, m_failureCount, limit)
               .action == FailoverStep::Action::ShowFailurePage;
}

bool PipelineManager::onHttp() const
{
    return m_videoElement && m_helper &&
           PipelineChoice::isHttpEndpoint(m_hostPortSettings.value(m_currentIndex));
}

void PipelineManager::watchCurrentStream()
{
    m_silence->forget();
    m_standbyFailed = false;
    m_return->update();
    if (!m_helper || !m_helper->pipeline())
        return;
    m_silence->watch(m_helper->pipeline());
}

void PipelineManager::checkSilence(qint64 now, qint64 silence)
{
    if (!m_helper)
        return;
    const qint64 timeout = PipelineChoice::timeoutMsAt(m_hostPortSettings, m_currentIndex);
    m_return->judge(now);
    if (silence < StandbyPolicy::startSilenceMs(timeout))
        m_standbyFailed = false;
    const bool possible = m_standbyEnabled && m_videoElement && !m_standbyFailed &&
                          !m_hostPortSettings.isEmpty() && !failoverWouldShowFailurePage();
    // A standby made for the way back to multicast is not the next endpoint's: the
    // HTTP stream's own silence does not decide about it.
    const bool returning = m_return->underway();
    const StandbyPolicy::Action action =
        returning
            ? StandbyPolicy::Action::Keep
            : StandbyPolicy::decide(silence, timeout, m_stage->standby() != nullptr, possible);
    if (returning)
        m_return->check(now);
    switch (action) {
    case StandbyPolicy::Action::StartStandby:
        qDebug() << "No data for" << silence << "ms, starting a standby pipeline";
        startStandby();
        break;
    case StandbyPolicy::Action::DropStandby:
        qDebug() << "Dropping the standby pipeline after" << silence << "ms of silence";
        m_stage->drop();
        break;
    case StandbyPolicy::Action::Keep:
        break;
    }
    // The picture stands since the last stream flowed, also while a pipeline made
    // at a failover is still starting up.
    if (m_videoElement)
        m_videoElement->setReconnecting(m_silence->hintDue(now) || m_stage->retiringShown());
}

void PipelineManager::startStandby()
{
    const int limit = m_app ? m_app->maximumFailureCount() : 0;
    const int index =
        nextFailoverStep(m_hostPortSettings.size(), m_currentIndex, m_failureCount, limit).index;
    if (!m_stage->prepare(index))
        m_standbyFailed = true;
}

void PipelineManager::switchToStandby()
{
    qDebug() << "Switching to the standby pipeline of endpoint" << m_currentIndex;
    // Support staff follow a failover by the restart's lines: a switch writes them
    // in the order a restart that builds the next pipeline does, the standby's
    // held making where that restart's making would stand.
    qDebug() << "PipelineManager::restartPipeline() - stop pipeline...";
    // The old pipeline's reports are no news from now on, nor are its statistics.
    m_busWatch->stop();
    if (m_helper) {
        // It stops being the current one here; it retires until its last picture
        // has been replaced.
        qDebug() << "PipelineManager::stopPipeline(): delete current helper";
        disconnect(m_helper, nullptr, this, nullptr);
    } else {
        qDebug() << "PipelineManager::stopPipeline() - nothing to stop";
    }
    m_silence->forget();
    if (m_helper)
        qDebug() << "PipelineManager::stopPipeline(): done";
    qDebug() << "PipelineManager::restartPipeline() - start pipeline...";
    qDebug() << "PipelineManager:startPipeline() - starting...";
    qDebug() << "PipelineManager::startPipeline() - create pipeline...";
    StandbyStage::Promoted next = m_stage->takeOver(m_helper);
    m_helper = next.helper;
    if (GstElement* pipeline = m_helper->pipeline()) {
        // What it posted while standing by (a time-out before its stream came) is
        // no news for the failover.
        GstBusPtr bus(gst_pipeline_get_bus(GST_PIPELINE(pipeline)));
        gst_bus_set_flushing(bus.get(), TRUE);
        gst_bus_set_flushing(bus.get(), FALSE);
    }
    attachHelper(m_helper);
    qDebug() << "PipelineManager::startPipeline() - finished.";
    // It stood by muted; now it plays with the window's sound, faded in from
    // silence (still muted if the window is).
    m_stage->fadeIn(m_helper);
    m_helper->setMute(m_sound.muted());
    m_silence->adopt(std::move(next.activity));
    m_standbyFailed = false;
    // A switch needs the window: its video element shows the standby from now on.
    qDebug() << "QML is ready, attempting to setup pipeline inside QML";
    m_stage->promoted();
    m_return->update();
    qDebug() << "PipelineManager::restartPipeline() - finished.";
}

void PipelineManager::returnGoneMemory()
{
    // What the pipeline's way to NULL freed goes back now; what its threads, the
    // window and the next pipeline's start free goes back with the timer.
    returnFreedFrameMemory();
    m_memoryReturn->start();
}

VideoElement* PipelineManager::videoElement() const
{
    return m_videoElement.data();
}
