/*
 * Carries values from the application into the QML window by calling functions on the engine's
 * first root object by name. Settings go through setSetting and invokeSetter, which drop pushes
 * until the window is marked ready; statistics and the playing state use functions of their own.
 * What plays is kept in members, so that it outlasts a time without a window. The bridge also
 * restores volume and geometry when the window is created, then watches them and saves through one
 * restartable timer. The engine is borrowed and may be null at any time.
 */
#include "app/qmlbridge.h"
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
    // Starting at the warning level keeps debug output off by default. While it is off, qCDebug
    // does not evaluate its arguments, so the redaction and text building at the call sites cost
    // nothing.
    static QLoggingCategory category("nerlo.qml.verbose", QtWarningMsg);
    if (qEnvironmentVariableIsSet("NERLO_QML_VERBOSE"))
        category.setEnabled(QtDebugMsg, true);
    return category;
}

// Null stands for both no engine and an engine whose QML has not produced an object, so callers
// need only one check.
QObject* firstRootObject(QQmlApplicationEngine* engine)
{
    if (!engine)
        return nullptr;
    const QList<QObject*> roots = engine->rootObjects();
    return roots.isEmpty() ? nullptr : roots.first();
}

} // namespace

QmlBridge::QmlBridge(QObject* parent) : QObject(parent) {}

QmlBridge::~QmlBridge() = default;

QObject* QmlBridge::root() const
{
    return firstRootObject(m_engine);
}

void QmlBridge::windowCreated()
{
    // Opens the gate in invokeSetter; before this, settings pushes return without a trace or a
    // retry.
    m_qmlReady = true;
    restoreViewerState(root());
}

QString QmlBridge::rememberedAudioLanguage() const
{
    return m_viewerState && m_viewerStateLoaded ? m_viewerState->audioLanguage() : QString();
}

void QmlBridge::rememberViewerState(const QString& path)
{
    m_viewerState = std::make_unique<ViewerState>(path);
    // The result is kept because a failed load must not push values into the window: it then keeps
    // its own volume and geometry, while later changes are still saved.
    m_viewerStateLoaded = m_viewerState->load();
    m_viewerStateSaver = new QTimer(this);
    m_viewerStateSaver->setSingleShot(true);
    // Each start() begins the second anew, so a drag or a slider move ends in one write: changes
    // at 0, 300 and 900 ms are saved once, at 1900 ms.
    m_viewerStateSaver->setInterval(1000);
    connect(m_viewerStateSaver, &QTimer::timeout, this, &QmlBridge::saveViewerState);
}

void QmlBridge::restoreViewerState(QObject* root)
{
    if (!m_viewerState || !root)
        return;
    auto* window = qobject_cast<QWindow*>(root);
    if (m_viewerStateLoaded) {
        // The saved rectangle may lie on a screen that is no longer attached, so it is fitted to
        // the usable areas of the present screens first.
        if (window && m_viewerState->geometry().isValid()) {
            QList<QRect> available;
            for (QScreen* screen : QGuiApplication::screens())
                available.append(screen->availableGeometry());
            window->setGeometry(
                ViewerState::clampedToScreens(m_viewerState->geometry(), available));
        }
        // The window's own volume channel, so the sound follows as after a slider move.
        const int level = m_viewerState->muted() ? 0 : m_viewerState->volume();
        // With a stored level of 70 and mute set, the window gets 0 and the stored 70 survives,
        // since captureViewerState skips a level of zero. This has to precede that capture, which
        // would otherwise replace the loaded values with the window's initial ones.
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
        // A root that is not a QWindow has no geometry to watch; its volume and mute are still
        // followed.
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

void QmlBridge::captureViewerState()
{
    QObject* root = this->root();
    if (!m_viewerState || !root)
        return;
    // Zero is not stored, so muting does not erase the level to come back to: after 40 and then 0,
    // the state still holds 40.
    const int level = qRound(root->property("volume").toDouble());
    if (level > 0)
        m_viewerState->setVolume(level);
    m_viewerState->setMuted(root->property("muted").toBool());
    // Full screen and maximised are no size to come back to.
    auto* window = qobject_cast<QWindow*>(root);
    if (window && window->visibility() == QWindow::Windowed)
        m_viewerState->setGeometry(window->geometry());
}

void QmlBridge::saveViewerState()
{
    if (!m_viewerState)
        return;
    // Drops a pending timed save, as this one already covers its changes. The timer exists
    // whenever m_viewerState does, because rememberViewerState creates both.
    m_viewerStateSaver->stop();
    captureViewerState();
    m_viewerState->save();
}

void QmlBridge::applySettings(const QHash<QString, QString>& settings, const QString& protocol,
                              const QString& nativePlayerSource)
{
    // Clears first, so that a value from an earlier pass does not linger when the new settings
    // lack its key. Doing this after the pushes would wipe the new values.
    for (const QString& key : m_qmlResetKeys)
        invokeSetter(key, QString(), false);

    setSetting(QStringLiteral("protocol"), protocol);
    setSetting(QStringLiteral("sha"), QString::fromLatin1(buildinfo::buildRevision));
    setSetting(QStringLiteral("version"), buildinfo::programVersion());

    // Endpoint addresses among the values may carry credentials.
    QHash<QString, QString> shown;
    // Only this copy for the log is redacted; the window receives the original values.
    for (auto it = settings.cbegin(); it != settings.cend(); ++it)
        shown.insert(it.key(), CredentialRedaction::redacted(it.value()));
    qDebug() << "All properties" << shown;
    QString chosenSkin;
    for (auto it = settings.cbegin(); it != settings.cend(); ++it) {
        const QString& key = it.key();
        QString name = key;
        bool open = false;
        // The part after the colon says whether the page starts open: "ccUrl:on" gives name
        // "ccUrl" and open true, any other suffix gives false, and a key without a colon stays
        // closed.
        if (key.contains(QLatin1Char(':'))) {
            const QStringList pieces = key.split(QLatin1Char(':'));
            name = pieces.at(0);
            open = pieces.at(1) == QLatin1String("on");
        }
        if (key == QLatin1String("skin")) {
            // Held back because a QHash has no defined order; pushing the skin after the loop
            // makes it follow the other settings every time.
            chosenSkin = it.value();
            continue;
        }
        setSetting(name, it.value(), open);
    }

    if (!chosenSkin.isEmpty()) {
        setSetting(QStringLiteral("skin"), chosenSkin);
    } else {
        qDebug() << "Using default zoom skin";
        setSetting(QStringLiteral("skin"), QStringLiteral("zoom"));
    }

    setSetting(QStringLiteral("player"),
               nativePlayerSource.isEmpty() ? QStringLiteral("gst") : QStringLiteral("native"));
    if (!nativePlayerSource.isEmpty())
        setSetting(QStringLiteral("native_player_source"), nativePlayerSource);
}

void QmlBridge::setSetting(const QString& key, const QString& value, bool open)
{
    // An empty page can never be opened.
    if (value.isEmpty())
        invokeSetter(key, QString(), false);
    else
        invokeSetter(key, value, open);
}

void QmlBridge::invokeSetter(const QString& key, const QString& value, bool open)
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
        // Counts failed pushes, not passes over the settings, and is not reset here. Failures one
        // to four each schedule a retry; from the fifth on only the critical line is logged.
        ++m_qmlRetryCount;
        if (m_qmlRetryCount < maximumQmlRetries) {
            qDebug() << "Delaying QML setting until QML fully loaded";
            // The failed push itself is not repeated: the signal asks for the settings again. With
            // this as context, the timer does nothing once the bridge is gone.
            QTimer::singleShot(qmlRetryDelayMs, this, [this] { emit settingsWanted(); });
        } else {
            qCritical() << "Giving up loading QA URL into URL, retries exceeded";
        }
        return;
    }
    QObject* root = m_engine->rootObjects().first();
    if (!root)
        return;

    // The key becomes part of the function name, "protocol" calling nerlo_set_protocol, so a new
    // setting needs a QML function of that name on the root object.
    const QString function = QStringLiteral("nerlo_set_") + key;
    qCDebug(qmlVerboseLog) << "Updating QML with " << key
                           << " information: " << CredentialRedaction::redacted(value)
                           << qUtf8Printable(QStringLiteral(" by calling QML function '") +
                                             function + QLatin1Char('\''));

    const QByteArray name = function.toUtf8();
    // The number of arguments must match the QML function, or the call is not made: these two take
    // the open flag as well, and for other keys open is ignored.
    if (key == QLatin1String("qaUrl") || key == QLatin1String("ccUrl"))
        QMetaObject::invokeMethod(root, name.constData(), Qt::AutoConnection,
                                  Q_ARG(QVariant, QVariant(value)),
                                  Q_ARG(QVariant, QVariant(open)));
    else
        QMetaObject::invokeMethod(root, name.constData(), Qt::AutoConnection,
                                  Q_ARG(QVariant, QVariant(value)));
}

void QmlBridge::showStatistics(ulong audio0, ulong audio1, ulong video0, ulong video1)
{
    QObject* root = this->root();
    if (!root)
        return;
    // Verbose QML mode also shows what the statistics panel is fed.
    qCDebug(qmlVerboseLog) << "Updating QML statistics:" << audio0 << audio1 << video0 << video1;
    // Decimal text keeps every digit of a large counter, where a JavaScript number is exact only
    // up to 2^53. Unlike the settings, this needs just a root object, not the ready mark.
    QMetaObject::invokeMethod(root, "nerlo_update_statistics", Qt::AutoConnection,
                              Q_ARG(QVariant, QVariant(QString::number(audio0))),
                              Q_ARG(QVariant, QVariant(QString::number(audio1))),
                              Q_ARG(QVariant, QVariant(QString::number(video0))),
                              Q_ARG(QVariant, QVariant(QString::number(video1))));
}

// Like the byte statistics: straight to the window's root, as decimal texts.
void QmlBridge::showRepairStatistics(quint64 recovered, quint64 unrecovered)
{
    QObject* root = this->root();
    if (!root)
        return;
    qCDebug(qmlVerboseLog) << "Updating QML repair statistics:" << recovered << unrecovered;
    QMetaObject::invokeMethod(root, "nerlo_update_repairs", Qt::AutoConnection,
                              Q_ARG(QVariant, QVariant(QString::number(recovered))),
                              Q_ARG(QVariant, QVariant(QString::number(unrecovered))));
}

void QmlBridge::clearRepairStatistics()
{
    if (QObject* root = this->root())
        QMetaObject::invokeMethod(root, "nerlo_clear_repairs", Qt::AutoConnection);
}

// Not nerlo_set_ functions: a launch URL's keys reach those, and no link may name
// the track that plays or hide the picture.
void QmlBridge::showWhatPlays()
{
    // Sends all four values even when one changed, so the window ends up complete however many
    // changes came before it was ready.
    QObject* root = this->root();
    if (!root)
        return;
    QMetaObject::invokeMethod(root, "nerlo_update_audioTrack", Qt::AutoConnection,
                              Q_ARG(QVariant, QVariant(m_audioTrack)));
    QMetaObject::invokeMethod(root, "nerlo_update_audioOnly", Qt::AutoConnection,
                              Q_ARG(QVariant, QVariant(m_audioOnly)));
    QMetaObject::invokeMethod(root, "nerlo_update_multicastSource", Qt::AutoConnection,
                              Q_ARG(QVariant, QVariant(m_multicastSource)));
    QMetaObject::invokeMethod(root, "nerlo_update_pathHealth", Qt::AutoConnection,
                              Q_ARG(QVariant, QVariant(m_pathHealth)));
}

void QmlBridge::showAudioTrack(const QString& track)
{
    // Repeated reports of the same track stop here, which keeps the log and the window free of
    // duplicates.
    if (track == m_audioTrack)
        return;
    m_audioTrack = track;
    if (!track.isEmpty())
        qDebug().noquote() << "Audio track playing:" << track;
    // The value is stored before this check, so a track reported too early is kept and goes out
    // with the next showWhatPlays.
    if (m_qmlReady)
        showWhatPlays();
}

void QmlBridge::showMulticastSource(const QString& source)
{
    if (source == m_multicastSource)
        return;
    m_multicastSource = source;
    if (m_qmlReady)
        showWhatPlays();
}

void QmlBridge::showPathHealth(const QString& health)
{
    if (health == m_pathHealth)
        return;
    m_pathHealth = health;
    if (m_qmlReady)
        showWhatPlays();
}

void QmlBridge::showAudioOnly(bool audioOnly)
{
    if (audioOnly == m_audioOnly)
        return;
    m_audioOnly = audioOnly;
    if (m_qmlReady)
        showWhatPlays();
}

void QmlBridge::audioLanguageChosen(const QString& language)
{
    if (!m_viewerState)
        return;
    // Stored at once but written to the file by the timer, together with any volume or geometry
    // change of the same second.
    m_viewerState->setAudioLanguage(language);
    m_viewerStateSaver->start();
}

void QmlBridge::openFailurePage(const QString& page)
{
    if (m_failureHandled)
        return;
    // A latch: the first failure opens the page and later calls return above, so repeated failures
    // do not reopen a page the viewer has closed.
    m_failureHandled = true;
    qDebug() << "Failure max tolerance reached, opening user action URL: "
             << CredentialRedaction::redacted(page);
    // Passing through setSetting means that an empty page is sent as closed despite the true given
    // here.
    setSetting(QStringLiteral("qaUrl"), page, true);
}
