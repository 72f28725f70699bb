// Packet trace mode and the network interface report of NerloApp: the tracer
// joins one multicast group with a plain UDP socket and shows a line for every
// datagram in the trace window; the report writes every network interface with
// its flags and addresses into the log.
#include "app/nerloapp.h"

#include <QDebug>
#include <QGuiApplication>
#include <QHostAddress>
#include <QNetworkInterface>
#include <QQmlApplicationEngine>

void NerloApp::startTrace()
{
    const QUrl url(QStringLiteral("qrc:/trace.qml"));
    auto* engine = new QQmlApplicationEngine;
    qDebug() << "Instantiate QQmlApplicationEngine";
    qDebug() << "Load root qml file from " << url;
    engine->load(url);
    m_engine = engine;

    qDebug() << "Splitting the trace: " << m_trace;
    const QStringList pieces = m_trace.split(QLatin1Char(':'));
    if (pieces.size() != 2) {
        qDebug() << "Invalid trace, needs to be trace=239.0.0.1:1234";
    } else {
        const QHostAddress group(pieces.at(0));
        // Only the low 16 bits of the number name the port.
        const quint16 port = quint16(pieces.at(1).toInt(nullptr, 10));
        m_traceSocket.bind(QHostAddress::AnyIPv4, port, QAbstractSocket::ShareAddress);
        m_traceSocket.joinMulticastGroup(group);
        connect(&m_traceSocket, &QUdpSocket::readyRead, this, &NerloApp::processPendingDatagrams);
    }

    QGuiApplication::exec();
    // Nothing may push into the window once the engine is gone.
    m_engine = nullptr;
    delete engine;
}

void NerloApp::processPendingDatagrams()
{
    // The trace window never reports its creation; the first datagram opens the
    // way for pushes into it.
    m_qmlReady = true;
    qDebug() << "Inside process pending datagrams";

    QByteArray datagram;
    while (m_traceSocket.hasPendingDatagrams()) {
        datagram.resize(int(qMax<qint64>(m_traceSocket.pendingDatagramSize(), 0)));
        QHostAddress sender;
        m_traceSocket.readDatagram(datagram.data(), datagram.size(), &sender);
        const QString line = QStringLiteral("Got packet #") + QString::number(m_packetCount) +
                             QStringLiteral(" from: ") + sender.toString();
        setQmlSetting(QStringLiteral("packet"), line);
        ++m_packetCount;
    }
}

void NerloApp::printNetworkInterfaces()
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
