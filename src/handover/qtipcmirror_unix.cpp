/*
 * Builds the key file and socket paths, and opens, waits for and removes the System V semaphore
 * that is the block's lock. openLock gets the key through ipcKey, makes the semaphore or joins an
 * existing one, and records in the BlockLink which it was. Waiting and unlocking use the id kept
 * there, and releaseLock goes by the same record. waitForLock leaves errno for
 * waitForLockReopening, which tells a removed semaphore from other failures by it.
 */
#include "handover/qtipcmirror.h"

#include "handover/instanceblock.h"

#ifndef Q_OS_WIN

#include <glib.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <thread>

#include <sys/ipc.h>
#include <sys/sem.h>
#include <unistd.h>

namespace qtipcmirror {

using handoverplatform::BlockLink;
using handoverplatform::BlockOpening;

namespace {

// Whether QDir::cleanPath leaves an absolute path as it is: no empty, "." or
// ".." segment and no trailing separator.
bool isCleanAbsolutePath(const std::string& path)
{
    if (path.empty() || path[0] != '/')
        return false;
    if (path == "/")
        return true;
    if (path.back() == '/')
        return false;
    std::size_t start = 1;
    while (start <= path.size()) {
        std::size_t end = path.find('/', start);
        if (end == std::string::npos)
            end = path.size();
        const std::string segment = path.substr(start, end - start);
        if (segment.empty() || segment == "." || segment == "..")
            return false;
        start = end + 1;
    }
    return true;
}

bool changeLock(const BlockLink& link, short change)
{
    sembuf operation{};
    operation.sem_num = 0;
    operation.sem_op = change;
    // Taking uses SEM_UNDO too, and this cancels the adjustment recorded then. Without it, the
    // kernel would add one more when the process exits, raising a free lock to 2 and letting two
    // holders in.
    operation.sem_flg = SEM_UNDO;
    for (;;) {
        if (semop(link.lockId, &operation, 1) == 0)
            return true;
        if (errno != EINTR)
            return false;
    }
}

} // namespace

std::optional<std::string> tempPath()
{
    const char* fromEnvironment = std::getenv("TMPDIR");
    if (!fromEnvironment || !*fromEnvironment)
        return std::string("/tmp");
    if (!isCleanAbsolutePath(fromEnvironment))
        return std::nullopt;
    return std::string(fromEnvironment);
}

std::string keyFile(const std::string& directory, const std::string& key, const char* prefix)
{
    std::string name = prefix;
    // Characters other than ASCII letters drop out, so "a1" and "a2" both leave "a"; the SHA-1 of
    // the whole key keeps their names apart.
    for (const char c : key) {
        if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'))
            name.push_back(c);
    }
    gchar* hex = g_compute_checksum_for_data(
        G_CHECKSUM_SHA1, reinterpret_cast<const guchar*>(key.data()), key.size());
    name += hex;
    g_free(hex);
    return directory + "/" + name;
}

int ipcKey(const std::string& keyFile)
{
    static_assert(sizeof(key_t) <= sizeof(int), "a key fits an int");
    // ftok looks the file up, so it must exist, or the result is -1. A file deleted and made again
    // can give another key.
    return int(ftok(keyFile.c_str(), 'Q'));
}

std::string socketPath(const std::string& directory, const std::string& channelName)
{
    return directory + "/" + channelName;
}

BlockOpening openLock(const std::string& lockKeyFile, BlockLink& link, std::string& reason,
                      LockKeyFile keyFile)
{
    bool madeFile = false;
    if (!handoverplatform::keyFileReady(lockKeyFile, keyFile == LockKeyFile::MayBeMade, madeFile,
                                        reason))
        return BlockOpening::Failed;
    link.madeLockFile = madeFile;
    const key_t key = key_t(ipcKey(lockKeyFile));
    if (key == -1) {
        reason = "no key for the lock";
        return BlockOpening::Failed;
    }
    // The start that made the lock removes it when it leaves: one that went away
    // between the two calls below is made anew.
    int id = -1;
    for (int attempt = 0; attempt < 5; ++attempt) {
        // IPC_EXCL lets one process alone be the maker. On EEXIST the plain semget looks whether
        // the lock is still there, and ENOENT from it means another try. The last errno decides
        // below.
        id = semget(key, 1, 0600 | IPC_CREAT | IPC_EXCL);
        if (id != -1 || errno != EEXIST || semget(key, 1, 0) != -1 || errno != ENOENT)
            break;
    }
    if (id != -1) {
        // Recorded before the value is set, so that releaseLock can remove the semaphore even when
        // SETVAL fails.
        link.lockId = id;
        link.madeLock = true;
        // Qt removes a key file left from a crash together with the lock it made.
        link.madeLockFile = true;
        if (semctl(id, 0, SETVAL, 1) != 0) {
            reason = "cannot set up the lock";
            return BlockOpening::Failed;
        }
        return BlockOpening::Created;
    }
    if (errno != EEXIST) {
        reason = std::string("cannot make the lock: ") + std::strerror(errno);
        return BlockOpening::Failed;
    }
    id = semget(key, 1, 0);
    semid_ds status{};
    if (id == -1 || semctl(id, 0, IPC_STAT, &status) == -1) {
        reason = "the lock went away";
        return BlockOpening::Failed;
    }
    // The id enters the link only after this check, so a refused lock is not waited on later.
    if (!handoverplatform::isOwnIpcObject(status.sem_perm.uid, status.sem_perm.cuid,
                                          status.sem_perm.mode, "the lock", reason))
        return BlockOpening::Refused;
    link.lockId = id;
    return BlockOpening::Attached;
}

bool reopenLock(const std::string& lockKeyFile, BlockLink& link, LockKeyFile keyFile)
{
    link.lockId = -1;
    // Clearing this keeps releaseLock from removing a semaphore that another process has made
    // since.
    link.madeLock = false;
    std::string reason;
    const BlockOpening opening = openLock(lockKeyFile, link, reason, keyFile);
    return opening == BlockOpening::Created || opening == BlockOpening::Attached;
}

LockWait waitForLock(const BlockLink& link, int timeoutMs)
{
    using Clock = std::chrono::steady_clock;
    // The end is fixed once, so interrupting signals do not lengthen the wait. A negative timeout
    // counts as 0, which still makes one attempt.
    const Clock::time_point end = Clock::now() + std::chrono::milliseconds(std::max(timeoutMs, 0));
    sembuf operation{};
    operation.sem_num = 0;
    operation.sem_op = -1;
    operation.sem_flg = SEM_UNDO;
    for (;;) {
        const auto left = std::chrono::duration_cast<std::chrono::nanoseconds>(end - Clock::now());
#if defined(__linux__)
        timespec wait{};
        if (left.count() > 0) {
            // 1500000000 ns left become 1 s and 500000000 ns; with no time left both stay 0 and
            // the call does not wait.
            wait.tv_sec = time_t(left.count() / 1000000000);
            wait.tv_nsec = long(left.count() % 1000000000);
        }
        if (semtimedop(link.lockId, &operation, 1, &wait) == 0)
            return LockWait::Locked;
        if (errno == EAGAIN) {
            if (Clock::now() >= end)
                return LockWait::TimedOut;
            continue;
        }
#else
        // No timed wait here: tried without waiting, a few milliseconds apart.
        operation.sem_flg = SEM_UNDO | IPC_NOWAIT;
        if (semop(link.lockId, &operation, 1) == 0)
            return LockWait::Locked;
        if (errno == EAGAIN) {
            if (left.count() <= 0)
                return LockWait::TimedOut;
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
            continue;
        }
#endif
        if (errno != EINTR)
            return LockWait::Failed;
    }
}

LockWait waitForLockReopening(const std::string& lockKeyFile, BlockLink& link, int timeoutMs,
                              LockKeyFile keyFile)
{
    using Clock = std::chrono::steady_clock;
    const Clock::time_point end = Clock::now() + std::chrono::milliseconds(std::max(timeoutMs, 0));
    for (;;) {
        const int left =
            int(std::chrono::duration_cast<std::chrono::milliseconds>(end - Clock::now()).count());
        const LockWait wait = waitForLock(link, std::max(left, 0));
        // EIDRM means removed during the wait, EINVAL that the id was already gone. Either leads
        // to a reopening and a wait for the rest of the same time; other errors, a passed end or a
        // failed reopening return the result as it is.
        if (wait != LockWait::Failed || (errno != EIDRM && errno != EINVAL) ||
            Clock::now() >= end || !reopenLock(lockKeyFile, link, keyFile))
            return wait;
    }
}

bool lockBlock(const BlockLink& link)
{
    // False covers both timeout and failure. unlockBlock may follow only a true, as it adds one
    // whether or not one was taken.
    return waitForLock(link, instanceblock::lockWaitLimitMs) == LockWait::Locked;
}

void unlockBlock(const BlockLink& link)
{
    changeLock(link, 1);
}

void releaseLock(BlockLink& link, const std::string& lockKeyFile)
{
    if (link.madeLockFile)
        ::unlink(lockKeyFile.c_str());
    if (link.madeLock && link.lockId != -1)
        semctl(link.lockId, 0, IPC_RMID);
    // With the record cleared, a second call leaves alone a lock that another process has made
    // since.
    link.madeLockFile = false;
    link.madeLock = false;
    link.lockId = -1;
}

} // namespace qtipcmirror

#endif
