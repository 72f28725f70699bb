// Decides what plays: keeps the ordered endpoint list and the index in use, owns
// the current pipeline object, hands its pipeline to the video element and fails
// over to the next endpoint when a stream goes silent. Once the current stream has
// flowed and then been silent for part of its time-out (a stream that never
// received anything gets no standby), the next endpoint's pipeline is warmed up
// as a standby (when StandbyPolicy says so, unless NERLO_NO_STANDBY is set); the
// failover then switches to it if it receives, and the old pipeline stays until
// the standby's picture has replaced its last one and its sound has faded out;
// the standby's sound fades in. If the current stream comes back first, the
// standby is dropped. Every pipeline it builds prefers the same audio languages
// (see audioLanguagePreference()); what the current one plays (its track, and
// whether it is sound only) is told to the application.
//
// Threading: lives on the GUI thread; every slot and timer runs there. The bus
// watch (busCallback) runs on the "Nerlo-main-loop" GLib thread; it reads which
// pipeline is current under m_watchLock and reaches the manager only through the
// queued failover() signal.
#pragma once

#include "core/hostportsetting.h"
#include "manager/playbackhost.h"
#include "pipeline/gstptr.h"
#include "video/glbranchhold.h"

#include <QElapsedTimer>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QStringList>
#include <QUrl>

#include <gst/gst.h>

#include <memory>
#include <mutex>

class JsonLogger;
class LogHold;
class QTimer;
class PipelineHelper;
class ReturnWatch;
class SoundRamp;
class StreamActivity;
class VideoElement;

class PipelineManager : public QObject
{
    Q_OBJECT
public:
    PipelineManager(PlaybackHost* app, JsonLogger* jsonLogger, QList<HostPortSetting> settings);
    ~PipelineManager() override;

    // Starts GStreamer's initialisation on a thread of its own, to run while the
    // window loads; the first pipeline waits for it. Call once the environment is
    // final (the launch URL parsed).
    void initialiseGStreamerInBackground();
    // The launch descriptions whose plug-ins an endpoint's pipeline loads (none for
    // an endpoint without host), for GStreamer's initialisation to load ahead.
    static QStringList descriptionsFor(const HostPortSetting& endpoint);
    // Runs a restart that requestRestart() queued now instead of later, and starts
    // that pipeline playing with its GL end held, so that it joins, receives and
    // decodes while the window is still being made; the video element takes the
    // hold over with the pipeline. Call before the window is loaded; does nothing
    // when no restart is queued, the window already exists or the endpoint is a
    // FEC one.
    void startAheadOfWindow();
    void startPipeline();
    void stopPipeline();
    PipelineHelper* createPipelineHelper();
    bool hasUlpFecAt(int index);
    void handleTestPattern(const QString& name);

    // Read by start-up, tests and tools.
    const QList<HostPortSetting>& hostPortSettings() const { return m_hostPortSettings; }
    int currentIndex() const { return m_currentIndex; }
    int failureCount() const { return m_failureCount; }
    PipelineHelper* helper() const { return m_helper; }
    // The warmed-up next pipeline, or null; and the endpoint it is for.
    PipelineHelper* standby() const { return m_standby; }
    int standbyIndex() const { return m_standbyIndex; }
    VideoElement* videoElement() const;
    void setTestPatternEnabled(bool on) { m_testPattern = on; }
    bool testPatternEnabled() const { return m_testPattern; }
    QString testPatternName() const { return m_testPatternName; }
    QString webinarId() const { return m_webinarId; }
    // The audio languages every pipeline built from now on prefers, first first:
    // the language last picked on an endpoint (kept across failovers and the
    // return to multicast), the launch URL's list, the one remembered between runs.
    QStringList audioLanguagePreference() const;
    // The language the viewer chose in an earlier run; the launch URL's list goes
    // before it.
    void setRememberedAudioLanguage(const QString& language);

    // The passthrough receive time-out in nanoseconds, as decimal text: five
    // seconds, or NERLO_PASSTHROUGH_TIMEOUT_MS (milliseconds) when that holds a
    // positive whole number.
    static QString passthroughTimeoutText();
    // Whether an endpoint is an HLS playlist over http or https, and how long it
    // may deliver nothing new before it counts as failed.
    static bool isHttpEndpoint(const HostPortSetting& endpoint);
    static qint64 httpTimeoutMs(const HostPortSetting& endpoint);
    // Whole seconds of an endpoint time-out, in nanoseconds.
    static quint64 timeoutNanoseconds(double timeoutSeconds);

signals:
    void failover();
    void onFailed();

public slots:
    void restartPipeline();
    // restartPipeline() from the next turn of the event loop, or from
    // startAheadOfWindow() if that comes first.
    void requestRestart();
    void nextPipeline();
    // ignoreCertificateErrors: whether this http or https endpoint goes on past
    // certificate errors, as the launch URL that named it said.
    void addHostPortSettings(QString host, int port, double timeoutSeconds, QString protocol,
                             bool ignoreCertificateErrors = false);
    void webinarID(QString wid);
    // A launch URL's audioLanguage: it wins over the language picked so far.
    void setPreferredAudioLanguages(QStringList languages);
    // The viewer's key: the current pipeline's next audio track, whose language is
    // then kept for every later pipeline and remembered between runs.
    void selectNextAudioTrack();
    void qmlObjectCreated(QObject* obj, QUrl objUrl);
    void mute();
    void unmute();
    void setVolume(float level, QString msg);

private:
    friend gboolean busCallback(GstBus* bus, GstMessage* message, gpointer data);

    void watchBus(GstElement* pipeline);
    void unwatchBus();
    void runQueuedRestart();
    void applyRememberedSound();
    // What the current pipeline plays, told to the application: the audio track
    // (and its language kept when a preference chose it) and whether it is sound only.
    void currentTracksChanged();
    void currentStreamsAnnounced();
    void reportAudioOnly(bool audioOnly);
    void pickLanguage(const QString& language);

    // The pipeline object of endpoint index (or the test pattern), without bus
    // watch or statistics.
    PipelineHelper* buildPipelineHelper(int index);
    // Bus watch and statistics for the helper that becomes current.
    void attachHelper(PipelineHelper* helper);

    // The current time-out in milliseconds; 0 when there is none.
    qint64 currentTimeoutMs() const;
    qint64 timeoutMsAt(int index) const;
    bool failoverWouldShowFailurePage() const;
    void watchCurrentStream();
    void checkSilence();
    void startStandby();
    // Builds endpoint index's pipeline as the standby; false when none could be had.
    bool prepareStandby(int index);
    void dropStandby();
    void switchToStandby();
    void dropRetiring();
    // Gives the memory of a pipeline just deleted back to the system, now and once
    // the rest of it is freed.
    void returnGoneMemory();
    // Back to multicast from the HTTP fallback: the first endpoint that is not
    // HTTP (-1 when there is none), the watch that listens for it while an HTTP
    // endpoint plays, and the standby made for it once it was heard.
    int firstMulticastIndex() const;
    void updateReturnWatch();
    void multicastHeard();
    void checkReturn(qint64 nowMs);
    void returnToMulticast();
    // The retiring pipeline goes once its picture is replaced and its sound is out.
    void retiringReplaced();
    void retiringFadedOut();
    void fadedIn();
    void stopFadeIn();

    PipelineHelper* m_helper = nullptr;
    JsonLogger* m_jsonLogger;
    QList<HostPortSetting> m_hostPortSettings;
    int m_failureCount = 0;
    QString m_webinarId;
    PlaybackHost* m_app; // borrowed; outlives the manager
    int m_currentIndex = -1;
    int m_retryCount = 0;
    bool m_qmlReady = false;
    // Restarts requested and not yet run; each has a queued call to run it.
    int m_queuedRestarts = 0;
    // The GL end of a pipeline started ahead of the window, until the video
    // element takes it over.
    GlBranchHold m_aheadHold;
    // The failure page is shown only once a window exists to show it.
    bool m_failurePageConnected = false;
    QPointer<VideoElement> m_videoElement;
    bool m_testPattern = false;
    QString m_testPatternName = QStringLiteral("snow");
    // The window's last mute state and linear volume, for every pipeline built
    // after them: the window may set them before any pipeline exists, and a
    // failover builds a new one.
    bool m_muted = false;
    float m_volume = 1.0f;
    // Audio languages: the launch URL's list, the one of an earlier run, and the
    // one last picked on an endpoint (empty when none).
    QStringList m_linkLanguages;
    QString m_rememberedLanguage;
    QString m_pickedLanguage;
    bool m_audioOnly = false; // as last told to the application

    // Standby and silence watch (GUI thread only).
    bool m_standbyEnabled = true;
    QTimer* m_silenceTimer = nullptr; // child of this object
    // Gives a gone pipeline's memory back to the system a little after it went.
    QTimer* m_memoryReturn = nullptr; // child of this object
    QElapsedTimer m_clock;
    std::unique_ptr<StreamActivity> m_activity; // of m_helper while it plays
    qint64 m_lastFlowMs = -1; // m_clock time a current stream last received; -1: never
    PipelineHelper* m_standby = nullptr;
    int m_standbyIndex = -1;
    std::unique_ptr<StreamActivity> m_standbyActivity;
    // The standby's making and preparing, logged when it is switched to.
    std::unique_ptr<LogHold> m_standbyLog;
    bool m_standbyFailed = false; // no retry until the current stream flowed again
    // The pipeline whose last picture stays on screen until the promoted standby's
    // first one replaces it.
    PipelineHelper* m_retiring = nullptr;
    bool m_retiringReplaced = false;
    // The sound fades at a switch (children of this object; null when none runs):
    // the retiring pipeline's down, the promoted standby's up to m_volume.
    SoundRamp* m_fadeOut = nullptr;
    SoundRamp* m_fadeIn = nullptr;

    // Back to multicast (GUI thread only).
    ReturnWatch* m_returnWatch = nullptr; // child of this object
    int m_returnIndex = -1;               // the endpoint the standby returns to; -1: none
    qint64 m_returnStartMs = -1;          // when that standby was made
    int m_returnedIndex = -1;             // the endpoint last returned to, until it held
    qint64 m_returnedAtMs = -1;

    // Guards m_watchedPipeline against the bus watch on the GLib thread: the GUI
    // thread clears it (and removes the watch) before the helper owning that
    // pipeline is deleted, so the watch never looks at a deleted helper.
    std::mutex m_watchLock;
    GstElement* m_watchedPipeline = nullptr; // borrowed from m_helper; compared only
    GstBusPtr m_watchedBus;                  // while a watch exists
};

// The bus watch of every pipeline the manager creates. data is the manager.
gboolean busCallback(GstBus* bus, GstMessage* message, gpointer data);
