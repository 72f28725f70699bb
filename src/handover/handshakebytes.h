// The bytes that open a connection to the primary: an 8-byte length header, then
// the body (channel name, connection kind, instance number, CRC-16), every
// integer big-endian as Qt's QDataStream (version 17) writes it. Built and read
// without Qt, so that a second start can hand over before Qt is loaded; the
// election with Qt sends and reads the same bytes through this
// (singleinstance/instancehandshake.h).
//
// Threading: plain functions.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

namespace handshakebytes {

// What a connection is for, as its handshake names it.
enum ConnectionKind : std::int8_t
{
    // A start that may not be a secondary tells the primary, and ends.
    DuplicateStart = 1,
    // A secondary announces itself (when the guard asks for it).
    SecondaryStart = 2,
    // A secondary's message follows the handshake.
    MessageLink = 3
};

constexpr int headerSize = 8;

// The largest body the primary accepts. A real body is 4 + name + 1 + 4 + 2 bytes
// (55 for the 44-character channel names); anything far beyond that is not one of
// ours and is dropped before its bytes are waited for.
constexpr std::int64_t maximumBodyLength = 1024;

// Header and body, ready to write. The name is sent as its bytes (channel names
// are ASCII).
std::string build(const std::string& channelName, std::int8_t kind, std::uint32_t instanceNumber);

// The body alone (no header).
std::string buildBody(const std::string& channelName, std::int8_t kind,
                      std::uint32_t instanceNumber);

// The body's length from the header (headerSize bytes); nothing when the header
// is short or announces a length no handshake of ours has (negative or beyond
// maximumBodyLength).
std::optional<std::int64_t> bodyLength(const char* header, std::size_t size);

struct Body
{
    // Every field was there (bytes after the checksum are not looked at).
    bool decoded = false;
    // The name's length was QDataStream's mark of a null byte array, or the
    // name ran past the end.
    bool nameIsNull = false;
    std::string name;
    std::int8_t kind = 0;
    std::uint32_t instanceNumber = 0;
    std::uint16_t checksum = 0;
    // The CRC-16 of everything but the last two bytes.
    std::uint16_t computedChecksum = 0;
};

// Reads a body of exactly the announced length as QDataStream reads it: a field
// that runs past the end leaves it and every later field at zero (a name empty).
Body parseBody(const char* data, std::size_t size);

// True when the body belongs to this channel: same name (up to its first zero
// byte) and a matching checksum.
bool accepts(const Body& body, const std::string& channelName);

} // namespace handshakebytes
