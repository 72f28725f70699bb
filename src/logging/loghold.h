// Lines said by a part of the program that should not be heard yet: a standby
// pipeline, built ahead of the failover it serves, would otherwise log its making
// and its first pads before the failover's own lines. The hold keeps them in order
// and logs them when it is released, so the log reads as if the part had been
// made when it was put to use; a hold dropped unreleased logs only its warnings
// and worse.
//
// Threading: say(), release() and the destructor may run on any thread, guarded
// by the hold's lock (taken before the log's own lock, never after). A
// ThreadCapture is made, used and ended on one thread and captures only that
// thread's messages, through logMessageHandler.
#pragma once

#include <QString>
#include <QVector>
#include <QtGlobal>

#include <mutex>
#include <utility>

class LogHold
{
public:
    LogHold() = default;
    ~LogHold();
    LogHold(const LogHold&) = delete;
    LogHold& operator=(const LogHold&) = delete;

    // While it lives, every message of the thread that made it goes into hold
    // instead of the log (the window's volume reports still reach their handler).
    class ThreadCapture
    {
    public:
        explicit ThreadCapture(LogHold* hold);
        ~ThreadCapture();
        ThreadCapture(const ThreadCapture&) = delete;
        ThreadCapture& operator=(const ThreadCapture&) = delete;

    private:
        LogHold* m_previous;
    };

    // The hold of the calling thread's capture, or null.
    static LogHold* capturing();

    // Holds the line, or logs it at once once the hold is released.
    void say(QtMsgType type, const QString& message);
    // Logs what it holds, in order; from then on say() logs at once.
    void release();

private:
    std::mutex m_lock;
    bool m_released = false;
    QVector<std::pair<QtMsgType, QString>> m_lines;
};
