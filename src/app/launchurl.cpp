// Launch URL handling of NerloApp: the query of a launch URL becomes endpoints,
// signals for the pipeline manager and settings for the window.
#include "app/nerloapp.h"
#include "core/credentialredaction.h"

#include <QDebug>
#include <QUrlQuery>

namespace {

bool isPipelineScheme(const QString& scheme)
{
    return scheme == QLatin1String("fec") || scheme == QLatin1String("rtp") ||
           scheme == QLatin1String("passthrough") || scheme == QLatin1String("tsfec");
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

// An http or https address of an HLS playlist (a path ending in ".m3u8" or
// ".m3u"). Such a failover endpoint is played over unicast HTTP; every other
// value of the key keeps its multicast meaning.
bool isPlaylistUrl(const QUrl& url)
{
    const QString scheme = url.scheme().toLower();
    if ((scheme != QLatin1String("http") && scheme != QLatin1String("https")) ||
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

// A failoverUrl value's endpoint: an HLS playlist or a multicast address; no
// host or no port when the value is neither.
HostPortSetting failoverEndpoint(const QString& value, double timeoutSeconds)
{
    const QUrl url(value.trimmed(), QUrl::TolerantMode);
    return isPlaylistUrl(url) ? playlistEndpoint(value, url, timeoutSeconds)
                              : endpointFrom(value, timeoutSeconds);
}

QString redacted(const QString& text)
{
    return CredentialRedaction::redacted(text);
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

} // namespace

HostPortSetting NerloApp::firstEndpointOf(const QString& launchUrl)
{
    const QUrl url(launchUrl, QUrl::TolerantMode);
    const QUrlQuery query(url.query(QUrl::FullyEncoded));
    for (const auto& item : query.queryItems(QUrl::FullyDecoded)) {
        if (item.first == QLatin1String("globalUrl")) {
            const HostPortSetting endpoint = endpointFrom(item.second, 0.0);
            if (isPipelineScheme(endpoint.protocol))
                return endpoint;
        } else if (item.first == QLatin1String("failoverUrl")) {
            const HostPortSetting endpoint = failoverEndpoint(item.second, 0.0);
            if (!endpoint.host.isEmpty() && endpoint.port >= 0)
                return endpoint;
        }
    }
    return HostPortSetting();
}

void NerloApp::parseUrlQuery(const QString& url)
{
    qDebug() << "NerloApp::parseUrlQuery(" << redacted(url) << ")";
    parseUrlQuery(QUrl(url, QUrl::TolerantMode));
}

void NerloApp::parseUrlQuery(const QUrl& url)
{
    qDebug() << "parseUrlQuery(url): " << redacted(url.toString());
    if (!url.hasQuery()) {
        qCritical() << "url has no query part: " << QUrl(redacted(url.toString()));
        return;
    }

    const QUrlQuery query(url.query(QUrl::FullyEncoded));
    const QList<QPair<QString, QString>> items = query.queryItems(QUrl::FullyDecoded);
    QList<QPair<QString, QString>> loggedItems;
    for (const auto& item : items)
        loggedItems.append(qMakePair(item.first, redacted(item.second)));
    qDebug() << "Query url items: " << loggedItems;

    bool sawGlobalUrl = false;
    for (const auto& item : items) {
        const QString& key = item.first;
        const QString& value = item.second;
        qDebug() << "Processing: " << key << " -> " << redacted(value);
        m_settings.insert(key, value);

        if (key == QLatin1String("globalUrl")) {
            sawGlobalUrl = true;
            const HostPortSetting endpoint = endpointFrom(value, m_timeoutSeconds);
            if (isPipelineScheme(endpoint.protocol)) {
                m_hostPortSettings.append(endpoint);
            } else {
                qDebug() << "Using native player with: " << redacted(value);
                m_nativePlayerSource = value;
            }
        }
        if (key == QLatin1String("failoverUrl")) {
            const HostPortSetting endpoint = failoverEndpoint(value, m_timeoutSeconds);
            if (isPlaylistUrl(QUrl(value.trimmed(), QUrl::TolerantMode)))
                qDebug() << "HTTP playlist endpoint: " << redacted(endpoint.host);
            if (!endpoint.host.isEmpty() && endpoint.port >= 0)
                m_hostPortSettings.append(endpoint);
            else
                qWarning() << "failoverUrl arg not recognized format: " << redacted(value);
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
                qWarning() << "Bad timeout parameter: " << value << " - must be double, seconds.";
                m_timeoutSeconds = 0.0;
            }
        }
        if (key == QLatin1String("perfLog"))
            emit perfLogSignal();
        if (key == QLatin1String("multicastIface")) {
            const QByteArray iface = selectInterface(value, QStringLiteral("Win"));
            qDebug() << "Setting NERLO_MULTICAST_INTERFACE to " << iface;
            qputenv("NERLO_MULTICAST_INTERFACE", iface);
        }
        if (key == QLatin1String("failureMessageUrl"))
            m_failureMessageUrl = value;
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
    }

    if (!sawGlobalUrl)
        qCritical() << "url query has no globalUrl item";

    for (const HostPortSetting& endpoint : qAsConst(m_hostPortSettings))
        emit addHostPortSettings(endpoint.host, endpoint.port, endpoint.timeoutSeconds,
                                 endpoint.protocol);

    applyQmlSettings();

    qDebug() << "Restarting pipeline";
    emit restartPipeline();
}

void NerloApp::handleInstanceMessage(uint instanceId, const QByteArray& message)
{
    Q_UNUSED(instanceId)
    qDebug() << "Message received: " << redacted(QString::fromUtf8(message)).toUtf8();
    if (!message.contains(' '))
        return;
    const QList<QByteArray> pieces = message.split(' ');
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
        qDebug() << "Not a list: style interface, using as-is" << value;
        return value.toUtf8();
    }
    QString stripped = value;
    stripped.remove(QStringLiteral("list:"));
    qDebug() << "Checking interfaces/platform" << stripped << " / " << platform;

    const QStringList tuples = stripped.split(QLatin1Char(','));
    for (const QString& tuple : tuples) {
        qDebug() << "Tuple to process for interfaces: " << tuple;
        const QStringList parts = tuple.split(QLatin1Char('('));
        if (parts.size() != 2)
            continue;
        QString iface = parts.at(1);
        iface.remove(QLatin1Char(')'));
        qDebug() << "Got two part pair, searching for OSX match: " << parts.at(0) << " and "
                 << iface;
        if (parts.at(0) == platform) {
            qDebug() << "Found match, using: " << iface;
            return iface.toUtf8();
        }
    }
    return stripped.toUtf8();
}
