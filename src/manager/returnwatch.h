// While the HTTP fallback plays, listens now and then for the stream of the
// ring's first multicast endpoint: one group at a time, no pipeline, a plain
// socket that joins for a couple of seconds and counts what arrives. When what
// it heard is a steady stream it says so and rests until it is told to watch
// again; the manager then warms up that endpoint's pipeline and switches back.
// A return that bounced (the stream failed again soon after) makes the pauses
// between listens longer; one that held makes them short again.
//
// Only the group's own traffic counts: the socket binds the group's address where
// the platform allows it, and every datagram sent to another address (another
// group on the same port, the host itself) is left aside. The senders heard in a
// listen are kept apart; once one of them was heard as a steady stream it is the
// group's sender, and while it sends, nobody else's packets count (until the watch
// moves to another endpoint, or the return to that sender bounced). What a listen keeps of a flood
// is bounded (ReturnPolicy::keeps, ReturnPolicy::maximumSenders), and one read takes at most a
// bounded number of datagrams before it lets the window's thread go on.
//
// Threading: GUI thread only (the socket's and timers' signals arrive there).
#pragma once

#include "manager/returnlisten.h"

#include <QElapsedTimer>
#include <QHostAddress>
#include <QObject>
#include <QString>
#include <QTimer>

#include <memory>
#include <vector>

class QUdpSocket;

class ReturnWatch : public QObject
{
    Q_OBJECT
public:
    // What the last listen heard, for the log and the tests.
    using ListenSummary = ReturnListen::Summary;

    explicit ReturnWatch(QObject* parent = nullptr);
    ~ReturnWatch() override;

    // Listens on host:port, the first time after one pause; a watch of another
    // endpoint ends first and forgets the group's sender. With a source (a
    // source-specific endpoint) the socket joins with the same source filter as
    // the endpoint's pipeline (platform::openSourceMulticastSocket, on
    // NERLO_MULTICAST_INTERFACE when one is named), and only that sender counts.
    void watch(const QString& host, int port, const QString& source = QString());
    // Leaves the group and rests.
    void stop();
    // Ends a pause between listens at once and listens: the test suite's way past
    // the pauses, which the program itself always waits out. Nothing while no
    // pause runs.
    void listenNow();
    bool watching() const { return m_watching; }

    // The last return bounced, or held for good: the pauses grow, or start over.
    // A bounce also forgets the group's sender.
    void bounced();
    void held();
    int bounces() const { return m_bounces; }

    // The sender of the watched group once one was heard as a steady stream; null
    // before.
    QHostAddress groupSender() const { return m_groupSender; }
    const ListenSummary& lastListen() const { return m_lastListen; }

    // At most this many datagrams are taken in one read.
    static constexpr int datagramsPerRead = 1000;

signals:
    // A steady stream was heard; the watch rests until watch() is called again.
    void heard();
    // A listen began, or ended and was judged (lastListen() has what it heard).
    void listening();
    void listened();

private:
    void listen();
    // listen() for a source-specific endpoint.
    void listenToSource(std::unique_ptr<QUdpSocket> socket);
    void startListening(std::unique_ptr<QUdpSocket> socket);
    void readPackets();
    void judge();
    void closeSocket();

    std::unique_ptr<QUdpSocket> m_socket; // only during a listen
    QTimer m_pause;
    QTimer m_listenEnd;
    QElapsedTimer m_clock;
    QHostAddress m_group;
    QHostAddress m_source; // null: the whole group
    bool m_boundToGroup = false;
    // What the current listen heard; a listen not begun between listens.
    ReturnListen m_listen;
    QHostAddress m_groupSender;
    ListenSummary m_lastListen;
    qint64 m_listenStartMs = 0;
    QString m_host;
    int m_port = -1;
    int m_bounces = 0;
    bool m_watching = false;
};
