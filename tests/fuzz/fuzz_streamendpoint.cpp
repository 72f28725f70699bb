// The endpoint checks every multicast graph makes, fed any text a link can carry:
// the address and port check with its canonical spelling, the split of a
// source-specific endpoint "SOURCE@GROUP:PORT" at its "@", the source and group
// pair, the join's log line, and the second path a protected endpoint names in
// its own query. The first two input bytes give the port, the third the span of
// further ports; the rest is the text, and when it holds a line break, its pieces
// are group and source of their own as well. The text after a "?" is an
// endpoint's own query naming a second path, the first path before it (the whole
// text is such a query when it has no "?").
//
// Invariants: an address is accepted exactly when it has a canonical spelling,
// which is its own canonical spelling and holds no "%", blank or non-ASCII byte;
// a plain dotted quad is its own spelling; the port check is 1 <= port and port +
// span <= 65535; an authority without "@" is no source-specific endpoint, one with
// several "@" is refused, and one with a single "@" names a source exactly when the
// text before it is a plain dotted quad (no octal, no short form, no name), the
// rest always the text after it; a source and group pair is joinable only when
// both are IPv4 and the group multicast (224 to 239); the join line names group,
// port and source, and the interface only when one is given. A second path read
// from an endpoint's query ("redundant=[SOURCE@]GROUP:PORT&redundantIface=NAME")
// is either refused or absent, leaving nothing behind (and absent only when the
// query names none), or it is named once, its group canonical and playable with
// its port, its source IPv4 before an IPv4 multicast group, its interface a plain
// name of at most 64 characters, it is not the first path, and its own spelling
// (pathText) reads back as the same path.
#include "dottedquad.h"
#include "fuzzcheck.h"
#include "pipeline/streamendpoint.h"

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <QUrl>
#include <QUrlQuery>

namespace {

using dottedquad::isDottedQuad;
using dottedquad::isMulticastDottedQuad;

bool isPlainAscii(const QByteArray& text)
{
    for (const char c : text) {
        if (uchar(c) <= 0x20 || uchar(c) >= 0x7f || c == '%')
            return false;
    }
    return true;
}

void checkAddress(const QString& address, uint port, uint span)
{
    const QByteArray canonical = StreamEndpoint::canonicalAddress(address);
    const QString refusal = StreamEndpoint::refusal(address, port, span);
    const bool portsFit = port >= 1 && port <= 65535 && span <= 65535 - port;
    FUZZ_CHECK(refusal.isEmpty() == (!canonical.isEmpty() && portsFit),
               "accepted exactly when the address has a spelling and the ports fit");
    if (canonical.isEmpty()) {
        FUZZ_CHECK(!isDottedQuad(address), "a plain dotted quad is an address");
        return;
    }
    FUZZ_CHECK(isPlainAscii(canonical), "a canonical address is plain ASCII without a zone");
    FUZZ_CHECK(!address.contains(QLatin1Char('%')), "no zone is accepted");
    FUZZ_CHECK(StreamEndpoint::canonicalAddress(QString::fromLatin1(canonical)) == canonical,
               "the canonical spelling is its own");
    if (isDottedQuad(address))
        FUZZ_CHECK(canonical == address.toLatin1(), "a plain dotted quad is kept as it is");
}

void checkSourceGroup(const QString& source, const QString& group)
{
    if (!StreamEndpoint::isSourceGroup(source, group))
        return;
    const QByteArray sender = StreamEndpoint::canonicalAddress(source);
    const QByteArray address = StreamEndpoint::canonicalAddress(group);
    FUZZ_CHECK(isDottedQuad(QString::fromLatin1(sender)), "a joinable source is IPv4");
    FUZZ_CHECK(isMulticastDottedQuad(QString::fromLatin1(address)),
               "a joinable group is IPv4 multicast");
}

void checkSplit(const QString& authority)
{
    QString source = QStringLiteral("left over");
    QString rest;
    const QString refusal = StreamEndpoint::splitSource(authority, &source, &rest);
    const int at = authority.indexOf(QLatin1Char('@'));
    if (at < 0) {
        FUZZ_CHECK(refusal.isEmpty() && source.isEmpty() && rest == authority,
                   "no @: the whole authority, no source");
        return;
    }
    FUZZ_CHECK(rest == authority.mid(at + 1), "the rest is what follows the @");
    const QString before = authority.left(at);
    if (authority.indexOf(QLatin1Char('@'), at + 1) >= 0 || !isDottedQuad(before)) {
        FUZZ_CHECK(!refusal.isEmpty() && source.isEmpty(), "only a plain dotted quad is a source");
        return;
    }
    FUZZ_CHECK(refusal.isEmpty() && source == before, "a plain dotted quad is the source");
    // What the link's reader and the tracer do next: the group before the last ":".
    const int colon = rest.lastIndexOf(QLatin1Char(':'));
    checkSourceGroup(source, colon < 0 ? rest : rest.left(colon));
}

void checkJoiningLine(const QString& group, int port, const QString& source,
                      const QByteArray& interfaceName)
{
    const QString line = StreamEndpoint::joiningLine(group, port, source, interfaceName);
    const QString start = QStringLiteral("Joining ") + group + QLatin1Char(':') +
                          QString::number(port) + QStringLiteral(" from source ") + source;
    FUZZ_CHECK(line.startsWith(start), "the line names group, port and source");
    FUZZ_CHECK(interfaceName.isEmpty() ? line == start
                                       : line.mid(start.size()).startsWith(QLatin1String(" on ")),
               "and the interface only when one is named");
}

// The interface names a second path may carry.
bool isPlainName(const QString& name)
{
    if (name.size() > 64)
        return false;
    for (const QChar c : name) {
        const bool plain = (c >= QLatin1Char('a') && c <= QLatin1Char('z')) ||
                           (c >= QLatin1Char('A') && c <= QLatin1Char('Z')) ||
                           (c >= QLatin1Char('0') && c <= QLatin1Char('9')) ||
                           c == QLatin1Char('.') || c == QLatin1Char('_') ||
                           c == QLatin1Char('-') || c == QLatin1Char(':');
        if (!plain)
            return false;
    }
    return true;
}

void checkSecondPath(const QString& query, const QString& firstHost, int firstPort)
{
    StreamEndpoint::SecondPath path;
    path.host = QStringLiteral("left over");
    const QString refusal = StreamEndpoint::readSecondPath(query, firstHost, firstPort, &path);
    const QUrlQuery items(query);
    if (!refusal.isEmpty() || path.host.isEmpty()) {
        FUZZ_CHECK(path.host.isEmpty() && path.port == -1 && path.source.isEmpty() &&
                       path.iface.isEmpty(),
                   "a refused or absent second path leaves nothing behind");
        if (refusal.isEmpty())
            FUZZ_CHECK(!items.hasQueryItem(QStringLiteral("redundant")) &&
                           !items.hasQueryItem(QStringLiteral("redundantIface")),
                       "no second path and no refusal only when none is named");
        return;
    }
    FUZZ_CHECK(items.allQueryItemValues(QStringLiteral("redundant")).size() == 1,
               "a second path is named once");
    FUZZ_CHECK(StreamEndpoint::canonicalAddress(path.host) == path.host.toLatin1(),
               "its group in canonical spelling");
    FUZZ_CHECK(StreamEndpoint::refusal(path.host, uint(path.port), 0).isEmpty(),
               "a group and port a graph takes");
    if (!path.source.isEmpty())
        FUZZ_CHECK(isDottedQuad(path.source) &&
                       StreamEndpoint::isSourceGroup(path.source, path.host),
                   "a second path's source is IPv4, its group IPv4 multicast");
    FUZZ_CHECK(isPlainName(path.iface), "its interface a plain name");
    FUZZ_CHECK(!(path.host.toLatin1() == StreamEndpoint::canonicalAddress(firstHost) &&
                 path.port == firstPort),
               "the second path is not the first");
    // The path as the log and the manager spell it reads back as the same path.
    const QString text = StreamEndpoint::pathText(path.host, path.port, path.source);
    StreamEndpoint::SecondPath again;
    const QString back = StreamEndpoint::readSecondPath(
        QStringLiteral("redundant=") + QString::fromLatin1(QUrl::toPercentEncoding(text)),
        firstHost, firstPort, &again);
    FUZZ_CHECK(back.isEmpty() && again.host == path.host && again.port == path.port &&
                   again.source == path.source,
               "a path's own spelling reads back as the same path");
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size < 3)
        return 0;
    // Ports beyond 65535 too: the graphs take a port from an int.
    const uint port = (uint(data[0]) << 8 | data[1]) * ((data[2] & 0x80) ? 3u : 1u);
    const uint span = data[2] & 0x7f;
    const QString text = QString::fromUtf8(reinterpret_cast<const char*>(data + 3), int(size - 3));

    checkAddress(text, port, span);
    checkSplit(text);
    // An endpoint value's own query: the text after its "?", the first path before
    // it (GROUP:PORT, or only the group with the input's port).
    const int question = text.indexOf(QLatin1Char('?'));
    if (question >= 0) {
        const QString first = text.left(question);
        const int colon = first.lastIndexOf(QLatin1Char(':'));
        const bool hasPort =
            colon >= 0 && !first.contains(QLatin1Char(']')) && first.count(QLatin1Char(':')) == 1;
        checkSecondPath(text.mid(question + 1), hasPort ? first.left(colon) : first,
                        hasPort ? first.mid(colon + 1).toInt() : int(port));
    } else {
        checkSecondPath(text, QStringLiteral("232.1.1.1"), int(port));
    }
    const QStringList pieces = text.split(QLatin1Char('\n'));
    if (pieces.size() >= 2) {
        checkAddress(pieces.at(0), port, span);
        checkAddress(pieces.at(1), port, span);
        checkSourceGroup(pieces.at(1), pieces.at(0));
        checkJoiningLine(pieces.at(0), int(port), pieces.at(1), pieces.value(2).toLocal8Bit());
    }
    return 0;
}

extern "C" void nerloFuzzTearDown() {}
