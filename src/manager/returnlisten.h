// One listen of the return watch without its socket: which datagrams count for the
// watched group, the senders heard kept apart, and the judgment at the listen's end.
// Anybody on the network may send to the group's port, so what a listen makes of
// the datagrams is a value of its own that the tests and the fuzz target drive with
// any destinations, senders and times, no socket and no clock.
//
// A datagram counts when it was sent to the group (or, where the platform does not
// say where it went, when the socket is bound to the group) and, for a
// source-specific endpoint, came from the source. The senders are kept apart, at
// most ReturnPolicy::maximumSenders of them (the group's sender, when known, first),
// each keeping the arrivals ReturnPolicy::keeps lets it keep.
//
// Threading: a value; the return watch uses it on the GUI thread only.
#pragma once

#include <QHostAddress>
#include <QtGlobal>

#include <vector>

class ReturnListen
{
public:
    // What a listen heard, for the log and the tests.
    struct Summary
    {
        int datagrams = 0;        // read from the socket
        int otherDestination = 0; // of them sent to another address than the group
        int leftAside = 0;        // of them from senders past the listen's table
        int senders = 0;          // senders kept apart
        int fromGroupSender = 0;  // from the group's sender, as known after the listen
        int kept = 0;             // arrival times kept, all senders together
        bool steady = false;
    };

    // A listen not begun: it takes nothing.
    ReturnListen() = default;
    // A listen of group from startMs on. source: the one sender a source-specific
    // endpoint names (null: the whole group). boundToGroup: the socket gets only
    // what is sent to the group. groupSender: the sender heard as the group's in an
    // earlier listen (null: none yet).
    ReturnListen(const QHostAddress& group, const QHostAddress& source, bool boundToGroup,
                 const QHostAddress& groupSender, qint64 startMs);

    // A datagram read at atMs, sent from sender to destination (null: the platform
    // did not say).
    void take(const QHostAddress& destination, const QHostAddress& sender, qint64 atMs);
    // Judges the listen at endMs: the index of the sender heard as a steady stream
    // (ReturnPolicy::steadySender), -1 when none was. A known group's sender that
    // sent anything leaves no room for a stranger, even when none of what it sent
    // was kept. Fills summary() in.
    int judge(qint64 endMs);

    // The group's sender after judge(): the steady one, else the one known before.
    QHostAddress groupSender() const { return m_groupSender; }
    const Summary& summary() const { return m_summary; }

private:
    struct Sender
    {
        QHostAddress address;
        std::vector<qint64> arrivals; // kept arrival times (ReturnPolicy::keeps)
        int datagrams = 0;
    };

    // Whether a datagram with this destination was sent to the watched group.
    bool toGroup(const QHostAddress& destination) const;
    void arrived(const QHostAddress& sender, qint64 atMs);

    QHostAddress m_group;
    QHostAddress m_source; // null: the whole group
    bool m_boundToGroup = false;
    QHostAddress m_groupSender;
    qint64 m_startMs = 0;
    bool m_begun = false;
    // The group's sender, when known, first.
    std::vector<Sender> m_senders;
    Summary m_summary;
};
