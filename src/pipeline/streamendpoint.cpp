#include "pipeline/streamendpoint.h"

#include <QHostAddress>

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
