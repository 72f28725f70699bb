// The log handler's volume channel, fed any message text. The first input byte
// picks the message type (never fatal, which ends the process by design), whether
// the text is put behind "setVolume(", so the parser of the slider value is
// reached as often as the plain log path, and whether it comes from the main
// window's QML console or from elsewhere; the rest is the text as UTF-8.
//
// Invariants: a volume message yields a slider position in [0, 100] (a linear
// volume in [0, 1] once the manager scales it) or changes nothing; its text is
// at most four characters; a message is either the window's volume report and
// leaves no line, or it is logged as exactly one line, without a control
// character, that holds the text unchanged when the text has neither a control
// character nor an address; the same text from anywhere but the window is never
// a volume report; outside text the program echoes inside its own messages is
// always logged and never a volume message.
#include "core/appcontext.h"
#include "core/buildinfo.h"
#include "fuzzcheck.h"
#include "logging/logmessagehandler.h"

#include <QByteArray>
#include <QRegularExpression>
#include <QString>

#include <algorithm>
#include <cmath>
#include <mutex>

namespace {

// Lines logged since the buffer was last emptied.
QStringList takeEarlyLines()
{
    std::lock_guard<std::recursive_mutex> lock(logMutex());
    QStringList lines;
    lines.swap(appContext().earlyLines);
    return lines;
}

bool hasControlCharacter(const QString& text)
{
    return std::any_of(text.cbegin(), text.cend(), [](QChar c) {
        const char16_t u = c.unicode();
        return u < 0x20 || (u >= 0x7f && u <= 0x9f) || u == 0x2028 || u == 0x2029 ||
               (u >= 0x202a && u <= 0x202e) || (u >= 0x2066 && u <= 0x2069);
    });
}

void checkLogged(QtMsgType type, const QMessageLogContext& context, const QString& message)
{
    takeEarlyLines();
    logMessageHandler(type, context, message);
    const QStringList lines = takeEarlyLines();
    if (isWindowVolumeReport(context, message)) {
        FUZZ_CHECK(lines.isEmpty(), "the window's volume report is never logged");
        return;
    }
    FUZZ_CHECK(lines.size() == 1, "every other message is one line");
    const QString& line = lines.first();
    static const QRegularExpression stamp(QStringLiteral("^\\d{4}-\\d{2}-\\d{2}\\."));
    FUZZ_CHECK(stamp.match(line).hasMatch(), "the line begins with its date");
    FUZZ_CHECK(!hasControlCharacter(line), "no control character in a line");
    const QString levels = QStringLiteral("DWCFI");
    const QString head = QStringLiteral(" (") + QLatin1String(buildinfo::buildRevision) +
                         QLatin1Char(':') + levels.at(int(type)) + QStringLiteral(") ");
    FUZZ_CHECK(line.contains(head), "level and revision before the message");
    const bool plain = !hasControlCharacter(message) && !message.contains(QLatin1String("//")) &&
                       !message.contains(QLatin1String("%2F"), Qt::CaseInsensitive);
    if (plain)
        FUZZ_CHECK(line.contains(head + message + QStringLiteral(" [")),
                   "a plain message is in its line unchanged");
}

void checkVolume(const QString& message)
{
    QString argument;
    const bool found = volumeArgument(message, &argument);
    const int open = message.indexOf(QLatin1Char('('));
    FUZZ_CHECK(found == (open >= 0), "an argument exactly when there is a '('");
    if (found) {
        FUZZ_CHECK(argument.size() <= 4, "at most four characters");
        FUZZ_CHECK(message.mid(open + 1).startsWith(argument), "the characters after '('");
    }

    float level = -1.0f;
    QString text;
    const bool changes = sliderVolume(message, &level, &text);
    if (!found) {
        FUZZ_CHECK(!changes, "no '(' changes nothing");
        return;
    }
    bool number = false;
    const float asked = argument.toFloat(&number);
    if (changes) {
        FUZZ_CHECK(std::isfinite(level), "a finite volume");
        FUZZ_CHECK(level >= 0.0f && level <= 100.0f, "a slider position in [0, 100]");
        const float linear = level / 100.0f;
        FUZZ_CHECK(linear >= 0.0f && linear <= 1.0f, "a linear volume in [0, 1]");
        FUZZ_CHECK(text == argument, "the text passed on is the argument");
        FUZZ_CHECK(number ? level == asked : level == 0.0f, "the number asked, or 0 for text");
    } else {
        FUZZ_CHECK(number && !(asked >= 0.0f && asked <= 100.0f),
                   "only a number outside the slider's range is refused");
    }
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size < 1)
        return 0;
    static const QtMsgType types[] = {QtDebugMsg, QtWarningMsg, QtCriticalMsg, QtInfoMsg};
    const quint8 mode = data[0];
    QString message = QString::fromUtf8(reinterpret_cast<const char*>(data + 1), int(size - 1));
    if (mode & 1)
        message.prepend(QStringLiteral("setVolume("));
    const QtMsgType type = types[(mode >> 1) % 4];
    // The main window's console, or the program's own C++ (no context).
    const QMessageLogContext window("qrc:/main.qml", 272, "setVolume", "qml");
    const QMessageLogContext none;
    const QMessageLogContext& context = (mode & 8) ? none : window;

    checkVolume(message);
    FUZZ_CHECK(!isWindowVolumeReport(none, message), "only the window reports the volume");
    checkLogged(type, context, message);

    // How the program echoes outside text: a launch URL, an instance message.
    const QString echoed = QStringLiteral("Processing: \"key\" -> \"") + message + QLatin1Char('"');
    FUZZ_CHECK(!isVolumeMessage(echoed), "echoed outside text is no volume message");
    checkLogged(type, none, echoed);
    return 0;
}

extern "C" void nerloFuzzTearDown() {}
