// The log handler's volume channel, fed any message text. The first input byte
// picks the message type (never fatal, which ends the process by design) and
// whether the text is put behind "setVolume(", so the parser of the slider value
// is reached as often as the plain log path; the rest is the text as UTF-8.
//
// Invariants: a volume message yields a slider position in [0, 100] (a linear
// volume in [0, 1] once the manager scales it) or changes nothing; its text is
// at most four characters; a message is either a volume message and leaves no
// line, or it is logged as exactly one line that holds the text unchanged;
// outside text the program echoes inside its own messages is always logged and
// never a volume message.
#include "core/appcontext.h"
#include "core/buildinfo.h"
#include "fuzzcheck.h"
#include "logging/logmessagehandler.h"

#include <QByteArray>
#include <QRegularExpression>
#include <QString>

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

void checkLogged(QtMsgType type, const QString& message)
{
    const QMessageLogContext context;
    takeEarlyLines();
    logMessageHandler(type, context, message);
    const QStringList lines = takeEarlyLines();
    if (isVolumeMessage(message)) {
        FUZZ_CHECK(lines.isEmpty(), "a volume message is never logged");
        return;
    }
    FUZZ_CHECK(lines.size() == 1, "every other message is one line");
    const QString& line = lines.first();
    static const QRegularExpression stamp(QStringLiteral("^\\d{4}-\\d{2}-\\d{2}\\."));
    FUZZ_CHECK(stamp.match(line).hasMatch(), "the line begins with its date");
    const QString levels = QStringLiteral("DWCFI");
    const QString head = QStringLiteral(" (") + QLatin1String(buildinfo::buildRevision) +
                         QLatin1Char(':') + levels.at(int(type)) + QStringLiteral(") ");
    FUZZ_CHECK(line.contains(head + message + QStringLiteral(" [::0]")),
               "the message is in its line unchanged, level and context around it");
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

    checkVolume(message);
    checkLogged(type, message);

    // How the program echoes outside text: a launch URL, an instance message.
    const QString echoed = QStringLiteral("Processing: \"key\" -> \"") + message + QLatin1Char('"');
    FUZZ_CHECK(!isVolumeMessage(echoed), "echoed outside text is no volume message");
    checkLogged(type, echoed);
    return 0;
}

extern "C" void nerloFuzzTearDown() {}
