#include "handover/handshakebytes.h"

#include "handover/instanceblock.h"

namespace handshakebytes {

namespace {

void appendBigEndian(std::string& out, std::uint64_t value, int bytes)
{
    for (int shift = (bytes - 1) * 8; shift >= 0; shift -= 8)
        out.push_back(char((value >> shift) & 0xff));
}

// Reads big-endian integers off the front of a buffer. A read that runs past the
// end takes what is left, as QDataStream's does, and fails every read after it.
class Reader
{
public:
    Reader(const char* data, std::size_t size) : m_data(data), m_size(size) {}

    bool read(std::size_t bytes, std::uint64_t& value)
    {
        value = 0;
        if (!take(bytes))
            return false;
        for (std::size_t i = 0; i < bytes; ++i)
            value = (value << 8) | static_cast<unsigned char>(m_data[m_at - bytes + i]);
        return true;
    }

    bool readBytes(std::size_t bytes, std::string& out)
    {
        if (!take(bytes))
            return false;
        out.assign(m_data + m_at - bytes, bytes);
        return true;
    }

    bool ok() const { return m_ok; }

private:
    bool take(std::size_t bytes)
    {
        if (m_size - m_at < bytes) {
            m_at = m_size;
            m_ok = false;
            return false;
        }
        m_at += bytes;
        return true;
    }

    const char* m_data;
    std::size_t m_size;
    std::size_t m_at = 0;
    bool m_ok = true;
};

// QDataStream's length of a null byte array.
constexpr std::uint64_t nullArrayLength = 0xffffffff;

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

std::optional<std::int64_t> bodyLength(const char* header, std::size_t size)
{
    Reader reader(header, size);
    std::uint64_t value = 0;
    if (!reader.read(headerSize, value))
        return std::nullopt;
    const auto length = std::int64_t(value);
    if (length < 0 || length > maximumBodyLength)
        return std::nullopt;
    return length;
}

Body parseBody(const char* data, std::size_t size)
{
    Body body;
    Reader reader(data, size);
    std::uint64_t value = 0;
    if (reader.read(4, value)) {
        // A name cut short is left null, as QDataStream leaves it.
        body.nameIsNull =
            value == nullArrayLength || !reader.readBytes(std::size_t(value), body.name);
    }
    if (reader.read(1, value))
        body.kind = std::int8_t(std::uint8_t(value));
    if (reader.read(4, value))
        body.instanceNumber = std::uint32_t(value);
    if (reader.read(2, value))
        body.checksum = std::uint16_t(value);
    body.decoded = reader.ok();
    if (size >= 2)
        body.computedChecksum = instanceblock::crc16(data, size - 2);
    return body;
}

bool accepts(const Body& body, const std::string& channelName)
{
    if (!body.decoded)
        return false;
    const std::size_t zero = body.name.find('\0');
    const std::string name = zero == std::string::npos ? body.name : body.name.substr(0, zero);
    return name == channelName && body.checksum == body.computedChecksum;
}

} // namespace handshakebytes
