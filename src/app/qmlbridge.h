// The bridge into a window: settings, statistics and what plays reach the root
// object of the engine it is given only by calling the root's nerlo_ functions by
// name, and the comfort kept between runs (volume, mute, geometry, the audio
// language) is read from and restored into that window. It holds no settings of
// its own: the application object hands them over at each push, and is asked
// again (settingsWanted) when a push found the window not yet loaded.
//
// Threading: GUI thread only; the engine's objectCreated notification reaches it
// queued through the application object.
#pragma once

#include <QHash>
#include <QObject>
#include <QString>
#include <QStringList>

#include <memory>

class QQmlApplicationEngine;
class QTimer;
class ViewerState;

class QmlBridge : public QObject
{
    Q_OBJECT
public:
    explicit QmlBridge(QObject* parent = nullptr);
    ~QmlBridge() override;

    // Borrowed; the window's engine, or the trace window's.
    QQmlApplicationEngine* engine() const { return m_engine; }
    void setEngine(QQmlApplicationEngine* engine) { m_engine = engine; }

    // The window reported its creation: pushes reach it from now on, and the
    // remembered comfort is restored into it.
    void windowCreated();
    // Opens the way for pushes into a window that never reports its creation
    // (the trace window).
    void setReady() { m_qmlReady = true; }
    bool ready() const { return m_qmlReady; }
    int retryCount() const { return m_qmlRetryCount; }

    // The whole set: cleared keys, protocol, build, every setting, skin and player.
    void applySettings(const QHash<QString, QString>& settings, const QString& protocol,
                       const QString& nativePlayerSource);
    void setSetting(const QString& key, const QString& value, bool open = false);
    void invokeSetter(const QString& key, const QString& value, bool open);

    void showStatistics(ulong audio0, ulong audio1, ulong video0, ulong video1);
    void showRepairStatistics(quint64 recovered, quint64 unrecovered);
    void clearRepairStatistics();
    // Opens page in the Q&A panel, once per process.
    void openFailurePage(const QString& page);
    // What plays: kept, so that a window made later shows it too.
    void showAudioTrack(const QString& track);
    void showAudioOnly(bool audioOnly);
    // The sender of a source-specific stream, "" for a whole group.
    void showMulticastSource(const QString& source);
    // Both paths' health of a two-path endpoint for the pop-up; "" for one path.
    void showPathHealth(const QString& health);
    void showWhatPlays();

    void rememberViewerState(const QString& path);
    void saveViewerState();
    QString rememberedAudioLanguage() const;
    void audioLanguageChosen(const QString& language);

signals:
    // A push found the engine without its window: the application object pushes
    // the whole set again.
    void settingsWanted();

private:
    QObject* root() const;
    void restoreViewerState(QObject* root);
    void captureViewerState();

    QQmlApplicationEngine* m_engine = nullptr;
    int m_qmlRetryCount = 0;
    const QStringList m_qmlResetKeys{
        QStringLiteral("ccUrl"),       QStringLiteral("qaUrl"),
        QStringLiteral("skin"),        QStringLiteral("logo"),
        QStringLiteral("headerColor"), QStringLiteral("ignoreCertificateErrors")};
    bool m_qmlReady = false;
    bool m_failureHandled = false;
    std::unique_ptr<ViewerState> m_viewerState;
    bool m_viewerStateLoaded = false;
    QTimer* m_viewerStateSaver = nullptr;
    QString m_audioTrack;
    QString m_multicastSource;
    QString m_pathHealth;
    bool m_audioOnly = false;
};
