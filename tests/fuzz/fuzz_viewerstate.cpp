// The viewer-state file nerlo-viewer.json, fed any content: whatever sits in the
// file (a damaged write, another program's JSON, anything at all) is read as the
// viewer reads it at start, written back as it writes it at exit and read again,
// and its window is placed on a few screens. Only the pure reading runs; the file
// itself is not touched.
//
// Input: the file's content. Its first bytes, beyond what the JSON needs, also
// seed the screens (one to three areas of a realistic size and place).
//
// Invariants: content is taken exactly when it is a JSON object; then each value is
// taken exactly when an independent reading of its rule takes it (the volume a
// whole number of 1 to 100, muted a boolean, the language two or three ASCII
// letters, kept lower case, the window four whole numbers within +-100000 and at
// least 200 wide and high), and every other value keeps what was there before;
// what is written reads back to the same state; a placed window lies wholly
// on the screen area it was put on and is no larger than it was.
#include "app/viewerstate.h"
#include "fuzzcheck.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonValue>

#include <cmath>

namespace {

// What the rule takes of a number: a whole number, or nothing.
bool wholeNumber(const QJsonValue& value, qint64 bound, qint64* number)
{
    if (!value.isDouble())
        return false;
    const double d = value.toDouble();
    if (!std::isfinite(d) || std::fabs(d) > double(bound) || std::floor(d) != d)
        return false;
    *number = qint64(d);
    return true;
}

struct Expected
{
    bool taken = false;
    int volume = ViewerState::defaultVolume;
    bool muted = false;
    QString language;
    QRect geometry;
};

Expected expectedFor(const QByteArray& content, const ViewerState& before)
{
    Expected e;
    e.volume = before.volume();
    e.muted = before.muted();
    e.language = before.audioLanguage();
    e.geometry = before.geometry();
    QJsonParseError error;
    const QJsonDocument document = QJsonDocument::fromJson(content, &error);
    if (error.error != QJsonParseError::NoError || !document.isObject())
        return e;
    e.taken = true;
    const QJsonObject state = document.object();
    qint64 volume = 0;
    if (wholeNumber(state.value(QLatin1String("volume")), 1000, &volume) && volume >= 1 &&
        volume <= 100)
        e.volume = int(volume);
    if (state.value(QLatin1String("muted")).isBool())
        e.muted = state.value(QLatin1String("muted")).toBool();
    const QJsonValue language = state.value(QLatin1String("audioLanguage"));
    if (language.isString()) {
        const QString text = language.toString();
        bool letters = text.isEmpty() || text.size() == 2 || text.size() == 3;
        for (const QChar c : text)
            letters = letters && ((c >= QLatin1Char('a') && c <= QLatin1Char('z')) ||
                                  (c >= QLatin1Char('A') && c <= QLatin1Char('Z')));
        if (letters)
            e.language = text.toLower();
    }
    const QJsonObject window = state.value(QLatin1String("window")).toObject();
    qint64 side[4] = {};
    const char* const names[4] = {"x", "y", "width", "height"};
    bool whole = true;
    for (int i = 0; i < 4; ++i)
        whole = whole && wholeNumber(window.value(QLatin1String(names[i])), 100000, &side[i]);
    if (whole && side[2] >= 200 && side[3] >= 200)
        e.geometry = QRect(int(side[0]), int(side[1]), int(side[2]), int(side[3]));
    return e;
}

void checkState(const ViewerState& state, const Expected& e, const char* what)
{
    FUZZ_CHECK(state.volume() == e.volume, what);
    FUZZ_CHECK(state.muted() == e.muted, what);
    FUZZ_CHECK(state.audioLanguage() == e.language, what);
    FUZZ_CHECK(state.geometry() == e.geometry, what);
    FUZZ_CHECK(state.volume() >= 1 && state.volume() <= 100, "a volume of 1 to 100");
}

// A screen area a desktop could have: within +-32768, 320 to 16384 wide and high.
QRect screenFrom(const QByteArray& bytes, int index)
{
    const auto at = [&bytes, index](int i) {
        return int(quint8(bytes.at((index * 8 + i) % bytes.size())));
    };
    return QRect(qint16(at(0) << 8 | at(1)), qint16(at(2) << 8 | at(3)),
                 320 + ((at(4) << 8 | at(5)) % 16065), 320 + ((at(6) << 8 | at(7)) % 16065));
}

void checkPlacement(const QRect& geometry, const QByteArray& bytes)
{
    if (!geometry.isValid() || bytes.isEmpty())
        return;
    QList<QRect> screens;
    for (int i = 0; i <= quint8(bytes.at(0)) % 3; ++i)
        screens.append(screenFrom(bytes, i));
    const QRect placed = ViewerState::clampedToScreens(geometry, screens);
    bool onOne = false;
    for (const QRect& screen : screens)
        onOne = onOne || screen.contains(placed);
    FUZZ_CHECK(onOne, "a placed window lies wholly on one screen");
    FUZZ_CHECK(placed.width() <= geometry.width() && placed.height() <= geometry.height() &&
                   placed.isValid(),
               "and is no larger than it was");
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const QByteArray content(reinterpret_cast<const char*>(data), int(size));
    ViewerState state(QStringLiteral("/nonexistent/nerlo-viewer.json"));
    // A state that differs from the defaults, so that "kept what was there" shows.
    state.setVolume(73);
    state.setMuted(true);
    state.setAudioLanguage(QStringLiteral("de"));
    state.setGeometry(QRect(10, 20, 640, 480));
    const Expected expected = expectedFor(content, state);

    FUZZ_CHECK(state.read(content) == expected.taken, "taken exactly when it is a JSON object");
    checkState(state, expected, "each value as its rule says");

    const QByteArray written = state.toJson();
    ViewerState again(state.path());
    FUZZ_CHECK(again.read(written), "what is written is a state");
    Expected same;
    same.taken = true;
    same.volume = state.volume();
    same.muted = state.muted();
    same.language = state.audioLanguage();
    same.geometry = state.geometry();
    checkState(again, same, "what is written reads back the same");

    checkPlacement(state.geometry(), content);
    return 0;
}

extern "C" void nerloFuzzTearDown() {}
