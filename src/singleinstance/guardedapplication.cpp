/*
 * Gives the application object its instance role. The election is made either in the constructor
 * or beforehand by electEarly, which parks the result in a static holder; the constructor empties
 * that holder first and elects by itself when it finds nothing there. From then on the object owns
 * the election and answers for role, number and channel from it.
 */
#include "singleinstance/guardedapplication.h"

#include "singleinstance/guardedapplicationprivate.h"

#include <QDebug>
#include <QLocalServer>
#include <QLocalSocket>
#include <QSharedMemory>

#include <cstdlib>
#include <memory>

namespace {

// The election that electEarly ran, until the application adopts it. Touched by
// the GUI thread only, before and during the application's construction.
std::unique_ptr<GuardedApplicationPrivate>& earlyElection()
{
    static std::unique_ptr<GuardedApplicationPrivate> election;
    return election;
}

// A start that may not be a secondary has told the primary; it ends here, after
// leaving the block.
[[noreturn]] void endDuplicateStart(GuardedApplicationPrivate* election)
{
    // exit() destroys no automatic objects, so the election is released by hand first.
    delete election;
    ::exit(0);
}

} // namespace

GuardedApplication::GuardedApplication(int& argc, char** argv, bool secondaryAllowed, int options,
                                       int timeoutMs, const QString& userData)
    : QGuiApplication(argc, argv), d(earlyElection().release())
{
    // An early election already has its role and options, so the remaining arguments go unused
    // here.
    if (d) {
        d->adopt(this);
        return;
    }
    d = new GuardedApplicationPrivate(this);
    d->options = options;
    if (!userData.isEmpty())
        d->userDataList.append(userData);
    if (d->elect(secondaryAllowed, timeoutMs) == GuardedApplicationPrivate::Role::Duplicate) {
        // endDuplicateStart deletes the election, so d gives the pointer up first.
        GuardedApplicationPrivate* election = d;
        d = nullptr;
        endDuplicateStart(election);
    }
}

bool GuardedApplication::electEarly(bool secondaryAllowed, int options, int timeoutMs,
                                    const QString& userData)
{
    auto election = std::make_unique<GuardedApplicationPrivate>(nullptr);
    election->options = options;
    if (!userData.isEmpty())
        election->userDataList.append(userData);
    if (election->elect(secondaryAllowed, timeoutMs) == GuardedApplicationPrivate::Role::Duplicate)
        endDuplicateStart(election.release());
    // A null server marks a secondary; it has to be read before the move empties election.
    const bool secondary = !election->localServer;
    earlyElection() = std::move(election);
    return secondary;
}

bool GuardedApplication::sendToPrimaryEarly(const QByteArray& message, int timeoutMs)
{
    GuardedApplicationPrivate* election = earlyElection().get();
    return election && election->sendToPrimary(message, timeoutMs);
}

void GuardedApplication::endEarlyElection()
{
    earlyElection().reset();
}

GuardedApplication::~GuardedApplication()
{
    // Runs before the QGuiApplication base is destroyed, so sockets close while the application
    // still exists.
    delete d;
}

bool GuardedApplication::runsAsSecondary() const
{
    return !d->localServer;
}

bool GuardedApplication::sendToPrimary(const QByteArray& message, int timeoutMs)
{
    return d->sendToPrimary(message, timeoutMs);
}

quint32 GuardedApplication::instanceNumber() const
{
    return d->ownInstanceNumber;
}

QString GuardedApplication::channelName() const
{
    return d->channelName;
}
