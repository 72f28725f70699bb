/*
 * Gathers a thread's messages in a hold, found through a thread-local pointer, and later replays
 * them through Qt's logging streams. One lock covers both the list and the released flag, so a
 * line is either stored or logged at once.
 */
#include "logging/loghold.h"

#include <QDebug>

namespace {

thread_local LogHold* threadCapture = nullptr;

// Without noquote, QDebug would put quotes and escapes around the finished text.
void logNow(QtMsgType type, const QString& message)
{
    switch (type) {
    case QtDebugMsg:
        qDebug().noquote() << message;
        break;
    case QtInfoMsg:
        qInfo().noquote() << message;
        break;
    case QtWarningMsg:
        qWarning().noquote() << message;
        break;
    case QtCriticalMsg:
    case QtFatalMsg: // a fatal message never reaches a hold: the handler aborts first
        qCritical().noquote() << message;
        break;
    }
}

} // namespace

// Remembering the previous hold lets captures nest; a null hold suspends capturing, which the
// message handler uses around say() so that logNow's output reaches the log.
LogHold::ThreadCapture::ThreadCapture(LogHold* hold) : m_previous(threadCapture)
{
    threadCapture = hold;
}

LogHold::ThreadCapture::~ThreadCapture()
{
    threadCapture = m_previous;
}

LogHold* LogHold::capturing()
{
    return threadCapture;
}

LogHold::~LogHold()
{
    std::lock_guard<std::mutex> lock(m_lock);
    if (m_released)
        return;
    // What went wrong is worth knowing even of a part never put to use.
    for (const auto& line : qAsConst(m_lines))
        if (line.first != QtDebugMsg && line.first != QtInfoMsg)
            logNow(line.first, line.second);
}

void LogHold::say(QtMsgType type, const QString& message)
{
    std::lock_guard<std::mutex> lock(m_lock);
    if (m_released) {
        logNow(type, message);
        return;
    }
    m_lines.append({type, message});
}

void LogHold::release()
{
    std::lock_guard<std::mutex> lock(m_lock);
    if (m_released)
        return;
    m_released = true;
    // Replayed under the lock, so a line said meanwhile on another thread comes after these.
    for (const auto& line : qAsConst(m_lines))
        logNow(line.first, line.second);
    m_lines.clear();
}
