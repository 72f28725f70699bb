#include "singleinstance/guardedapplication.h"

#include "singleinstance/guardedapplicationprivate.h"

#include <QDebug>
#include <QElapsedTimer>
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

    d->sharedBlock = new QSharedMemory(d->channelName);
    // The block lives only while some instance is attached: a primary quitting
    // between our failed create and our attach takes it away, and the start that
    // found it would end with an error although it is the one to become primary.
    // So a block that is gone again is created afresh, a bounded number of times.
    // On Unix the block is found through a key file that the last instance to
    // detach deletes, so its going shows as "not found" or, when it goes between
    // Qt's check of the file and its use, as a key error, in create and attach alike.
    const auto blockWentAway = [this](int attempt) {
        const QSharedMemory::SharedMemoryError error = d->sharedBlock->error();
        return (error == QSharedMemory::NotFound || error == QSharedMemory::KeyError) &&
               attempt < instanceblock::vanishedBlockAttempts;
    };
    for (int attempt = 1;; ++attempt) {
        if (d->sharedBlock->create(instanceblock::blockSize, QSharedMemory::ReadWrite)) {
            if (!d->sharedBlock->lock()) {
                qCritical() << "GuardedApplication: Unable to lock memory block after create.";
                d->abortOnBlockError();
            }
            d->resetInstanceBlock();
            break;
        }
        if (blockWentAway(attempt)) {
            GuardedApplicationPrivate::randomPause();
            continue;
        }
        if (d->sharedBlock->error() != QSharedMemory::AlreadyExists) {
            qCritical() << "GuardedApplication: Unable to create block.";
            d->abortOnBlockError();
        }
        if (d->sharedBlock->attach(QSharedMemory::ReadWrite)) {
            if (!d->sharedBlock->lock()) {
                qCritical() << "GuardedApplication: Unable to lock memory block after attach.";
                d->abortOnBlockError();
            }
            // A block of another layout under our key would be read and written
            // past its end.
            if (d->sharedBlock->size() < instanceblock::blockSize) {
                qCritical() << "GuardedApplication: Shared memory block is too small:"
                            << d->sharedBlock->size();
                d->sharedBlock->unlock();
                d->abortOnBlockError();
            }
            break;
        }
        if (!blockWentAway(attempt)) {
            qCritical() << "GuardedApplication: Unable to attach to shared memory block.";
            d->abortOnBlockError();
        }
        GuardedApplicationPrivate::randomPause();
    }

    QElapsedTimer inconsistentFor;
    inconsistentFor.start();
    while (!instanceblock::isConsistent(d->block())) {
        if (inconsistentFor.elapsed() > instanceblock::inconsistencyLimitMs) {
            qWarning() << "GuardedApplication: Shared memory block has been in an inconsistent "
                          "state from more than 5s. Assuming primary instance failure.";
            d->resetInstanceBlock();
        }
        if (!d->sharedBlock->unlock()) {
            qDebug() << "GuardedApplication: Unable to unlock memory for random wait.";
            qDebug() << d->sharedBlock->errorString();
        }
        GuardedApplicationPrivate::randomPause();
        if (!d->sharedBlock->lock()) {
            qCritical() << "GuardedApplication: Unable to lock memory after random wait.";
            d->abortOnBlockError();
        }
    }

    // A primary that was killed never cleared its flag; a start after it would hand
    // its launch URL to nobody. Such a block counts as having no primary.
    if (d->primaryIsGone())
        d->resetInstanceBlock();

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
        if (options & NotifyOnSecondary)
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
