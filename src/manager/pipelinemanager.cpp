#include "manager/pipelinemanager.h"

#include "core/credentialredaction.h"
#include "logging/loghold.h"
#include "manager/failoverpolicy.h"
#include "manager/returnpolicy.h"
#include "manager/returnwatch.h"
#include "manager/standbypolicy.h"
#include "manager/streamactivity.h"
#include "pipeline/audiotrackchoice.h"
#include "pipeline/gstenvironment.h"
#include "pipeline/hlshelper.h"
#include "pipeline/passthroughhelper.h"
#include "pipeline/pipelinehelper.h"
#include "pipeline/rtpfecclient.h"
#include "pipeline/soundramp.h"
#include "pipeline/testpatternhelper.h"
#include "pipeline/tsfechelper.h"
#include "video/videoelement.h"

#include <QCoreApplication>
#include <QDebug>
#include <QDir>
#include <QTimer>

#include <cmath>
#include <limits>

namespace {

constexpr int maximumQmlRetries = 20;
// How often the current stream's silence is looked at: well under the shortest
// standby start (250 ms) and the hint's second.
constexpr int silenceCheckIntervalMs = 50;
// Time for a gone pipeline's memory to be freed before its pages are given back.
constexpr int memoryReturnDelayMs = 2000;
const char* const defaultPassthroughTimeout = "5000000000";
// Long enough that a sound cut mid-wave does not click, short enough that the
// first words after a switch are not lost.
constexpr int soundFadeMs = 150;

} // namespace

PipelineManager::PipelineManager(PlaybackHost* app, JsonLogger* jsonLogger,
                                 QList<HostPortSetting> settings)
    : m_jsonLogger(jsonLogger), m_hostPortSettings(std::move(settings)), m_app(app)
{
    if (!m_hostPortSettings.isEmpty())
        m_currentIndex = 0;
    connect(this, &PipelineManager::failover, this, &PipelineManager::nextPipeline,
            Qt::QueuedConnection);
    m_standbyEnabled = qEnvironmentVariableIntValue("NERLO_NO_STANDBY") == 0;
    m_clock.start();
    m_silenceTimer = new QTimer(this);
    m_silenceTimer->setInterval(silenceCheckIntervalMs);
    connect(m_silenceTimer, &QTimer::timeout, this, &PipelineManager::checkSilence);
    m_returnWatch = new ReturnWatch(this);
    connect(m_returnWatch, &ReturnWatch::heard, this, &PipelineManager::multicastHeard);
    // A gone pipeline's last frames, textures and video item are freed on other
    // threads and at later frames of the window, not when its helper is deleted.
    m_memoryReturn = new QTimer(this);
    m_memoryReturn->setSingleShot(true);
    m_memoryReturn->setInterval(memoryReturnDelayMs);
    connect(m_memoryReturn, &QTimer::timeout, this, [] { returnFreedFrameMemory(); });
    prepareGStreamerEnvironment(QDir(QCoreApplication::applicationDirPath()));
}

QStringList PipelineManager::descriptionsFor(const HostPortSetting& endpoint)
{
    if (endpoint.host.isEmpty())
        return {};
    if (isHttpEndpoint(endpoint))
        return {HlsHelper::description()};
    if (endpoint.protocol == QLatin1String("fec"))
        return UlpFecHelper::elementDescriptions();
    if (qEnvironmentVariableIsSet("NERLO_PIPELINE"))
        return {QString::fromLocal8Bit(qgetenv("NERLO_PIPELINE"))};
    return {PassthroughHelper::descriptionTemplate()};
}

void PipelineManager::initialiseGStreamerInBackground()
{
    // The first pipeline's plug-ins load with GStreamer, off the GUI thread.
    HostPortSetting endpoint;
    if (m_currentIndex >= 0 && m_currentIndex < m_hostPortSettings.size())
        endpoint = m_hostPortSettings.at(m_currentIndex);
    startGStreamerInitialisation(descriptionsFor(endpoint));
}

PipelineManager::~PipelineManager()
{
    qDebug() << "Destroying the pipeline within the destructor";
    stopPipeline();
}

void PipelineManager::addHostPortSettings(QString host, int port, double timeoutSeconds,
                                          QString protocol, bool ignoreCertificateErrors)
{
    qDebug() << "PipelineManager::addHostPortSettings " << CredentialRedaction::redacted(host)
             << " : " << port << " " << timeoutSeconds;
    m_hostPortSettings.append(
        HostPortSetting{host, port, timeoutSeconds, protocol, ignoreCertificateErrors});
    if (m_currentIndex < 0)
        m_currentIndex = 0;
}

bool PipelineManager::hasUlpFecAt(int index)
{
    const int size = m_hostPortSettings.size();
    qDebug() << "Checking for ulp fec parameters at: " << index << ", size " << size;
    bool usable = false;
    if (index >= 0 && index < size) {
        const HostPortSetting& endpoint = m_hostPortSettings.at(index);
        qDebug() << "Got values: " << CredentialRedaction::redacted(endpoint.host) << " : "
                 << endpoint.port;
        usable = !endpoint.host.isEmpty() && endpoint.port >= 0;
    }
    qDebug() << "Has ulp fec at:" << usable;
    return usable;
}

quint64 PipelineManager::timeoutNanoseconds(double timeoutSeconds)
{
    // Whole seconds only (2.9 gives 2). Values beyond what the 64-bit nanosecond
    // count holds are clamped rather than wrapped into a short time-out.
    if (!(timeoutSeconds > 0.0))
        return 0;
    const double seconds = std::trunc(timeoutSeconds);
    const double nanoseconds = seconds * 1e9;
    if (nanoseconds >= double(std::numeric_limits<quint64>::max()))
        return std::numeric_limits<quint64>::max();
    return quint64(nanoseconds);
}

bool PipelineManager::isHttpEndpoint(const HostPortSetting& endpoint)
{
    return endpoint.protocol == QLatin1String("http") ||
           endpoint.protocol == QLatin1String("https");
}

qint64 PipelineManager::httpTimeoutMs(const HostPortSetting& endpoint)
{
    // The endpoint's own time-out, as the launch URL gave it; without one (a bad
    // value) the passthrough default.
    if (endpoint.timeoutSeconds > 0.0 && endpoint.timeoutSeconds < 1e9)
        return qMax<qint64>(1, qint64(endpoint.timeoutSeconds * 1000.0));
    return qint64(QString::fromLatin1(defaultPassthroughTimeout).toULongLong() / 1000000ULL);
}

QString PipelineManager::passthroughTimeoutText()
{
    if (!qEnvironmentVariableIsSet("NERLO_PASSTHROUGH_TIMEOUT_MS"))
        return QString::fromLatin1(defaultPassthroughTimeout);
    const QString text = qEnvironmentVariable("NERLO_PASSTHROUGH_TIMEOUT_MS").trimmed();
    bool ok = false;
    const qulonglong milliseconds = text.toULongLong(&ok);
    const qulonglong limit = std::numeric_limits<quint64>::max() / 1000000ULL;
    if (!ok || milliseconds == 0 || milliseconds > limit) {
        qWarning() << "NERLO_PASSTHROUGH_TIMEOUT_MS is not a positive whole number of "
                      "milliseconds, ignored:"
                   << text;
        return QString::fromLatin1(defaultPassthroughTimeout);
    }
    return QString::number(milliseconds * 1000000ULL);
}

PipelineHelper* PipelineManager::buildPipelineHelper(int index)
{
    finishGStreamerInitialisation();
    PipelineHelper* helper = nullptr;
    if (hasUlpFecAt(index)) {
        const HostPortSetting& endpoint = m_hostPortSettings.at(index);
        if (isHttpEndpoint(endpoint)) {
            qDebug() << "Creating HLS pipeline" << CredentialRedaction::redacted(endpoint.host)
                     << " timeout " << httpTimeoutMs(endpoint) << "ms";
            // The endpoint's own flag: a later launch URL does not change it.
            helper = new HlsHelper(endpoint.host, httpTimeoutMs(endpoint),
                                   endpoint.ignoreCertificateErrors);
        } else if (endpoint.protocol == QLatin1String("fec")) {
            const quint64 wholeSeconds =
                endpoint.timeoutSeconds > 0.0 ? quint64(std::trunc(endpoint.timeoutSeconds)) : 0;
            qDebug() << "Creating ULP FEC pipeline" << endpoint.host << ":" << endpoint.port
                     << " timeout " << wholeSeconds;
            helper = new UlpFecHelper(endpoint.host, endpoint.port,
                                      timeoutNanoseconds(endpoint.timeoutSeconds), m_jsonLogger,
                                      m_webinarId, 0, 0);
        } else {
            QString timeoutText = QString::fromLatin1(defaultPassthroughTimeout);
            if (qEnvironmentVariableIsSet("NERLO_PASSTHROUGH_TIMEOUT_MS")) {
                timeoutText = passthroughTimeoutText();
                qDebug() << "Using environment passthrough timeout (in nanoseconds): "
                         << timeoutText;
            } else {
                qDebug() << "Using default passthrough timeout: " << timeoutText;
            }
            qDebug() << "Creating passthrough pipeline";
            // "tsfec" adds SMPTE 2022-1 repair to the same graph.
            if (endpoint.protocol == QLatin1String("tsfec"))
                helper = new TsFecHelper(endpoint.host, endpoint.port, timeoutText, m_jsonLogger,
                                         m_webinarId);
            else
                helper = new PassthroughHelper(endpoint.host, endpoint.port, timeoutText);
        }
    } else if (m_testPattern) {
        helper = new TestPatternHelper();
    } else {
        qDebug() << "No pipeline can be started";
        return nullptr;
    }

    // Current, standby, failover, fallback or return: each plays the same language.
    const QStringList languages = audioLanguagePreference();
    if (!languages.isEmpty())
        helper->setPreferredAudioLanguages(languages);
    return helper;
}

PipelineHelper* PipelineManager::createPipelineHelper()
{
    PipelineHelper* helper = buildPipelineHelper(m_currentIndex);
    if (helper)
        attachHelper(helper);
    else if (m_app)
        m_app->clearRepairStatistics();
    return helper;
}

void PipelineManager::attachHelper(PipelineHelper* helper)
{
    if (GstElement* pipeline = helper->pipeline()) {
        qDebug() << "PipelineManager::createPipelineHelper(): Setting bus listener...";
        watchBus(pipeline);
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
    if (m_app)
        m_app->clearRepairStatistics();
    if (auto* repairing = qobject_cast<TsFecHelper*>(helper))
        connect(repairing, &TsFecHelper::repairUpdate, this,
                [this](quint64 recovered, quint64 unrecovered) {
                    if (m_app)
                        m_app->onRepairStatistics(recovered, unrecovered);
                });
}

void PipelineManager::watchBus(GstElement* pipeline)
{
    GstBusPtr bus(gst_pipeline_get_bus(GST_PIPELINE(pipeline)));
    std::lock_guard<std::mutex> lock(m_watchLock);
    m_watchedPipeline = pipeline;
    m_watchedBus = std::move(bus); // kept until the watch is removed
    gst_bus_add_watch(m_watchedBus.get(), busCallback, this);
}

void PipelineManager::unwatchBus()
{
    GstBusPtr bus;
    {
        std::lock_guard<std::mutex> lock(m_watchLock);
        bus = std::move(m_watchedBus);
        m_watchedPipeline = nullptr;
    }
    if (bus)
        gst_bus_remove_watch(bus.get());
}

void PipelineManager::startPipeline()
{
    qDebug() << "PipelineManager:startPipeline() - starting...";
    if (!m_helper) {
        qDebug() << "PipelineManager::startPipeline() - create pipeline...";
        m_helper = createPipelineHelper();
        applyRememberedSound();
        if (m_helper) {
            currentTracksChanged();
            currentStreamsAnnounced();
        } else {
            reportAudioOnly(false);
            if (m_app)
                m_app->onAudioTrack(QString());
        }
    }
    qDebug() << "PipelineManager::startPipeline() - finished.";
}

void PipelineManager::stopPipeline()
{
    m_returnWatch->stop();
    dropStandby();
    dropRetiring();
    stopFadeIn();
    if (m_silenceTimer)
        m_silenceTimer->stop();
    if (!m_helper) {
        qDebug() << "PipelineManager::stopPipeline() - nothing to stop";
        return;
    }
    qDebug() << "PipelineManager::stopPipeline(): delete current helper";
    m_aheadHold = GlBranchHold();
    // The watch must be gone before the helper is: it would otherwise look at a
    // pipeline that no longer exists.
    unwatchBus();
    PipelineHelper* helper = m_helper;
    m_helper = nullptr;
    delete helper;
    // Its probes go once the pipeline is in NULL.
    m_activity.reset();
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
    // Measured on two cores: a transport stream's first picture waits for the
    // jitter buffer's latency and the demuxer's tables, and comes a good deal
    // sooner when started ahead; a FEC stream's came no sooner, while its decoding
    // and scaling ahead delayed the window by a sixth of a second. It starts with
    // the window. So does a playlist, the fallback of last resort: decoding it
    // ahead was not measured against the window.
    if (m_currentIndex >= 0 && m_currentIndex < m_hostPortSettings.size()) {
        const HostPortSetting& endpoint = m_hostPortSettings.at(m_currentIndex);
        if (endpoint.protocol == QLatin1String("fec") || isHttpEndpoint(endpoint))
            return;
    }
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
        dropStandby();
        emit onFailed();
        return;
    }
    if (m_returnedIndex >= 0 && m_returnedIndex == m_currentIndex) {
        // Failed again soon after the return: listen less often from now on.
        m_returnWatch->bounced();
        qDebug() << "The return to multicast endpoint" << m_returnedIndex
                 << "did not hold; listening for it every"
                 << ReturnPolicy::intervalMs(m_returnWatch->bounces()) << "ms";
    }
    m_returnedIndex = -1;
    m_returnIndex = -1; // a standby made for the return stays only as the next endpoint's
    m_currentIndex = step.index;
    m_failureCount = step.failureCount;
    // A standby that never received anything is no better than a fresh start,
    // which also gives the endpoint its whole time-out again.
    if (m_standby && m_standbyIndex == m_currentIndex && m_standbyActivity &&
        m_standbyActivity->receivedAnything() && m_videoElement) {
        switchToStandby();
        return;
    }
    restartPipeline();
}

void PipelineManager::webinarID(QString wid)
{
    m_webinarId = wid;
}

QStringList PipelineManager::audioLanguagePreference() const
{
    QStringList languages;
    const auto add = [&languages](const QString& language) {
        if (language.isEmpty())
            return;
        for (const QString& known : qAsConst(languages))
            if (AudioTrackChoice::sameLanguage(known, language))
                return;
        languages.append(language);
    };
    add(m_pickedLanguage);
    for (const QString& language : m_linkLanguages)
        add(language);
    add(m_rememberedLanguage);
    return languages;
}

void PipelineManager::setRememberedAudioLanguage(const QString& language)
{
    m_rememberedLanguage = language;
}

void PipelineManager::setPreferredAudioLanguages(QStringList languages)
{
    qDebug() << "Audio languages preferred:" << languages;
    m_linkLanguages = languages;
    // A new link's own list wins; the restart it asks for builds with it.
    m_pickedLanguage.clear();
}

void PipelineManager::selectNextAudioTrack()
{
    if (!m_helper)
        return;
    if (m_helper->audioTracks().size() < 2) {
        qDebug() << "No other audio track to step to";
        return;
    }
    m_helper->selectNextAudioTrack();
    const QStringList tracks = m_helper->audioTracks();
    const int current = m_helper->currentAudioTrack();
    if (current < 0 || current >= tracks.size())
        return;
    const QString language = tracks.at(current);
    qDebug().noquote() << "Viewer chose audio track" << current + 1 << "of" << tracks.size() << ":"
                       << language;
    // A track without a language is chosen here only: no language to keep.
    if (AudioTrackChoice::canonical(language).size() != 3)
        return;
    pickLanguage(language);
    if (m_app)
        m_app->audioLanguageChosen(language);
}

void PipelineManager::pickLanguage(const QString& language)
{
    if (AudioTrackChoice::sameLanguage(language, m_pickedLanguage))
        return;
    qDebug().noquote() << "Audio language kept for the next endpoints:" << language;
    m_pickedLanguage = language;
    // A standby made before the choice plays the same language when it takes over.
    if (m_standby)
        m_standby->setPreferredAudioLanguages(audioLanguagePreference());
}

void PipelineManager::currentTracksChanged()
{
    if (!m_helper)
        return;
    const QStringList tracks = m_helper->audioTracks();
    const int current = m_helper->currentAudioTrack();
    QString description;
    if (current >= 0 && current < tracks.size()) {
        description = QStringLiteral("%1 (%2 of %3)")
                          .arg(tracks.at(current))
                          .arg(current + 1)
                          .arg(tracks.size());
        // Picked by a preference (not the desk's language or the first track as a
        // last resort): the next endpoint picks it as well.
        for (const QString& preferred : audioLanguagePreference()) {
            if (AudioTrackChoice::sameLanguage(preferred, tracks.at(current))) {
                pickLanguage(tracks.at(current));
                break;
            }
        }
    }
    if (m_app)
        m_app->onAudioTrack(description);
}

void PipelineManager::currentStreamsAnnounced()
{
    if (m_helper && m_helper->streamsKnown())
        reportAudioOnly(!m_helper->hasVideo() && m_helper->hasAudio());
}

void PipelineManager::reportAudioOnly(bool audioOnly)
{
    if (audioOnly == m_audioOnly)
        return;
    m_audioOnly = audioOnly;
    qDebug() << (audioOnly ? "The stream is one of sound only" : "The stream has a picture");
    if (m_app)
        m_app->onAudioOnly(audioOnly);
}

void PipelineManager::handleTestPattern(const QString& name)
{
    m_testPatternName = name;
    m_testPattern = true;
}

void PipelineManager::qmlObjectCreated(QObject* obj, QUrl objUrl)
{
    m_qmlReady = true;
    qDebug() << "PipelineManager::qmlObjectCreated: " << objUrl << "/" << obj;
    m_videoElement = obj ? obj->findChild<VideoElement*>(QStringLiteral("videoel")) : nullptr;
    qDebug() << "Video element pointer is: " << static_cast<void*>(m_videoElement.data());
    if (!m_videoElement) {
        qCritical() << "PipelineManager::qmlObjectCreated: cannot find videoElement";
        return;
    }
    // The old pipeline keeps its last picture on screen until then.
    connect(m_videoElement, &VideoElement::standbyShown, this, &PipelineManager::retiringReplaced,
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

void PipelineManager::applyRememberedSound()
{
    // A fresh pipeline plays unmuted at full volume; only what differs is set.
    if (!m_helper || (!m_muted && m_volume == 1.0f))
        return;
    qDebug() << "Giving the new pipeline the window's sound: muted" << m_muted << "volume"
             << m_volume;
    if (m_muted)
        m_helper->setMute(true);
    if (m_volume != 1.0f)
        m_helper->setVolume(m_volume);
}

void PipelineManager::mute()
{
    m_muted = true;
    if (!m_helper)
        return;
    qDebug() << "Got toggleMute inside PipelineManager";
    m_helper->setMute(true);
}

void PipelineManager::unmute()
{
    m_muted = false;
    if (!m_helper)
        return;
    qDebug() << "Got toggleMute inside PipelineManager";
    m_helper->setMute(false);
}

void PipelineManager::setVolume(float level, QString msg)
{
    m_volume = level / 100;
    if (!m_helper)
        return;
    qDebug() << "Setting volume inside PipelineManager " << level << "(" << msg << ")";
    // A fade in follows m_volume and hands it to the pipeline when it ends.
    if (!m_fadeIn)
        m_helper->setVolume(m_volume);
}

qint64 PipelineManager::currentTimeoutMs() const
{
    return timeoutMsAt(m_currentIndex);
}

qint64 PipelineManager::timeoutMsAt(int index) const
{
    if (index < 0 || index >= m_hostPortSettings.size())
        return 0;
    const HostPortSetting& endpoint = m_hostPortSettings.at(index);
    if (isHttpEndpoint(endpoint))
        return httpTimeoutMs(endpoint);
    if (endpoint.protocol == QLatin1String("fec"))
        return qint64(qMin<quint64>(timeoutNanoseconds(endpoint.timeoutSeconds) / 1000000ULL,
                                    quint64(std::numeric_limits<qint64>::max())));
    return qint64(qMin<qulonglong>(passthroughTimeoutText().toULongLong() / 1000000ULL,
                                   qulonglong(std::numeric_limits<qint64>::max())));
}

bool PipelineManager::failoverWouldShowFailurePage() const
{
    const int limit = m_app ? m_app->maximumFailureCount() : 0;
    return nextFailoverStep(m_hostPortSettings.size(), m_currentIndex, m_failureCount, limit)
               .action == FailoverStep::Action::ShowFailurePage;
}

void PipelineManager::watchCurrentStream()
{
    m_activity.reset();
    m_standbyFailed = false;
    updateReturnWatch();
    if (!m_helper || !m_helper->pipeline())
        return;
    m_activity = std::make_unique<StreamActivity>(m_helper->pipeline());
    if (m_activity->watching())
        m_silenceTimer->start();
}

void PipelineManager::checkSilence()
{
    if (!m_helper || !m_activity)
        return;
    const qint64 now = m_clock.elapsed();
    const qint64 silence = m_activity->silenceMs(now);
    if (m_activity->receivedAnything())
        m_lastFlowMs = now - silence;
    const qint64 timeout = currentTimeoutMs();
    if (m_returnedIndex >= 0 && now - m_returnedAtMs >= ReturnPolicy::bounceMs) {
        m_returnWatch->held();
        m_returnedIndex = -1;
    }
    if (silence < StandbyPolicy::startSilenceMs(timeout))
        m_standbyFailed = false;
    const bool possible = m_standbyEnabled && m_videoElement && !m_standbyFailed &&
                          !m_hostPortSettings.isEmpty() && !failoverWouldShowFailurePage();
    // A standby made for the way back to multicast is not the next endpoint's: the
    // HTTP stream's own silence does not decide about it.
    const StandbyPolicy::Action action =
        m_returnIndex >= 0
            ? StandbyPolicy::Action::Keep
            : StandbyPolicy::decide(silence, timeout, m_standby != nullptr, possible);
    if (m_returnIndex >= 0)
        checkReturn(now);
    switch (action) {
    case StandbyPolicy::Action::StartStandby:
        qDebug() << "No data for" << silence << "ms, starting a standby pipeline";
        startStandby();
        break;
    case StandbyPolicy::Action::DropStandby:
        qDebug() << "Dropping the standby pipeline after" << silence << "ms of silence";
        dropStandby();
        break;
    case StandbyPolicy::Action::Keep:
        break;
    }
    // The picture stands since the last stream flowed, also while a pipeline made
    // at a failover is still starting up.
    if (m_videoElement)
        m_videoElement->setReconnecting(
            (m_lastFlowMs >= 0 && StandbyPolicy::showReconnecting(now - m_lastFlowMs)) ||
            (m_retiring != nullptr && !m_retiringReplaced));
}

void PipelineManager::startStandby()
{
    const int limit = m_app ? m_app->maximumFailureCount() : 0;
    const int index =
        nextFailoverStep(m_hostPortSettings.size(), m_currentIndex, m_failureCount, limit).index;
    if (!prepareStandby(index))
        m_standbyFailed = true;
}

bool PipelineManager::prepareStandby(int index)
{
    // Its making is logged at the switch, as a pipeline made at the failover is.
    auto held = std::make_unique<LogHold>();
    PipelineHelper* helper = nullptr;
    {
        LogHold::ThreadCapture capture(held.get());
        helper = buildPipelineHelper(index);
    }
    if (!helper || !helper->pipeline()) {
        qDebug() << "No standby pipeline for endpoint" << index;
        delete helper;
        return false;
    }
    qDebug() << "Standby pipeline for endpoint" << index;
    helper->holdStreamingLog();
    {
        LogHold::ThreadCapture capture(held.get());
        helper->setMute(true);
        m_videoElement->prepareStandby(helper->pipeline());
    }
    m_standby = helper;
    m_standbyIndex = index;
    m_standbyLog = std::move(held);
    m_standbyActivity = std::make_unique<StreamActivity>(helper->pipeline());
    return true;
}

void PipelineManager::dropStandby()
{
    if (!m_standby)
        return;
    PipelineHelper* helper = m_standby;
    m_standby = nullptr;
    m_standbyIndex = -1;
    m_returnIndex = -1;
    m_standbyLog.reset(); // its debug lines are never logged
    delete helper;        // leaves its groups
    m_standbyActivity.reset();
    returnGoneMemory();
    if (m_videoElement)
        m_videoElement->dropStandby();
}

void PipelineManager::switchToStandby()
{
    qDebug() << "Switching to the standby pipeline of endpoint" << m_currentIndex;
    // The lines its making would have logged now, as for a pipeline made at the
    // failover, then those of its streams so far.
    if (m_standbyLog)
        m_standbyLog->release();
    m_standbyLog.reset();
    m_standby->releaseStreamingLog();

    unwatchBus();
    dropRetiring();
    stopFadeIn();
    // Faded out, then muted: a sound cut mid-wave clicks.
    m_retiring = m_helper;
    if (m_retiring) {
        disconnect(m_retiring, nullptr, this, nullptr);
        m_fadeOut = new SoundRamp(m_retiring->pipeline(), SoundRamp::Direction::Down, soundFadeMs,
                                  {}, this);
        connect(m_fadeOut, &SoundRamp::finished, this, &PipelineManager::retiringFadedOut);
    }
    m_activity.reset();

    m_helper = m_standby;
    m_standby = nullptr;
    m_standbyIndex = -1;
    if (GstElement* pipeline = m_helper->pipeline()) {
        // What it posted while standing by (a time-out before its stream came) is
        // no news for the failover.
        GstBusPtr bus(gst_pipeline_get_bus(GST_PIPELINE(pipeline)));
        gst_bus_set_flushing(bus.get(), TRUE);
        gst_bus_set_flushing(bus.get(), FALSE);
    }
    attachHelper(m_helper);
    // It stood by muted; now it plays with the window's sound, faded in from
    // silence (still muted if the window is). The ramp only moves the element's
    // volume; the window's mute and volume stay what the window said.
    m_fadeIn = new SoundRamp(
        m_helper->pipeline(), SoundRamp::Direction::Up, soundFadeMs,
        [this] { return double(m_volume); }, this);
    connect(m_fadeIn, &SoundRamp::finished, this, &PipelineManager::fadedIn);
    m_helper->setMute(m_muted);
    m_activity = std::move(m_standbyActivity);
    m_standbyFailed = false;
    m_videoElement->promoteStandby();
    updateReturnWatch();
    if (!m_retiring)
        return;
    if (!m_videoElement->hasStandby())
        retiringReplaced(); // promoted at once: its picture was there already
}

int PipelineManager::firstMulticastIndex() const
{
    for (int i = 0; i < m_hostPortSettings.size(); ++i) {
        const HostPortSetting& endpoint = m_hostPortSettings.at(i);
        if (!isHttpEndpoint(endpoint) && !endpoint.host.isEmpty() && endpoint.port >= 0)
            return i;
    }
    return -1;
}

void PipelineManager::updateReturnWatch()
{
    const int index = firstMulticastIndex();
    const bool onHttp = !m_testPattern && m_helper && m_currentIndex >= 0 &&
                        m_currentIndex < m_hostPortSettings.size() &&
                        isHttpEndpoint(m_hostPortSettings.at(m_currentIndex));
    if (!onHttp || index < 0 || !m_standbyEnabled || !m_videoElement || m_returnIndex >= 0) {
        m_returnWatch->stop();
        return;
    }
    const HostPortSetting& endpoint = m_hostPortSettings.at(index);
    m_returnWatch->watch(endpoint.host, endpoint.port);
}

void PipelineManager::multicastHeard()
{
    const int index = firstMulticastIndex();
    if (index < 0 || !m_videoElement || !m_helper ||
        !isHttpEndpoint(m_hostPortSettings.value(m_currentIndex)))
        return;
    // Warmed up behind the HTTP stream, as a standby is before a failover; the
    // switch comes once it receives.
    dropStandby();
    qDebug() << "Multicast endpoint" << index << "is sending again, preparing to return to it";
    if (!prepareStandby(index)) {
        m_returnWatch->bounced();
        updateReturnWatch();
        return;
    }
    m_returnIndex = index;
    m_returnStartMs = m_clock.elapsed();
}

void PipelineManager::checkReturn(qint64 nowMs)
{
    if (!m_standby || m_standbyIndex != m_returnIndex) {
        m_returnIndex = -1;
        updateReturnWatch();
        return;
    }
    if (m_standbyActivity && m_standbyActivity->receivedAnything()) {
        returnToMulticast();
        return;
    }
    if (nowMs - m_returnStartMs < qMax<qint64>(timeoutMsAt(m_returnIndex), ReturnPolicy::listenMs))
        return;
    qDebug() << "Multicast endpoint" << m_returnIndex
             << "delivered nothing to its pipeline, staying on the HTTP stream";
    dropStandby();
    m_returnWatch->bounced();
    updateReturnWatch();
}

void PipelineManager::returnToMulticast()
{
    const int index = m_returnIndex;
    qDebug() << "Returning to multicast endpoint" << index << "from the HTTP stream";
    m_returnIndex = -1;
    m_currentIndex = index;
    m_returnedIndex = index;
    m_returnedAtMs = m_clock.elapsed();
    switchToStandby();
}

void PipelineManager::fadedIn()
{
    stopFadeIn();
    // The level the fade ended at, set as any volume change is.
    if (m_helper && m_volume != 1.0f)
        m_helper->setVolume(m_volume);
}

void PipelineManager::stopFadeIn()
{
    if (!m_fadeIn)
        return;
    // Possibly inside its own signal: deleted once that has returned.
    m_fadeIn->stop();
    m_fadeIn->deleteLater();
    m_fadeIn = nullptr;
}

void PipelineManager::retiringReplaced()
{
    if (!m_retiring)
        return;
    m_retiringReplaced = true;
    if (!m_fadeOut)
        dropRetiring();
}

void PipelineManager::retiringFadedOut()
{
    if (m_fadeOut) {
        m_fadeOut->deleteLater();
        m_fadeOut = nullptr;
    }
    if (!m_retiring)
        return;
    m_retiring->setMute(true);
    if (m_retiringReplaced)
        dropRetiring();
}

void PipelineManager::dropRetiring()
{
    if (m_fadeOut) {
        m_fadeOut->stop();
        m_fadeOut->deleteLater();
        m_fadeOut = nullptr;
    }
    m_retiringReplaced = false;
    if (!m_retiring)
        return;
    PipelineHelper* helper = m_retiring;
    m_retiring = nullptr;
    delete helper;
    returnGoneMemory();
}

void PipelineManager::returnGoneMemory()
{
    // What the pipeline's way to NULL freed goes back now; what its threads, the
    // window and the next pipeline's start free goes back with the timer.
    returnFreedFrameMemory();
    m_memoryReturn->start();
}

gboolean busCallback(GstBus* bus, GstMessage* message, gpointer data)
{
    auto* manager = static_cast<PipelineManager*>(data);
    if (!bus || !message || !manager)
        return FALSE;

    std::lock_guard<std::mutex> lock(manager->m_watchLock);
    // A watch whose pipeline is no longer current removes itself.
    if (!manager->m_watchedPipeline || manager->m_watchedBus.get() != bus)
        return FALSE;
    GstElement* pipeline = manager->m_watchedPipeline;
    GstObject* source = GST_MESSAGE_SRC(message);
    const QString sourceName = (source && GST_OBJECT_NAME(source))
                                   ? QString::fromUtf8(GST_OBJECT_NAME(source))
                                   : QStringLiteral("(NULL)");

    switch (GST_MESSAGE_TYPE(message)) {
    case GST_MESSAGE_ERROR:
    case GST_MESSAGE_WARNING: {
        const bool isError = GST_MESSAGE_TYPE(message) == GST_MESSAGE_ERROR;
        GError* error = nullptr;
        gchar* debug = nullptr;
        if (isError)
            gst_message_parse_error(message, &error, &debug);
        else
            gst_message_parse_warning(message, &error, &debug);
        gchar* path = source ? gst_object_get_path_string(source) : g_strdup("(NULL)");
        // Errors of an HTTP source name the address, which may carry credentials.
        const QString text =
            CredentialRedaction::redacted(QString::fromUtf8(error ? error->message : ""));
        if (isError)
            qCritical() << "ERROR from element " << path << ": " << text;
        else
            qWarning() << "WARNING from element " << path << ": " << text;
        if (debug)
            qCritical() << "Additional debug info: "
                        << CredentialRedaction::redacted(QString::fromUtf8(debug));
        g_clear_error(&error);
        g_free(debug);
        g_free(path);
        break;
    }
    case GST_MESSAGE_STATE_CHANGED:
        if (source == GST_OBJECT(pipeline)) {
            GstState oldState = GST_STATE_VOID_PENDING;
            GstState newState = GST_STATE_VOID_PENDING;
            gst_message_parse_state_changed(message, &oldState, &newState, nullptr);
            qDebug() << "busCallback(): got STATE_CHANGED " << gst_element_state_get_name(oldState)
                     << "-" << gst_element_state_get_name(newState) << " from " << sourceName;
        }
        break;
    case GST_MESSAGE_ELEMENT:
        if (sourceName == QLatin1String("udpvideo") || sourceName == QLatin1String("udpaudio")) {
            qDebug() << "busCallback() - element " << sourceName << " timed out. Try failover...";
            emit manager->failover();
        }
        break;
    default:
        break;
    }
    return TRUE;
}

VideoElement* PipelineManager::videoElement() const
{
    return m_videoElement.data();
}
