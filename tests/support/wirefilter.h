// Test fixture: the private namespace's own packet filter (nftables), dropping
// datagrams to a group and port as they arrive in the namespace, before any socket
// sees them. A sender never notices: its datagrams leave it as always, and the
// filter's counters show that they keep coming. Multicast looped back on the
// namespace's loopback passes the prerouting hook like any arriving datagram, so
// the rules sit there, in a table of the fixture's own that goes with it.
//
// Threading: the test's GUI thread only (each call runs nft and waits for it).
#pragma once

#include <QList>
#include <QString>
#include <QStringList>

class WireFilter
{
public:
    // Creates the table and its prerouting chain; outside a private network
    // namespace it refuses (it would change the machine's own filter). Two living
    // fixtures of one namespace need two table names: each deletes its table.
    explicit WireFilter(const QString& table = QStringLiteral("nerlotest"));
    // Deletes the table, and with it every rule.
    ~WireFilter();

    bool isReady() const { return m_ready; }
    // What nft said when a call failed, for the test's message.
    QString error() const { return m_error; }

    // Drops every datagram to group at the ports. The rule's handle, -1 on failure.
    int cut(const QString& group, const QList<int>& ports);
    // Drops each datagram to group at the ports with a chance of percent in 100,
    // on its own throw.
    int lose(const QString& group, const QList<int>& ports, int percent);
    // Counts the datagrams to group at the ports that reach the rule and lets them
    // pass; add it before the rules that drop, to count all that arrive.
    int count(const QString& group, const QList<int>& ports);
    // Removes a rule: what it dropped passes again.
    bool remove(int rule);
    // Datagrams the rule matched so far (dropped, or counted); -1 when unreadable.
    qint64 packets(int rule);

private:
    int add(const QString& group, const QList<int>& ports, const QString& tail);
    bool run(const QStringList& arguments, QByteArray* output = nullptr);

    QString m_table;
    bool m_ready = false;
    QString m_error;
};
