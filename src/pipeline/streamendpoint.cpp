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
