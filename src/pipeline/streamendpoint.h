// The check every multicast graph makes on the endpoint it is given before it
// builds anything: the endpoint comes from a link, which any web page can hand to
// the program. The launch URL's parser drops a bad endpoint first; this is the
// second wall, so that a graph never gets an address it would resolve, or text
// that belongs to no address, whatever its caller let through.
//
// Threading: pure functions, called on the GUI thread.
#pragma once

#include <QByteArray>
#include <QString>

class StreamEndpoint
{
public:
    // Why the endpoint is refused, "" when it is not: the address must be an IPv4 or
    // IPv6 literal without a zone (scope id), and every port from port to
    // port + portSpan (the graph's further sockets) within 1 to 65535.
    static QString refusal(const QString& address, uint port, uint portSpan);
    // The canonical text of an address that refusal() accepted, as set on a source;
    // empty for any other.
    static QByteArray canonicalAddress(const QString& address);
};
