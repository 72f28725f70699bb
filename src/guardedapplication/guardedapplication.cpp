#include "guardedapplication/guardedapplication.h"

#include "singleinstance/earlyelection.h"
#include "singleinstance/guardedapplicationprivate.h"

#include <QDebug>
#include <QLocalServer>
#include <QLocalSocket>
#include <QSharedMemory>

#include <cstdlib>
#include <memory>

GuardedApplication::GuardedApplication(int& argc, char** argv, bool secondaryAllowed, int options,
                                       int timeoutMs, const QString& userData)
    : QGuiApplication(argc, argv), d(EarlyElection::take().release())
{
    const bool adopted = d != nullptr;
    if (!adopted) {
        d = new GuardedApplicationPrivate(this);
        d->options = options;
        if (!userData.isEmpty())
            d->userDataList.append(userData);
    }
    // The private part announces what its channel hears; this object is where
    // the program listens.
    connect(d, &GuardedApplicationPrivate::instanceStarted, this,
            &GuardedApplication::instanceStarted);
    connect(d, &GuardedApplicationPrivate::receivedMessage, this,
            &GuardedApplication::receivedMessage);
    if (adopted) {
        d->adopt(this);
        return;
    }
    if (d->elect(secondaryAllowed, timeoutMs) == GuardedApplicationPrivate::Role::Duplicate) {
        // A start that may not be a secondary has told the primary; it ends here,
        // after leaving the block.
        delete d;
        d = nullptr;
        ::exit(0);
    }
}

GuardedApplication::~GuardedApplication()
{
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
