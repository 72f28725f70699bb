// What the manager's tests share: the lines said while a capture lives, and a GLib
// main loop on a thread of its own, where the bus watches run as they run on the
// program's "Nerlo-main-loop".
// Threading: a LogCapture is made and ended on the test's thread and records from
// any thread; a GLibLoopThread is made and ended on the test's thread.
#pragma once

#include "logging/loghold.h"

#include <QMutex>
#include <QStringList>
#include <QtGlobal>

#include <glib.h>

namespace managertest {

// The lines said while it lives, in order, from any thread. Lines a LogHold
// captures are held as the program's handler holds them, and recorded when it
// releases them.
class LogCapture
{
public:
    LogCapture()
    {
        current() = this;
        m_previous = qInstallMessageHandler(handle);
    }
    ~LogCapture()
    {
        qInstallMessageHandler(m_previous);
        current() = nullptr;
    }
    LogCapture(const LogCapture&) = delete;
    LogCapture& operator=(const LogCapture&) = delete;

    QStringList lines() const
    {
        QMutexLocker lock(&m_lock);
        return m_lines;
    }
    // How many lines contain text.
    int count(const QString& text) const
    {
        int found = 0;
        for (const QString& line : lines())
            found += line.contains(text);
        return found;
    }

private:
    static LogCapture*& current()
    {
        static LogCapture* capture = nullptr;
        return capture;
    }
    static void handle(QtMsgType type, const QMessageLogContext&, const QString& message)
    {
        if (LogHold* hold = LogHold::capturing()) {
            LogHold::ThreadCapture none(nullptr);
            hold->say(type, message);
            return;
        }
        QMutexLocker lock(&current()->m_lock);
        current()->m_lines.append(message);
    }

    QtMessageHandler m_previous = nullptr;
    mutable QMutex m_lock;
    QStringList m_lines;
};

// GLib's default main context, run on a thread of its own while it lives.
class GLibLoopThread
{
public:
    GLibLoopThread() : m_loop(g_main_loop_new(nullptr, FALSE))
    {
        m_thread = g_thread_new(
            "test-main-loop",
            [](gpointer loop) -> gpointer {
                g_main_loop_run(static_cast<GMainLoop*>(loop));
                return nullptr;
            },
            m_loop);
    }
    ~GLibLoopThread()
    {
        g_main_loop_quit(m_loop);
        g_thread_join(m_thread);
        g_main_loop_unref(m_loop);
    }
    GLibLoopThread(const GLibLoopThread&) = delete;
    GLibLoopThread& operator=(const GLibLoopThread&) = delete;

private:
    GMainLoop* m_loop;
    GThread* m_thread = nullptr;
};

} // namespace managertest
