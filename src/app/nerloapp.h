// The application object: the one QGuiApplication of the process and the holder of
// the viewer state that the launch URL, the configuration and the window share.
// It turns launch URLs into endpoint announcements for the pipeline manager, pushes
// settings and statistics into the window, and runs the trace and diagnostic modes.
//
// Threading: lives on the GUI thread; every operation runs there.
#pragma once

#include "core/hostportsetting.h"
#include "guardedapplication/guardedapplication.h"
#include "manager/playbackhost.h"

#include <QHash>
#include <QList>
#include <QStringList>
#include <QUdpSocket>
#include <QUrl>

#include <memory>

class QQmlApplicationEngine;
class QTimer;
class ViewerState;

class NerloApp : public GuardedApplication, public PlaybackHost
{
    Q_OBJECT
public:
    NerloApp(int& argc, char** argv);
    ~NerloApp() override;

    // Launch URL handling.
    void parseUrlQuery(const QString& url);
    void parseUrlQuery(const QUrl& url);
    // The endpoint that parseUrlQuery() would make the first of a launch URL (no
    // host when it names none), read without logging or changing anything.
    static HostPortSetting firstEndpointOf(const QString& url);
    void handleInstanceMessage(uint instanceId, const QByteArray& message);
    static QByteArray selectInterface(const QString& value, const QString& platform);

    // Bridge into the window.
    void applyQmlSettings();
    void setQmlSetting(const QString& key, const QString& value, bool open);
    void setQmlSetting(const QString& key, const QString& value);
    void invokeQmlSetter(const QString& key, const QString& value, bool open);
    void onStatistics(ulong audio0, ulong audio1, ulong video0, ulong video1) override;
    void onRepairStatistics(quint64 recovered, quint64 unrecovered) override;
    void clearRepairStatistics() override;
    void openFailurePage() override;
    // What plays, for the window: kept, so that a window made later shows it too.
    void onAudioTrack(const QString& track) override;
    void onAudioOnly(bool audioOnly) override;
    void audioLanguageChosen(const QString& language) override;

    // The comfort kept between runs (volume, mute, window geometry) in the state
    // file at path: restored into the window when it is made, saved a second
    // after a change and by saveViewerState. Off until start-up names the file.
    void rememberViewerState(const QString& path);
    void saveViewerState();
    // The audio language the viewer chose in an earlier run; empty when none.
    QString rememberedAudioLanguage() const;

    // Packet trace mode and network report.
    void startTrace();
    void printNetworkInterfaces();

    // Test pattern and simulation modes.
    void armTestPattern(bool useTestPattern);
    void runTestPattern();
    void startProtocolHandlerSimulation(const QString& url);
    void startStatisticsSimulation(bool simulateStats);

    // Members read or written by start-up, the configuration and the manager.
    QQmlApplicationEngine* engine() const { return m_engine; }
    void setEngine(QQmlApplicationEngine* engine) { m_engine = engine; }
    QString trace() const { return m_trace; }
    void setTrace(const QString& trace) { m_trace = trace; }
    int maximumFailureCount() const override { return m_maximumFailureCount; }
    // What the last launch URL said (or, when it said nothing, the configuration):
    // an earlier link's value does not carry over to a later one.
    bool ignoreCertificateErrors() const override;
    QHash<QString, QString>& settings() { return m_settings; }
    const QList<HostPortSetting>& hostPortSettings() const { return m_hostPortSettings; }
    double timeoutSeconds() const { return m_timeoutSeconds; }
    QString nativePlayerSource() const { return m_nativePlayerSource; }
    QString failureMessageUrl() const { return m_failureMessageUrl; }
    QString simulatedUrl() const { return m_simulatedUrl; }
    bool qmlReady() const { return m_qmlReady; }
    int qmlRetryCount() const { return m_qmlRetryCount; }

signals:
    void fileOpenEvent(QUrl url);
    // Only endpoints new to the ring; ignoreCertificateErrors is the flag of the
    // launch URL that named an http or https endpoint.
    void addHostPortSettings(QString host, int port, double timeoutSec, QString protocol,
                             bool ignoreCertificateErrors = false);
    void restartPipeline();
    void perfLogSignal();
    void appLogSignal();
    void gstLogSignal(QString);
    void webinarIdSignal(QString wid);
    // The audioLanguage of a launch URL: ISO 639-1 or -2 codes, lower case, in
    // order of preference; never empty.
    void audioLanguageSignal(QStringList languages);
    void setTestPattern(QString pattern);

public slots:
    void qmlObjectCreated(QObject* obj, QUrl objUrl);

private slots:
    void processPendingDatagrams();

private:
    void restoreViewerState(QObject* root);
    void captureViewerState();
    void showAudioTrack(QObject* root);

    QList<HostPortSetting> m_hostPortSettings;
    QString m_trace;
    int m_packetCount = 1;
    double m_timeoutSeconds = 5.0;
    QQmlApplicationEngine* m_engine = nullptr;
    int m_qmlRetryCount = 0;
    QString m_simulatedUrl;
    QUdpSocket m_traceSocket;
    QString m_nativePlayerSource;
    QString m_failureMessageUrl;
    int m_maximumFailureCount = 0;
    // What stood for ignoreCertificateErrors before the first launch URL (the
    // desk's own configuration): each link starts from it, not from the link before.
    bool m_launchUrlParsed = false;
    QString m_configuredIgnoreCertificateErrors;
    QStringList m_qmlResetKeys{
        QStringLiteral("ccUrl"),       QStringLiteral("qaUrl"),
        QStringLiteral("skin"),        QStringLiteral("logo"),
        QStringLiteral("headerColor"), QStringLiteral("ignoreCertificateErrors")};
    QHash<QString, QString> m_settings;
    bool m_qmlReady = false;
    bool m_failureHandled = false;
    std::unique_ptr<ViewerState> m_viewerState;
    bool m_viewerStateLoaded = false;
    QTimer* m_viewerStateSaver = nullptr;
    QString m_audioTrack;
    bool m_audioOnly = false;
};
