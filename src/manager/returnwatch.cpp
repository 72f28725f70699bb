/*
 * Alternates a pause with a short listen on a UDP socket until the arrivals count as a steady
 * stream. watch() starts the pause, whose end opens the socket in listen(); readPackets() gathers
 * arrival times until the second timer calls judge(), which either emits heard() and rests or
 * starts the next pause. The bounce count sets the length of the pauses and survives stop().
 */
#include "manager/returnwatch.h"

#include "manager/returnpolicy.h"

#include <QDebug>
#include <QHostAddress>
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

void ReturnWatch::watch(const QString& host, int port)
{
    // A repeated call for the same endpoint leaves the running pause or listen undisturbed instead
    // of starting it over.
    if (m_watching && host == m_host && port == m_port)
        return;
    // Must come before m_host changes, because closeSocket() leaves the group that m_host names.
    stop();
    m_host = host;
    m_port = port;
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

void ReturnWatch::bounced()
{
    // Lengthens the next pause to be started; one already running keeps its length.
    ++m_bounces;
}

void ReturnWatch::held()
{
    m_bounces = 0;
}

void ReturnWatch::listen()
{
    closeSocket();
    m_arrivals.clear();
    const QHostAddress group(m_host);
    auto socket = std::make_unique<QUdpSocket>();
    // The pipeline that takes over after a return binds the same port.
    const bool bound = socket->bind(QHostAddress::AnyIPv4, quint16(m_port),
                                    QUdpSocket::ShareAddress | QUdpSocket::ReuseAddressHint);
    if (!bound || (group.isMulticast() && !socket->joinMulticastGroup(group))) {
        // Tried again after the next pause, as a silent group would be.
        m_pause.start(int(ReturnPolicy::intervalMs(m_bounces)));
        return;
    }
    connect(socket.get(), &QUdpSocket::readyRead, this, &ReturnWatch::readPackets);
    m_socket = std::move(socket);
    m_listenStartMs = m_clock.elapsed();
    m_listenEnd.start();
}

void ReturnWatch::readPackets()
{
    if (!m_socket)
        return;
    while (m_socket->hasPendingDatagrams()) {
        m_socket->receiveDatagram(0); // only its arrival counts
        m_arrivals.push_back(m_clock.elapsed());
    }
}

void ReturnWatch::judge()
{
    // Takes in datagrams still queued when the timer fired, before the socket goes.
    readPackets();
    const qint64 end = m_clock.elapsed();
    closeSocket();
    if (ReturnPolicy::steady(m_arrivals, m_listenStartMs, end)) {
        qDebug() << "Heard a steady multicast stream on" << m_host << ":" << m_port << ":"
                 << m_arrivals.size() << "packets in" << end - m_listenStartMs << "ms";
        // Cleared before the signal, so that a slot calling watch() for the same endpoint starts a
        // new pause rather than returning early.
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
    const QHostAddress group(m_host);
    if (group.isMulticast())
        m_socket->leaveMulticastGroup(group);
    m_socket->close();
    m_socket.reset();
}
