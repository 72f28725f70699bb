/*
 * Converts between Qt's strings and byte arrays and the handshake code that works without Qt, and
 * drives the reader of one connection. PeerState holds the stage: bytesWanted tells the caller how
 * much to gather, advance takes exactly that, and the stage moves on only when the bytes pass. A
 * body goes through decodeBody and accepts before the peer counts as established.
 */
#include "singleinstance/instancehandshake.h"

#include "handover/handshakebytes.h"

#include <string>

namespace instancehandshake {

namespace {

std::string latin1(const QString& text)
{
    return text.toLatin1().toStdString();
}

} // namespace

QByteArray buildBody(const QString& channelName, ConnectionKind kind, quint32 instanceNumber)
{
    const std::string body = handshakebytes::buildBody(latin1(channelName), kind, instanceNumber);
    // The size is passed along because the bytes may hold zeros, at which a plain C string would
    // end.
    return QByteArray(body.data(), int(body.size()));
}

QByteArray build(const QString& channelName, ConnectionKind kind, quint32 instanceNumber)
{
    const std::string bytes = handshakebytes::build(latin1(channelName), kind, instanceNumber);
    return QByteArray(bytes.data(), int(bytes.size()));
}

Body decodeBody(const QByteArray& bytes)
{
    const handshakebytes::Body parsed =
        handshakebytes::parseBody(bytes.constData(), std::size_t(bytes.size()));
    Body body;
    body.decoded = parsed.decoded;
    // A null name stays a null QByteArray, while an empty one becomes empty but not null.
    if (!parsed.nameIsNull)
        body.name = QByteArray(parsed.name.data(), int(parsed.name.size()));
    body.kind = parsed.kind;
    body.instanceNumber = parsed.instanceNumber;
    body.checksum = parsed.checksum;
    body.computedChecksum = parsed.computedChecksum;
    return body;
}

bool accepts(const Body& body, const QString& channelName)
{
    handshakebytes::Body parsed;
    parsed.decoded = body.decoded;
    parsed.name = body.name.toStdString();
    parsed.checksum = body.checksum;
    parsed.computedChecksum = body.computedChecksum;
    return handshakebytes::accepts(parsed, latin1(channelName));
}

qint64 bytesWanted(const PeerState& peer)
{
    switch (peer.stage) {
    case PeerState::AwaitingLength:
        return headerSize;
    case PeerState::AwaitingHandshake:
        // After a header announcing 40 bytes, advance has stored 40 here, so the next step waits
        // for 40.
        return peer.handshakeLength;
    default:
        return 1;
    }
}

Step advance(PeerState& peer, const QByteArray& bytes, const QString& channelName)
{
    Step step;
    switch (peer.stage) {
    case PeerState::AwaitingLength: {
        // Not a handshake of ours: waiting for its bytes would only hold memory.
        const std::optional<std::int64_t> length =
            handshakebytes::bodyLength(bytes.constData(), std::size_t(bytes.size()));
        if (!length) {
            step.verdict = Verdict::Refuse;
            return step;
        }
        peer.handshakeLength = *length;
        peer.stage = PeerState::AwaitingHandshake;
        step.verdict = Verdict::Continue;
        return step;
    }
    case PeerState::AwaitingHandshake:
        step.body = decodeBody(bytes);
        // A refusal leaves stage and instance number as they were; the number is copied only from
        // an accepted body.
        if (!accepts(step.body, channelName)) {
            step.verdict = Verdict::Refuse;
            return step;
        }
        peer.instanceNumber = step.body.instanceNumber;
        peer.stage = PeerState::Established;
        step.verdict = Verdict::Accept;
        return step;
    default:
        step.verdict = Verdict::Deliver;
        return step;
    }
}

} // namespace instancehandshake
