// The bridge from NerloApp into the main window: settings and statistics reach the
// window only by calling the root object's nerlo_ functions by name.
#include "app/nerloapp.h"
#include "app/viewerstate.h"
#include "core/buildinfo.h"
#include "core/credentialredaction.h"

#include <QDebug>
#include <QGuiApplication>
#include <QLoggingCategory>
#include <QMetaObject>
#include <QQmlApplicationEngine>
#include <QScreen>
#include <QTimer>
#include <QVariant>
#include <QWindow>

namespace {

// The window's settings pushes are retried this many times over the life of the
// process while the engine has no root object.
constexpr int maximumQmlRetries = 5;
constexpr int qmlRetryDelayMs = 1000;

// What the window is fed, for a developer: off unless NERLO_QML_VERBOSE is present
// or QT_LOGGING_RULES turns on "nerlo.qml.verbose.debug". GUI thread only.
QLoggingCategory& qmlVerboseLog()
{
    static QLoggingCategory category("nerlo.qml.verbose", QtWarningMsg);
    if (qEnvironmentVariableIsSet("NERLO_QML_VERBOSE"))
        category.setEnabled(QtDebugMsg, true);
    return category;
}

QObject* firstRootObject(QQmlApplicationEngine* engine)
{
    if (!engine)
        return nullptr;
    const QList<QObject*> roots = engine->rootObjects();
    return roots.isEmpty() ? nullptr : roots.first();
}

} // namespace

void NerloApp::qmlObjectCreated(QObject* obj, QUrl objUrl)
{
    Q_UNUSED(obj)
    Q_UNUSED(objUrl)
    if (qEnvironmentVariableIsSet("NERLO_PRINT_NETWORKING"))
        printNetworkInterfaces();
    m_qmlReady = true;
    // Before the settings, so that a launch URL setting the same thing wins.
    restoreViewerState(firstRootObject(m_engine));
    applyQmlSettings();
    // What plays may have been named while the window was being made.
    showAudioTrack(firstRootObject(m_engine));
}

QString NerloApp::rememberedAudioLanguage() const
{
    return m_viewerState && m_viewerStateLoaded ? m_viewerState->audioLanguage() : QString();
}

void NerloApp::rememberViewerState(const QString& path)
{
    m_viewerState = std::make_unique<ViewerState>(path);
    m_viewerStateLoaded = m_viewerState->load();
    m_viewerStateSaver = new QTimer(this);
    m_viewerStateSaver->setSingleShot(true);
    m_viewerStateSaver->setInterval(1000);
    connect(m_viewerStateSaver, &QTimer::timeout, this, &NerloApp::saveViewerState);
}

void NerloApp::restoreViewerState(QObject* root)
{
    if (!m_viewerState || !root)
        return;
    auto* window = qobject_cast<QWindow*>(root);
    if (m_viewerStateLoaded) {
        if (window && m_viewerState->geometry().isValid()) {
            QList<QRect> available;
            for (QScreen* screen : QGuiApplication::screens())
                available.append(screen->availableGeometry());
            window->setGeometry(
                ViewerState::clampedToScreens(m_viewerState->geometry(), available));
        }
        // The window's own volume channel, so the sound follows as after a slider move.
        const int level = m_viewerState->muted() ? 0 : m_viewerState->volume();
        QMetaObject::invokeMethod(root, "setVolume", Q_ARG(QVariant, QVariant(level)));
    }
    // The size the window starts with is the one to keep should it go full screen
    // before it is ever moved.
    captureViewerState();
    // Taken once the window has settled, not on each change: the window system may
    // report a full-screen geometry before the full-screen state that goes with it.
    for (const char* signal : {SIGNAL(volumeChanged()), SIGNAL(mutedChanged())})
        connect(root, signal, m_viewerStateSaver, SLOT(start()));
    if (window) {
        const auto changed = [this] {
            m_viewerStateSaver->start();
        };
        connect(window, &QWindow::xChanged, this, changed);
        connect(window, &QWindow::yChanged, this, changed);
        connect(window, &QWindow::widthChanged, this, changed);
        connect(window, &QWindow::heightChanged, this, changed);
        connect(window, &QWindow::visibilityChanged, this, changed);
    }
}

void NerloApp::captureViewerState()
{
    QObject* root = firstRootObject(m_engine);
    if (!m_viewerState || !root)
        return;
    const int level = qRound(root->property("volume").toDouble());
    if (level > 0)
        m_viewerState->setVolume(level);
    m_viewerState->setMuted(root->property("muted").toBool());
    // Full screen and maximised are no size to come back to.
    auto* window = qobject_cast<QWindow*>(root);
    if (window && window->visibility() == QWindow::Windowed)
        m_viewerState->setGeometry(window->geometry());
}

void NerloApp::saveViewerState()
{
    if (!m_viewerState)
        return;
    m_viewerStateSaver->stop();
    captureViewerState();
    m_viewerState->save();
}

void NerloApp::applyQmlSettings()
{
    for (const QString& key : qAsConst(m_qmlResetKeys))
        invokeQmlSetter(key, QString(), false);

    setQmlSetting(QStringLiteral("protocol"),
                  m_hostPortSettings.isEmpty() ? QString() : m_hostPortSettings.first().protocol);
    setQmlSetting(QStringLiteral("sha"), QString::fromLatin1(buildinfo::buildRevision));
    setQmlSetting(QStringLiteral("version"), buildinfo::programVersion());

    // Endpoint addresses among the values may carry credentials.
    QHash<QString, QString> shown;
    for (auto it = m_settings.cbegin(); it != m_settings.cend(); ++it)
        shown.insert(it.key(), CredentialRedaction::redacted(it.value()));
    qDebug() << "All properties" << shown;
    QString chosenSkin;
    for (auto it = m_settings.cbegin(); it != m_settings.cend(); ++it) {
        const QString& key = it.key();
        QString name = key;
        bool open = false;
        if (key.contains(QLatin1Char(':'))) {
            const QStringList pieces = key.split(QLatin1Char(':'));
            name = pieces.at(0);
            open = pieces.at(1) == QLatin1String("on");
        }
        if (key == QLatin1String("skin")) {
            chosenSkin = it.value();
            continue;
        }
        setQmlSetting(name, it.value(), open);
    }

    if (!chosenSkin.isEmpty()) {
        setQmlSetting(QStringLiteral("skin"), chosenSkin);
    } else {
        qDebug() << "Using default zoom skin";
        setQmlSetting(QStringLiteral("skin"), QStringLiteral("zoom"));
    }

    setQmlSetting(QStringLiteral("player"), m_nativePlayerSource.isEmpty()
                                                ? QStringLiteral("gst")
                                                : QStringLiteral("native"));
    if (!m_nativePlayerSource.isEmpty())
        setQmlSetting(QStringLiteral("native_player_source"), m_nativePlayerSource);
}

void NerloApp::setQmlSetting(const QString& key, const QString& value, bool open)
{
    // An empty page can never be opened.
    if (value.isEmpty())
        invokeQmlSetter(key, QString(), false);
    else
        invokeQmlSetter(key, value, open);
}

void NerloApp::setQmlSetting(const QString& key, const QString& value)
{
    setQmlSetting(key, value, false);
}

void NerloApp::invokeQmlSetter(const QString& key, const QString& value, bool open)
{
    if (!m_qmlReady)
        return;
    if (!m_engine) {
        qWarning() << "QML Engine invalid";
        return;
    }
    if (m_engine->rootObjects().isEmpty()) {
        qWarning() << "QML is not fully loaded, no root object";
        qDebug() << "Unable to load QML root objects.";
        ++m_qmlRetryCount;
        if (m_qmlRetryCount < maximumQmlRetries) {
            qDebug() << "Delaying QML setting until QML fully loaded";
            QTimer::singleShot(qmlRetryDelayMs, this, [this] { applyQmlSettings(); });
        } else {
            qCritical() << "Giving up loading QA URL into URL, retries exceeded";
        }
        return;
    }
    QObject* root = m_engine->rootObjects().first();
    if (!root)
        return;

    const QString function = QStringLiteral("nerlo_set_") + key;
    qCDebug(qmlVerboseLog) << "Updating QML with " << key
                           << " information: " << CredentialRedaction::redacted(value)
                           << qUtf8Printable(QStringLiteral(" by calling QML function '") +
                                             function + QLatin1Char('\''));

    const QByteArray name = function.toUtf8();
    if (key == QLatin1String("qaUrl") || key == QLatin1String("ccUrl"))
        QMetaObject::invokeMethod(root, name.constData(), Qt::AutoConnection,
                                  Q_ARG(QVariant, QVariant(value)),
                                  Q_ARG(QVariant, QVariant(open)));
    else
        QMetaObject::invokeMethod(root, name.constData(), Qt::AutoConnection,
                                  Q_ARG(QVariant, QVariant(value)));
}

void NerloApp::onStatistics(ulong audio0, ulong audio1, ulong video0, ulong video1)
{
    QObject* root = firstRootObject(m_engine);
    if (!root)
        return;
    // Verbose QML mode also shows what the statistics panel is fed.
    qCDebug(qmlVerboseLog) << "Updating QML statistics:" << audio0 << audio1 << video0 << video1;
    QMetaObject::invokeMethod(root, "nerlo_update_statistics", Qt::AutoConnection,
                              Q_ARG(QVariant, QVariant(QString::number(audio0))),
                              Q_ARG(QVariant, QVariant(QString::number(audio1))),
                              Q_ARG(QVariant, QVariant(QString::number(video0))),
                              Q_ARG(QVariant, QVariant(QString::number(video1))));
}

// Like the byte statistics: straight to the window's root, as decimal texts.
void NerloApp::onRepairStatistics(quint64 recovered, quint64 unrecovered)
{
    QObject* root = firstRootObject(m_engine);
    if (!root)
        return;
    qCDebug(qmlVerboseLog) << "Updating QML repair statistics:" << recovered << unrecovered;
    QMetaObject::invokeMethod(root, "nerlo_update_repairs", Qt::AutoConnection,
                              Q_ARG(QVariant, QVariant(QString::number(recovered))),
                              Q_ARG(QVariant, QVariant(QString::number(unrecovered))));
}

void NerloApp::clearRepairStatistics()
{
    if (QObject* root = firstRootObject(m_engine))
        QMetaObject::invokeMethod(root, "nerlo_clear_repairs", Qt::AutoConnection);
}

// Not nerlo_set_ functions: a launch URL's keys reach those, and no link may name
// the track that plays or hide the picture.
void NerloApp::showAudioTrack(QObject* root)
{
    if (!root)
        return;
    QMetaObject::invokeMethod(root, "nerlo_update_audioTrack", Qt::AutoConnection,
                              Q_ARG(QVariant, QVariant(m_audioTrack)));
    QMetaObject::invokeMethod(root, "nerlo_update_audioOnly", Qt::AutoConnection,
                              Q_ARG(QVariant, QVariant(m_audioOnly)));
}

void NerloApp::onAudioTrack(const QString& track)
{
    if (track == m_audioTrack)
        return;
    m_audioTrack = track;
    if (!track.isEmpty())
        qDebug().noquote() << "Audio track playing:" << track;
    if (m_qmlReady)
        showAudioTrack(firstRootObject(m_engine));
}

void NerloApp::onAudioOnly(bool audioOnly)
{
    if (audioOnly == m_audioOnly)
        return;
    m_audioOnly = audioOnly;
    if (m_qmlReady)
        showAudioTrack(firstRootObject(m_engine));
}

void NerloApp::audioLanguageChosen(const QString& language)
{
    if (!m_viewerState)
        return;
    m_viewerState->setAudioLanguage(language);
    m_viewerStateSaver->start();
}

void NerloApp::openFailurePage()
{
    if (m_failureHandled)
        return;
    m_failureHandled = true;
    qDebug() << "Failure max tolerance reached, opening user action URL: "
             << CredentialRedaction::redacted(m_failureMessageUrl);
    setQmlSetting(QStringLiteral("qaUrl"), m_failureMessageUrl, true);
}
