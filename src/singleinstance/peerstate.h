// What the primary knows of one open connection on its local server.
//
// Threading: the primary's GUI thread only, where its local server's sockets live.
#pragma once

#include <QtGlobal>

struct PeerState
{
    enum Stage : quint8
    {
        AwaitingLength = 0,
        AwaitingHandshake = 1,
        Established = 2
    };

    qint64 handshakeLength = 0;
    quint32 instanceNumber = 0;
    quint8 stage = AwaitingLength;
};
