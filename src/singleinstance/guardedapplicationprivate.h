// The machinery behind GuardedApplication: the shared block election and the
// local-socket channel between the primary and later starts.
//
// Threading: GUI thread only; the shared block is read and written only while its
// system-wide lock is held.
#pragma once

#include "singleinstance/instanceblock.h"
#include "singleinstance/instancehandshake.h"
#include "singleinstance/peerstate.h"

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
    explicit GuardedApplicationPrivate(GuardedApplication* owner);
    ~GuardedApplicationPrivate() override;

    void deriveChannelName();
    static void randomPause();

    // Call with the block's lock held.
    void resetInstanceBlock();
    void becomePrimary();
    void registerSecondary();
    // A block that names a primary whose process is gone is treated as having none.
    bool primaryIsGone() const;

    [[noreturn]] void abortOnBlockError();

    bool linkToPrimary(int timeoutMs, instancehandshake::ConnectionKind kind);

    InstanceBlock* block() const;

    GuardedApplication* owner;
    QSharedMemory* sharedBlock = nullptr;
    QLocalSocket* clientSocket = nullptr;
    QLocalServer* localServer = nullptr;
    quint32 ownInstanceNumber = 0;
    QString channelName;
    int options = 0;
    QMap<QLocalSocket*, PeerState> peers;
    QStringList userDataList;

private slots:
    void slotConnectionEstablished();
    void slotDataAvailable(QLocalSocket* socket, uint instanceNumber);
    void slotClientConnectionClosed(QLocalSocket* socket, uint instanceNumber);

private:
    void onReadyRead(QLocalSocket* socket);
    void readHandshakeLength(QLocalSocket* socket);
    void readHandshakeBody(QLocalSocket* socket);
};
