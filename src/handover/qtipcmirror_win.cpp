#include "handover/qtipcmirror.h"

#ifdef Q_OS_WIN

// Windows keeps the block and its lock as named kernel objects of the session and
// the channel as a named pipe, all made by Qt's own objects (the election's
// SharedBlock is a QSharedMemory there). The hand-over without Qt is not built
// for Windows: nothing here is Qt's, and a start takes the election with Qt.

namespace qtipcmirror {

using handoverplatform::BlockLink;
using handoverplatform::BlockOpening;

std::optional<std::string> tempPath()
{
    return std::nullopt;
}

std::string keyFile(const std::string&, const std::string&, const char*)
{
    return std::string();
}

int ipcKey(const std::string&)
{
    return -1;
}

std::string socketPath(const std::string&, const std::string&)
{
    return std::string();
}

BlockOpening openLock(const std::string&, BlockLink&, std::string& reason, LockKeyFile)
{
    reason = "the lock is a named object on Windows";
    return BlockOpening::Failed;
}

LockWait waitForLock(const BlockLink&, int)
{
    return LockWait::Failed;
}

bool reopenLock(const std::string&, BlockLink&, LockKeyFile)
{
    return false;
}

LockWait waitForLockReopening(const std::string&, BlockLink&, int, LockKeyFile)
{
    return LockWait::Failed;
}

bool lockBlock(const BlockLink&)
{
    return false;
}

void unlockBlock(const BlockLink&) {}

void releaseLock(BlockLink&, const std::string&) {}

} // namespace qtipcmirror

#endif
