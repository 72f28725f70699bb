/*
 * Turns SIGINT and SIGTERM into a normal quit of the Qt event loop. The handler sets a flag and
 * writes a byte to one end of a socket pair; a notifier on the other end wakes the event loop,
 * which drains the bytes and quits. The pair is process-wide, so a byte written before the object
 * exists stays readable until its notifier watches.
 */
#include "launch/quitonsignal.h"

#include <QCoreApplication>
#include <QSocketNotifier>

#include <atomic>

#ifndef Q_OS_WIN
#include <csignal>
#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>
#endif

#ifndef Q_OS_WIN
namespace {
// Written by the signal handler, read by the GUI thread's notifier.
int signalPipe[2] = {-1, -1};

// Set by the signal handler; lock-free, so safe to set there and read anywhere.
std::atomic<bool> quitRequested{false};

void onQuitSignal(int)
{
    quitRequested.store(true);
    const char byte = 1;
    // A signal handler may call only async-signal-safe functions, which write is and Qt's quit is
    // not.
    [[maybe_unused]] const ssize_t written = ::write(signalPipe[0], &byte, 1);
}
} // namespace
#endif

void QuitOnSignal::catchSignals()
{
#ifndef Q_OS_WIN
    if (signalPipe[0] >= 0)
        return;
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, signalPipe) != 0)
        return;
    ::fcntl(signalPipe[0], F_SETFL, O_NONBLOCK);
    ::fcntl(signalPipe[1], F_SETFL, O_NONBLOCK);
    struct sigaction action = {};
    action.sa_handler = onQuitSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    ::sigaction(SIGINT, &action, nullptr);
    ::sigaction(SIGTERM, &action, nullptr);
#endif
}

bool QuitOnSignal::requested()
{
#ifndef Q_OS_WIN
    return quitRequested.load();
#else
    return false;
#endif
}

QuitOnSignal::QuitOnSignal(QObject* parent) : QObject(parent)
{
#ifndef Q_OS_WIN
    catchSignals();
    if (signalPipe[1] < 0)
        return;
    auto* notifier = new QSocketNotifier(signalPipe[1], QSocketNotifier::Read, this);
    connect(notifier, &QSocketNotifier::activated, this, [] {
        char byte;
        // The end is non-blocking, so read fails once it is empty; several signals end in one
        // quit.
        while (::read(signalPipe[1], &byte, 1) > 0) {
        }
        QCoreApplication::quit();
    });
#endif
}

QuitOnSignal::~QuitOnSignal()
{
#ifndef Q_OS_WIN
    ::signal(SIGINT, SIG_DFL);
    ::signal(SIGTERM, SIG_DFL);
#endif
}
