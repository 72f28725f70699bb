// The endpoint checks every multicast graph makes, fed any text a link can carry:
// the address and port check with its canonical spelling, the split of a
// source-specific endpoint "SOURCE@GROUP:PORT" at its "@", the source and group
// pair, and the join's log line. The first two input bytes give the port, the
// third the span of further ports; the rest is the text, and when it holds a
// line break, its pieces are group and source of their own as well.
//
// Invariants: an address is accepted exactly when it has a canonical spelling,
// which is its own canonical spelling and holds no "%", blank or non-ASCII byte;
// a plain dotted quad is its own spelling; the port check is 1 <= port and port +
// span <= 65535; an authority without "@" is no source-specific endpoint, one with
// several "@" is refused, and one with a single "@" names a source exactly when the
// text before it is a plain dotted quad (no octal, no short form, no name), the
// rest always the text after it; a source and group pair is joinable only when
// both are IPv4 and the group multicast (224 to 239); the join line names group,
// port and source, and the interface only when one is given.
#include "fuzzcheck.h"
#include "pipeline/streamendpoint.h"

#include <QByteArray>
#include <QString>
#include <QStringList>

namespace {

// A plain dotted quad, read without Qt: four decimal numbers of at most 255,
// no leading zero, nothing else.
bool isDottedQuad(const QString& text, int* firstOctet = nullptr)
{
    const QStringList parts = text.split(QLatin1Char('.'));
    if (parts.size() != 4)
        return false;
    for (int i = 0; i < 4; ++i) {
        const QString& part = parts.at(i);
        if (part.isEmpty() || part.size() > 3 ||
            (part.size() > 1 && part.at(0) == QLatin1Char('0')))
            return false;
        int value = 0;
        for (const QChar c : part) {
            if (c < QLatin1Char('0') || c > QLatin1Char('9'))
                return false;
            value = value * 10 + (c.unicode() - '0');
        }
        if (value > 255)
            return false;
        if (i == 0 && firstOctet)
            *firstOctet = value;
    }
    return true;
}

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
    int first = -1;
    FUZZ_CHECK(isDottedQuad(QString::fromLatin1(sender)), "a joinable source is IPv4");
    FUZZ_CHECK(isDottedQuad(QString::fromLatin1(address), &first) && first >= 224 && first <= 239,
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
