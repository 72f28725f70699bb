// The election's shared block with its system-wide lock. On Unix it is the
// System V block of the platform layer (handover/handoverplatform.h) and the lock
// as Qt's semaphore keeps it (handover/qtipcmirror.h), found through key files in
// the user's own channel folder and used only once they are known to be this
// user's; the hand-over before Qt opens the same ones.
// On Windows it is a QSharedMemory, whose named objects belong to the session.
//
// Threading: the GUI thread of one instance; between processes the lock
// serialises every access to the block.
#pragma once

#include <QString>

#include <QtGlobal>

#ifdef Q_OS_WIN
#include <QSharedMemory>
#else
#include "handover/handoverplatform.h"

#include <string>
#endif

class SharedBlock
{
public:
    // key: the channel name; directory: the channel's folder (unused on Windows).
    SharedBlock(const QString& key, const QString& directory);
    // Detaches; the last one to leave removes the block, as QSharedMemory does.
    ~SharedBlock();
    SharedBlock(const SharedBlock&) = delete;
    SharedBlock& operator=(const SharedBlock&) = delete;

    enum class Opening
    {
        Created,
        Attached,
        // The block was there, and gone before it could be attached.
        Vanished,
        // A block or lock that is not this user's own (refusal() says why).
        Refused,
        CreateFailed,
        AttachFailed,
    };
    // Creates a block of this size, or attaches to the one there.
    Opening open(int size);

    enum class Locking
    {
        Locked,
        TimedOut,
        Failed,
    };
    Locking lock(int timeoutMs);
    bool unlock();
    // Leaves the block without its lock (which another process keeps holding):
    // nothing is removed.
    void abandon();

    void* data() const;
    int size() const;
    // A QSharedMemory::SharedMemoryError value and its text.
    int error() const;
    QString errorString() const;
    QString refusal() const { return m_refusal; }

private:
    QString m_refusal;
#ifdef Q_OS_WIN
    QSharedMemory m_memory;
#else
    handoverplatform::BlockLink m_link;
    std::string m_blockKey;
    std::string m_lockKey;
    bool m_locked = false;
    int m_error = 0;
    QString m_errorString;
#endif
};
