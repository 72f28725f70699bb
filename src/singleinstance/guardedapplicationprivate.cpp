/*
 * Elects a role for this process and then carries messages from later starts to the primary.
 * elect() names and places the channel, opens and locks the shared block, and combines what the
 * block records with a probe of the channel; without a usable block the probe alone decides. A
 * primary ends up with localServer set, and the other methods read that pointer as the role. On
 * the primary's side each accepted connection passes through header, body and established stages
 * before its bytes are emitted as messages; a secondary writes its handshake first and its message
 * after it on the same socket.
 */
#include "singleinstance/guardedapplicationprivate.h"

#include "core/platform.h"
#include "handover/channelname.h"
#include "handover/electionrules.h"
#include "handover/guardoptions.h"
#include "handover/qtipcmirror.h"
#include "singleinstance/sharedblock.h"

#include <QCoreApplication>
#include <QDataStream>
#include <QDebug>
#include <QElapsedTimer>
#include <QLocalServer>
#include <QLocalSocket>
#include <QSocketNotifier>

#ifdef Q_OS_WIN
#include <QWinEventNotifier>
#endif

#include <cstdlib>
#include <cstring>

// The socket pointer type is registered with Qt's meta-type system under this name, which a queued
// connection carrying such an argument would need.
GuardedApplicationPrivate::GuardedApplicationPrivate(GuardedApplication* owner) : owner(owner)
{
    qRegisterMetaType<QLocalSocket*>("QLocalSocket*");
}

GuardedApplicationPrivate::~GuardedApplicationPrivate()
{
    // The link to the primary goes first; it needs neither the block nor its lock.
    if (clientSocket) {
        clientSocket->close();
        delete clientSocket;
        clientSocket = nullptr;
    }
    // Held within its bound: a lock that another process keeps leaves the block
    // unwritten, and the next start finds its primary gone by its process id.
    const bool locked = sharedBlock && sharedBlock->lock(instanceblock::lockWaitLimitMs) ==
                                           SharedBlock::Locking::Locked;
    // Order matters: the server stops listening before the block says that no primary runs, so a
    // start that takes the lock next does not read a cleared flag while this channel still
    // accepts. The disconnect also removes the destroyed handlers, so deleting the server with its
    // child sockets does not call back into peers.
    if (localServer) {
        // Sockets still open are children of the server and would deliver their
        // unread bytes while closing, into an owner that is half destroyed.
        for (QLocalSocket* socket : peers.keys())
            socket->disconnect(this);
        localServer->close();
        delete localServer;
        localServer = nullptr;
        // Written only under the lock. Without it another process may be in the middle of its own
        // update.
        if (sharedBlock && locked) {
            InstanceBlock* instance = block();
            instance->primaryRunning = 0;
            instance->primaryProcessId = -1;
            instance->primaryUserName[0] = 0;
            instanceblock::updateChecksum(instance);
        }
    }
    // sharedBlock is null when the block was refused or its lock timed out during the election;
    // then there is nothing to detach from.
    if (sharedBlock)
        dropSharedBlock(locked);
    peers.clear();
    awaitingPeers.clear();
    userDataList.clear();
    channelName.clear();
}

GuardedApplicationPrivate::Role GuardedApplicationPrivate::elect(bool secondaryAllowed,
                                                                 int timeoutMs)
{
    // The name comes first because placeChannel() builds the server name from it. Options and user
    // data must be set before elect() is called, since both go into the name.
    deriveChannelName();
    const bool placed = placeChannel();
    electionrules::randomPause();
    if (!placed) {
        // Nowhere safe to meet: a primary of its own, which hears nobody.
        qWarning() << "GuardedApplication: no folder of this user for the channel; this start "
                      "is a primary that receives no hand-overs";
        ownInstanceNumber = 0;
        // The server is created but never told to listen. Its mere presence makes
        // runsAsSecondary() false and sendToPrimary() refuse.
        localServer = new QLocalServer;
        return Role::Primary;
    }

    // Both calls drop the block when they return false, so the way through the channel starts with
    // sharedBlock null. When both succeed, the lock is held from here until the unlock in the
    // branch of the chosen role.
    if (!openSharedBlock() || !waitForConsistentBlock())
        return electThroughChannel(secondaryAllowed, timeoutMs);

    // A primary that was killed never cleared its flag; a start after it would hand
    // its launch URL to nobody. Such a block counts as having no primary.
    // A primary elected by its channel alone (when the block was refused) has no
    // flag in the block; a start that finds the block free must not take its
    // socket away, but join it.
    const electionrules::BlockView view =
        electionrules::viewOf(block(), std::size_t(sharedBlock->size()),
                              [](std::int64_t pid) { return platform::processExists(pid); });
    // A primary the block names alive gets the whole budget to answer (its pipe
    // may be busy); a probe where the block names none, a moment.
    const electionrules::Decision decision =
        electionrules::decide(view, secondaryAllowed, [this, timeoutMs, &view] {
            // With a timeout of 1000 ms, a block naming a live process lets the probe wait up to
            // 1000 ms and one naming none up to 200 ms; with a timeout of 100 ms both wait at most
            // 100 ms.
            return primaryAnswers(view.primaryProcessExists ? timeoutMs : qMin(timeoutMs, 200));
        });
    // Logged before the reset below, which overwrites the recorded process id with -1.
    if (decision.forgetPrimary && view.primaryProcessExists)
        qDebug() << "GuardedApplication: the block names process" << block()->primaryProcessId
                 << "as primary, which does not answer on the channel: forgotten";
    if (decision.forgetPrimary)
        resetInstanceBlock();
    if (decision.primaryOnlyOnChannel)
        qWarning() << "GuardedApplication: a primary of this user listens without the shared "
                      "block; this start joins it";

    if (decision.role == electionrules::Role::Primary) {
        // What the election rested on, for a start that finds itself beside a
        // running primary: the block named none alive, and nobody answered.
        qDebug() << "GuardedApplication: the block names no running primary (recorded:"
                 << view.primaryRecorded << ", process" << block()->primaryProcessId
                 << "exists:" << view.primaryProcessExists << ") and none answers on the channel";
        // The server is already listening when the lock is released, so the next start to get the
        // lock can reach it.
        becomePrimary();
        if (!sharedBlock->unlock()) {
            qDebug() << "GuardedApplication: Unable to unlock memory after primary start.";
            qDebug() << sharedBlock->errorString();
        }
        return Role::Primary;
    }
    if (decision.role == electionrules::Role::Duplicate) {
        // Released before linking, so other starts can go on electing while this one waits for the
        // primary. No number was registered, so the handshake carries 0.
        if (!sharedBlock->unlock()) {
            qDebug() << "GuardedApplication: Unable to unlock memory at end of execution.";
            qDebug() << sharedBlock->errorString();
        }
        linkToPrimary(timeoutMs, instancehandshake::DuplicateStart);
        return Role::Duplicate;
    }
    // Must come before linkToPrimary(), whose handshake carries the number assigned here.
    registerSecondary();
    qDebug() << "GuardedApplication: secondary instance" << ownInstanceNumber;
    if (options & guardoptions::NotifyOnSecondary)
        linkToPrimary(timeoutMs, instancehandshake::SecondaryStart);
    if (!sharedBlock->unlock()) {
        qDebug() << "GuardedApplication: Unable to unlock memory after secondary start.";
        qDebug() << sharedBlock->errorString();
    }
    return Role::Secondary;
}

GuardedApplicationPrivate::Role
GuardedApplicationPrivate::electThroughChannel(bool secondaryAllowed, int timeoutMs)
{
    qWarning() << "GuardedApplication: electing through the channel alone, without the shared "
                  "block";
    // Numbers are counted in the block, so without one a secondary keeps 0 as well.
    ownInstanceNumber = 0;
    // An empty view stands in for the block, leaving the probe as the only evidence of a primary.
    // It gets the whole timeout, as there is no recorded process id to justify a shorter wait.
    const electionrules::Decision decision =
        electionrules::decide(electionrules::BlockView(), secondaryAllowed,
                              [this, timeoutMs] { return primaryAnswers(timeoutMs); });
    if (decision.role == electionrules::Role::Primary) {
        listenAsPrimary();
        return Role::Primary;
    }
    if (decision.role == electionrules::Role::Duplicate) {
        linkToPrimary(timeoutMs, instancehandshake::DuplicateStart);
        return Role::Duplicate;
    }
    qDebug() << "GuardedApplication: secondary instance" << ownInstanceNumber;
    if (options & guardoptions::NotifyOnSecondary)
        linkToPrimary(timeoutMs, instancehandshake::SecondaryStart);
    return Role::Secondary;
}

// Opens a connection of its own instead of using clientSocket, so a later linkToPrimary() starts
// from an unconnected socket and still sends its handshake. A server counts as a primary only if
// it also belongs to this user.
bool GuardedApplicationPrivate::primaryAnswers(int timeoutMs)
{
    QLocalSocket probe;
    probe.connectToServer(serverName, QIODevice::ReadWrite);
    // A connection may succeed or fail at once, so waiting makes sense only while it is pending.
    // qMax keeps a negative timeout from reaching Qt, where -1 means waiting without limit.
    if (probe.state() == QLocalSocket::ConnectingState)
        probe.waitForConnected(qMax(0, timeoutMs));
    const bool answers = probe.state() == QLocalSocket::ConnectedState &&
                         platform::localPeerIsThisUser(probe.socketDescriptor(), true);
    if (!answers)
        qDebug() << "GuardedApplication: no primary answers on the channel:"
                 << (probe.state() == QLocalSocket::ConnectedState
                         ? QStringLiteral("its server is not this user's")
                         : probe.errorString());
    // Closed without a byte: the primary hears nothing of it.
    probe.abort();
    return answers;
}

bool GuardedApplicationPrivate::placeChannel()
{
#ifdef Q_OS_WIN
    // A pipe and named objects of the session; Qt names them from the channel.
    channelDirectory.clear();
    serverName = channelName;
    return true;
#else
    QStringList refusals;
    channelDirectory = platform::instanceChannelDirectory(refusals);
    for (const QString& refusal : refusals)
        qWarning() << "GuardedApplication: channel folder refused:" << refusal;
    // serverName stays unset in this case; elect() then returns before anything tries to connect
    // or listen.
    if (channelDirectory.isEmpty())
        return false;
    serverName = QString::fromStdString(
        qtipcmirror::socketPath(channelDirectory.toStdString(), channelName.toStdString()));
    return true;
#endif
}

void GuardedApplicationPrivate::adopt(GuardedApplication* application)
{
    owner = application;
    // A secondary has no server and so no notifiers to move.
    if (!localServer)
        return;
    const auto notifiers = localServer->findChildren<QSocketNotifier*>();
    for (QSocketNotifier* notifier : notifiers) {
        // Disabling takes the notifier out of its registration, and enabling registers it with the
        // dispatcher that is current now. Enabling alone would do nothing, since the notifier
        // already counts as enabled.
        notifier->setEnabled(false);
        notifier->setEnabled(true);
    }
#ifdef Q_OS_WIN
    const auto eventNotifiers = localServer->findChildren<QWinEventNotifier*>();
    for (QWinEventNotifier* notifier : eventNotifiers) {
        notifier->setEnabled(false);
        notifier->setEnabled(true);
    }
#endif
}

bool GuardedApplicationPrivate::sendToPrimary(const QByteArray& message, int timeoutMs)
{
    // A primary has nobody to send to; connecting here would reach its own server.
    if (localServer)
        return false;
    // Returns at once when the election already linked for NotifyOnSecondary; the message then
    // follows that handshake and no second one is sent.
    if (!linkToPrimary(timeoutMs, instancehandshake::MessageLink))
        return false;
    clientSocket->write(message);
    // The elapsed time is passed as 0, so what linking took is not charged to the write.
    const bool written =
        clientSocket->waitForBytesWritten(electionrules::writeWaitMs(0, timeoutMs));
    clientSocket->flush();
    return written;
}

bool GuardedApplicationPrivate::openSharedBlock()
{
    // Needs channelName and channelDirectory, so placeChannel() has to have succeeded. The object
    // is kept across attempts and is deleted in dropSharedBlock().
    sharedBlock = new SharedBlock(channelName, channelDirectory);
    // The block lives only while some instance is attached: a primary quitting
    // between our failed create and our attach takes it away, and the start that
    // found it would end with an error although it is the one to become primary.
    // So a block that is gone again is created afresh, a bounded number of times.
    // On Unix the block is found through a key file that the last instance to
    // detach deletes, so its going shows as "not found", in create and attach alike.
    for (int attempt = 1;; ++attempt) {
        // Returning true means the lock is held. The cases that end in abortOnBlockError() do not
        // return, so none of them runs on into the next.
        switch (sharedBlock->open(instanceblock::blockSize)) {
        case SharedBlock::Opening::Created:
            if (!lockSharedBlock("GuardedApplication: Unable to lock memory block after create."))
                return false;
            // A new block has no valid content yet; it is filled in before the lock is released,
            // so that a start attaching meanwhile finds it consistent.
            resetInstanceBlock();
            return true;
        case SharedBlock::Opening::Attached:
            if (!lockSharedBlock("GuardedApplication: Unable to lock memory block after attach."))
                return false;
            // A block of another layout under our key would be read and written
            // past its end.
            if (sharedBlock->size() < instanceblock::blockSize) {
                qCritical() << "GuardedApplication: Shared memory block is too small:"
                            << sharedBlock->size();
                sharedBlock->unlock();
                abortOnBlockError();
            }
            return true;
        case SharedBlock::Opening::Vanished:
            // The continue belongs to the for loop and raises attempt. With a limit of n the block
            // is opened at most n times, with a random pause between tries so that competing
            // starts fall out of step.
            if (attempt < instanceblock::vanishedBlockAttempts) {
                electionrules::randomPause();
                continue;
            }
            qCritical() << "GuardedApplication: Unable to attach to shared memory block.";
            abortOnBlockError();
        case SharedBlock::Opening::Refused:
            // Another user made it under our key: never read or written.
            qWarning() << "GuardedApplication: the shared block is refused:"
                       << sharedBlock->refusal();
            // False because the lock was never taken.
            dropSharedBlock(false);
            return false;
        case SharedBlock::Opening::CreateFailed:
            qCritical() << "GuardedApplication: Unable to create block.";
            abortOnBlockError();
        case SharedBlock::Opening::AttachFailed:
            qCritical() << "GuardedApplication: Unable to attach to shared memory block.";
            abortOnBlockError();
        }
    }
}

// Has three outcomes: true with the lock held, false with the block dropped and sharedBlock null,
// or the end of the process. After false a caller must not touch block().
bool GuardedApplicationPrivate::lockSharedBlock(const char* failureMessage)
{
    switch (sharedBlock->lock(instanceblock::lockWaitLimitMs)) {
    case SharedBlock::Locking::Locked:
        return true;
    case SharedBlock::Locking::TimedOut:
        qWarning() << "GuardedApplication: the shared block's lock was not given within"
                   << instanceblock::lockWaitLimitMs << "ms; the block is left alone";
        // The lock belongs to someone else at this point, so the block is abandoned and not
        // unlocked.
        dropSharedBlock(false);
        return false;
    case SharedBlock::Locking::Failed:
        break;
    }
    qCritical() << failureMessage;
    abortOnBlockError();
}

// The argument says whether this process holds the lock: unlocking one held by another process
// would let two writers into the block. Setting the pointer to null is what the destructor checks
// later.
void GuardedApplicationPrivate::dropSharedBlock(bool locked)
{
    if (locked)
        sharedBlock->unlock();
    else
        sharedBlock->abandon();
    delete sharedBlock;
    sharedBlock = nullptr;
}

bool GuardedApplicationPrivate::waitForConsistentBlock()
{
    QElapsedTimer inconsistentFor;
    inconsistentFor.start();
    // The check runs with the lock held, and each round releases it so that the start which is
    // writing can finish. After a reset the loop still unlocks, pauses and takes the lock again
    // before it looks once more, because another start may have written in between.
    while (!instanceblock::isConsistent(block())) {
        if (inconsistentFor.elapsed() > instanceblock::inconsistencyLimitMs) {
            qWarning() << "GuardedApplication: Shared memory block has been in an inconsistent "
                          "state from more than 5s. Assuming primary instance failure.";
            resetInstanceBlock();
        }
        if (!sharedBlock->unlock()) {
            qDebug() << "GuardedApplication: Unable to unlock memory for random wait.";
            qDebug() << sharedBlock->errorString();
        }
        electionrules::randomPause();
        // On false the block is already gone, so the loop must end without another look at it.
        if (!lockSharedBlock("GuardedApplication: Unable to lock memory after random wait."))
            return false;
    }
    return true;
}

// Valid only while sharedBlock is set, and to be read or written only with the lock held.
InstanceBlock* GuardedApplicationPrivate::block() const
{
    return static_cast<InstanceBlock*>(sharedBlock->data());
}

// Two starts meet only if they derive the same name, so these inputs have to be set on the
// application object before the election. An early election and a later one must therefore see the
// same application name, organisation and version.
void GuardedApplicationPrivate::deriveChannelName()
{
    ChannelNameInputs inputs;
    inputs.applicationName = QCoreApplication::applicationName().toStdString();
    inputs.organizationName = QCoreApplication::organizationName().toStdString();
    inputs.organizationDomain = QCoreApplication::organizationDomain().toStdString();
    inputs.userData = userDataList.join(QString()).toStdString();
    inputs.applicationVersion = QCoreApplication::applicationVersion().toStdString();
    // Lower-cased so that one executable started as C:\Apps\Play.exe and as c:\apps\play.exe gives
    // the same path.
    inputs.executablePath = QCoreApplication::applicationFilePath().toLower().toStdString();
    inputs.userName = platform::userName().toStdString();
    inputs.options = options;
    channelName = QString::fromStdString(channelname::derive(inputs));
}

void GuardedApplicationPrivate::resetInstanceBlock()
{
    InstanceBlock* instance = block();
    instance->primaryRunning = 0;
    instance->secondaryCount = 0;
    instance->primaryProcessId = -1;
    instance->primaryUserName[0] = 0;
    // The checksum is updated last in each method that changes the block, so that it covers the
    // values just written. A new field has to be set before this call.
    instanceblock::updateChecksum(instance);
}

void GuardedApplicationPrivate::becomePrimary()
{
    InstanceBlock* instance = block();
    instance->primaryRunning = 1;
    instance->primaryProcessId = QCoreApplication::applicationPid();
    const QByteArray user = platform::userName().toUtf8();
    // One byte is kept for the terminator: in a field of 128 bytes a name of 200 bytes would be
    // cut to 127, and a name of 5 bytes is copied whole.
    const int length = qMin(user.size(), int(sizeof instance->primaryUserName) - 1);
    std::memcpy(instance->primaryUserName, user.constData(), size_t(length));
    instance->primaryUserName[length] = 0;
    instanceblock::updateChecksum(instance);

    ownInstanceNumber = 0;
    listenAsPrimary();
}

void GuardedApplicationPrivate::listenAsPrimary()
{
    // On Unix a primary that was killed leaves its socket file behind, and listening on that name
    // would fail. The file of a running primary would go as well, so this may be called only after
    // the election has found none.
    QLocalServer::removeServer(serverName);
    localServer = new QLocalServer;
    // Access options take effect when listening starts, so they are set before listen().
    localServer->setSocketOptions((options & guardoptions::ScopeToUser)
                                      ? QLocalServer::UserAccessOption
                                      : QLocalServer::WorldAccessOption);
    if (localServer->listen(serverName)) {
        qDebug() << "GuardedApplication: primary instance on channel" << channelName;
        qDebug() << "GuardedApplication: channel socket" << localServer->fullServerName();
    } else {
        // The server object stays in place after a failure: the process remains primary but
        // receives nothing.
        qWarning() << "GuardedApplication: the local server cannot listen:"
                   << localServer->errorString();
    }
    // Connecting after listen() loses no connection, because newConnection is emitted from the
    // event loop, which has not run in between.
    connect(localServer, &QLocalServer::newConnection, this,
            &GuardedApplicationPrivate::slotConnectionEstablished);
}

void GuardedApplicationPrivate::registerSecondary()
{
    InstanceBlock* instance = block();
    // Counted up before it is read: after a reset the count is 0, so the first secondary gets 1
    // and the next 2. The number 0 stays with the primary.
    instance->secondaryCount += 1;
    instanceblock::updateChecksum(instance);
    ownInstanceNumber = instance->secondaryCount;
}

void GuardedApplicationPrivate::abortOnBlockError()
{
    // The error text belongs to sharedBlock, so it is logged before the destructor deletes that.
    qCritical() << "GuardedApplication: " << int(sharedBlock->error())
                << sharedBlock->errorString();
    // Runs the destructor to let go of the block and the channel, as exit() unwinds no stack. For
    // the same reason a unique_ptr in a calling function does not delete the object again.
    delete this;
    ::exit(1);
}

bool GuardedApplicationPrivate::linkToPrimary(int timeoutMs, instancehandshake::ConnectionKind kind)
{
    QElapsedTimer timer;
    timer.start();

    if (!clientSocket)
        clientSocket = new QLocalSocket;
    // A connected socket has had its handshake written already. A second one would reach the
    // primary as message bytes.
    if (clientSocket->state() == QLocalSocket::ConnectedState)
        return true;

    for (;;) {
        // The pause comes before each attempt, the first included, so that starts launched
        // together do not all connect at once. At least one attempt is made even with a timeout of
        // 0.
        electionrules::randomPause();
        if (clientSocket->state() != QLocalSocket::ConnectingState)
            clientSocket->connectToServer(serverName, QIODevice::ReadWrite);
        // Only the remaining time is waited for: with a timeout of 1000 ms and 400 ms gone, 600
        // ms. Once the time is used up the result would be negative, which Qt could take as no
        // limit, hence the floor of 0.
        if (clientSocket->state() == QLocalSocket::ConnectingState)
            clientSocket->waitForConnected(qMax(0, int(timeoutMs - timer.elapsed())));
        if (clientSocket->state() == QLocalSocket::ConnectedState)
            break;
        if (timer.elapsed() >= timeoutMs)
            return false;
    }
    // The launch URL may carry what only the user should see: it goes to no
    // server of another user.
    if (!platform::localPeerIsThisUser(clientSocket->socketDescriptor(), true)) {
        qWarning() << "GuardedApplication: the channel's server is not this user's; nothing "
                      "is sent";
        // Puts the socket back to unconnected, so a later call cannot take the early return above
        // with this server.
        clientSocket->abort();
        return false;
    }

    // The first bytes on the connection have to be the handshake, as the primary reads a header
    // and a body before it treats anything as a message.
    clientSocket->write(instancehandshake::build(channelName, kind, ownInstanceNumber));
    const bool written =
        clientSocket->waitForBytesWritten(electionrules::writeWaitMs(timer.elapsed(), timeoutMs));
    clientSocket->flush();
    return written;
}

void GuardedApplicationPrivate::slotConnectionEstablished()
{
    // One signal may stand for several waiting connections, so the queue is emptied until it
    // yields null.
    while (QLocalSocket* socket = localServer->nextPendingConnection()) {
        // Only the user's own starts are heard; a peer of another user (reaching
        // the socket through a folder opened by mistake, or a privileged one) is
        // closed before a byte of it is read.
        if (!platform::localPeerIsThisUser(socket->socketDescriptor(), false)) {
            qWarning() << "GuardedApplication: a connection from another user is refused";
            socket->abort();
            socket->deleteLater();
            continue;
        }
        // With 128 connections waiting, a new one drops the first in the list and is then
        // appended, which keeps the count at 128. Established peers are not in this list and are
        // not dropped for it.
        if (awaitingPeers.size() >= maximumAwaitingPeers)
            dropPeer(awaitingPeers.first());
        // The record must exist before the handlers are connected, as they find the stage of a
        // socket through it and ignore sockets without one.
        peers.insert(socket, PeerState());
        awaitingPeers.append(socket);

        connect(socket, &QLocalSocket::readyRead, this, [this, socket] { onReadyRead(socket); });
        connect(socket, &QLocalSocket::aboutToClose, this, [this, socket] {
            // Catches bytes that arrived just before the peer closed. A peer that has not finished
            // its handshake is left out, so its unread bytes are not delivered.
            const auto peer = peers.constFind(socket);
            if (peer != peers.constEnd() && peer->stage == PeerState::Established &&
                socket->bytesAvailable() > 0)
                slotClientConnectionClosed(socket, peer->instanceNumber);
        });
        connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
        // The socket is already being destroyed here, so its pointer serves only as a key and must
        // not be dereferenced. For a socket removed by dropPeer() both removals find nothing.
        connect(socket, &QObject::destroyed, this, [this, socket] {
            peers.remove(socket);
            awaitingPeers.removeOne(socket);
        });
    }
}

void GuardedApplicationPrivate::dropPeer(QLocalSocket* socket)
{
    // The record goes before abort(), whose signals then find no peer and deliver nothing.
    // Deletion is deferred because this can run inside one of the socket's own signals.
    peers.remove(socket);
    awaitingPeers.removeOne(socket);
    socket->abort();
    socket->deleteLater();
}

void GuardedApplicationPrivate::onReadyRead(QLocalSocket* socket)
{
    const auto peer = peers.constFind(socket);
    // A dropped socket can still signal until its deferred deletion; without a record it is
    // ignored.
    if (peer == peers.constEnd())
        return;
    switch (peer->stage) {
    case PeerState::AwaitingLength:
        readHandshakeLength(socket);
        break;
    case PeerState::AwaitingHandshake:
        readHandshakeBody(socket);
        break;
    case PeerState::Established:
        slotDataAvailable(socket, peer->instanceNumber);
        break;
    }
}

void GuardedApplicationPrivate::readHandshakeLength(QLocalSocket* socket)
{
    auto peer = peers.find(socket);
    // With too few bytes for the header nothing is read; they stay buffered until the next
    // readyRead.
    if (peer == peers.end() || socket->bytesAvailable() < instancehandshake::headerSize)
        return;
    const instancehandshake::Step step =
        instancehandshake::advance(*peer, socket->read(instancehandshake::headerSize), channelName);
    if (step.verdict == instancehandshake::Verdict::Refuse) {
        dropPeer(socket);
        return;
    }
    // The body may have come together with the header, and no further readyRead need follow for
    // bytes already here, so it is read at once.
    if (socket->bytesAvailable() >= peer->handshakeLength)
        readHandshakeBody(socket);
}

void GuardedApplicationPrivate::readHandshakeBody(QLocalSocket* socket)
{
    auto peer = peers.find(socket);
    if (peer == peers.end() || socket->bytesAvailable() < peer->handshakeLength)
        return;
    // Takes exactly the announced length, so that message bytes sent right behind the handshake
    // stay in the socket.
    const instancehandshake::Step step =
        instancehandshake::advance(*peer, socket->read(peer->handshakeLength), channelName);
    if (step.verdict != instancehandshake::Verdict::Accept) {
        dropPeer(socket);
        return;
    }
    const instancehandshake::Body& body = step.body;
    // From here the peer no longer counts towards the limit on waiting connections, while its
    // record in peers remains.
    awaitingPeers.removeOne(socket);
    // Copied out because handlers of the signal below may change peers and leave the iterator
    // invalid.
    const uint instance = peer->instanceNumber;
    // A duplicate start is announced whatever the options say, a secondary start only with
    // NotifyOnSecondary, and a plain message link not at all.
    const bool announced = body.kind == instancehandshake::DuplicateStart ||
                           (body.kind == instancehandshake::SecondaryStart &&
                            (options & guardoptions::NotifyOnSecondary));
    if (announced && owner)
        emit instanceStarted();
    // When handshake and message arrive in one piece, this delivers the message in the same pass,
    // after instanceStarted.
    if (socket->bytesAvailable() > 0)
        slotDataAvailable(socket, instance);
}

void GuardedApplicationPrivate::slotDataAvailable(QLocalSocket* socket, uint instanceNumber)
{
    // A readyRead whose bytes an earlier read already took carries no message.
    const QByteArray bytes = socket->readAll();
    // The emptiness check is needed because the handshake methods read on by themselves, so a
    // later readyRead can find the buffer already drained.
    if (!bytes.isEmpty() && owner)
        emit receivedMessage(instanceNumber, bytes);
}

void GuardedApplicationPrivate::slotClientConnectionClosed(QLocalSocket* socket,
                                                           uint instanceNumber)
{
    // Called while the socket is closing, the last moment at which its buffered bytes can still be
    // read.
    if (socket->bytesAvailable() > 0) {
        const QByteArray bytes = socket->readAll();
        if (owner)
            emit receivedMessage(instanceNumber, bytes);
    }
}
