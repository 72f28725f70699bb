#include "logging/logmessagehandler.h"

#include "core/appcontext.h"
#include "core/buildinfo.h"
#include "core/credentialredaction.h"
#include "logging/applogger.h"
#include "logging/loghold.h"

#include <QMetaObject>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <mutex>

namespace {

// Lines dropped from AppContext::earlyLines while no AppLogger existed. Guarded by
// logMutex().
qint64 droppedEarlyLines = 0;

QString timestamp()
{
    const std::time_t now = std::time(nullptr);
    std::tm local{};
#ifdef Q_OS_WIN
    localtime_s(&local, &now);
#else
    localtime_r(&now, &local);
#endif
    char buffer[80];
    const size_t length = std::strftime(buffer, sizeof buffer, "%Y-%m-%d.%X", &local);
    return QString::fromLocal8Bit(buffer, int(length));
}

char levelLetter(QtMsgType type)
{
    switch (type) {
    case QtDebugMsg:
        return 'D';
    case QtWarningMsg:
        return 'W';
    case QtCriticalMsg:
        return 'C';
    case QtFatalMsg:
        return 'F';
    case QtInfoMsg:
        return 'I';
    }
    return 'D';
}

// Characters that would make a line something other than it shows: a line break
// that starts a forged line, a terminal escape (ESC, or CSI among C1), a deletion,
// a paragraph separator, or a direction override that shows the rest of a line
// backwards.
bool isControlCharacter(char16_t c)
{
    return c < 0x20 || (c >= 0x7f && c <= 0x9f) || c == 0x061c || c == 0x200e || c == 0x200f ||
           (c >= 0x2028 && c <= 0x202e) || (c >= 0x2066 && c <= 0x2069);
}

QString hexEscape(const char* prefix, char16_t c, int digits)
{
    return QLatin1String(prefix) + QStringLiteral("%1").arg(uint(c), digits, 16, QLatin1Char('0'));
}

// A message's own line end (a message that ends with "\n") is the line's end,
// which the log writes itself: it is no content to show.
QString withoutLineEnd(const QString& message)
{
    int end = message.size();
    while (end > 0 &&
           (message.at(end - 1) == QLatin1Char('\n') || message.at(end - 1) == QLatin1Char('\r')))
        --end;
    return end == message.size() ? message : message.left(end);
}

// A context text (a document, a function) as it may stand in a line.
QString shownContext(const char* text)
{
    return CredentialRedaction::redacted(
        visibleControlCharacters(QString::fromUtf8(text ? text : "")));
}

// The documents whose console may speak for the volume slider: the main window's
// root document, which holds the volume channel (its setVolume function).
const char* const volumeReportingDocuments[] = {"qrc:/main.qml"};

// Who hears the window's volume reports. Written by start-up, read by whichever
// thread logs; guarded by its own mutex so the call itself runs unlocked.
std::mutex volumeHandlerLock;
VolumeHandler volumeHandler;

// The window reports slider moves as "setVolume(<value>)"; they become volume
// changes instead of log lines.
void forwardVolume(const QString& message)
{
    QString value;
    float level = 0.0f;
    if (!sliderVolume(message, &level, &value))
        return;
    VolumeHandler handler;
    {
        std::lock_guard<std::mutex> lock(volumeHandlerLock);
        handler = volumeHandler;
    }
    if (handler)
        handler(level, value);
}

} // namespace

void setVolumeHandler(VolumeHandler handler)
{
    std::lock_guard<std::mutex> lock(volumeHandlerLock);
    volumeHandler = std::move(handler);
}

bool volumeArgument(const QString& message, QString* value)
{
    const int open = message.indexOf(QLatin1Char('('));
    if (open < 0)
        return false;
    *value = message.mid(open + 1, 4);
    if (value->endsWith(QLatin1Char(')')))
        value->chop(1);
    return true;
}

bool isVolumeMessage(const QString& message)
{
    return message.startsWith(QLatin1String("setVolume"));
}

bool isWindowVolumeReport(const QMessageLogContext& context, const QString& message)
{
    if (!isVolumeMessage(message) || !context.category || !context.file ||
        std::strcmp(context.category, "qml") != 0)
        return false;
    return std::any_of(
        std::begin(volumeReportingDocuments), std::end(volumeReportingDocuments),
        [&context](const char* document) { return std::strcmp(context.file, document) == 0; });
}

QString visibleControlCharacters(const QString& text)
{
    if (std::none_of(text.cbegin(), text.cend(),
                     [](QChar c) { return isControlCharacter(c.unicode()); }))
        return text;
    QString shown;
    shown.reserve(text.size() + 16);
    for (const QChar ch : text) {
        const char16_t c = ch.unicode();
        if (!isControlCharacter(c)) {
            shown += ch;
            continue;
        }
        switch (c) {
        case u'\n':
            shown += QLatin1String("\\n");
            break;
        case u'\r':
            shown += QLatin1String("\\r");
            break;
        case u'\t':
            shown += QLatin1String("\\t");
            break;
        default:
            shown += c < 0x100 ? hexEscape("\\x", c, 2) : hexEscape("\\u", c, 4);
        }
    }
    return shown;
}

bool sliderVolume(const QString& message, float* level, QString* value)
{
    if (!volumeArgument(message, value))
        return false;
    bool ok = false;
    const float number = value->toFloat(&ok);
    if (!ok) {
        *level = 0.0f;
        return true;
    }
    // Written so that NaN fails too.
    if (!(number >= 0.0f && number <= 100.0f))
        return false;
    *level = number;
    return true;
}

std::recursive_mutex& logMutex()
{
    static std::recursive_mutex mutex;
    return mutex;
}

void appendBounded(QStringList& buffer, const QString& line, qint64& droppedLines)
{
    if (buffer.size() >= maximumBufferedLogLines) {
        buffer.removeFirst();
        ++droppedLines;
    }
    buffer.append(line);
}

QString formatLogLine(QtMsgType type, const QMessageLogContext& context, const QString& message)
{
    // Built piece by piece rather than with QString::arg so that percent signs in
    // the message are never taken for placeholders.
    QString line;
    line.reserve(message.size() + 64);
    line += timestamp();
    line += QLatin1String(" (");
    line += QLatin1String(buildinfo::buildRevision);
    line += QLatin1Char(':');
    line += QLatin1Char(levelLetter(type));
    line += QLatin1String(") ");
    // Escaped before it is redacted: an escaped blank or line break inside a
    // password no longer ends the address early.
    line += CredentialRedaction::redacted(visibleControlCharacters(withoutLineEnd(message)));
    line += QLatin1String(" [");
    line += shownContext(context.file);
    line += QLatin1Char(':');
    line += shownContext(context.function);
    line += QLatin1Char(':');
    line += QString::number(context.line);
    line += QLatin1Char(']');
    return line;
}

void logMessageHandler(QtMsgType type, const QMessageLogContext& context, const QString& message)
{
    // Only the window's own report steers the volume; the same text from anywhere
    // else (a web page's console, a line that echoes a link) is an ordinary line.
    if (isWindowVolumeReport(context, message)) {
        forwardVolume(message);
        return;
    }
    // A capture's thread logs nothing while it lasts; its hold logs the message
    // later, through this handler again, with the time it is logged at.
    if (LogHold* hold = LogHold::capturing(); hold && type != QtFatalMsg) {
        LogHold::ThreadCapture none(nullptr);
        hold->say(type, message);
        return;
    }

    const QString line = formatLogLine(type, context, message);
    {
        std::lock_guard<std::recursive_mutex> lock(logMutex());
        AppContext& app = appContext();
        if (app.appLogger) {
            if (!app.earlyLines.isEmpty() || droppedEarlyLines > 0) {
                QStringList early;
                early.swap(app.earlyLines);
                if (droppedEarlyLines > 0) {
                    const qint64 dropped = droppedEarlyLines;
                    droppedEarlyLines = 0;
                    app.appLogger->noteDroppedLines(dropped);
                }
                for (const QString& earlyLine : qAsConst(early))
                    app.appLogger->log(earlyLine);
            }
            app.appLogger->log(line);
        } else {
            appendBounded(app.earlyLines, line, droppedEarlyLines);
            // Kept for a log that may never come: a start that ends on an error
            // before its logs are set up (a refused instance block) would end with
            // nothing said anywhere.
            if (type == QtCriticalMsg || type == QtFatalMsg) {
                std::fputs(line.toLocal8Bit().constData(), stderr);
                std::fputc('\n', stderr);
            }
        }
    }

    if (type == QtFatalMsg)
        std::abort();
}
