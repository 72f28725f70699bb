/*
 * Checksums the 144 bytes before blockChecksum, so storing the sum leaves it valid; updateChecksum
 * must follow the last change to those bytes.
 */
#include "singleinstance/instanceblock.h"

#include <QByteArray>

namespace instanceblock {

quint16 computeChecksum(const InstanceBlock* block)
{
    return qChecksum(reinterpret_cast<const char*>(block), checksumLength);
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
