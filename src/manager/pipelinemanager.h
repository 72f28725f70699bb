// Decides what plays: keeps the ordered endpoint list and the index in use, owns
// the current pipeline object, hands its pipeline to the video element and fails
// over to the next endpoint when a stream goes silent. It applies what its parts
// and policies decide and holds:
// - PipelineChoice: what an endpoint is played with (variant, time-outs);
// - BusWatch: the current pipeline's time-outs, each report of a pipeline already
//   replaced dropped;
// - nextFailoverStep: where a failover goes;
// - SilenceWatch and StandbyPolicy: when the next endpoint's pipeline is warmed up
//   as a standby (once the current stream has flowed and then been silent for part
//   of its time-out, unless NERLO_NO_STANDBY is set) and dropped again;
// - StandbyStage: that standby and, after the switch to it, the retiring pipeline,
//   the fades and the held log lines;
// - ReturnToMulticast: the way back from the HTTP fallback;
// - TrackReport: the audio languages every pipeline prefers, and what the current
//   one plays (its track, whether it is sound only), told to the application;
// - WindowSound: the window's mute and volume, for every pipeline.
//
// Threading: lives on the GUI thread; every slot and timer runs there. Only the
// bus watch function runs elsewhere (on the "Nerlo-main-loop" GLib thread); its
// reports reach the manager queued, on the GUI thread.
#pragma once

#include "core/hostportsetting.h"
#include "manager/pipelinechoice.h"
#include "manager/playbackhost.h"
#include "manager/returntomulticast.h"
#include "manager/standbystage.h"
#include "manager/trackreport.h"
#include "manager/windowsound.h"
#include "video/glbranchhold.h"

#include <QList>
#include <QObject>
#include <QPointer>
#include <QStringList>
#include <QUrl>

#include <memory>

class BusWatch;
class JsonLogger;
class QTimer;
class PipelineHelper;
class ReturnWatch;
class SilenceWatch;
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
    // The launch descriptions whose plug-ins an endpoint's pipeline loads
    // (PipelineChoice::descriptionsFor).
    static QStringList descriptionsFor(const HostPortSetting& endpoint)
    {
        return PipelineChoice::descriptionsFor(endpoint);
    }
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
    bool hasUlpFecAt(int index) { return PipelineChoice::usableAt(m_hostPortSettings, index); }
    void handleTestPattern(const QString& name)
    {
        m_testPatternName = name;
        m_testPattern = true;
    }

    // Read by start-up, tests and tools.
    const QList<HostPortSetting>& hostPortSettings() const { return m_hostPortSettings; }
    int currentIndex() const { return m_currentIndex; }
    int failureCount() const { return m_failureCount; }
    PipelineHelper* helper() const { return m_helper; }
    // The warmed-up next pipeline, or null; and the endpoint it is for.
    PipelineHelper* standby() const { return m_stage->standby(); }
    int standbyIndex() const { return m_stage->index(); }
    ReturnWatch* returnWatch() const { return m_return->watch(); }
    VideoElement* videoElement() const;
    void setTestPatternEnabled(bool on) { m_testPattern = on; }
    bool testPatternEnabled() const { return m_testPattern; }
    QString testPatternName() const { return m_testPatternName; }
    QString webinarId() const { return m_webinarId; }
    // The audio languages every pipeline built from now on prefers, first first:
    // the language last picked on an endpoint (kept across failovers and the
    // return to multicast), the launch URL's list, the one remembered between runs.
    QStringList audioLanguagePreference() const { return m_tracks.preference(); }
    // The language the viewer chose in an earlier run; the launch URL's list goes
    // before it.
    void setRememberedAudioLanguage(const QString& language) { m_tracks.setRemembered(language); }

signals:
    // A request to fail over, queued to nextPipeline(). The bus watch's time-outs
    // come through BusWatch instead, which drops those of a pipeline replaced.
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
    // source: the one sender of a source-specific multicast endpoint, or empty.
    // redundant...: the second path of a protected endpoint (HostPortSetting).
    void addHostPortSettings(QString host, int port, double timeoutSeconds, QString protocol,
                             bool ignoreCertificateErrors = false, QString source = QString(),
                             QString redundantHost = QString(), int redundantPort = -1,
                             QString redundantSource = QString(),
                             QString redundantIface = QString());
    // Copied into each pipeline made from now on.
    void webinarID(QString wid) { m_webinarId = wid; }
    // A launch URL's audioLanguage: it wins over the language picked so far.
    void setPreferredAudioLanguages(QStringList languages) { m_tracks.setLinkLanguages(languages); }
    // The viewer's key: the current pipeline's next audio track, whose language is
    // then kept for every later pipeline and remembered between runs.
    void selectNextAudioTrack() { m_tracks.selectNext(m_helper, m_stage->standby()); }
    void qmlObjectCreated(QObject* obj, QUrl objUrl);
    void mute() { m_sound.setMuted(true, m_helper); }
    void unmute() { m_sound.setMuted(false, m_helper); }
    // Called by the log handler with the window's volume line.
    void setVolume(float level, QString msg)
    {
        m_sound.setLevel(level, msg, m_helper, m_stage->fadingIn());
    }

private:
    void runQueuedRestart();
    // What the current pipeline plays, told to the application: the audio track
    // (and its language kept when a preference chose it) and whether it is sound only.
    void currentTracksChanged() { m_tracks.tracksChanged(m_helper, m_stage->standby()); }
    void currentStreamsAnnounced() { m_tracks.streamsAnnounced(m_helper); }

    // The pipeline object of endpoint index (or the test pattern), without bus
    // watch or statistics.
    PipelineHelper* buildPipelineHelper(int index);
    // Bus watch and statistics for the helper that becomes current.
    void attachHelper(PipelineHelper* helper);

    bool failoverWouldShowFailurePage() const;
    bool onHttp() const;
    void watchCurrentStream();
    void checkSilence(qint64 now, qint64 silence);
    void startStandby();
    void switchToStandby();
    // Gives the memory of a pipeline just deleted back to the system, now and once
    // the rest of it is freed.
    void returnGoneMemory();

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
    WindowSound m_sound; // for every pipeline built after the window set it
    TrackReport m_tracks;

    BusWatch* m_busWatch = nullptr; // child of this object; watches m_helper's bus

    // Silence watch and standby (GUI thread only).
    bool m_standbyEnabled = true;
    // Gives a gone pipeline's memory back to the system a little after it went.
    QTimer* m_memoryReturn = nullptr;      // child of this object
    SilenceWatch* m_silence = nullptr;     // child of this object; of m_helper's stream
    bool m_standbyFailed = false;          // no retry until the current stream flowed again
    StandbyStage* m_stage = nullptr;       // child of this object
    ReturnToMulticast* m_return = nullptr; // child of this object
};
