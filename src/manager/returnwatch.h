// While the HTTP fallback plays, listens now and then for the stream of the
// ring's first multicast endpoint: one group at a time, no pipeline, a plain
// socket that joins for a couple of seconds and counts what arrives. When what
// it heard is a steady stream it says so and rests until it is told to watch
// again; the manager then warms up that endpoint's pipeline and switches back.
// A return that bounced (the stream failed again soon after) makes the pauses
// between listens longer; one that held makes them short again.
//
// Threading: GUI thread only (the socket's and timers' signals arrive there).
#pragma once

#include <QElapsedTimer>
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
    explicit ReturnWatch(QObject* parent = nullptr);
    ~ReturnWatch() override;

    // Listens on host:port, the first time after one pause; a watch of another
    // endpoint ends first.
    void watch(const QString& host, int port);
    // Leaves the group and rests.
    void stop();
    bool watching() const { return m_watching; }

    // The last return bounced, or held for good: the pauses grow, or start over.
    void bounced();
    void held();
    int bounces() const { return m_bounces; }

signals:
    // A steady stream was heard; the watch rests until watch() is called again.
    void heard();

private:
    void listen();
    void readPackets();
    void judge();
    void closeSocket();

    std::unique_ptr<QUdpSocket> m_socket; // only during a listen
    QTimer m_pause;
    QTimer m_listenEnd;
    QElapsedTimer m_clock;
    std::vector<qint64> m_arrivals;
    qint64 m_listenStartMs = 0;
    QString m_host;
    int m_port = -1;
    int m_bounces = 0;
    bool m_watching = false;
};
