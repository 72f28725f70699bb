// The packet trace mode, a diagnostic aid for multicast reception: instead of the
// viewer, a plain UDP socket joins one multicast group and the trace window shows
// a line for every datagram that arrives. Also the network interface report,
// which writes every interface with its flags and addresses into the log.
//
// Threading: GUI thread only; the socket's notifications and the pushes into the
// trace window run in the event loop that start() runs.
#pragma once

#include <QHostAddress>
#include <QObject>
#include <QString>
#include <QUdpSocket>

class QmlBridge;

class PacketTracer : public QObject
{
    Q_OBJECT
public:
    // Shows its lines through bridge, which it borrows.
    explicit PacketTracer(QmlBridge* bridge, QObject* parent = nullptr);

    // Opens the trace window, joins the group of trace ("group:port", or
    // "source@group:port" for the datagrams of one sender alone, joined with a
    // source filter) and runs the event loop; returns when it ends.
    void start(const QString& trace);

    static void printNetworkInterfaces();

private slots:
    void processPendingDatagrams();

private:
    void joinSource(const QString& group, const QString& source, quint16 port);

    QmlBridge* m_bridge;
    QHostAddress m_source; // null: every sender of the group
    QUdpSocket m_socket;
    int m_packetCount = 1;
};
