// The 152-byte shared memory record through which instances of one user and
// executable elect a primary. Read and written only while holding the block's
// system-wide lock (QSharedMemory::lock).
//
// Threading: the GUI thread of every instance of the user's executable; the
// system-wide lock serialises them.
#pragma once

#include <QtGlobal>

#include <cstddef>

struct InstanceBlock
{
    quint8 primaryRunning;
    quint8 padding1[3];
    quint32 secondaryCount;
    qint64 primaryProcessId;
    char primaryUserName[128];
    quint16 blockChecksum;
    quint8 padding2[6];
};

static_assert(sizeof(InstanceBlock) == 152, "the shared block layout is fixed");
static_assert(offsetof(InstanceBlock, secondaryCount) == 4, "layout");
static_assert(offsetof(InstanceBlock, primaryProcessId) == 8, "layout");
static_assert(offsetof(InstanceBlock, primaryUserName) == 16, "layout");
static_assert(offsetof(InstanceBlock, blockChecksum) == 144, "layout");

namespace instanceblock {

constexpr int blockSize = 152;
constexpr int checksumLength = 144;
constexpr int inconsistencyLimitMs = 5000;
// Creates tried when the block found at start vanishes before it can be attached.
constexpr int vanishedBlockAttempts = 20;

quint16 computeChecksum(const InstanceBlock* block);
bool isConsistent(const InstanceBlock* block);
void updateChecksum(InstanceBlock* block);

} // namespace instanceblock
