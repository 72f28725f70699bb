#include "app/launchurl.h"
#include "core/credentialredaction.h"
#include "pipeline/streamendpoint.h"

#include <QDebug>
#include <QHostAddress>
#include <QUrlQuery>

namespace {

constexpr int maximumLinkLength = LaunchUrl::maximumLinkLength;
constexpr int maximumQueryItems = LaunchUrl::maximumQueryItems;
constexpr int maximumItemLength = LaunchUrl::maximumItemLength;
constexpr int maximumAudioLanguages = LaunchUrl::maximumAudioLanguages;

using Lines = QList<LaunchUrl::LogLine>;

// A line as qDebug() << parts... would write it (blanks between the parts,
// texts in quotes), kept for the application to write.
template <typename... Parts> void say(Lines* lines, QtMsgType type, const Parts&... parts)
{
    QString text;
    {
        QDebug stream(&text);
        (stream << ... << parts);
    }
    // What QDebug drops from a line it hands to the message handler.
    if (text.endsWith(QLatin1Char(' ')))
        text.chop(1);
    lines->append({type, text});
}

const char* const hostRefusal = "(the host must be an IPv4 or IPv6 address without a zone)";
const char* const portRefusal = "(the port must be 1 to 65535)";
const char* const sourceRefusalText =
    "(a source must be one IPv4 address before a single @, and its group an IPv4 multicast "
    "address)";
const char* const secondPathRefusalText =
    "(a second path must be redundant=[SOURCE@]GROUP:PORT, another path than the first, with "
    "an optional redundantIface=NAME)";

// Keys whose values the program itself gives the window: a link cannot set them.
bool isReservedKey(const QString& name)
{
    return name == QLatin1String("player") || name == QLatin1String("native_player_source");
}

QString keyName(const QString& key)
{
    return key.section(QLatin1Char(':'), 0, 0);
}

// Schemes that make a globalUrl an endpoint for the pipeline manager; a value with another scheme
// becomes the native player's source instead.
bool isPipelineScheme(const QString& scheme)
{
    return scheme == QLatin1String("fec") || scheme == QLatin1String("rtp") ||
           scheme == QLatin1String("passthrough") || scheme == QLatin1String("tsfec");
}

// Applied to log text only: endpoints and settings keep the full value, credentials included.
QString redacted(const QString& text)
{
    return CredentialRedaction::redacted(text);
}

// A stream endpoint as the link spells it, its source ("SOURCE@GROUP:PORT") taken
// off before Qt reads the rest: Qt would take the source for a user name.
// sourceRefusal gets why a named source is refused ("" when none is or it is good).
// pathRefusal gets why a second path the value's own query names
// ("?redundant=...") is refused, "" when none is named or it is good.
HostPortSetting endpointFrom(const QString& value, QString* sourceRefusal = nullptr,
                             QString* pathRefusal = nullptr)
{
    QString text = value;
    QString source;
    QString query;
    const int authorityStart = value.indexOf(QLatin1String("://"));
    if (authorityStart >= 0) {
        const int questionMark = value.indexOf(QLatin1Char('?'), authorityStart + 3);
        if (questionMark >= 0) {
            const int fragment = value.indexOf(QLatin1Char('#'), questionMark);
            query = value.mid(questionMark + 1, fragment < 0 ? -1 : fragment - questionMark - 1);
        }
        const int start = authorityStart + 3;
        int end = value.size();
        for (const QChar stop : {QLatin1Char('/'), QLatin1Char('?'), QLatin1Char('#')}) {
            const int found = value.indexOf(stop, start);
            if (found >= 0)
                end = qMin(end, found);
        }
        QString rest;
        const QString refusal =
            StreamEndpoint::splitSource(value.mid(start, end - start), &source, &rest);
        if (sourceRefusal)
            *sourceRefusal = refusal;
        text = value.left(start) + rest + value.mid(end);
    }
    const QUrl url(text, QUrl::TolerantMode);
    HostPortSetting endpoint;
    endpoint.host = url.host(QUrl::FullyDecoded);
    endpoint.port = url.port(-1);
    endpoint.protocol = url.scheme();
    endpoint.source = source;
    StreamEndpoint::SecondPath path;
    const QString refused =
        StreamEndpoint::readSecondPath(query, endpoint.host, endpoint.port, &path);
    if (pathRefusal)
        *pathRefusal = refused;
    endpoint.redundantHost = path.host;
    endpoint.redundantPort = path.port;
    endpoint.redundantSource = path.source;
    endpoint.redundantIface = path.iface;
    return endpoint;
}

// The kinds that carry a transport stream in RTP: only they merge two paths.
bool takesSecondPath(const QString& scheme)
{
    return scheme == QLatin1String("rtp") || scheme == QLatin1String("passthrough") ||
           scheme == QLatin1String("tsfec");
}

// A second path the endpoint's kind cannot merge: one line, and the endpoint plays
// its first path. Returns whether it named one.
bool dropSecondPathOfOtherKinds(HostPortSetting* endpoint, const QString& value, Lines* said)
{
    if (endpoint->redundantHost.isEmpty() || takesSecondPath(endpoint->protocol))
        return false;
    say(said, QtWarningMsg,
        "Endpoint plays its first path only, a second path is merged for rtp, passthrough "
        "and tsfec: ",
        redacted(value));
    endpoint->redundantHost.clear();
    endpoint->redundantPort = -1;
    endpoint->redundantSource.clear();
    endpoint->redundantIface.clear();
    return true;
}

// Why the source of a source-specific endpoint is refused, or nullptr when the
// endpoint names none or a good one (after refusalOfStream() accepted the group).
const char* refusalOfSource(const HostPortSetting& endpoint, const QString& sourceRefusal)
{
    if (!sourceRefusal.isEmpty() ||
        (!endpoint.source.isEmpty() &&
         !StreamEndpoint::isSourceGroup(endpoint.source, endpoint.host)))
        return sourceRefusalText;
    return nullptr;
}

// A stream endpoint's host reaches the pipelines, so only an IP address in Qt's
// own spelling is let through: a zone id (after "%") may hold any text, blanks
// and "!" included, which Qt takes as part of an IPv6 host.
// Returns why the endpoint cannot be played, or nullptr when it can.
const char* refusalOfStream(HostPortSetting* endpoint)
{
    QHostAddress address;
    if (endpoint->host.contains(QLatin1Char('%')) || !address.setAddress(endpoint->host) ||
        !address.scopeId().isEmpty() ||
        (address.protocol() != QAbstractSocket::IPv4Protocol &&
         address.protocol() != QAbstractSocket::IPv6Protocol))
        return hostRefusal;
    if (endpoint->port < 1 || endpoint->port > 65535)
        return portRefusal;
    endpoint->host = address.toString();
    return nullptr;
}

// An http or https address of an HLS playlist (a path ending in ".m3u8" or
// ".m3u"). Such a failover endpoint is played over unicast HTTP; every other
// value of the key keeps its multicast meaning.
bool isPlaylistUrl(const QUrl& url)
{
    const QString scheme = url.scheme().toLower();
    if ((scheme != QLatin1String("http") && scheme != QLatin1String("https")) || !url.isValid() ||
        url.host().isEmpty())
        return false;
    const QString path = url.path().toLower();
    return path.endsWith(QLatin1String(".m3u8")) || path.endsWith(QLatin1String(".m3u"));
}

// The endpoint of a playlist keeps the whole address in host, credentials and
// query included; port is the address's own or the scheme's.
HostPortSetting playlistEndpoint(const QString& value, const QUrl& url)
{
    HostPortSetting endpoint;
    const QString scheme = url.scheme().toLower();
    endpoint.host = value.trimmed();
    endpoint.port = url.port(scheme == QLatin1String("https") ? 443 : 80);
    endpoint.protocol = scheme;
    return endpoint;
}

// A failoverUrl value's endpoint: an HLS playlist, or a stream address of any
// scheme (all but "fec" and http build the passthrough pipeline, so the same
// rule as for a globalUrl stream holds). Returns why it names none, or nullptr.
// secondPathRefusal gets why the second path is refused, when that is the refusal.
const char* failoverEndpoint(const QString& value, HostPortSetting* endpoint,
                             QString* secondPathRefusal)
{
    const QUrl url(value.trimmed(), QUrl::TolerantMode);
    if (isPlaylistUrl(url)) {
        *endpoint = playlistEndpoint(value, url);
        return nullptr;
    }
    QString sourceRefusal;
    QString pathRefusal;
    *endpoint = endpointFrom(value, &sourceRefusal, &pathRefusal);
    if (const char* refusal = refusalOfStream(endpoint))
        return refusal;
    if (const char* refusal = refusalOfSource(*endpoint, sourceRefusal))
        return refusal;
    if (!pathRefusal.isEmpty() && takesSecondPath(endpoint->protocol)) {
        *secondPathRefusal = pathRefusal;
        return secondPathRefusalText;
    }
    return nullptr;
}

// What the native player may play: media over http or https, nothing else
// (Qt Multimedia's GStreamer back end runs a "gst-pipeline:" value as a
// pipeline, and file:, v4l2:, fd:, udp: reach local files and devices). The
// address in its percent-encoded form, or empty when refused.
QString nativeSourceFrom(const QString& value)
{
    const QUrl url(value.trimmed(), QUrl::TolerantMode);
    const QString scheme = url.scheme().toLower();
    if ((scheme != QLatin1String("http") && scheme != QLatin1String("https")) || !url.isValid() ||
        url.host().isEmpty())
        return QString();
    return url.toString(QUrl::FullyEncoded);
}

// Seconds with "." as decimal point. Infinities, NaN and negative values are no
// time-outs: they are refused like text that is not a number.
bool parseTimeout(const QString& text, double* seconds)
{
    // On refusal *seconds is left untouched. Zero is accepted.
    bool ok = false;
    const double value = text.toDouble(&ok);
    if (!ok || !qIsFinite(value) || value < 0.0)
        return false;
    *seconds = value;
    return true;
}

bool tooLong(int length, Lines* lines)
{
    if (length <= maximumLinkLength)
        return false;
    say(lines, QtWarningMsg, "Launch URL ignored, longer than", maximumLinkLength,
        "characters:", length);
    return true;
}

// The query items of a link within the bounds above: an item whose key or value
// is too long is dropped, and so is every item past the first
// maximumQueryItems; one warning for each bound passed.
QList<QPair<QString, QString>> boundedItems(const QUrl& url, Lines* lines)
{
    const QUrlQuery query(url.query(QUrl::FullyEncoded));
    QList<QPair<QString, QString>> kept;
    int overlong = 0;
    int beyond = 0;
    for (const auto& item : query.queryItems(QUrl::FullyDecoded)) {
        if (item.first.size() > maximumItemLength || item.second.size() > maximumItemLength)
            ++overlong;
        else if (kept.size() >= maximumQueryItems)
            ++beyond;
        else
            kept.append(item);
    }
    if (overlong > 0)
        say(lines, QtWarningMsg, "Launch URL items dropped, key or value longer than",
            maximumItemLength, "characters:", overlong);
    if (beyond > 0)
        say(lines, QtWarningMsg, "Launch URL items dropped past the first", maximumQueryItems, ":",
            beyond);
    return kept;
}

// A page a panel may show: an http or https address with a host, or the empty
// page (about:blank) the window clears a panel with.
bool isWebPage(const QString& value)
{
    const QUrl url(value.trimmed(), QUrl::StrictMode);
    const QString scheme = url.scheme().toLower();
    if (scheme == QLatin1String("about"))
        return url.path() == QLatin1String("blank") && !url.hasQuery();
    return url.isValid() && !url.host().isEmpty() &&
           (scheme == QLatin1String("http") || scheme == QLatin1String("https"));
}

// The languages of an audioLanguage value, in its order: each item an ISO 639-1 or
// -2 code (two or three ASCII letters, any case, kept lower case); the rest goes
// into refused. At most maximumAudioLanguages are kept.

QStringList audioLanguagesFrom(const QString& value, QStringList* refused)
{
    QStringList languages;
    for (const QString& piece : value.split(QLatin1Char(','))) {
        const QString item = piece.trimmed();
        bool letters = item.size() == 2 || item.size() == 3;
        for (const QChar c : item)
            letters = letters && c.unicode() < 128 && c.isLetter();
        if (!letters)
            refused->append(item);
        else if (languages.size() >= maximumAudioLanguages)
            refused->append(item);
        else
            languages.append(item.toLower());
    }
    return languages;
}

} // namespace

QList<HostPortSetting> LaunchUrl::endpoints() const
{
    QList<HostPortSetting> named;
    for (const Item& item : items) {
        if (item.action == Action::Endpoint)
            named.append(item.endpoint);
    }
    return named;
}

LaunchUrl LaunchUrl::parse(const QString& text)
{
    // Checked before the text is logged: an oversized link is not written out.
    LaunchUrl link;
    if (tooLong(text.size(), &link.lines))
        return link;
    say(&link.lines, QtDebugMsg, "NerloApp::parseUrlQuery(", redacted(text), ")");
    LaunchUrl read = parse(QUrl(text, QUrl::TolerantMode));
    read.lines = link.lines + read.lines;
    return read;
}

LaunchUrl LaunchUrl::parse(const QUrl& url)
{
    LaunchUrl link;
    Lines* lines = &link.lines;
    if (tooLong(url.toString(QUrl::FullyEncoded).size(), lines))
        return link;
    say(lines, QtDebugMsg, "parseUrlQuery(url): ", redacted(url.toString()));
    if (!url.hasQuery()) {
        say(lines, QtCriticalMsg, "url has no query part: ", QUrl(redacted(url.toString())));
        return link;
    }
    link.applies = true;

    const QList<QPair<QString, QString>> bounded = boundedItems(url, lines);
    QList<QPair<QString, QString>> loggedItems;
    for (const auto& item : bounded)
        loggedItems.append(qMakePair(redacted(item.first), redacted(item.second)));
    say(lines, QtDebugMsg, "Query url items: ", loggedItems);

    const QString certificateKey = QStringLiteral("ignoreCertificateErrors");
    for (const auto& pair : bounded) {
        Item item;
        item.key = pair.first;
        item.value = pair.second;
        const QString& key = item.key;
        const QString& value = item.value;
        Lines* said = &item.lines;
        say(said, QtDebugMsg, "Processing: ", redacted(key), " -> ", redacted(value));
        if (isReservedKey(keyName(key))) {
            say(said, QtWarningMsg,
                "Launch URL key ignored, the program sets it itself: ", redacted(key));
            link.items.append(item);
            continue;
        }
        if (keyName(key) == certificateKey && key != certificateKey) {
            say(said, QtWarningMsg,
                "Launch URL key ignored, ignoreCertificateErrors takes no flag: ", redacted(key));
            link.items.append(item);
            continue;
        }
        item.setting = true;

        if (key == QLatin1String("globalUrl")) {
            link.namesGlobalUrl = true;
            QString sourceRefusal;
            QString pathRefusal;
            HostPortSetting endpoint = endpointFrom(value, &sourceRefusal, &pathRefusal);
            if (isPipelineScheme(endpoint.protocol)) {
                const char* refusal = refusalOfStream(&endpoint);
                if (!refusal)
                    refusal = refusalOfSource(endpoint, sourceRefusal);
                if (!refusal && !pathRefusal.isEmpty() && takesSecondPath(endpoint.protocol))
                    refusal = secondPathRefusalText;
                if (refusal) {
                    say(said, QtWarningMsg, "globalUrl endpoint refused: ", redacted(value),
                        refusal);
                    if (refusal == secondPathRefusalText)
                        say(said, QtWarningMsg, "Second path refused:", redacted(pathRefusal));
                } else {
                    dropSecondPathOfOtherKinds(&endpoint, value, said);
                    item.action = Action::Endpoint;
                    item.endpoint = endpoint;
                }
            } else {
                const QString source = nativeSourceFrom(value);
                if (source.isEmpty()) {
                    say(said, QtWarningMsg,
                        "Native player source refused, only http and https play: ",
                        redacted(value));
                } else {
                    say(said, QtDebugMsg, "Using native player with: ", redacted(value));
                    item.action = Action::NativePlayerSource;
                    item.text = source;
                }
            }
        } else if (key == QLatin1String("failoverUrl")) {
            HostPortSetting endpoint;
            QString pathRefusal;
            const char* refusal = failoverEndpoint(value, &endpoint, &pathRefusal);
            if (isPlaylistUrl(QUrl(value.trimmed(), QUrl::TolerantMode)))
                say(said, QtDebugMsg, "HTTP playlist endpoint: ", redacted(endpoint.host));
            if (refusal) {
                say(said, QtWarningMsg, "failoverUrl arg not recognized format: ", redacted(value),
                    refusal);
                if (refusal == secondPathRefusalText)
                    say(said, QtWarningMsg, "Second path refused:", redacted(pathRefusal));
            } else {
                dropSecondPathOfOtherKinds(&endpoint, value, said);
                item.action = Action::Endpoint;
                item.endpoint = endpoint;
            }
        } else if (key == QLatin1String("trace")) {
            item.action = Action::Trace;
            item.text = value;
        } else if (key == QLatin1String("timeout")) {
            if (parseTimeout(value, &item.timeoutSeconds)) {
                item.action = Action::Timeout;
            } else {
                say(said, QtWarningMsg, "Bad timeout parameter: ", redacted(value),
                    " - must be double, seconds.");
                item.action = Action::RefusedTimeout;
            }
        } else if (key == QLatin1String("perfLog")) {
            item.action = Action::PerfLog;
        } else if (key == QLatin1String("multicastIface")) {
            const InterfaceChoice chosen = selectInterface(value, QStringLiteral("Win"));
            item.lines += chosen.lines;
            say(said, QtDebugMsg, "Setting NERLO_MULTICAST_INTERFACE to ",
                redacted(QString::fromUtf8(chosen.name)).toUtf8());
            item.action = Action::MulticastInterface;
            item.interfaceName = chosen.name;
        } else if (key == QLatin1String("failureMessageUrl")) {
            // Opened in a panel long after the link came, when nothing plays: refused
            // now, while the link that named it is still the one being read.
            if (isWebPage(value)) {
                item.action = Action::FailureMessageUrl;
                item.text = value;
            } else {
                say(said, QtWarningMsg,
                    "failureMessageUrl refused, only http and https pages are shown: ",
                    redacted(value));
            }
        } else if (key == QLatin1String("maximumFailureCount")) {
            bool ok = false;
            const int count = value.toInt(&ok);
            item.action = Action::MaximumFailureCount;
            item.failureCount = ok ? count : 0;
        } else if (key == QLatin1String("appLog")) {
            item.action = Action::AppLog;
        } else if (key == QLatin1String("gstLog")) {
            item.action = Action::GstLog;
            item.text = value;
        } else if (key == QLatin1String("webinar_id")) {
            item.action = Action::WebinarId;
            item.text = value;
        } else if (key == QLatin1String("audioLanguage")) {
            QStringList refused;
            const QStringList languages = audioLanguagesFrom(value, &refused);
            if (!refused.isEmpty())
                say(said, QtWarningMsg,
                    "audioLanguage items refused, each must be an ISO 639 code of 2 or 3 "
                    "letters (at most",
                    maximumAudioLanguages, "): ", redacted(refused.join(QLatin1Char(','))));
            if (!languages.isEmpty()) {
                say(said, QtDebugMsg, "Audio languages in order of preference: ", languages);
                item.action = Action::AudioLanguages;
                item.languages = languages;
            }
        }
        link.items.append(item);
    }
    return link;
}

LaunchUrl::InterfaceChoice LaunchUrl::selectInterface(const QString& value, const QString& platform)
{
    InterfaceChoice choice;
    Lines* lines = &choice.lines;
    if (!value.startsWith(QLatin1String("list:"))) {
        say(lines, QtDebugMsg, "Not a list: style interface, using as-is", redacted(value));
        choice.name = value.toUtf8();
        return choice;
    }
    QString stripped = value;
    stripped.remove(QStringLiteral("list:"));
    say(lines, QtDebugMsg, "Checking interfaces/platform", redacted(stripped), " / ", platform);

    const QStringList tuples = stripped.split(QLatin1Char(','));
    for (const QString& tuple : tuples) {
        say(lines, QtDebugMsg, "Tuple to process for interfaces: ", redacted(tuple));
        const QStringList parts = tuple.split(QLatin1Char('('));
        if (parts.size() != 2)
            continue;
        QString iface = parts.at(1);
        iface.remove(QLatin1Char(')'));
        say(lines, QtDebugMsg,
            "Got two part pair, searching for OSX match: ", redacted(parts.at(0)), " and ",
            redacted(iface));
        if (parts.at(0) == platform) {
            say(lines, QtDebugMsg, "Found match, using: ", redacted(iface));
            choice.name = iface.toUtf8();
            return choice;
        }
    }
    choice.name = stripped.toUtf8();
    return choice;
}
