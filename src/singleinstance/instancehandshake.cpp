/*
 * Writes handshakes through handshakebytes and reads them back as a small state machine kept in
 * PeerState. The caller gathers bytesWanted(peer) bytes and hands them to advance, which moves the
 * peer from length to handshake to established. A refusal leaves the stage where it was, so the
 * caller has to drop the connection rather than read on.
 */
#include "singleinstance/instancehandshake.h"

#include "handover/handshakebytes.h"
#include "handover/instanceblock.h"

#include <QDataStream>
#include <QIODevice>

namespace instancehandshake {

namespace {
constexpr int streamVersion = QDataStream::Qt_5_6;
}

QByteArray buildBody(const QString& channelName, ConnectionKind kind, quint32 instanceNumber)
{
    const std::string body =
        handshakebytes::buildBody(channelName.toLatin1().toStdString(), kind, instanceNumber);
    // The explicit size keeps the zero bytes inside the big-endian integers, where a C string
    // would end.
    return QByteArray(body.data(), int(body.size()));
}

QByteArray build(const QString& channelName, ConnectionKind kind, quint32 instanceNumber)
{
    const std::string bytes =
        handshakebytes::build(channelName.toLatin1().toStdString(), kind, instanceNumber);
    return QByteArray(bytes.data(), int(bytes.size()));
}

Body decodeBody(const QByteArray& bytes)
{
    Body body;
    QDataStream reader(bytes);
    reader.setVersion(streamVersion);
    qint32 instance = 0;
    reader >> body.name;
    reader >> body.kind;
    reader >> instance;
    reader >> body.checksum;
    body.instanceNumber = quint32(instance);
    body.decoded = reader.status() == QDataStream::Ok;
    // The last two bytes carry the checksum itself, so a 55-byte body is summed over 53. Below two
    // bytes the subtraction would go negative and become a huge size_t.
    if (bytes.size() >= 2)
        body.computedChecksum = instanceblock::crc16(bytes.constData(), size_t(bytes.size() - 2));
    return body;
}

bool accepts(const Body& body, const QString& channelName)
{
    if (!body.decoded)
        return false;
    const int zero = body.name.indexOf('\0');
    const QByteArray name = zero < 0 ? body.name : body.name.left(zero);
    return QString::fromLatin1(name) == channelName && body.checksum == body.computedChecksum;
}

qint64 bytesWanted(const PeerState& peer)
{
    switch (peer.stage) {
    case PeerState::AwaitingLength:
        return headerSize;
    case PeerState::AwaitingHandshake:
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
        QDataStream reader(bytes);
        reader.setVersion(streamVersion);
        qint64 length = 0;
        // A header cut short shows in the reader's status. Length 0 passes here, but the empty
        // body then fails to decode and is refused.
        reader >> length;
        // Not a handshake of ours: waiting for its bytes would only hold memory.
        if (reader.status() != QDataStream::Ok || length < 0 || length > maximumBodyLength) {
            step.verdict = Verdict::Refuse;
            return step;
        }
        peer.handshakeLength = length;
        peer.stage = PeerState::AwaitingHandshake;
        step.verdict = Verdict::Continue;
        return step;
    }
    case PeerState::AwaitingHandshake:
        step.body = decodeBody(bytes);
        if (!accepts(step.body, channelName)) {
            step.verdict = Verdict::Refuse;
            return step;
        }
        // Copied only after acceptance, so a refused peer never leaves its claimed number behind.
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
