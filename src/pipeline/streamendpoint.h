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

    // A source-specific endpoint, "SOURCE@GROUP:PORT", names the one sender whose
    // datagrams are wanted. Splits authority (the text between "scheme://" and the
    // path, or a trace value) at its "@": source gets the sender in Qt's spelling
    // ("" when there is no "@"), rest the text after it. Returns why the source is
    // refused, "" when it is not: it must be a single IPv4 dotted quad in its plain
    // spelling (no octal, no short form) before a single
    // "@" (no host name, no user or password), and its group an IPv4 multicast
    // address; the group and port are checked by their own rules afterwards.
    static QString splitSource(const QString& authority, QString* source, QString* rest);
    // Whether source (as splitSource() gave it) and group make a source-specific
    // endpoint that can be joined: both IPv4, the group multicast.
    static bool isSourceGroup(const QString& source, const QString& group);
    // The log line of a source-filtered join: "Joining 232.1.1.1:5000 from source
    // 10.1.2.3 on eth1", without " on ..." when no interface is named.
    static QString joiningLine(const QString& group, int port, const QString& source,
                               const QByteArray& interfaceName);
};
