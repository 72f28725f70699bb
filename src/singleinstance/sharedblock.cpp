/*
 * Opens, locks and leaves one shared memory block, on Windows through QSharedMemory and elsewhere
 * through System V memory with a semaphore as its lock. Outside Windows, open fills m_link, and
 * locking, access and detaching all work on that link; m_locked records whether this object holds
 * the lock, which decides whether unlock acts and how the destructor leaves. Callers open first,
 * then touch the data only between lock and unlock. Failures show in the return value, with a code
 * and text kept for error and errorString.
 */
#include "singleinstance/sharedblock.h"

#include "handover/instanceblock.h"
#include "handover/qtipcmirror.h"

#include <QSharedMemory>

#ifdef Q_OS_WIN

SharedBlock::SharedBlock(const QString& key, const QString&) : m_memory(key) {}

SharedBlock::~SharedBlock() = default;

SharedBlock::Opening SharedBlock::open(int size)
{
    // Either code can mean that the last holder left between the failed create and the attach, so
    // both are reported as Vanished, which a caller can answer by trying again.
    const auto wentAway = [this] {
        return m_memory.error() == QSharedMemory::NotFound ||
               m_memory.error() == QSharedMemory::KeyError;
    };
    if (m_memory.create(size, QSharedMemory::ReadWrite))
        return Opening::Created;
    if (wentAway())
        return Opening::Vanished;
    // Only a block that already exists is worth attaching to; with any other error the creation
    // itself failed.
    if (m_memory.error() != QSharedMemory::AlreadyExists)
        return Opening::CreateFailed;
    if (m_memory.attach(QSharedMemory::ReadWrite))
        return Opening::Attached;
    return wentAway() ? Opening::Vanished : Opening::AttachFailed;
}

// The session's named mutex: only the user's own processes of this session can
// hold it, so Qt's wait is taken as it is.
SharedBlock::Locking SharedBlock::lock(int)
{
    return m_memory.lock() ? Locking::Locked : Locking::Failed;
}

bool SharedBlock::unlock()
{
    return m_memory.unlock();
}

void SharedBlock::abandon()
{
    m_memory.detach();
}

void* SharedBlock::data() const
{
    // The const overload of data gives a const pointer; the cast picks the one that gives writable
    // memory.
    return const_cast<QSharedMemory&>(m_memory).data();
}

int SharedBlock::size() const
{
    return m_memory.size();
}

int SharedBlock::error() const
{
    return int(m_memory.error());
}

QString SharedBlock::errorString() const
{
    return m_memory.errorString();
}

#else

SharedBlock::SharedBlock(const QString& key, const QString& directory)
    : m_blockKey(qtipcmirror::keyFile(directory.toStdString(), key.toStdString(),
                                      qtipcmirror::blockPrefix)),
      m_lockKey(
          qtipcmirror::keyFile(directory.toStdString(), key.toStdString(), qtipcmirror::lockPrefix))
{}

SharedBlock::~SharedBlock()
{
    if (!m_link.data && m_link.lockId == -1)
        return;
    // As QSharedMemory's detach: under the lock, so that the last to leave may
    // remove the block while nobody attaches to it.
    const bool locked =
        m_locked ||
        (m_link.lockId != -1 &&
         qtipcmirror::waitForLockReopening(m_lockKey, m_link, instanceblock::lockWaitLimitMs) ==
             qtipcmirror::LockWait::Locked);
    // When the wait timed out or failed, this passes false, as abandon does, so the block is left
    // without being removed.
    handoverplatform::detachBlock(m_link, m_blockKey, locked);
    if (locked)
        qtipcmirror::unlockBlock(m_link);
    // Comes last because detaching and unlocking still use the link.
    qtipcmirror::releaseLock(m_link, m_lockKey);
}

SharedBlock::Opening SharedBlock::open(int size)
{
    std::string reason;
    const handoverplatform::BlockOpening opening =
        handoverplatform::openBlock(m_blockKey, m_lockKey, std::size_t(size), m_link, reason);
    m_errorString = QString::fromStdString(reason);
    switch (opening) {
    case handoverplatform::BlockOpening::Created:
        m_error = QSharedMemory::NoError;
        return Opening::Created;
    case handoverplatform::BlockOpening::Attached:
        m_error = QSharedMemory::NoError;
        return Opening::Attached;
    case handoverplatform::BlockOpening::Missing:
        m_error = QSharedMemory::NotFound;
        return Opening::Vanished;
    case handoverplatform::BlockOpening::Refused:
        m_error = QSharedMemory::PermissionDenied;
        // Kept apart from m_errorString, which a later failure of lock or unlock overwrites.
        m_refusal = m_errorString;
        return Opening::Refused;
    case handoverplatform::BlockOpening::Failed:
        break;
    }
    m_error = QSharedMemory::UnknownError;
    return Opening::CreateFailed;
}

SharedBlock::Locking SharedBlock::lock(int timeoutMs)
{
    switch (qtipcmirror::waitForLockReopening(m_lockKey, m_link, timeoutMs)) {
    case qtipcmirror::LockWait::Locked:
        m_locked = true;
        return Locking::Locked;
    case qtipcmirror::LockWait::TimedOut:
        m_error = QSharedMemory::LockError;
        m_errorString =
            QStringLiteral("the lock was held by another process for %1 ms").arg(timeoutMs);
        return Locking::TimedOut;
    case qtipcmirror::LockWait::Failed:
        break;
    }
    m_error = QSharedMemory::LockError;
    m_errorString = QStringLiteral("SharedBlock::lock: unable to lock");
    return Locking::Failed;
}

bool SharedBlock::unlock()
{
    // Releasing the semaphore without holding it would let a second process in beside the real
    // holder.
    if (!m_locked) {
        m_error = QSharedMemory::LockError;
        m_errorString = QStringLiteral("SharedBlock::unlock: not locked");
        return false;
    }
    qtipcmirror::unlockBlock(m_link);
    m_locked = false;
    return true;
}

void SharedBlock::abandon()
{
    handoverplatform::detachBlock(m_link, m_blockKey, false);
    // With lockId at -1 and m_locked false, the destructor neither waits for the lock nor unlocks
    // it, and the process holding it is not disturbed.
    m_link.lockId = -1;
    m_link.madeLock = false;
    m_link.madeLockFile = false;
    m_locked = false;
}

void* SharedBlock::data() const
{
    return m_link.data;
}

int SharedBlock::size() const
{
    return int(m_link.size);
}

int SharedBlock::error() const
{
    return m_error;
}

QString SharedBlock::errorString() const
{
    return m_errorString;
}

#endif
