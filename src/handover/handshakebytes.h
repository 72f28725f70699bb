// The bytes that open a connection to the primary: an 8-byte length header, then
// the body (channel name, connection kind, instance number, CRC-16), every
// integer big-endian as Qt's QDataStream (version 17) writes it. Written without
// Qt, so that a second start can hand over before Qt is loaded; the election
// with Qt sends the same bytes through this.
//
// Threading: plain functions.
#pragma once

#include <cstdint>
#include <string>

namespace handshakebytes {

// Header and body, ready to write. The name is sent as its bytes (channel names
// are ASCII).
std::string build(const std::string& channelName, std::int8_t kind, std::uint32_t instanceNumber);

// The body alone (no header).
std::string buildBody(const std::string& channelName, std::int8_t kind,
                      std::uint32_t instanceNumber);

} // namespace handshakebytes
