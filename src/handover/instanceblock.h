// The 152-byte shared memory record through which instances of one user and
// executable elect a primary. Read and written only while holding the block's
// system-wide lock. Plain types and no Qt, because a second start reads and
// writes it before Qt is loaded, beside the election that does with Qt.
//
// Threading: the GUI thread of every instance of the user's executable; the
// system-wide lock serialises them.
#pragma once

#include <cstddef>
#include <cstdint>

struct InstanceBlock
{
    std::uint8_t primaryRunning;
    std::uint8_t padding1[3];
    std::uint32_t secondaryCount;
    std::int64_t primaryProcessId;
    char primaryUserName[128];
    std::uint16_t blockChecksum;
    std::uint8_t padding2[6];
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
// The longest wait for the block's lock. It is held for microseconds by a
// working start; a holder that keeps it longer is hung or hostile, and the start
// decides without the block instead of waiting for ever.
constexpr int lockWaitLimitMs = 5000;

// CRC-16 of ISO 3309, the checksum Qt's qChecksum computes: the block and the
// handshake carry it, and both sides of a hand-over must agree on it whether or
// not they have Qt loaded. Proven by tst_qtipccompatibility::checksumIsQtsChecksum.
std::uint16_t crc16(const void* data, std::size_t length);

std::uint16_t computeChecksum(const InstanceBlock* block);
bool isConsistent(const InstanceBlock* block);
void updateChecksum(InstanceBlock* block);

} // namespace instanceblock
