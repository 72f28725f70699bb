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
// text twice gives the same value; an interface chosen from a "list:" value
// holds no "(", ")" or ",".
#include "app/launchurl.h"
#include "fuzzcheck.h"

#include <QHostAddress>
#include <QUrlQuery>

#include <cmath>

namespace {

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

void checkEndpoint(const LaunchUrl::Item& item)
{
    const HostPortSetting& endpoint = item.endpoint;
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
            QString::number(item.timeoutSeconds), QString::fromUtf8(item.interfaceName.toHex()),
            item.text, QString::number(item.failureCount), item.languages.join(',')}
                       .join(QLatin1Char('|')));
    }
    return out;
}

void checkLink(const QString& text)
{
    const LaunchUrl link = LaunchUrl::parse(text);
    FUZZ_CHECK(rendered(LaunchUrl::parse(text)) == rendered(link),
               "reading the same text gives the same value");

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

void checkInterface(const QString& value)
{
    const QByteArray chosen = LaunchUrl::selectInterface(value, QStringLiteral("Win")).name;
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
    FUZZ_CHECK(stripped.contains(QStringLiteral("Win(")), "chosen for the platform asked");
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
    checkInterface(text);
    return 0;
}

// The reading keeps nothing between inputs.
extern "C" void nerloFuzzTearDown() {}
