#include "manager/returnwatch.h"

#include "core/platform.h"
#include "manager/returnpolicy.h"
#include "pipeline/sourcesockets.h"
#include "pipeline/streamendpoint.h"

#include <QDebug>
#include <QNetworkDatagram>
#include <QUdpSocket>

ReturnWatch::ReturnWatch(QObject* parent) : QObject(parent)
{
    m_pause.setSingleShot(true);
    m_listenEnd.setSingleShot(true);
    m_listenEnd.setInterval(int(ReturnPolicy::listenMs));
    connect(&m_pause, &QTimer::timeout, this, &ReturnWatch::listen);
    connect(&m_listenEnd, &QTimer::timeout, this, &ReturnWatch::judge);
    m_clock.start();
}

ReturnWatch::~ReturnWatch()
{
    closeSocket();
}

void ReturnWatch::watch(const QString& host, int port, const QString& source)
{
    const QHostAddress sender = source.isEmpty() ? QHostAddress() : QHostAddress(source);
    if (m_watching && host == m_host && port == m_port && sender == m_source)
        return;
    stop();
    if (host != m_host || port != m_port || sender != m_source)
        m_groupSender.clear();
    m_host = host;
    m_port = port;
    m_group = QHostAddress(host);
    m_source = sender;
    if (!m_source.isNull())
        qDebug().noquote() << StreamEndpoint::joiningLine(host, port, m_source.toString(),
                                                          qgetenv("NERLO_MULTICAST_INTERFACE"));
    m_watching = true;
    const qint64 interval = ReturnPolicy::intervalMs(m_bounces);
    qDebug() << "Listening for the multicast stream of" << host << ":" << port << "every"
             << interval << "ms";
    m_pause.start(int(interval));
}

void ReturnWatch::stop()
{
    m_watching = false;
    m_pause.stop();
    m_listenEnd.stop();
    closeSocket();
}

void ReturnWatch::listenNow()
{
    if (!m_watching || !m_pause.isActive())
        return;
    m_pause.stop();
    listen();
}

void ReturnWatch::bounced()
{
    ++m_bounces;
    // The sender it heard did not bring the stream back: the next listen takes
    // whoever sends a stream, not only it.
    m_groupSender.clear();
}

void ReturnWatch::held()
{
    m_bounces = 0;
}

void ReturnWatch::listen()
{
    closeSocket();
    m_listen = ReturnListen();
    auto socket = std::make_unique<QUdpSocket>();
    if (!m_source.isNull()) {
        listenToSource(std::move(socket));
        return;
    }
    // Bound to the group, the socket gets only what is sent to it; where the
    // platform does not allow that, the reader checks each destination. The
    // pipeline that takes over after a return binds the same port.
    m_boundToGroup = platform::bindsMulticastGroupAddress() && !m_group.isNull();
    const QHostAddress any(m_group.protocol() == QAbstractSocket::IPv6Protocol
                               ? QHostAddress::AnyIPv6
                               : QHostAddress::AnyIPv4);
    const bool bound = socket->bind(m_boundToGroup ? m_group : any, quint16(m_port),
                                    QUdpSocket::ShareAddress | QUdpSocket::ReuseAddressHint);
    if (!bound || (m_group.isMulticast() && !socket->joinMulticastGroup(m_group))) {
        // Tried again after the next pause, as a silent group would be.
        m_pause.start(int(ReturnPolicy::intervalMs(m_bounces)));
        return;
    }
    startListening(std::move(socket));
}

void ReturnWatch::listenToSource(std::unique_ptr<QUdpSocket> socket)
{
    // The pipeline that takes over joins the same way (SourceSockets).
    const SourceSockets::Interface iface = SourceSockets::namedInterface();
    QString error;
    const qintptr descriptor = platform::openSourceMulticastSocket(
        m_group.toString().toLatin1(), m_source.toString().toLatin1(), quint16(m_port), iface.index,
        iface.address, &error);
    m_boundToGroup = platform::bindsMulticastGroupAddress();
    if (descriptor < 0 || !socket->setSocketDescriptor(descriptor, QAbstractSocket::BoundState,
                                                       QIODevice::ReadOnly)) {
        if (descriptor < 0)
            qWarning() << "Return watch: source-filtered join failed:" << error;
        platform::closeSocketDescriptor(descriptor);
        m_pause.start(int(ReturnPolicy::intervalMs(m_bounces)));
        return;
    }
    startListening(std::move(socket));
}

// Both joins, the whole group's and the source-filtered one, listen from here on
// alike.
void ReturnWatch::startListening(std::unique_ptr<QUdpSocket> socket)
{
    connect(socket.get(), &QUdpSocket::readyRead, this, &ReturnWatch::readPackets);
    m_socket = std::move(socket);
    m_listenStartMs = m_clock.elapsed();
    m_listen = ReturnListen(m_group, m_source, m_boundToGroup, m_groupSender, m_listenStartMs);
    m_listenEnd.start();
    emit listening();
}

void ReturnWatch::readPackets()
{
    if (!m_socket)
        return;
    // The rest of a flood waits for the next read: the socket signals again while
    // datagrams are pending.
    for (int i = 0; i < datagramsPerRead && m_socket->hasPendingDatagrams(); ++i) {
        const QNetworkDatagram datagram = m_socket->receiveDatagram(0); // only its arrival counts
        m_listen.take(datagram.destinationAddress(), datagram.senderAddress(), m_clock.elapsed());
    }
}

void ReturnWatch::judge()
{
    readPackets();
    const qint64 end = m_clock.elapsed();
    closeSocket();
    const int steady = m_listen.judge(end);
    if (steady >= 0)
        m_groupSender = m_listen.groupSender();
    m_lastListen = m_listen.summary();
    m_listen = ReturnListen();
    const int strangers = m_lastListen.datagrams - m_lastListen.fromGroupSender;
    if (!m_groupSender.isNull() && strangers > 0)
        qDebug() << "Return watch on" << m_host << ":" << m_port << "left aside" << strangers
                 << "datagrams from other senders or to other addresses";
    emit listened();
    if (steady >= 0) {
        qDebug() << "Heard a steady multicast stream on" << m_host << ":" << m_port << ":"
                 << m_lastListen.fromGroupSender << "packets in" << end - m_listenStartMs << "ms";
        m_watching = false;
        emit heard();
        return;
    }
    m_pause.start(int(ReturnPolicy::intervalMs(m_bounces)));
}

void ReturnWatch::closeSocket()
{
    if (!m_socket)
        return;
    // A source-filtered socket leaves its group as it is closed.
    if (m_group.isMulticast() && m_source.isNull())
        m_socket->leaveMulticastGroup(m_group);
    m_socket->close();
    m_socket.reset();
}
