// The handshake that opens every connection to the primary, in Qt's types: its
// bytes are built and read by handover/handshakebytes.h, which the hand-over
// without Qt shares. The primary's reader of a connection works on bytes, not on
// the socket, so that whatever a peer may send can be replayed from a buffer.
//
// Threading: plain functions; the primary calls them on the GUI thread.
#pragma once

#include "handover/handshakebytes.h"
#include "singleinstance/peerstate.h"

#include <QByteArray>
#include <QString>

namespace instancehandshake {

using handshakebytes::ConnectionKind;
using handshakebytes::DuplicateStart;
using handshakebytes::headerSize;
using handshakebytes::maximumBodyLength;
using handshakebytes::MessageLink;
using handshakebytes::SecondaryStart;

// Header and body, ready to write.
QByteArray build(const QString& channelName, ConnectionKind kind, quint32 instanceNumber);

// The body alone (no header).
QByteArray buildBody(const QString& channelName, ConnectionKind kind, quint32 instanceNumber);

struct Body
{
    bool decoded = false;
    QByteArray name;
    qint8 kind = 0;
    quint32 instanceNumber = 0;
    quint16 checksum = 0;
    quint16 computedChecksum = 0;
};

// Decodes a body of exactly the announced length.
Body decodeBody(const QByteArray& body);

// True when the body belongs to this channel: same name (read as Latin-1 up to its
// first zero byte) and a matching checksum.
bool accepts(const Body& body, const QString& channelName);

// How many bytes a connection must have available before its next step: the
// header, then the announced body; an established connection takes whatever
// arrives, so one byte is enough.
qint64 bytesWanted(const PeerState& peer);

enum class Verdict
{
    // The header was read; the body follows.
    Continue,
    // Not one of ours: close the connection, deliver nothing of it.
    Refuse,
    // The handshake was accepted; step.body says who the peer is.
    Accept,
    // The bytes are a message of an established connection.
    Deliver
};

struct Step
{
    Verdict verdict = Verdict::Continue;
    Body body;
};

// One step of the reader: takes exactly bytesWanted(peer) bytes (everything
// available once established) and advances the peer's stage.
Step advance(PeerState& peer, const QByteArray& bytes, const QString& channelName);

} // namespace instancehandshake
