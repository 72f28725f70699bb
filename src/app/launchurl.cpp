// Launch URL handling of NerloApp: the query of a launch URL becomes endpoints,
// signals for the pipeline manager and settings for the window.
#include "app/nerloapp.h"
#include "core/credentialredaction.h"

#include <QDebug>
#include <QHostAddress>
#include <QUrlQuery>

namespace {

// Bounds of one launch URL. A web page chooses the link, so what it can make the
// viewer hold and log is bounded: the whole link (as percent-encoded text), the
// number of query items and the length of one key or value. Real links are well
// under a kilobyte with a dozen items; a playlist address with its token fits a
// value many times over.
constexpr int maximumLinkLength = 16 * 1024;
constexpr int maximumQueryItems = 64;
constexpr int maximumItemLength = 4096;
// A second start's message is its program path, a blank and the link: past a
// link's bound and a long path it is not written to the log whole.
constexpr int maximumLoggedMessage = maximumLinkLength + 4096;

const char* const hostRefusal = "(the host must be an IPv4 or IPv6 address without a zone)";
const char* const portRefusal = "(the port must be 1 to 65535)";

// Keys whose values the program itself gives the window: a link cannot set them.
bool isReservedKey(const QString& name)
{
    return name == QLatin1String("player") || name == QLatin1String("native_player_source");
}

QString keyName(const QString& key)
{
    return key.section(QLatin1Char(':'), 0, 0);
}

bool isPipelineScheme(const QString& scheme)
{
    return scheme == QLatin1String("fec") || scheme == QLatin1String("rtp") ||
           scheme == QLatin1String("passthrough") || scheme == QLatin1String("tsfec");
}

QString redacted(const QString& text)
{
    return CredentialRedaction::redacted(text);
}

HostPortSetting endpointFrom(const QString& value, double timeoutSeconds)
{
    const QUrl url(value, QUrl::TolerantMode);
    HostPortSetting endpoint;
    endpoint.host = url.host(QUrl::FullyDecoded);
    endpoint.port = url.port(-1);
    endpoint.timeoutSeconds = timeoutSeconds;
    endpoint.protocol = url.scheme();
    return endpoint;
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
HostPortSetting playlistEndpoint(const QString& value, const QUrl& url, double timeoutSeconds)
{
    HostPortSetting endpoint;
    const QString scheme = url.scheme().toLower();
    endpoint.host = value.trimmed();
    endpoint.port = url.port(scheme == QLatin1String("https") ? 443 : 80);
    endpoint.timeoutSeconds = timeoutSeconds;
    endpoint.protocol = scheme;
    return endpoint;
}

// A failoverUrl value's endpoint: an HLS playlist, or a stream address of any
// scheme (all but "fec" and http build the passthrough pipeline, so the same
// rule as for a globalUrl stream holds). Returns why it names none, or nullptr.
const char* failoverEndpoint(const QString& value, double timeoutSeconds, HostPortSetting* endpoint)
{
    const QUrl url(value.trimmed(), QUrl::TolerantMode);
    if (isPlaylistUrl(url)) {
        *endpoint = playlistEndpoint(value, url, timeoutSeconds);
        return nullptr;
    }
    *endpoint = endpointFrom(value, timeoutSeconds);
    return refusalOfStream(endpoint);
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
    bool ok = false;
    const double value = text.toDouble(&ok);
    if (!ok || !qIsFinite(value) || value < 0.0)
        return false;
    *seconds = value;
    return true;
}

bool tooLong(int length, bool warn)
{
    if (length <= maximumLinkLength)
        return false;
    if (warn)
        qWarning() << "Launch URL ignored, longer than" << maximumLinkLength
                   << "characters:" << length;
    return true;
}

// The query items of a link within the bounds above: an item whose key or value
// is too long is dropped, and so is every item past the first
// maximumQueryItems; one warning for each bound passed.
QList<QPair<QString, QString>> boundedItems(const QUrl& url, bool warn)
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
    if (warn && overlong > 0)
        qWarning() << "Launch URL items dropped, key or value longer than" << maximumItemLength
                   << "characters:" << overlong;
    if (warn && beyond > 0)
        qWarning() << "Launch URL items dropped past the first" << maximumQueryItems << ":"
                   << beyond;
    return kept;
}

bool sameEndpoint(const HostPortSetting& a, const HostPortSetting& b)
{
    return a.protocol == b.protocol && a.host == b.host && a.port == b.port;
}

bool isHttpProtocol(const QString& protocol)
{
    return protocol == QLatin1String("http") || protocol == QLatin1String("https");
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
// into refused. At most maximumAudioLanguages are kept: no stream carries more
// tracks than that to choose among.
constexpr int maximumAudioLanguages = 16;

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

HostPortSetting NerloApp::firstEndpointOf(const QString& launchUrl)
{
    if (tooLong(launchUrl.size(), false))
        return HostPortSetting();
    const QUrl url(launchUrl, QUrl::TolerantMode);
    if (tooLong(url.toString(QUrl::FullyEncoded).size(), false))
        return HostPortSetting();
    for (const auto& item : boundedItems(url, false)) {
        HostPortSetting endpoint;
        if (item.first == QLatin1String("globalUrl")) {
            endpoint = endpointFrom(item.second, 0.0);
            if (isPipelineScheme(endpoint.protocol) && !refusalOfStream(&endpoint))
                return endpoint;
        } else if (item.first == QLatin1String("failoverUrl")) {
            if (!failoverEndpoint(item.second, 0.0, &endpoint))
                return endpoint;
        }
    }
    return HostPortSetting();
}

void NerloApp::parseUrlQuery(const QString& url)
{
    // Checked before the text is logged: an oversized link is not written out.
    if (tooLong(url.size(), true))
        return;
    qDebug() << "NerloApp::parseUrlQuery(" << redacted(url) << ")";
    parseUrlQuery(QUrl(url, QUrl::TolerantMode));
}

void NerloApp::parseUrlQuery(const QUrl& url)
{
    if (tooLong(url.toString(QUrl::FullyEncoded).size(), true))
        return;
    qDebug() << "parseUrlQuery(url): " << redacted(url.toString());
    if (!url.hasQuery()) {
        qCritical() << "url has no query part: " << QUrl(redacted(url.toString()));
        return;
    }

    const QList<QPair<QString, QString>> items = boundedItems(url, true);
    QList<QPair<QString, QString>> loggedItems;
    for (const auto& item : items)
        loggedItems.append(qMakePair(redacted(item.first), redacted(item.second)));
    qDebug() << "Query url items: " << loggedItems;

    // Certificate errors are let pass for the link that says so only: every link
    // starts from the configuration's value, not from what an earlier link said.
    const QString certificateKey = QStringLiteral("ignoreCertificateErrors");
    if (!m_launchUrlParsed) {
        m_launchUrlParsed = true;
        m_configuredIgnoreCertificateErrors = m_settings.value(certificateKey);
    }
    for (const QString& key : m_settings.keys()) {
        if (keyName(key) == certificateKey)
            m_settings.remove(key);
    }
    if (!m_configuredIgnoreCertificateErrors.isEmpty())
        m_settings.insert(certificateKey, m_configuredIgnoreCertificateErrors);

    const int firstNew = m_hostPortSettings.size();
    const auto addEndpoint = [this](const HostPortSetting& endpoint, const QString& value) {
        for (const HostPortSetting& known : qAsConst(m_hostPortSettings)) {
            if (sameEndpoint(known, endpoint)) {
                qDebug() << "Endpoint already listed, not added again: " << redacted(value);
                return;
            }
        }
        m_hostPortSettings.append(endpoint);
    };

    bool sawGlobalUrl = false;
    for (const auto& item : items) {
        const QString& key = item.first;
        const QString& value = item.second;
        qDebug() << "Processing: " << redacted(key) << " -> " << redacted(value);
        if (isReservedKey(keyName(key))) {
            qWarning() << "Launch URL key ignored, the program sets it itself: " << redacted(key);
            continue;
        }
        if (keyName(key) == certificateKey && key != certificateKey) {
            qWarning() << "Launch URL key ignored, ignoreCertificateErrors takes no flag: "
                       << redacted(key);
            continue;
        }
        m_settings.insert(key, value);

        if (key == QLatin1String("globalUrl")) {
            sawGlobalUrl = true;
            HostPortSetting endpoint = endpointFrom(value, m_timeoutSeconds);
            if (isPipelineScheme(endpoint.protocol)) {
                if (const char* refusal = refusalOfStream(&endpoint))
                    qWarning() << "globalUrl endpoint refused: " << redacted(value) << refusal;
                else
                    addEndpoint(endpoint, value);
            } else {
                const QString source = nativeSourceFrom(value);
                if (source.isEmpty()) {
                    qWarning() << "Native player source refused, only http and https play: "
                               << redacted(value);
                } else {
                    qDebug() << "Using native player with: " << redacted(value);
                    m_nativePlayerSource = source;
                }
            }
        }
        if (key == QLatin1String("failoverUrl")) {
            HostPortSetting endpoint;
            const char* refusal = failoverEndpoint(value, m_timeoutSeconds, &endpoint);
            if (isPlaylistUrl(QUrl(value.trimmed(), QUrl::TolerantMode)))
                qDebug() << "HTTP playlist endpoint: " << redacted(endpoint.host);
            if (refusal)
                qWarning() << "failoverUrl arg not recognized format: " << redacted(value)
                           << refusal;
            else
                addEndpoint(endpoint, value);
        }
        if (key == QLatin1String("trace"))
            m_trace = value;
        if (key == QLatin1String("timeout")) {
            double seconds = 0.0;
            if (parseTimeout(value, &seconds)) {
                m_timeoutSeconds = seconds;
                for (HostPortSetting& endpoint : m_hostPortSettings)
                    endpoint.timeoutSeconds = seconds;
            } else {
                qWarning() << "Bad timeout parameter: " << redacted(value)
                           << " - must be double, seconds.";
                m_timeoutSeconds = 0.0;
            }
        }
        if (key == QLatin1String("perfLog"))
            emit perfLogSignal();
        if (key == QLatin1String("multicastIface")) {
            const QByteArray iface = selectInterface(value, QStringLiteral("Win"));
            qDebug() << "Setting NERLO_MULTICAST_INTERFACE to "
                     << redacted(QString::fromUtf8(iface)).toUtf8();
            qputenv("NERLO_MULTICAST_INTERFACE", iface);
        }
        if (key == QLatin1String("failureMessageUrl")) {
            // Opened in a panel long after the link came, when nothing plays: refused
            // now, while the link that named it is still the one being read.
            if (isWebPage(value))
                m_failureMessageUrl = value;
            else
                qWarning() << "failureMessageUrl refused, only http and https pages are shown: "
                           << redacted(value);
        }
        if (key == QLatin1String("maximumFailureCount")) {
            bool ok = false;
            const int count = value.toInt(&ok);
            m_maximumFailureCount = ok ? count : 0;
        }
        if (key == QLatin1String("appLog"))
            emit appLogSignal();
        if (key == QLatin1String("gstLog"))
            emit gstLogSignal(value);
        if (key == QLatin1String("webinar_id"))
            emit webinarIdSignal(value);
        if (key == QLatin1String("audioLanguage")) {
            QStringList refused;
            const QStringList languages = audioLanguagesFrom(value, &refused);
            if (!refused.isEmpty())
                qWarning() << "audioLanguage items refused, each must be an ISO 639 code of 2 or 3 "
                              "letters (at most"
                           << maximumAudioLanguages
                           << "): " << redacted(refused.join(QLatin1Char(',')));
            if (!languages.isEmpty()) {
                qDebug() << "Audio languages in order of preference: " << languages;
                emit audioLanguageSignal(languages);
            }
        }
    }

    if (!sawGlobalUrl)
        qCritical() << "url query has no globalUrl item";

    // The link's own flag, wherever in it the key stood, goes with its HTTP
    // endpoints; those of earlier links keep theirs.
    const bool ignoreErrors = ignoreCertificateErrors();
    for (int i = firstNew; i < m_hostPortSettings.size(); ++i) {
        HostPortSetting& endpoint = m_hostPortSettings[i];
        endpoint.ignoreCertificateErrors = ignoreErrors && isHttpProtocol(endpoint.protocol);
        emit addHostPortSettings(endpoint.host, endpoint.port, endpoint.timeoutSeconds,
                                 endpoint.protocol, endpoint.ignoreCertificateErrors);
    }

    applyQmlSettings();

    qDebug() << "Restarting pipeline";
    emit restartPipeline();
}

void NerloApp::handleInstanceMessage(uint instanceId, const QByteArray& message)
{
    Q_UNUSED(instanceId)
    // Cut short, a redaction could miss the end of a password: too long, only
    // the size is written.
    if (message.size() > maximumLoggedMessage)
        qDebug() << "Message received: " << message.size() << "bytes, too long to show";
    else
        qDebug() << "Message received: " << redacted(QString::fromUtf8(message)).toUtf8();
    if (!message.contains(' '))
        return;
    const QList<QByteArray> pieces = message.split(' ');
    if (pieces.at(1).size() > maximumLoggedMessage)
        qDebug() << "Messages split: " << pieces.at(1).size() << "bytes, too long to show";
    else
        qDebug() << "Messages split: " << redacted(QString::fromUtf8(pieces.at(1))).toUtf8();
    parseUrlQuery(QString::fromUtf8(pieces.at(1)));
}

bool NerloApp::ignoreCertificateErrors() const
{
    // Read as the window reads it for its web panels.
    const QString text =
        m_settings.value(QStringLiteral("ignoreCertificateErrors")).trimmed().toLower();
    return text == QLatin1String("true") || text == QLatin1String("1") ||
           text == QLatin1String("yes") || text == QLatin1String("on");
}

QByteArray NerloApp::selectInterface(const QString& value, const QString& platform)
{
    if (!value.startsWith(QLatin1String("list:"))) {
        qDebug() << "Not a list: style interface, using as-is" << redacted(value);
        return value.toUtf8();
    }
    QString stripped = value;
    stripped.remove(QStringLiteral("list:"));
    qDebug() << "Checking interfaces/platform" << redacted(stripped) << " / " << platform;

    const QStringList tuples = stripped.split(QLatin1Char(','));
    for (const QString& tuple : tuples) {
        qDebug() << "Tuple to process for interfaces: " << redacted(tuple);
        const QStringList parts = tuple.split(QLatin1Char('('));
        if (parts.size() != 2)
            continue;
        QString iface = parts.at(1);
        iface.remove(QLatin1Char(')'));
        qDebug() << "Got two part pair, searching for OSX match: " << redacted(parts.at(0))
                 << " and " << redacted(iface);
        if (parts.at(0) == platform) {
            qDebug() << "Found match, using: " << redacted(iface);
            return iface.toUtf8();
        }
    }
    return stripped.toUtf8();
}
