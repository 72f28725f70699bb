// Decides what plays: keeps the ordered endpoint list and the index in use, owns
// the single current pipeline object, hands its pipeline to the video element and
// fails over to the next endpoint when a stream goes silent.
//
// Threading: lives on the GUI thread. The bus watch runs on the GLib main-loop
// thread and reaches the manager only through the queued failover() signal.
#pragma once

#include "app/hostportsetting.h"

#include <QList>
#include <QObject>
#include <QUrl>

class JsonLogger;
class NerloApp;

class PipelineManager : public QObject
{
    Q_OBJECT
public:
    PipelineManager(NerloApp* app, JsonLogger* jsonLogger, QList<HostPortSetting> settings);

    const QList<HostPortSetting>& hostPortSettings() const { return m_hostPortSettings; }
    int currentIndex() const { return m_currentIndex; }
    void setTestPatternEnabled(bool on) { m_testPattern = on; }
    void handleTestPattern(const QString& name);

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
    JsonLogger* m_jsonLogger;
    QList<HostPortSetting> m_hostPortSettings;
    int m_failureCount = 0;
    QString m_webinarId;
    NerloApp* m_app;
    int m_currentIndex = -1;
    int m_retryCount = 0;
    bool m_qmlReady = false;
    bool m_testPattern = false;
    QString m_testPatternName = QStringLiteral("snow");
};
