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

    // The second path of a protected endpoint, read from its value's query
    // ("?redundant=[SOURCE@]GROUP:PORT&redundantIface=IFACE").
    struct SecondPath
    {
        QString host; // canonical; empty when the value names no second path
        int port = -1;
        QString source;
        QString iface;
    };
    // Reads the query of an endpoint value (the text after its "?", as the link
    // spells it once the launch URL's own encoding is undone). Returns why the second
    // path is refused, "" when it is good or absent: its group must pass refusal()
    // (and be multicast when it names a source, by splitSource()'s rules), its port
    // 1 to 65535, the interface a plain name (letters, digits, ".", "_", "-" and
    // ":", at most 64), and it must not be the first path itself.
    static QString readSecondPath(const QString& query, const QString& firstHost, int firstPort,
                                  SecondPath* path);
    // "SOURCE@GROUP:PORT" or "GROUP:PORT" ("[GROUP]:PORT" for IPv6): how the log
    // and the manager's arguments spell a path.
    static QString pathText(const QString& host, int port, const QString& source);
};
