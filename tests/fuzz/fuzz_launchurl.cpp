// The reading of a launch URL, fed any text a web page could start the program
// with: each input is read as a launch URL (and, when it holds a blank, its piece
// after the first blank as well, as a second start's message hands it over) and
// resolved as a multicast interface value. Only the pure reading runs: no
// application, no window, no environment.
//
// Invariants: a link is read on exactly when it has a query and is within the
// size bound, and then its items are the query's within the item bounds, in
// order, each kept as a setting unless it is one of the program's own keys or
// ignoreCertificateErrors with a flag; an endpoint comes only from globalUrl (a
// pipeline scheme) or failoverUrl, its port is in [1, 65535], a stream endpoint's
// host is an IP address without a zone in Qt's own spelling (an http one's the
// whole address); the native player gets only http and https addresses with a
// host, a failure page is such an address or about:blank; time-outs are finite
// and not negative; audio languages are 2 or 3 lower-case ASCII letters, at most
// sixteen; a refusal is never silent (a warning goes with it); reading the same
// text twice gives the same value, and so does reading it as a URL; an interface
// chosen from a "list:" value holds no "(", ")" or ",", for any platform asked. A
// source-specific stream endpoint ("SOURCE@GROUP:PORT") keeps as its source
// exactly the plain IPv4 dotted quad before the authority's single "@", and its
// group is then IPv4 multicast; an endpoint whose authority has no "@" has no
// source, and neither has a playlist. A second path ("?redundant=[SOURCE@]GROUP:PORT"
// in the endpoint's own query) belongs only to the TS kinds (rtp, passthrough,
// tsfec), its group an IP address in Qt's spelling, its port in range, not the
// first path, its source IPv4 before an IPv4 multicast group, its interface a
// plain name; a one-path endpoint names nothing of a second.
#include "app/launchurl.h"
#include "dottedquad.h"
#include "fuzzcheck.h"

#include <QHostAddress>
#include <QStringList>
#include <QUrlQuery>

#include <cmath>

namespace {

using dottedquad::isDottedQuad;
using dottedquad::isMulticastDottedQuad;

using Action = LaunchUrl::Action;

bool isHttpScheme(const QString& scheme)
{
    return scheme == QLatin1String("http") || scheme == QLatin1String("https");
}

bool isPipelineScheme(const QString& scheme)
{
    return scheme == QLatin1String("fec") || scheme == QLatin1String("rtp") ||
           scheme == QLatin1String("passthrough") || scheme == QLatin1String("tsfec");
}

bool hasWarning(const QList<LaunchUrl::LogLine>& lines)
{
    for (const LaunchUrl::LogLine& line : lines) {
        if (line.type == QtWarningMsg)
            return true;
    }
    return false;
}

// The text between "://" and the path, query or fragment, as the link spells it;
// null when the value has no "://".
QString authorityOf(const QString& value)
{
    const int start = value.indexOf(QLatin1String("://"));
    if (start < 0)
        return QString();
    QString authority = value.mid(start + 3);
    for (const QChar stop : {QLatin1Char('/'), QLatin1Char('?'), QLatin1Char('#')}) {
        const int found = authority.indexOf(stop);
        if (found >= 0)
            authority.truncate(found);
    }
    return authority.isNull() ? QStringLiteral("") : authority;
}

void checkSource(const LaunchUrl::Item& item)
{
    const HostPortSetting& endpoint = item.endpoint;
    // A playlist's endpoint keeps its whole address as host.
    if (isHttpScheme(endpoint.protocol) && QHostAddress(endpoint.host).isNull()) {
        FUZZ_CHECK(endpoint.source.isEmpty(), "a playlist names no source");
        return;
    }
    const QString authority = authorityOf(item.value);
    if (!authority.isNull()) {
        const int at = authority.indexOf(QLatin1Char('@'));
        FUZZ_CHECK(endpoint.source == (at < 0 ? QString() : authority.left(at)),
                   "the source is the text before the authority's @");
        FUZZ_CHECK(at < 0 || authority.indexOf(QLatin1Char('@'), at + 1) < 0,
                   "a stream endpoint with several @ is refused");
    } else {
        FUZZ_CHECK(endpoint.source.isEmpty(), "no authority, no source");
    }
    if (endpoint.source.isEmpty())
        return;
    FUZZ_CHECK(isDottedQuad(endpoint.source), "a source is a plain IPv4 dotted quad");
    FUZZ_CHECK(isMulticastDottedQuad(endpoint.host),
               "the group of a source-specific endpoint is IPv4 multicast");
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

void checkSecondPath(const HostPortSetting& endpoint)
{
    if (endpoint.redundantHost.isEmpty()) {
        FUZZ_CHECK(endpoint.redundantPort == -1 && endpoint.redundantSource.isEmpty() &&
                       endpoint.redundantIface.isEmpty(),
                   "a one-path endpoint names nothing of a second");
        return;
    }
    FUZZ_CHECK(endpoint.protocol == QLatin1String("rtp") ||
                   endpoint.protocol == QLatin1String("passthrough") ||
                   endpoint.protocol == QLatin1String("tsfec"),
               "only the TS kinds merge a second path");
    const QHostAddress address(endpoint.redundantHost);
    FUZZ_CHECK(!address.isNull() && address.scopeId().isEmpty() &&
                   address.toString() == endpoint.redundantHost,
               "a second path's group is an IP address without a zone, in Qt's spelling");
    FUZZ_CHECK(endpoint.redundantPort >= 1 && endpoint.redundantPort <= 65535,
               "a second path's port in range");
    FUZZ_CHECK(
        !(endpoint.redundantHost == endpoint.host && endpoint.redundantPort == endpoint.port),
        "the second path is not the first");
    if (!endpoint.redundantSource.isEmpty()) {
        FUZZ_CHECK(isDottedQuad(endpoint.redundantSource) &&
                       isMulticastDottedQuad(endpoint.redundantHost),
                   "a second path's source is IPv4, before an IPv4 multicast group");
    }
    FUZZ_CHECK(isPlainName(endpoint.redundantIface), "a second path's interface is a plain name");
}

void checkEndpoint(const LaunchUrl::Item& item)
{
    const HostPortSetting& endpoint = item.endpoint;
    checkSource(item);
    checkSecondPath(endpoint);
    FUZZ_CHECK(item.key == QLatin1String("globalUrl") || item.key == QLatin1String("failoverUrl"),
               "an endpoint comes from globalUrl or failoverUrl");
    FUZZ_CHECK(endpoint.port >= 1 && endpoint.port <= 65535, "a port in range");
    if (!isHttpScheme(endpoint.protocol)) {
        const QHostAddress address(endpoint.host);
        FUZZ_CHECK(!address.isNull() && address.scopeId().isEmpty() &&
                       address.toString() == endpoint.host,
                   "a stream endpoint's host is an IP address without a zone");
    } else {
        FUZZ_CHECK(!endpoint.host.isEmpty(), "an http endpoint has its address");
    }
    if (item.key == QLatin1String("globalUrl"))
        FUZZ_CHECK(isPipelineScheme(endpoint.protocol), "globalUrl plays only pipeline schemes");
    FUZZ_CHECK(endpoint.timeoutSeconds == 0.0, "the application gives the time-out");
}

void checkWebAddress(const QString& text, bool aboutBlank)
{
    const QUrl url(text.trimmed(), QUrl::TolerantMode);
    if (aboutBlank && url.scheme().toLower() == QLatin1String("about")) {
        FUZZ_CHECK(url.path() == QLatin1String("blank"), "only the empty page");
        return;
    }
    FUZZ_CHECK(isHttpScheme(url.scheme().toLower()) && !url.host().isEmpty(),
               "an http or https address with a host");
}

void checkLanguages(const QStringList& languages)
{
    FUZZ_CHECK(!languages.isEmpty() && languages.size() <= LaunchUrl::maximumAudioLanguages,
               "one to sixteen languages");
    for (const QString& language : languages) {
        FUZZ_CHECK(language.size() == 2 || language.size() == 3, "a code of 2 or 3 letters");
        for (const QChar c : language)
            FUZZ_CHECK(c >= QLatin1Char('a') && c <= QLatin1Char('z'), "lower-case ASCII letters");
    }
}

void checkItem(const LaunchUrl::Item& item)
{
    FUZZ_CHECK(!item.lines.isEmpty() &&
                   item.lines.first().text.startsWith(QLatin1String("Processing: ")),
               "each item is announced first");
    const QString name = item.key.section(QLatin1Char(':'), 0, 0);
    const bool ownKey = name == QLatin1String("player") ||
                        name == QLatin1String("native_player_source") ||
                        (name == QLatin1String("ignoreCertificateErrors") && name != item.key);
    FUZZ_CHECK(item.setting == !ownKey, "every item but the program's own keys is a setting");
    if (ownKey) {
        FUZZ_CHECK(item.action == Action::None, "the program's own keys do nothing");
        FUZZ_CHECK(hasWarning(item.lines), "and say so");
    }
    switch (item.action) {
    case Action::Endpoint:
        checkEndpoint(item);
        break;
    case Action::NativePlayerSource:
        FUZZ_CHECK(item.key == QLatin1String("globalUrl"), "a native source comes from globalUrl");
        checkWebAddress(item.text, false);
        break;
    case Action::FailureMessageUrl:
        checkWebAddress(item.text, true);
        break;
    case Action::Timeout:
        FUZZ_CHECK(std::isfinite(item.timeoutSeconds) && item.timeoutSeconds >= 0.0,
                   "a time-out is finite and not negative");
        break;
    case Action::RefusedTimeout:
        FUZZ_CHECK(hasWarning(item.lines), "a refused time-out is warned of");
        break;
    case Action::AudioLanguages:
        checkLanguages(item.languages);
        break;
    case Action::MulticastInterface:
        FUZZ_CHECK(item.interfaceName ==
                       LaunchUrl::selectInterface(item.value, QStringLiteral("Win")).name,
                   "the interface chosen for Windows");
        break;
    default:
        break;
    }
    // A refusal is never silent.
    const bool refusable = item.key == QLatin1String("globalUrl") ||
                           item.key == QLatin1String("failoverUrl") ||
                           item.key == QLatin1String("failureMessageUrl");
    if (refusable && item.action == Action::None)
        FUZZ_CHECK(hasWarning(item.lines), "a refused value is warned of");
}

// A comparable rendering of a whole reading.
QStringList rendered(const LaunchUrl& link)
{
    QStringList out{QString::number(link.applies) + QString::number(link.namesGlobalUrl)};
    const auto addLines = [&out](const QList<LaunchUrl::LogLine>& lines) {
        for (const LaunchUrl::LogLine& line : lines)
            out.append(QString::number(int(line.type)) + line.text);
    };
    addLines(link.lines);
    for (const LaunchUrl::Item& item : link.items) {
        addLines(item.lines);
        out.append(QStringList{
            item.key, item.value, QString::number(item.setting), QString::number(int(item.action)),
            item.endpoint.protocol, item.endpoint.host, QString::number(item.endpoint.port),
            item.endpoint.source, item.endpoint.redundantHost,
            QString::number(item.endpoint.redundantPort), item.endpoint.redundantSource,
            item.endpoint.redundantIface, QString::number(item.timeoutSeconds),
            QString::fromUtf8(item.interfaceName.toHex()), item.text,
            QString::number(item.failureCount), item.languages.join(',')}
                       .join(QLatin1Char('|')));
    }
    return out;
}

void checkLink(const QString& text)
{
    const LaunchUrl link = LaunchUrl::parse(text);
    FUZZ_CHECK(rendered(LaunchUrl::parse(text)) == rendered(link),
               "reading the same text gives the same value");
    // The link as a URL (the application's other entry) reads the same, without
    // the line that logs the text.
    if (text.size() <= LaunchUrl::maximumLinkLength) {
        LaunchUrl withoutText = link;
        withoutText.lines.removeFirst();
        FUZZ_CHECK(rendered(LaunchUrl::parse(QUrl(text, QUrl::TolerantMode))) ==
                       rendered(withoutText),
                   "the link read as a URL gives the same value");
    }

    const QUrl url(text, QUrl::TolerantMode);
    const bool tooLong = text.size() > LaunchUrl::maximumLinkLength ||
                         url.toString(QUrl::FullyEncoded).size() > LaunchUrl::maximumLinkLength;
    if (!url.hasQuery() || tooLong) {
        FUZZ_CHECK(!link.applies, "no query, or too long: ignored");
        FUZZ_CHECK(link.items.isEmpty() && !link.namesGlobalUrl, "and nothing read");
        FUZZ_CHECK(!link.lines.isEmpty() && link.lines.last().type != QtDebugMsg,
                   "with a warning or critical line");
        return;
    }
    FUZZ_CHECK(link.applies, "a link with a query within the bound is read");
    FUZZ_CHECK(!link.lines.isEmpty() &&
                   link.lines.last().text.startsWith(QLatin1String("Query url items: ")),
               "its items are logged before they are read");

    QList<QPair<QString, QString>> bounded;
    const QUrlQuery query(url.query(QUrl::FullyEncoded));
    for (const auto& item : query.queryItems(QUrl::FullyDecoded)) {
        if (item.first.size() > LaunchUrl::maximumItemLength ||
            item.second.size() > LaunchUrl::maximumItemLength ||
            bounded.size() >= LaunchUrl::maximumQueryItems)
            continue;
        bounded.append(item);
    }
    FUZZ_CHECK(link.items.size() == bounded.size(), "the items within the bounds");
    bool globalUrl = false;
    int endpoints = 0;
    for (int i = 0; i < link.items.size(); ++i) {
        const LaunchUrl::Item& item = link.items.at(i);
        FUZZ_CHECK(item.key == bounded.at(i).first && item.value == bounded.at(i).second,
                   "in the query's order, decoded");
        checkItem(item);
        globalUrl = globalUrl || (item.setting && item.key == QLatin1String("globalUrl"));
        endpoints += item.action == Action::Endpoint ? 1 : 0;
    }
    FUZZ_CHECK(link.namesGlobalUrl == globalUrl, "a globalUrl item is noted");
    FUZZ_CHECK(link.endpoints().size() == endpoints, "the endpoints are the items'");
}

void checkInterface(const QString& value, const QString& platform)
{
    const QByteArray chosen = LaunchUrl::selectInterface(value, platform).name;
    if (!value.startsWith(QLatin1String("list:"))) {
        FUZZ_CHECK(chosen == value.toUtf8(), "a plain value is used as it is");
        return;
    }
    QString stripped = value;
    stripped.remove(QStringLiteral("list:"));
    if (chosen == stripped.toUtf8())
        return;
    FUZZ_CHECK(!chosen.contains('(') && !chosen.contains(')') && !chosen.contains(','),
               "a chosen interface is one name");
    FUZZ_CHECK(stripped.contains(platform + QLatin1Char('(')), "chosen for the platform asked");
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const QByteArray bytes(reinterpret_cast<const char*>(data), int(size));
    const QString text = QString::fromUtf8(bytes);
    checkLink(text);
    // What a second start hands over: the piece after the first blank.
    if (bytes.contains(' '))
        checkLink(QString::fromUtf8(bytes.split(' ').at(1)));
    checkInterface(text, QStringLiteral("Win"));
    checkInterface(text, QStringLiteral("OSX"));
    return 0;
}

// The reading keeps nothing between inputs.
extern "C" void nerloFuzzTearDown() {}
