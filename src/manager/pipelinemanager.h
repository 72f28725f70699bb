// Decides what plays: keeps the ordered endpoint list and the index in use, owns
// the single current pipeline object, hands its pipeline to the video element and
// fails over to the next endpoint when a stream goes silent.
//
// Threading: lives on the GUI thread; every slot and timer runs there. The bus
// watch (busCallback) runs on the "Nerlo-main-loop" GLib thread; it reads which
// pipeline is current under m_watchLock and reaches the manager only through the
// queued failover() signal.
#pragma once

#include "core/hostportsetting.h"
#include "manager/playbackhost.h"
#include "pipeline/gstptr.h"

#include <QList>
#include <QObject>
#include <QPointer>
#include <QUrl>

#include <gst/gst.h>

#include <mutex>

class JsonLogger;
class PipelineHelper;
class VideoElement;

class PipelineManager : public QObject
{
    Q_OBJECT
public:
    PipelineManager(PlaybackHost* app, JsonLogger* jsonLogger, QList<HostPortSetting> settings);
    ~PipelineManager() override;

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
    VideoElement* videoElement() const;
    void setTestPatternEnabled(bool on) { m_testPattern = on; }
    bool testPatternEnabled() const { return m_testPattern; }
    QString testPatternName() const { return m_testPatternName; }
    QString webinarId() const { return m_webinarId; }

    // The passthrough receive time-out in nanoseconds, as decimal text: five
    // seconds, or NERLO_PASSTHROUGH_TIMEOUT_MS (milliseconds) when that holds a
    // positive whole number.
    static QString passthroughTimeoutText();
    // Whole seconds of an endpoint time-out, in nanoseconds.
    static quint64 timeoutNanoseconds(double timeoutSeconds);

signals:
    void failover();
    void onFailed();

public slots:
    void restartPipeline();
    void nextPipeline();
    void addHostPortSettings(QString host, int port, double timeoutSeconds, QString protocol);
    void webinarID(QString wid);
    void qmlObjectCreated(QObject* obj, QUrl objUrl);
    void mute();
    void unmute();
    void setVolume(float level, QString msg);

private:
    friend gboolean busCallback(GstBus* bus, GstMessage* message, gpointer data);

    void watchBus(GstElement* pipeline);
    void unwatchBus();
    void applyRememberedSound();

    PipelineHelper* m_helper = nullptr;
    JsonLogger* m_jsonLogger;
    QList<HostPortSetting> m_hostPortSettings;
    int m_failureCount = 0;
    QString m_webinarId;
    PlaybackHost* m_app; // borrowed; outlives the manager
    int m_currentIndex = -1;
    int m_retryCount = 0;
    bool m_qmlReady = false;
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

    // Guards m_watchedPipeline against the bus watch on the GLib thread: the GUI
    // thread clears it (and removes the watch) before the helper owning that
    // pipeline is deleted, so the watch never looks at a deleted helper.
    std::mutex m_watchLock;
    GstElement* m_watchedPipeline = nullptr; // borrowed from m_helper; compared only
    GstBusPtr m_watchedBus;                  // while a watch exists
};

// The bus watch of every pipeline the manager creates. data is the manager.
gboolean busCallback(GstBus* bus, GstMessage* message, gpointer data);
