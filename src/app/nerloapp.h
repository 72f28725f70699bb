// The application object: the one QGuiApplication of the process and the holder of
// the viewer state that the launch URL, the configuration and the window share.
// It applies what a launch URL says (LaunchUrl reads it) and announces its
// endpoints to the pipeline manager, pushes settings and statistics into the
// window through its QmlBridge, runs the packet tracer (PacketTracer) and the
// diagnostic modes.
//
// Threading: lives on the GUI thread; every operation runs there.
#pragma once

#include "core/hostportsetting.h"
#include "guardedapplication/guardedapplication.h"
#include "manager/playbackhost.h"

#include <QHash>
#include <QList>
#include <QStringList>
#include <QUrl>

#include <memory>

struct LaunchUrl;
class PacketTracer;
class QmlBridge;
class QQmlApplicationEngine;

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
    void onMulticastSource(const QString& source) override;
    void onPathHealth(const QString& health) override;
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
    QQmlApplicationEngine* engine() const;
    void setEngine(QQmlApplicationEngine* engine);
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
    bool qmlReady() const;
    int qmlRetryCount() const;

signals:
    void fileOpenEvent(QUrl url);
    // Only endpoints new to the ring; ignoreCertificateErrors is the flag of the
    // launch URL that named an http or https endpoint; source the one sender of a
    // source-specific multicast endpoint, empty for any other; the redundant values
    // a protected endpoint's second path (HostPortSetting), empty for one path.
    void addHostPortSettings(QString host, int port, double timeoutSec, QString protocol,
                             bool ignoreCertificateErrors = false, QString source = QString(),
                             QString redundantHost = QString(), int redundantPort = -1,
                             QString redundantSource = QString(),
                             QString redundantIface = QString());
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

private:
    void apply(const LaunchUrl& link);
    // After the link's items: the endpoints it added get its certificate flag
    // and are announced.
    void announceEndpointsFrom(int firstNew);

    QList<HostPortSetting> m_hostPortSettings;
    QString m_trace;
    double m_timeoutSeconds = 5.0;
    QString m_simulatedUrl;
    QString m_nativePlayerSource;
    QString m_failureMessageUrl;
    int m_maximumFailureCount = 0;
    // What stood for ignoreCertificateErrors before the first launch URL (the
    // desk's own configuration): each link starts from it, not from the link before.
    bool m_launchUrlParsed = false;
    QString m_configuredIgnoreCertificateErrors;
    QHash<QString, QString> m_settings;
    // Members rather than children: they go before the application, as the
    // trace socket did when it was one of its members.
    std::unique_ptr<QmlBridge> m_bridge;
    std::unique_ptr<PacketTracer> m_tracer;
};
