/*
 * Turns a small JSON object into the remembered volume, mute state, audio language and window
 * geometry, and back. load() checks the file and hands its bytes to read(), which judges each
 * value separately, so a bad one leaves its member as it was while the others are still taken.
 * Volume and language pass through the public setters, so both ways in obey the same checks.
 * Loading does not fit the geometry to the present screens: clampedToScreens() does that
 * separately and touches no member.
 */
#include "app/viewerstate.h"

#include <QDebug>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSaveFile>

#include <cmath>

namespace {

// A window smaller than this is no window anyone asked for.
constexpr int minimumSide = 200;
// Bounds the position as well as the size, in both directions, so the conversions to int and
// QRect's edge sums cannot overflow.
constexpr int maximumSide = 100000;

// Only a number within 64 bits is turned into one: the file may hold 1e300.
bool isWholeNumber(const QJsonValue& value)
{
    const double number = value.toDouble();
    // The order matters: the limit, just under 2^63, must hold before the cast, which is undefined
    // for larger values. 1.5 fails the last test because it casts to 1.
    return value.isDouble() && std::isfinite(number) && std::fabs(number) < 9.2e18 &&
           number == double(qint64(number));
}

} // namespace

ViewerState::ViewerState(const QString& path) : m_path(path) {}

void ViewerState::setVolume(int volume)
{
    if (volume >= 1 && volume <= 100)
        m_volume = volume;
}

void ViewerState::setAudioLanguage(const QString& language)
{
    // Empty passes, since the loop below then has nothing to reject. "EN" is kept as "en"; "e1" or
    // "engl" leaves the previous language.
    bool letters = language.isEmpty() || language.size() == 2 || language.size() == 3;
    for (const QChar c : language)
        letters = letters && c.unicode() < 128 && c.isLetter();
    if (letters)
        m_audioLanguage = language.toLower();
}

bool ViewerState::load()
{
    QFile file(m_path);
    if (!file.exists()) {
        qInfo() << "No remembered viewer state in" << m_path;
        return false;
    }
    // The file is tiny; anything big is not ours.
    if (!file.open(QIODevice::ReadOnly) || file.size() > 64 * 1024) {
        qWarning() << "Ignoring the viewer state file" << m_path << "- it cannot be read";
        return false;
    }
    if (!read(file.readAll())) {
        qWarning() << "Ignoring the viewer state file" << m_path << "- it holds no state";
        return false;
    }
    return true;
}

bool ViewerState::read(const QByteArray& content)
{
    QJsonParseError error;
    const QJsonDocument document = QJsonDocument::fromJson(content, &error);
    // The only failure exit, taken before any member is touched.
    if (error.error != QJsonParseError::NoError || !document.isObject())
        return false;
    const QJsonObject state = document.object();
    if (isWholeNumber(state.value(QStringLiteral("volume"))))
        setVolume(state.value(QStringLiteral("volume")).toInt());
    if (state.value(QStringLiteral("muted")).isBool())
        m_muted = state.value(QStringLiteral("muted")).toBool();
    if (state.value(QStringLiteral("audioLanguage")).isString())
        setAudioLanguage(state.value(QStringLiteral("audioLanguage")).toString());
    const QJsonObject window = state.value(QStringLiteral("window")).toObject();
    const QStringList sides{QStringLiteral("x"), QStringLiteral("y"), QStringLiteral("width"),
                            QStringLiteral("height")};
    bool whole = true;
    // One missing, fractional or oversized side drops the whole geometry. A missing window object
    // reads as empty and fails here too.
    for (const QString& side : sides)
        whole = whole && isWholeNumber(window.value(side)) &&
                qAbs(window.value(side).toDouble()) <= maximumSide;
    if (whole) {
        const QRect geometry(window.value(sides[0]).toInt(), window.value(sides[1]).toInt(),
                             window.value(sides[2]).toInt(), window.value(sides[3]).toInt());
        if (geometry.width() >= minimumSide && geometry.height() >= minimumSide)
            m_geometry = geometry;
    }
    return true;
}

QByteArray ViewerState::toJson() const
{
    QJsonObject state{{QStringLiteral("volume"), m_volume}, {QStringLiteral("muted"), m_muted}};
    if (!m_audioLanguage.isEmpty())
        state.insert(QStringLiteral("audioLanguage"), m_audioLanguage);
    if (m_geometry.isValid())
        state.insert(QStringLiteral("window"),
                     QJsonObject{{QStringLiteral("x"), m_geometry.x()},
                                 {QStringLiteral("y"), m_geometry.y()},
                                 {QStringLiteral("width"), m_geometry.width()},
                                 {QStringLiteral("height"), m_geometry.height()}});
    return QJsonDocument(state).toJson(QJsonDocument::Indented);
}

bool ViewerState::save() const
{
    QDir().mkpath(QFileInfo(m_path).absolutePath());
    QSaveFile file(m_path);
    // QSaveFile replaces the old file only at commit(), so a failed write leaves the earlier state
    // intact.
    if (!file.open(QIODevice::WriteOnly) || file.write(toJson()) < 0 || !file.commit()) {
        qWarning() << "Cannot write the viewer state file" << m_path;
        return false;
    }
    return true;
}

QRect ViewerState::clampedToScreens(const QRect& geometry, const QList<QRect>& available)
{
    if (available.isEmpty() || !geometry.isValid())
        return geometry;
    QRect screen = available.first();
    // With a strict comparison against zero, equal overlaps keep the earlier screen and no overlap
    // keeps the first.
    qint64 best = 0;
    for (const QRect& area : available) {
        const QRect overlap = area.intersected(geometry);
        const qint64 size = overlap.isValid() ? qint64(overlap.width()) * overlap.height() : 0;
        if (size > best) {
            best = size;
            screen = area;
        }
    }
    // Shrinking comes first so that qBound's lower limit never exceeds its upper one. QRect's
    // right() is left + width - 1, hence the + 1: on a screen 0 to 1919, a window 800 wide at 1800
    // moves to 1120.
    QRect placed(geometry.topLeft(), geometry.size().boundedTo(screen.size()));
    placed.moveLeft(qBound(screen.left(), placed.left(), screen.right() - placed.width() + 1));
    placed.moveTop(qBound(screen.top(), placed.top(), screen.bottom() - placed.height() + 1));
    return placed;
}
