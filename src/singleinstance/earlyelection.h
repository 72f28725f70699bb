// The instance election run before the application object exists, under a plain
// QCoreApplication: a later start hands its message over and ends without ever
// loading the GUI, and the primary's channel already takes connections while the
// rest of the program is still being loaded and its window made. The
// GuardedApplication constructed afterwards takes the election over (take()).
//
// This class and the election's machinery live in a library that needs only Qt
// Core and Qt Network, so that a start which ends as a secondary maps nothing else.
//
// Threading: GUI thread only (the thread that enters main), before and during the
// application's construction.
#pragma once

#include <QByteArray>
#include <QString>

#include <memory>

class GuardedApplicationPrivate;

class EarlyElection
{
public:
    // The election alone, with the arguments the GuardedApplication will be
    // constructed with. True when this process is a secondary. A primary keeps
    // its channel listening: what arrives waits until the application exists.
    static bool run(bool secondaryAllowed, int options, int timeoutMs, const QString& userData);
    // A secondary hands its message over (false when there is no early election,
    // or when it is the primary's).
    static bool sendToPrimary(const QByteArray& message, int timeoutMs);
    // Leaves the block and closes the channel of an election nobody takes over.
    static void end();
    // The election that ran, for the application to adopt; null when none did.
    static std::unique_ptr<GuardedApplicationPrivate> take();
};
