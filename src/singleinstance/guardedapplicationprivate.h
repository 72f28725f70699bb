// The machinery behind GuardedApplication: the shared block election and the
// local-socket channel between the primary and later starts.
//
// The primary's local server is reachable by every process of the same user, so
// what arrives on it is untrusted until its handshake is accepted: nothing of a
// connection is delivered before that, bodies larger than any real handshake are
// refused before they are waited for, and only a bounded number of connections
// may wait for their handshake at once.
//
// Threading: GUI thread only; the shared block is read and written only while its
// system-wide lock is held.
#pragma once

#include "handover/instanceblock.h"
#include "singleinstance/instancehandshake.h"
#include "singleinstance/peerstate.h"

#include <QByteArray>
#include <QList>
#include <QMap>
#include <QObject>
#include <QStringList>

class GuardedApplication;
class QLocalServer;
class QLocalSocket;
class QSharedMemory;

class GuardedApplicationPrivate : public QObject
{
    Q_OBJECT
public:
    // owner may be null while the election runs before the application exists.
    explicit GuardedApplicationPrivate(GuardedApplication* owner);
    ~GuardedApplicationPrivate() override;

    enum class Role
    {
        Primary,
        Secondary,
        // Secondaries are not allowed: the primary was told of this start, which
        // must end now.
        Duplicate,
    };
    // The whole election: derives the channel, opens the block, forgets a crashed
    // primary and takes a role. Leaves the block unlocked.
    Role elect(bool secondaryAllowed, int timeoutMs);

    // Becomes part of the application constructed after an early election. The
    // channel started listening under the election's QCoreApplication, whose event
    // dispatcher went with it; its notifier is registered anew with the
    // application's, and what arrived meanwhile is read then.
    void adopt(GuardedApplication* application);

    bool sendToPrimary(const QByteArray& message, int timeoutMs);

    void deriveChannelName();
    static void randomPause();

    // Creates the shared block or attaches to the one another instance made, and
    // returns with its lock held; a block that vanishes meanwhile is made afresh.
    void openSharedBlock();
    // Call with the block's lock held. Waits, unlocking in between, until no
    // other start is midway through writing the block; one that stays
    // inconsistent for too long is taken as a crashed writer and reset.
    void waitForConsistentBlock();

    // Call with the block's lock held.
    void resetInstanceBlock();
    void becomePrimary();
    void registerSecondary();
    // A block that names a primary whose process is gone is treated as having none.
    bool primaryIsGone() const;

    [[noreturn]] void abortOnBlockError();

    bool linkToPrimary(int timeoutMs, instancehandshake::ConnectionKind kind);

    // How long a write may wait when elapsedMs of a timeoutMs budget are used up:
    // the time left, but never less than minimumWriteWaitMs, so a connection that
    // only succeeded after the budget ran out still gets its bytes out, and never
    // a negative value, which Qt would take as "wait forever".
    static int writeWaitMs(qint64 elapsedMs, int timeoutMs);
    static constexpr int minimumWriteWaitMs = 20;

    // Connections that may wait for their handshake at the same time. One more
    // makes the primary drop the one that has waited longest: descriptors held by
    // silent peers stay bounded, and a real start, which sends its handshake right
    // after connecting, still gets in.
    static constexpr int maximumAwaitingPeers = 128;

    InstanceBlock* block() const;

    GuardedApplication* owner; // null until an early election is adopted
    QSharedMemory* sharedBlock = nullptr;
    QLocalSocket* clientSocket = nullptr;
    QLocalServer* localServer = nullptr;
    quint32 ownInstanceNumber = 0;
    QString channelName;
    int options = 0;
    QMap<QLocalSocket*, PeerState> peers;
    QStringList userDataList;
    // The connections of peers still waiting for their handshake, oldest first.
    QList<QLocalSocket*> awaitingPeers;

signals:
    // Emitted only once an owner exists; the owner passes them on as its own.
    void instanceStarted();
    void receivedMessage(uint instanceId, QByteArray message);

private slots:
    void slotConnectionEstablished();
    void slotDataAvailable(QLocalSocket* socket, uint instanceNumber);
    void slotClientConnectionClosed(QLocalSocket* socket, uint instanceNumber);

private:
    void onReadyRead(QLocalSocket* socket);
    void readHandshakeLength(QLocalSocket* socket);
    void readHandshakeBody(QLocalSocket* socket);
    // Forgets the connection and closes it; nothing more of it is read.
    void dropPeer(QLocalSocket* socket);
};
