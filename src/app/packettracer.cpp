#include "app/packettracer.h"
#include "app/qmlbridge.h"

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
    const QStringList pieces = trace.split(QLatin1Char(':'));
    if (pieces.size() != 2) {
        qDebug() << "Invalid trace, needs to be trace=239.0.0.1:1234";
    } else {
        const QHostAddress group(pieces.at(0));
        // Only the low 16 bits of the number name the port.
        const quint16 port = quint16(pieces.at(1).toInt(nullptr, 10));
        m_socket.bind(QHostAddress::AnyIPv4, port, QAbstractSocket::ShareAddress);
        m_socket.joinMulticastGroup(group);
        connect(&m_socket, &QUdpSocket::readyRead, this, &PacketTracer::processPendingDatagrams);
    }

    QGuiApplication::exec();
    // Nothing may push into the window once the engine is gone.
    m_bridge->setEngine(nullptr);
    delete engine;
}

void PacketTracer::processPendingDatagrams()
{
    // The trace window never reports its creation; the first datagram opens the
    // way for pushes into it.
    m_bridge->setReady();
    qDebug() << "Inside process pending datagrams";

    QByteArray datagram;
    while (m_socket.hasPendingDatagrams()) {
        datagram.resize(int(qMax<qint64>(m_socket.pendingDatagramSize(), 0)));
        QHostAddress sender;
        m_socket.readDatagram(datagram.data(), datagram.size(), &sender);
        const QString line = QStringLiteral("Got packet #") + QString::number(m_packetCount) +
                             QStringLiteral(" from: ") + sender.toString();
        m_bridge->setSetting(QStringLiteral("packet"), line);
        ++m_packetCount;
    }
}

void PacketTracer::printNetworkInterfaces()
{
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
