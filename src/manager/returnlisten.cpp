#include "manager/returnlisten.h"

#include "manager/returnpolicy.h"

ReturnListen::ReturnListen(const QHostAddress& group, const QHostAddress& source, bool boundToGroup,
                           const QHostAddress& groupSender, qint64 startMs)
    : m_group(group), m_source(source), m_boundToGroup(boundToGroup), m_groupSender(groupSender),
      m_startMs(startMs), m_begun(true)
{
    // The group's sender is always kept apart, however many strangers come first.
    if (!m_groupSender.isNull())
        m_senders.push_back(Sender{m_groupSender, {}, 0});
}

bool ReturnListen::toGroup(const QHostAddress& destination) const
{
    // Without a destination (the platform did not say), only a socket bound to the
    // group knows where the datagram went.
    if (destination.isNull())
        return m_boundToGroup;
    return destination.isEqual(m_group, QHostAddress::ConvertV4MappedToIPv4);
}

void ReturnListen::take(const QHostAddress& destination, const QHostAddress& sender, qint64 atMs)
{
    if (!m_begun)
        return;
    ++m_summary.datagrams;
    // The filter is the system's; the sender is checked again here.
    if (!toGroup(destination) ||
        (!m_source.isNull() && !sender.isEqual(m_source, QHostAddress::ConvertV4MappedToIPv4))) {
        ++m_summary.otherDestination;
        return;
    }
    arrived(sender, atMs);
}

void ReturnListen::arrived(const QHostAddress& sender, qint64 atMs)
{
    Sender* record = nullptr;
    for (Sender& known : m_senders) {
        if (known.address.isEqual(sender, QHostAddress::ConvertV4MappedToIPv4)) {
            record = &known;
            break;
        }
    }
    if (!record) {
        if (int(m_senders.size()) >= ReturnPolicy::maximumSenders) {
            ++m_summary.leftAside;
            return;
        }
        m_senders.push_back(Sender{sender, {}, 0});
        record = &m_senders.back();
    }
    ++record->datagrams;
    if (ReturnPolicy::keeps(record->arrivals, atMs, m_startMs))
        record->arrivals.push_back(atMs);
}

int ReturnListen::judge(qint64 endMs)
{
    std::vector<std::vector<qint64>> arrivals;
    arrivals.reserve(m_senders.size());
    for (const Sender& sender : m_senders) {
        arrivals.push_back(sender.arrivals);
        m_summary.kept += int(sender.arrivals.size());
    }
    const int known = m_groupSender.isNull() ? -1 : 0;
    // The group's sender sent in this listen, if only past the slices a listen keeps
    // (the listen was judged late): then nobody else is heard instead of it, and
    // the next listen tries again.
    const bool knownSentUnkept = known == 0 && m_senders[0].datagrams > 0 && arrivals[0].empty();
    const int steady =
        knownSentUnkept ? -1 : ReturnPolicy::steadySender(arrivals, known, m_startMs, endMs);
    if (steady >= 0)
        m_groupSender = m_senders[size_t(steady)].address;
    m_summary.senders = int(m_senders.size());
    m_summary.steady = steady >= 0;
    for (const Sender& sender : m_senders) {
        if (!m_groupSender.isNull() && sender.address == m_groupSender)
            m_summary.fromGroupSender = sender.datagrams;
    }
    return steady;
}
