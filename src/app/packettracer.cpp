/*
 * Runs a small diagnostic window that lists the datagrams reaching one multicast group. The trace
 * text decides the way in: a plain group is bound and joined through Qt, while a group with a
 * named sender goes through joinSource, which adopts a descriptor opened by the platform layer.
 * Both ways feed the same socket and slot, which turns each accepted datagram into a numbered line
 * pushed through the borrowed QmlBridge. The bridge has to hold the trace engine before the event
 * loop starts and let go of it before the engine is deleted.
 */
#include "app/packettracer.h"
#include "app/qmlbridge.h"
#include "core/platform.h"
#include "pipeline/sourcesockets.h"
#include "pipeline/streamendpoint.h"

#include <QDebug>
#include <QGuiApplication>
#include <QHostAddress>
#include <QNetworkInterface>
#include <QQmlApplicationEngine>

PacketTracer::PacketTracer(QmlBridge* bridge, QObject* parent) : QObject(parent), m_bridge(bridge)
{}

void PacketTracer::start(const QString& trace)
{
    const QUrl url(QStringLiteral("qrc:/trace.qml"));
    auto* engine = new QQmlApplicationEngine;
    qDebug() << "Instantiate QQmlApplicationEngine";
    qDebug() << "Load root qml file from " << url;
    engine->load(url);
    m_bridge->setEngine(engine);

    qDebug() << "Splitting the trace: " << trace;
    // "SOURCE@GROUP:PORT" traces one sender of the group.
    QString source;
    QString groupAndPort;
    const QString sourceRefusal = StreamEndpoint::splitSource(trace, &source, &groupAndPort);
    const QStringList pieces = groupAndPort.split(QLatin1Char(':'));
    if (!sourceRefusal.isEmpty() ||
        (!source.isEmpty() && !StreamEndpoint::isSourceGroup(source, pieces.value(0)))) {
        qWarning().noquote() << "Invalid trace source, needs to be trace=10.1.2.3@232.1.1.1:1234:"
                             << (sourceRefusal.isEmpty() ? groupAndPort : sourceRefusal);
    } else if (pieces.size() != 2) {
        qDebug() << "Invalid trace, needs to be trace=239.0.0.1:1234";
    } else if (!source.isEmpty()) {
        joinSource(pieces.at(0), source, quint16(pieces.at(1).toInt(nullptr, 10)));
    } else {
        const QHostAddress group(pieces.at(0));
        // Only the low 16 bits of the number name the port.
        const quint16 port = quint16(pieces.at(1).toInt(nullptr, 10));
        // Qt wants the socket bound before it joins a group, and bound to IPv4 alone for an IPv4
        // group. ShareAddress lets another program on this machine receive on the same port.
        m_socket.bind(QHostAddress::AnyIPv4, port, QAbstractSocket::ShareAddress);
        m_socket.joinMulticastGroup(group);
        connect(&m_socket, &QUdpSocket::readyRead, this, &PacketTracer::processPendingDatagrams);
    }

    // Blocks until the application is told to quit; the datagram slot runs from inside this call.
    QGuiApplication::exec();
    // Nothing may push into the window once the engine is gone.
    m_bridge->setEngine(nullptr);
    delete engine;
}

void PacketTracer::joinSource(const QString& group, const QString& source, quint16 port)
{
    qDebug().noquote() << StreamEndpoint::joiningLine(group, port, source,
                                                      qgetenv("NERLO_MULTICAST_INTERFACE"));
    const SourceSockets::Interface iface = SourceSockets::namedInterface();
    QString error;
    // A negative descriptor means failure, with the reason left in error; the window then stays
    // open without a socket to read.
    const qintptr descriptor = platform::openSourceMulticastSocket(
        group.toLatin1(), source.toLatin1(), port, iface.index, iface.address, &error);
    if (descriptor < 0) {
        qWarning() << "Trace: source-filtered join failed:" << error;
        return;
    }
    // The descriptor arrives already bound and joined, hence BoundState and no bind or join
    // through Qt here. Once adopted, it belongs to m_socket.
    if (!m_socket.setSocketDescriptor(descriptor, QAbstractSocket::BoundState,
                                      QIODevice::ReadOnly)) {
        qWarning() << "Trace: the source-filtered socket was refused:" << m_socket.errorString();
        return;
    }
    // Set only after the socket is adopted; from here on processPendingDatagrams compares every
    // sender with it.
    m_source = QHostAddress(source);
    connect(&m_socket, &QUdpSocket::readyRead, this, &PacketTracer::processPendingDatagrams);
}

void PacketTracer::processPendingDatagrams()
{
    // The trace window never reports its creation; the first datagram opens the
    // way for pushes into it.
    m_bridge->setReady();
    qDebug() << "Inside process pending datagrams";

    QByteArray datagram;
    // Drains the whole queue, because Qt does not signal readyRead for later datagrams while one
    // is left unread.
    while (m_socket.hasPendingDatagrams()) {
        datagram.resize(int(qMax<qint64>(m_socket.pendingDatagramSize(), 0)));
        QHostAddress sender;
        m_socket.readDatagram(datagram.data(), datagram.size(), &sender);
        // The system filters by source; a datagram of another sender is still not listed.
        if (!m_source.isNull() && !sender.isEqual(m_source, QHostAddress::ConvertV4MappedToIPv4))
            continue;
        // Skipped senders use up no number, so the listed lines count 1, 2, 3 without gaps.
        const QString line = QStringLiteral("Got packet #") + QString::number(m_packetCount) +
                             QStringLiteral(" from: ") + sender.toString();
        m_bridge->setSetting(QStringLiteral("packet"), line);
        ++m_packetCount;
    }
}

void PacketTracer::printNetworkInterfaces()
{
    // Includes interfaces that are down and the loopback, so the flags are needed to tell which
    // one could receive multicast.
    const QList<QNetworkInterface> interfaces = QNetworkInterface::allInterfaces();
    qDebug() << "There are " << interfaces.size() << " network interfaces.";

    for (int i = 0; i < interfaces.size(); ++i) {
        const QNetworkInterface& iface = interfaces.at(i);
        const QNetworkInterface::InterfaceFlags flags = iface.flags();
        QString flagText;
        if (flags & QNetworkInterface::IsUp)
            flagText += QStringLiteral(" Up ");
        if (flags & QNetworkInterface::IsRunning)
            flagText += QStringLiteral(" Running ");
        if (flags & QNetworkInterface::CanBroadcast)
            flagText += QStringLiteral(" CanBroadcast ");
        if (flags & QNetworkInterface::IsLoopBack)
            flagText += QStringLiteral(" Loopback ");
        if (flags & QNetworkInterface::IsPointToPoint)
            flagText += QStringLiteral(" PtoP ");
        if (flags & QNetworkInterface::CanMulticast)
            flagText += QStringLiteral(" CanMultiCast ");

        QString addressText;
        const QList<QNetworkAddressEntry> entries = iface.addressEntries();
        if (entries.isEmpty()) {
            addressText = QStringLiteral(" None ");
        } else {
            QStringList addresses;
            for (const QNetworkAddressEntry& entry : entries)
                addresses.append(entry.ip().toString());
            addressText = addresses.join(QStringLiteral(", "));
        }

        qDebug() << i << ": " << iface.name();
        qDebug() << "   Type=" << iface.type();
        qDebug() << "   Flags=" << flagText;
        qDebug() << "   Address(es)=" << addressText;
    }
}
