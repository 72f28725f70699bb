// What this program copies of Qt 5.15's private behaviour, so that the block, its
// lock and the channel it makes without Qt are the ones Qt's own objects would
// make: the temporary folder (QDir::tempPath), the key files of a QSharedMemory
// and of its QSystemSemaphore, the System V key made of a key file, the lock's
// semantics, and the path of a QLocalServer's socket. Qt keeps all of this
// private, so a Qt upgrade may change it without notice: every function names the
// test that proves it against the Qt it was built with
// (tests/handover/tst_qtipccompatibility.cpp), and the build refuses a Qt other
// than 5.15 (the static_assert below, seen by every file that uses the mirror)
// until the tests have been run against it and the bound moved on.
//
// One file per platform: qtipcmirror_unix.cpp, qtipcmirror_win.cpp. On Windows
// the block and the lock are a QSharedMemory itself (singleinstance/sharedblock.h)
// and the hand-over without Qt is not built: every function there fails or
// yields nothing, and a start takes the election with Qt.
//
// The election with Qt (its SharedBlock on Unix) and the hand-over without Qt both
// use these, so the two agree by construction; the mirror keeps them agreeing
// with a block or lock that Qt's own objects made.
//
// Threading: plain functions; a lock is taken and given back by the thread that
// calls them (the GUI thread of the election, or the thread that enters main).
#pragma once

#include "handover/handoverplatform.h"

#include <QtCore/qglobal.h>

#include <optional>
#include <string>

static_assert(QT_VERSION >= QT_VERSION_CHECK(5, 15, 0) && QT_VERSION < QT_VERSION_CHECK(5, 16, 0),
              "the copy of Qt's private behaviour here was proven against Qt 5.15 only: run "
              "tests/handover/tst_qtipccompatibility against this Qt, then move this bound");

namespace qtipcmirror {

// The prefixes of the key files of a QSharedMemory and of its QSystemSemaphore.
constexpr char blockPrefix[] = "qipc_sharedmemory_";
constexpr char lockPrefix[] = "qipc_systemsem_";

// QDir::tempPath(): TMPDIR, or /tmp when it is unset or empty. Nothing when TMPDIR
// is not already in the form QDir::cleanPath gives it (the names Qt derives from
// it would differ from ours); the channel's folder then passes the temporary
// folder over. Proven by tst_qtipccompatibility::temporaryFolderIsQtsOrNone.
std::optional<std::string> tempPath();

// A key file, named as Qt names those of a QSharedMemory and its QSystemSemaphore
// (the prefix, the key's letters and the SHA-1 of the key), in the folder given:
// the user's own channel folder (handoverplatform::channelDirectory), where no
// other user can make them first. Proven by
// tst_qtipccompatibility::keyFilesAreQtsKeyFiles.
std::string keyFile(const std::string& directory, const std::string& key, const char* prefix);

// The System V key of a key file, as Qt makes it (ftok with the project id 'Q');
// -1 when there is none. Proven by tst_qtipccompatibility::lockExcludesQtsHolderBothWays,
// whose link finds Qt's block and lock through it.
int ipcKey(const std::string& keyFile);

// The path of the socket a QLocalServer listening under a full path in the
// folder listens on (QLocalServer::fullServerName). Proven by
// tst_qtipccompatibility::channelPathIsTheLocalServersPath.
std::string socketPath(const std::string& directory, const std::string& channelName);

// ---- The lock, as a QSystemSemaphore of initial value 1 in its Open mode ----

// Whether opening a lock may make its key file. The hand-over without Qt may not:
// a lock whose key file is missing may be one Qt keeps under another name (a Qt
// whose names changed), and a lock made anew under ours would exclude nobody;
// such a start is left to the full start.
enum class LockKeyFile
{
    MayBeMade,
    MustExist,
};

// QSystemSemaphore's handle(): the key file made if missing (when keyFile
// allows it), the semaphore made with value 1 if missing, else the one there once
// it is known to be this user's. What it made is recorded in link, to be removed
// by releaseLock as a QSystemSemaphore removes what it made. Proven by
// tst_qtipccompatibility::keyFilesAreQtsKeyFiles (the key file appears with Qt's
// block) and lockExcludesQtsHolderBothWays.
handoverplatform::BlockOpening openLock(const std::string& lockKeyFile,
                                        handoverplatform::BlockLink& link, std::string& reason,
                                        LockKeyFile keyFile = LockKeyFile::MayBeMade);

enum class LockWait
{
    Locked,
    // Held by another process all along (a hung or hostile holder).
    TimedOut,
    // The lock went away or cannot be used.
    Failed,
};

// Takes the lock, waiting at most timeoutMs, as QSystemSemaphore::acquire does
// (undone if the process dies holding it), and excluding Qt's holder both ways.
// Proven by tst_qtipccompatibility::lockExcludesQtsHolderBothWays.
LockWait waitForLock(const handoverplatform::BlockLink& link, int timeoutMs);
// The lock again after it went away under a wait (its maker left and removed it,
// as QSystemSemaphore's maker does): made anew, or the one another start made.
// Proven by tst_qtipccompatibility::lockRemovedUnderTheWaitIsTakenUpAgain.
bool reopenLock(const std::string& lockKeyFile, handoverplatform::BlockLink& link,
                LockKeyFile keyFile = LockKeyFile::MayBeMade);
// Takes the lock within timeoutMs as QSystemSemaphore does: a lock removed under
// the wait is opened again and waited for, as often as it goes, since every
// start that made it and leaves removes it (ten starts at once saw it go twice
// under one wait). Proven by
// tst_qtipccompatibility::lockRemovedUnderTheWaitIsTakenUpAgain.
LockWait waitForLockReopening(const std::string& lockKeyFile, handoverplatform::BlockLink& link,
                              int timeoutMs, LockKeyFile keyFile = LockKeyFile::MayBeMade);
// waitForLock within instanceblock::lockWaitLimitMs; false when not Locked.
// Proven by tst_qtipccompatibility::lockExcludesQtsHolderBothWays.
bool lockBlock(const handoverplatform::BlockLink& link);
// QSystemSemaphore::release. Proven by
// tst_qtipccompatibility::lockExcludesQtsHolderBothWays.
void unlockBlock(const handoverplatform::BlockLink& link);
// Removes what this process made of the lock (the semaphore, its key file), as a
// QSystemSemaphore's cleanup does, and forgets it. Proven by
// tst_qtipccompatibility::lockExcludesQtsHolderBothWays (Qt's lock stays).
void releaseLock(handoverplatform::BlockLink& link, const std::string& lockKeyFile);

} // namespace qtipcmirror
