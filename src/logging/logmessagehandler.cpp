#include "logging/logmessagehandler.h"

#include "core/appcontext.h"
#include "core/buildinfo.h"
#include "logging/applogger.h"
#include "logging/loghold.h"

#include <QMetaObject>

#include <cstdlib>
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
    line += message;
    line += QLatin1String(" [");
    line += QString::fromUtf8(context.file ? context.file : "");
    line += QLatin1Char(':');
    line += QString::fromUtf8(context.function ? context.function : "");
    line += QLatin1Char(':');
    line += QString::number(context.line);
    line += QLatin1Char(']');
    return line;
}

void logMessageHandler(QtMsgType type, const QMessageLogContext& context, const QString& message)
{
    if (isVolumeMessage(message)) {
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
        }
    }

    if (type == QtFatalMsg)
        std::abort();
}
