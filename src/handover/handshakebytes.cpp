/*
 * Assembles the handshake from the inside out: the body comes first, because the checksum covers
 * what stands before it and the header needs the finished size.
 */
#include "handover/handshakebytes.h"

#include "handover/instanceblock.h"

namespace handshakebytes {

namespace {

void appendBigEndian(std::string& out, std::uint64_t value, int bytes)
{
    for (int shift = (bytes - 1) * 8; shift >= 0; shift -= 8)
        out.push_back(char((value >> shift) & 0xff));
}

} // namespace

std::string buildBody(const std::string& channelName, std::int8_t kind,
                      std::uint32_t instanceNumber)
{
    std::string body;
    // The 11 extra bytes are 4 for the name's length, 1 for the kind, 4 for the instance number
    // and 2 for the checksum.
    body.reserve(channelName.size() + 11);
    appendBigEndian(body, channelName.size(), 4);
    body += channelName;
    body.push_back(char(kind));
    appendBigEndian(body, instanceNumber, 4);
    appendBigEndian(body, instanceblock::crc16(body.data(), body.size()), 2);
    return body;
}

std::string build(const std::string& channelName, std::int8_t kind, std::uint32_t instanceNumber)
{
    const std::string body = buildBody(channelName, kind, instanceNumber);
    std::string bytes;
    bytes.reserve(8 + body.size());
    // The header does not count its own 8 bytes: a 3-character name gives a 14-byte body, so the
    // header ends in 0x0e.
    appendBigEndian(bytes, body.size(), 8);
    return bytes + body;
}

} // namespace handshakebytes
