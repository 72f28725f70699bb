/*
 * Computes the checksum that seals the shared block: updateChecksum has to follow a change to the
 * fields, and isConsistent tells a reader whether the stored value still matches them.
 */
#include "handover/instanceblock.h"

namespace instanceblock {

std::uint16_t crc16(const void* data, std::size_t length)
{
    // Reflected CCITT polynomial, four bits at a time, starting from all ones and
    // inverted at the end.
    static constexpr std::uint16_t table[16] = {0x0000, 0x1081, 0x2102, 0x3183, 0x4204, 0x5285,
                                                0x6306, 0x7387, 0x8408, 0x9489, 0xa50a, 0xb58b,
                                                0xc60c, 0xd68d, 0xe70e, 0xf78f};
    const auto* bytes = static_cast<const unsigned char*>(data);
    std::uint16_t crc = 0xffff;
    for (std::size_t i = 0; i < length; ++i) {
        unsigned c = bytes[i];
        // The low half of the byte goes in before the high half, as the reflected polynomial
        // requires.
        crc = std::uint16_t(((crc >> 4) & 0x0fff) ^ table[(crc ^ c) & 15]);
        c >>= 4;
        crc = std::uint16_t(((crc >> 4) & 0x0fff) ^ table[(crc ^ c) & 15]);
    }
    // With length 0 the loop is skipped and the result is 0, the inverted start value.
    return std::uint16_t(~crc & 0xffff);
}

std::uint16_t computeChecksum(const InstanceBlock* block)
{
    // The first 144 bytes end just before blockChecksum, so the stored value stays out of its own
    // sum.
    return crc16(block, checksumLength);
}

bool isConsistent(const InstanceBlock* block)
{
    return computeChecksum(block) == block->blockChecksum;
}

void updateChecksum(InstanceBlock* block)
{
    block->blockChecksum = computeChecksum(block);
}

} // namespace instanceblock
