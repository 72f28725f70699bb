// The machinery behind GuardedApplication: the shared block election and the
// local-socket channel between the primary and later starts.
//
// The primary's local server is reachable by every process of the same user, so
// what arrives on it is untrusted until its handshake is accepted: nothing of a
// connection is delivered before that, bodies larger than any real handshake are
// refused before they are waited for, and only a bounded number of connections
// may wait for their handshake at once.
//
// The channel belongs to the user: on Unix its socket and the block's key files
// live in the user's own folder (platform::instanceChannelDirectory), the block
// and its lock are used only once they are known to be the user's, a connection
// is heard only from a peer of the same user and the secondary writes only to a
// server of the same user, and no wait for the lock is unbounded. A block or lock
// that fails the check, or a lock held past its bound, is refused with a log line
// and the election is decided by the channel alone: a start that finds a primary
// of this user listening is its secondary, any other becomes the primary. Another
// user can then at most make two of the user's starts both primaries; they can
// never capture or hold back the user's links.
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
class SharedBlock;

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
    // Finds the user's own folder for the channel (logging every candidate passed
    // over) and names the server and the block in it. False when there is none.
    bool placeChannel();

    // Creates the shared block or attaches to the one another instance made, and
    // returns with its lock held; a block that vanishes meanwhile is made afresh.
    // False, with the block dropped and the reason logged, when the block or its
    // lock is not the user's own or the lock is not given within its bound.
    bool openSharedBlock();
    // Call with the block's lock held. Waits, unlocking in between, until no
    // other start is midway through writing the block; one that stays
    // inconsistent for too long is taken as a crashed writer and reset. False,
    // with the block dropped, when the lock is not given back within its bound.
    bool waitForConsistentBlock();
    // Takes the lock within its bound; false (logged) when it timed out. A lock
    // that fails outright ends the start (abortOnBlockError) after failureMessage.
    bool lockSharedBlock(const char* failureMessage);
    void dropSharedBlock(bool locked);
    // The election without a block: the channel alone decides.
    Role electThroughChannel(bool secondaryAllowed, int timeoutMs);
    // Whether a primary of this user listens on the channel.
    bool primaryAnswers(int timeoutMs);
    void listenAsPrimary();

    // Call with the block's lock held.
    void resetInstanceBlock();
    void becomePrimary();
    void registerSecondary();

    [[noreturn]] void abortOnBlockError();

    bool linkToPrimary(int timeoutMs, instancehandshake::ConnectionKind kind);

    // Connections that may wait for their handshake at the same time. One more
    // makes the primary drop the one that has waited longest: descriptors held by
    // silent peers stay bounded, and a real start, which sends its handshake right
    // after connecting, still gets in.
    static constexpr int maximumAwaitingPeers = 128;

    InstanceBlock* block() const;

    GuardedApplication* owner; // null until an early election is adopted
    SharedBlock* sharedBlock = nullptr;
    QLocalSocket* clientSocket = nullptr;
    QLocalServer* localServer = nullptr;
    quint32 ownInstanceNumber = 0;
    QString channelName;
    // The user's own folder of the channel (empty on Windows), and the name the
    // server listens under: the socket's full path in that folder on Unix, the
    // channel name (a pipe of the session) on Windows.
    QString channelDirectory;
    QString serverName;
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
