#include "pipeline/streamendpoint.h"

#include <QHostAddress>
#include <QRegularExpression>
#include <QUrl>
#include <QUrlQuery>

namespace {

constexpr uint highestPort = 65535;

// The address, or a null one when the text is no IP literal or names a zone: Qt
// takes an IPv6 zone of any text, spaces and all, and the zone is where an address
// from a link could carry something else.
QHostAddress ipLiteral(const QString& text)
{
    if (text.isEmpty() || text.contains(QLatin1Char('%')) || text != text.trimmed())
        return {};
    QHostAddress address;
    if (!address.setAddress(text) || !address.scopeId().isEmpty())
        return {};
    const QAbstractSocket::NetworkLayerProtocol protocol = address.protocol();
    if (protocol != QAbstractSocket::IPv4Protocol && protocol != QAbstractSocket::IPv6Protocol)
        return {};
    return address;
}

} // namespace

QString StreamEndpoint::refusal(const QString& address, uint port, uint portSpan)
{
    if (ipLiteral(address).isNull())
        return QStringLiteral("the address is not an IP literal without a zone: ") + address;
    if (port < 1 || port > highestPort || portSpan > highestPort - port)
        return QStringLiteral("the port is not within 1 to %1: %2").arg(highestPort).arg(port);
    return {};
}

QByteArray StreamEndpoint::canonicalAddress(const QString& address)
{
    const QHostAddress literal = ipLiteral(address);
    return literal.isNull() ? QByteArray() : literal.toString().toLatin1();
}

QString StreamEndpoint::splitSource(const QString& authority, QString* source, QString* rest)
{
    source->clear();
    const int at = authority.indexOf(QLatin1Char('@'));
    if (at < 0) {
        *rest = authority;
        return {};
    }
    *rest = authority.mid(at + 1);
    if (authority.indexOf(QLatin1Char('@'), at + 1) >= 0)
        return QStringLiteral("the endpoint names more than one source (several @)");
    // Only the plain dotted quad: Qt reads "010.1.2.3" as octal and "10.1" as
    // 10.0.0.1, spellings a reader of the link would take for another sender.
    const QHostAddress sender = ipLiteral(authority.left(at));
    if (sender.isNull() || sender.protocol() != QAbstractSocket::IPv4Protocol ||
        sender.toString() != authority.left(at))
        return QStringLiteral("the source is not an IPv4 address: ") + authority.left(at);
    *source = sender.toString();
    return {};
}

bool StreamEndpoint::isSourceGroup(const QString& source, const QString& group)
{
    const QHostAddress sender = ipLiteral(source);
    const QHostAddress address = ipLiteral(group);
    return !sender.isNull() && sender.protocol() == QAbstractSocket::IPv4Protocol &&
           !address.isNull() && address.protocol() == QAbstractSocket::IPv4Protocol &&
           address.isMulticast();
}

QString StreamEndpoint::joiningLine(const QString& group, int port, const QString& source,
                                    const QByteArray& interfaceName)
{
    // In one pass: a "%2" in the group's text is no place for the port.
    QString line =
        QStringLiteral("Joining %1:%2 from source %3").arg(group, QString::number(port), source);
    if (!interfaceName.isEmpty())
        line += QStringLiteral(" on ") + QString::fromLocal8Bit(interfaceName);
    return line;
}

QString StreamEndpoint::readSecondPath(const QString& query, const QString& firstHost,
                                       int firstPort, SecondPath* path)
{
    *path = SecondPath();
    const QUrlQuery items(query);
    const bool named = items.hasQueryItem(QStringLiteral("redundant"));
    const QString iface =
        items.queryItemValue(QStringLiteral("redundantIface"), QUrl::FullyDecoded);
    if (!named) {
        if (items.hasQueryItem(QStringLiteral("redundantIface")))
            return QStringLiteral("redundantIface without redundant");
        return {};
    }
    if (items.allQueryItemValues(QStringLiteral("redundant")).size() > 1 ||
        items.allQueryItemValues(QStringLiteral("redundantIface")).size() > 1)
        return QStringLiteral("the second path is named more than once");
    const QString value = items.queryItemValue(QStringLiteral("redundant"), QUrl::FullyDecoded);
    QString source;
    QString rest;
    const QString sourceRefusal = splitSource(value, &source, &rest);
    if (!sourceRefusal.isEmpty())
        return QStringLiteral("second path: ") + sourceRefusal;
    // Read as the authority of a URL, so that "[ff02::1]:5002" splits as the first
    // path's does; anything past the port is no part of a path.
    if (rest.isEmpty() || rest.contains(QLatin1Char('/')) || rest.contains(QLatin1Char('?')) ||
        rest.contains(QLatin1Char('#')))
        return QStringLiteral("the second path is not GROUP:PORT: ") + value;
    const QUrl url(QStringLiteral("udp://") + rest, QUrl::StrictMode);
    const QString host = url.host(QUrl::FullyDecoded);
    const int port = url.port(-1);
    if (!url.isValid() || port < 0 || !url.userInfo().isEmpty())
        return QStringLiteral("the second path is not GROUP:PORT: ") + value;
    const QString refused = refusal(host, uint(port), 0);
    if (!refused.isEmpty())
        return QStringLiteral("second path: ") + refused;
    if (!source.isEmpty() && !isSourceGroup(source, host))
        return QStringLiteral("second path: a source needs an IPv4 multicast group: ") + value;
    // Anchored at the very end: "$" would let a line break after the name through.
    static const QRegularExpression plainName(
        QRegularExpression::anchoredPattern(QStringLiteral("[A-Za-z0-9._:-]{1,64}")));
    if (items.hasQueryItem(QStringLiteral("redundantIface")) && !plainName.match(iface).hasMatch())
        return QStringLiteral("redundantIface is not a plain interface name: ") + iface;
    const QString canonical = QString::fromLatin1(canonicalAddress(host));
    if (canonical == QString::fromLatin1(canonicalAddress(firstHost)) && port == firstPort)
        return QStringLiteral("the second path is the first one: ") + value;
    path->host = canonical;
    path->port = port;
    path->source = source;
    path->iface = iface;
    return {};
}

QString StreamEndpoint::pathText(const QString& host, int port, const QString& source)
{
    const QString group =
        host.contains(QLatin1Char(':')) ? QLatin1Char('[') + host + QLatin1Char(']') : host;
    const QString text = group + QLatin1Char(':') + QString::number(port);
    return source.isEmpty() ? text : source + QLatin1Char('@') + text;
}
