#include "singleinstance/guardedapplication.h"

#include "singleinstance/guardedapplicationprivate.h"

#include <QDebug>
#include <QLocalServer>
#include <QLocalSocket>
#include <QSharedMemory>

#include <cstdlib>

GuardedApplication::GuardedApplication(int& argc, char** argv, bool secondaryAllowed, int options,
                                       int timeoutMs, const QString& userData)
    : QGuiApplication(argc, argv), d(new GuardedApplicationPrivate(this))
{
    d->options = options;
    if (!userData.isEmpty())
        d->userDataList.append(userData);

    d->deriveChannelName();
    GuardedApplicationPrivate::randomPause();

    d->openSharedBlock();
    d->waitForConsistentBlock();

    // A primary that was killed never cleared its flag; a start after it would hand
    // its launch URL to nobody. Such a block counts as having no primary.
    if (d->primaryIsGone())
        d->resetInstanceBlock();

    takeRole(secondaryAllowed, timeoutMs);
}

void GuardedApplication::takeRole(bool secondaryAllowed, int timeoutMs)
{
    if (!d->block()->primaryRunning) {
        d->becomePrimary();
        if (!d->sharedBlock->unlock()) {
            qDebug() << "GuardedApplication: Unable to unlock memory after primary start.";
            qDebug() << d->sharedBlock->errorString();
        }
    } else if (!secondaryAllowed) {
        if (!d->sharedBlock->unlock()) {
            qDebug() << "GuardedApplication: Unable to unlock memory at end of execution.";
            qDebug() << d->sharedBlock->errorString();
        }
        d->linkToPrimary(timeoutMs, instancehandshake::DuplicateStart);
        delete d;
        d = nullptr;
        ::exit(0);
    } else {
        d->registerSecondary();
        qDebug() << "GuardedApplication: secondary instance" << d->ownInstanceNumber;
        if (d->options & NotifyOnSecondary)
            d->linkToPrimary(timeoutMs, instancehandshake::SecondaryStart);
        if (!d->sharedBlock->unlock()) {
            qDebug() << "GuardedApplication: Unable to unlock memory after secondary start.";
            qDebug() << d->sharedBlock->errorString();
        }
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
    if (d->localServer)
        return false;
    if (!d->linkToPrimary(timeoutMs, instancehandshake::MessageLink))
        return false;
    d->clientSocket->write(message);
    const bool written =
        d->clientSocket->waitForBytesWritten(GuardedApplicationPrivate::writeWaitMs(0, timeoutMs));
    d->clientSocket->flush();
    return written;
}

quint32 GuardedApplication::instanceNumber() const
{
    return d->ownInstanceNumber;
}

QString GuardedApplication::channelName() const
{
    return d->channelName;
}
