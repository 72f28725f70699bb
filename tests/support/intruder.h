// Test fixture: another local user ("nerlo-intruder", made with useradd when
// missing) who makes System V objects, folders and sockets before the user's own
// starts do, or talks to the user's channel. Its actions run in this very test
// executable, started again under that user's ids with setpriv: the test's
// main() hands them to helperMain() before anything of Qt exists.
//
// Needs root (the tests' CI runs as root); available() is false otherwise, and
// the tests that need it skip. Used on the test's main thread only.
#pragma once

#include <QByteArray>
#include <QProcess>
#include <QString>
#include <QStringList>

#include <sys/types.h>

#include <memory>

namespace intruder {

// Makes the user if missing; false (with the reason) when there is none.
bool available(QString& reason);
uid_t uid();
gid_t gid();

// Runs one helper action as the other user and waits for it; true on exit 0.
// Actions: "ready" only ends well; "shm <key>" makes a 152-byte block under the System V key, mode
// 0666; "sem <key>" makes a lock (value 1) under it, mode 0666; "send <path> <hex>" connects to the
// local socket, writes the bytes and waits for the other end to close (exit 2 when it cannot
// connect); "listen <path>" listens there (mode 0777), says "listening" on standard output and
// reads every connection until killed.
bool run(const QStringList& action);
// Starts an action without waiting (for "listen"); null when it did not start.
std::unique_ptr<QProcess> start(const QStringList& action);

// Call first in main(): runs a helper action when the arguments ask for one and
// returns its exit code, else -1.
int helperMain(int argc, char** argv);

} // namespace intruder

// The test's main(), with the helper actions in front.
#define INTRUDER_TEST_MAIN(TestObject)                                                             \
    int main(int argc, char** argv)                                                                \
    {                                                                                              \
        const int helper = intruder::helperMain(argc, argv);                                       \
        if (helper >= 0)                                                                           \
            return helper;                                                                         \
        QCoreApplication app(argc, argv);                                                          \
        app.setAttribute(Qt::AA_Use96Dpi, true);                                                   \
        TestObject test;                                                                           \
        return QTest::qExec(&test, argc, argv);                                                    \
    }
