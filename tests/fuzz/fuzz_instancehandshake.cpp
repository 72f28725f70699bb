// The primary's reader of the instance channel, fed what any local process may
// send: the bytes of one connection arrive in chunks of varying size and go
// through the same steps as a socket's readyRead and aboutToClose would take
// them. The first input byte may put a real handshake in front, so messages of
// an accepted connection are fuzzed too; the second seeds the chunk sizes.
//
// Invariants: an announced body beyond 1024 bytes (or below 0) is refused before
// its bytes are waited for; nothing of a connection is delivered unless its
// handshake (checked here by an independent reading of the wire format) names the
// channel with a matching checksum; a valid handshake is accepted, and then every
// byte after it is delivered once, in order.
#include "fuzzcheck.h"
#include "singleinstance/instancehandshake.h"
#include "singleinstance/peerstate.h"

#include <QByteArray>
#include <QString>

namespace {

using namespace instancehandshake;

const QString channel = QStringLiteral("k3q+Zr8mJ0vN1x_abcdefghijklmnopqrstuvwxyz01=");
constexpr quint32 realInstance = 7;

quint64 bigEndian(const QByteArray& bytes, int offset, int size)
{
    quint64 value = 0;
    for (int i = 0; i < size; ++i)
        value = (value << 8) | quint8(bytes.at(offset + i));
    return value;
}

// What the wire format says about a connection that sent `stream`: whether it
// holds a complete handshake of this channel, and where the handshake ends.
struct Expected
{
    bool valid = false;
    int end = 0;
    qint8 kind = 0;
    quint32 instance = 0;
};

Expected expectedFor(const QByteArray& stream)
{
    Expected expected;
    if (stream.size() < headerSize)
        return expected;
    const qint64 length = qint64(bigEndian(stream, 0, 8));
    if (length < 0 || length > maximumBodyLength || stream.size() < headerSize + length)
        return expected;
    const QByteArray body = stream.mid(headerSize, int(length));
    // Name: 32-bit length (all ones for a null array), then its bytes.
    if (body.size() < 4)
        return expected;
    const quint32 nameLength = quint32(bigEndian(body, 0, 4));
    int offset = 4;
    QByteArray name;
    if (nameLength != 0xffffffffu) {
        if (quint64(body.size() - offset) < nameLength)
            return expected;
        name = body.mid(offset, int(nameLength));
        offset += int(nameLength);
    }
    if (body.size() - offset < 1 + 4 + 2)
        return expected;
    const qint8 kind = qint8(body.at(offset));
    const quint32 instance = quint32(bigEndian(body, offset + 1, 4));
    const quint16 checksum = quint16(bigEndian(body, offset + 5, 2));
    const int zero = name.indexOf('\0');
    if (zero >= 0)
        name.truncate(zero);
    if (QString::fromLatin1(name) != channel ||
        checksum != qChecksum(body.constData(), uint(body.size() - 2)))
        return expected;
    expected.valid = true;
    expected.end = headerSize + int(length);
    expected.kind = kind;
    expected.instance = instance;
    return expected;
}

// The connection as the primary sees it: bytes pile up until a step takes them.
struct Connection
{
    PeerState peer;
    QByteArray pending;
    bool closed = false;
    bool accepted = false;
    Body acceptedBody;
    QByteArray delivered;
    int deliveries = 0;

    QByteArray take(qint64 count)
    {
        const QByteArray bytes = pending.left(int(count));
        pending.remove(0, int(count));
        return bytes;
    }

    void checkStage() const
    {
        if (peer.stage == PeerState::AwaitingHandshake)
            FUZZ_CHECK(peer.handshakeLength >= 0 && peer.handshakeLength <= maximumBodyLength,
                       "a body length out of range is waited for");
    }

    void deliver(const QByteArray& bytes)
    {
        const Step step = advance(peer, bytes, channel);
        FUZZ_CHECK(step.verdict == Verdict::Deliver, "an established connection only delivers");
        FUZZ_CHECK(accepted, "bytes delivered without an accepted handshake");
        delivered += bytes;
        ++deliveries;
    }

    void readBody()
    {
        if (qint64(pending.size()) < bytesWanted(peer))
            return;
        const Step step = advance(peer, take(bytesWanted(peer)), channel);
        if (step.verdict != Verdict::Accept) {
            FUZZ_CHECK(step.verdict == Verdict::Refuse, "a body is accepted or refused");
            closed = true;
            return;
        }
        FUZZ_CHECK(peer.stage == PeerState::Established, "an accepted peer is established");
        accepted = true;
        acceptedBody = step.body;
        if (!pending.isEmpty())
            deliver(take(pending.size()));
    }

    void readLength()
    {
        if (pending.size() < headerSize)
            return;
        FUZZ_CHECK(bytesWanted(peer) == headerSize, "the header is read first");
        const Step step = advance(peer, take(headerSize), channel);
        if (step.verdict == Verdict::Refuse) {
            FUZZ_CHECK(peer.stage == PeerState::AwaitingLength, "a refused header changes nothing");
            closed = true;
            return;
        }
        FUZZ_CHECK(step.verdict == Verdict::Continue, "a header is taken or refused");
        checkStage();
        if (qint64(pending.size()) >= peer.handshakeLength)
            readBody();
    }

    void readyRead(const QByteArray& chunk)
    {
        if (closed)
            return;
        pending += chunk;
        switch (peer.stage) {
        case PeerState::AwaitingLength:
            readLength();
            break;
        case PeerState::AwaitingHandshake:
            readBody();
            break;
        default: {
            const QByteArray bytes = take(pending.size());
            if (!bytes.isEmpty())
                deliver(bytes);
        }
        }
        checkStage();
    }

    void aboutToClose()
    {
        if (!closed && peer.stage == PeerState::Established && !pending.isEmpty())
            deliver(take(pending.size()));
    }
};

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size < 2)
        return 0;
    const quint8 mode = data[0];
    quint32 random = 0x9e3779b9u ^ data[1];
    const QByteArray payload(reinterpret_cast<const char*>(data + 2), int(size - 2));

    QByteArray stream;
    if (mode & 1)
        stream = build(channel, ConnectionKind((mode >> 1) & 3), realInstance);
    stream += payload;

    Connection connection;
    const int largestChunk = 1 + data[1] % 80;
    for (int offset = 0; offset < stream.size();) {
        random ^= random << 13;
        random ^= random >> 17;
        random ^= random << 5;
        const int chunk = 1 + int(random % quint32(largestChunk));
        connection.readyRead(stream.mid(offset, chunk));
        offset += chunk;
    }
    connection.aboutToClose();

    const Expected expected = expectedFor(stream);
    FUZZ_CHECK(connection.accepted == expected.valid,
               "accepted exactly when the stream opens with a valid handshake");
    if (!connection.accepted) {
        FUZZ_CHECK(connection.delivered.isEmpty(), "nothing delivered before acceptance");
        return 0;
    }
    FUZZ_CHECK(connection.acceptedBody.kind == expected.kind, "kind as sent");
    FUZZ_CHECK(connection.acceptedBody.instanceNumber == expected.instance, "instance as sent");
    FUZZ_CHECK(connection.peer.instanceNumber == expected.instance, "peer keeps the instance");
    FUZZ_CHECK(connection.delivered == stream.mid(expected.end),
               "every byte after the handshake delivered once, in order");
    if (mode & 1)
        FUZZ_CHECK(expected.end == build(channel, MessageLink, realInstance).size(),
                   "a real handshake ends where it was built to");
    return 0;
}

extern "C" void nerloFuzzTearDown() {}
