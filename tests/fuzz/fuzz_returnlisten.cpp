// The return watch's reading of a listen, fed the datagrams anybody on the network
// may send to the watched port: any destination, any sender (IPv4, IPv4 mapped into
// IPv6, IPv6, none), in any number, at any pace, and the listen judged at any time.
// Only the pure listen runs; no socket is opened.
//
// Input: a set-up byte (bits 0-1: the group, IPv4 or IPv6 multicast or a unicast
// address; bit 2: a source-specific endpoint; bit 3: the socket bound to the group;
// bit 4: a group's sender known from an earlier listen; bits 5-7: which one), then
// records of three bytes: the destination, the sender and the milliseconds passing
// before it (a byte, times four when its top bit is set). The last two bytes, when
// the records leave them, put the judgment later than the last datagram.
//
// Invariants: each datagram is counted once, as sent elsewhere, left aside or from
// a sender kept apart, exactly as an independent reading of the rule says (to the
// group, or to nobody known on a socket bound to the group; from the source when
// one is named; a sender mapped into IPv6 the same as its IPv4 address; at most
// eight senders, the known one first); a listen keeps at most maximumKept arrivals
// of each sender; the judgment picks the steady sender the policy picks on the
// kept arrivals, a known group sender that sent anything wins over any stranger, a
// heard sender is one of those kept apart and sent at least steadyPackets, and a
// source-specific listen hears only its source.
#include "fuzzcheck.h"
#include "manager/returnlisten.h"
#include "manager/returnpolicy.h"

#include <QHostAddress>

#include <vector>

namespace {

// A sender's address as the platform may report it, and which sender it is.
struct Address
{
    QHostAddress address;
    int identity = -1; // the same for an IPv4 address and its mapped spelling; -1: null
};

Address senderFor(quint8 code)
{
    if (code == 0xff)
        return {};
    const quint32 host = 0xc0000200u | (code & 0x1f); // 192.0.2.0/27
    if (code & 0x40) {
        Q_IPV6ADDR bytes{};
        bytes[0] = 0x20;
        bytes[1] = 0x01;
        bytes[2] = 0x0d;
        bytes[3] = 0xb8;
        bytes[15] = code & 0x1f;
        return {QHostAddress(bytes), 0x100 | (code & 0x1f)};
    }
    if (code & 0x20) {
        Q_IPV6ADDR bytes{};
        bytes[10] = bytes[11] = 0xff;
        bytes[12] = quint8(host >> 24);
        bytes[13] = quint8(host >> 16);
        bytes[14] = quint8(host >> 8);
        bytes[15] = quint8(host);
        return {QHostAddress(bytes), code & 0x1f};
    }
    return {QHostAddress(host), code & 0x1f};
}

const char* const groups[4] = {"232.1.1.1", "ff3e::8000:1", "239.255.0.1", "192.0.2.200"};
const char* const otherGroup = "232.1.1.2";

struct Model
{
    std::vector<int> identities;
    std::vector<QHostAddress> addresses;
    std::vector<std::vector<qint64>> arrivals;
    std::vector<int> datagrams;
    int total = 0;
    int otherDestination = 0;
    int leftAside = 0;
};

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size < 1)
        return 0;
    const quint8 setUp = data[0];
    const QHostAddress group(QString::fromLatin1(groups[setUp & 3]));
    const bool v4Group = group.protocol() == QAbstractSocket::IPv4Protocol;
    const Address source = (setUp & 4) ? senderFor(0x03) : Address();
    const bool bound = (setUp & 8) != 0;
    const Address known = (setUp & 0x10) ? senderFor(quint8(setUp >> 5)) : Address();
    const qint64 startMs = 100000;
    ReturnListen listen(group, source.address, bound, known.address, startMs);

    Model model;
    if (known.identity >= 0) {
        model.identities.push_back(known.identity);
        model.addresses.push_back(known.address);
        model.arrivals.emplace_back();
        model.datagrams.push_back(0);
    }
    qint64 nowMs = startMs;
    std::size_t at = 1;
    for (; at + 3 <= size; at += 3) {
        const quint8 where = data[at];
        const Address from = senderFor(data[at + 1]);
        nowMs += (data[at + 2] & 0x7f) * ((data[at + 2] & 0x80) ? 4 : 1);
        QHostAddress destination;
        bool toGroup = false;
        switch (where % 5) {
        case 0: // the platform did not say
            toGroup = bound;
            break;
        case 1:
            destination = group;
            toGroup = true;
            break;
        case 2: // the group spelled as a mapped address
            if (v4Group) {
                Q_IPV6ADDR bytes{};
                bytes[10] = bytes[11] = 0xff;
                const quint32 v4 = group.toIPv4Address();
                for (int i = 0; i < 4; ++i)
                    bytes[12 + i] = quint8(v4 >> (24 - 8 * i));
                destination = QHostAddress(bytes);
                toGroup = true;
            } else {
                destination = QHostAddress(QStringLiteral("ff3e::8000:2"));
            }
            break;
        case 3:
            destination = QHostAddress(QString::fromLatin1(otherGroup));
            break;
        default:
            destination =
                from.address.isNull() ? QHostAddress(QHostAddress::LocalHost) : from.address;
            toGroup = destination.isEqual(group, QHostAddress::ConvertV4MappedToIPv4);
        }
        listen.take(destination, from.address, nowMs);

        ++model.total;
        const bool fromSource = source.identity < 0 || from.identity == source.identity;
        if (!toGroup || !fromSource) {
            ++model.otherDestination;
            continue;
        }
        int index = -1;
        for (size_t i = 0; i < model.identities.size(); ++i) {
            if (model.identities[i] == from.identity)
                index = int(i);
        }
        if (index < 0) {
            if (int(model.identities.size()) >= ReturnPolicy::maximumSenders) {
                ++model.leftAside;
                continue;
            }
            model.identities.push_back(from.identity);
            model.addresses.push_back(from.address);
            model.arrivals.emplace_back();
            model.datagrams.push_back(0);
            index = int(model.identities.size()) - 1;
        }
        ++model.datagrams[size_t(index)];
        if (ReturnPolicy::keeps(model.arrivals[size_t(index)], nowMs, startMs))
            model.arrivals[size_t(index)].push_back(nowMs);
        FUZZ_CHECK(int(model.arrivals[size_t(index)].size()) <= ReturnPolicy::maximumKept,
                   "a sender keeps at most maximumKept arrivals");
    }
    if (at + 2 <= size)
        nowMs += (qint64(data[at]) << 8 | data[at + 1]) * 4;

    const int steady = listen.judge(nowMs);
    const ReturnListen::Summary& summary = listen.summary();
    FUZZ_CHECK(summary.datagrams == model.total, "every datagram counted");
    FUZZ_CHECK(summary.otherDestination == model.otherDestination,
               "sent elsewhere, or from another than the source");
    FUZZ_CHECK(summary.leftAside == model.leftAside, "senders past the table left aside");
    FUZZ_CHECK(summary.senders == int(model.identities.size()) &&
                   summary.senders <= ReturnPolicy::maximumSenders,
               "the senders kept apart");
    int kept = 0;
    for (const auto& arrivals : model.arrivals)
        kept += int(arrivals.size());
    FUZZ_CHECK(summary.kept == kept, "the arrivals kept");
    // The known sender's datagrams count even when none was kept (a late judgment).
    const bool knownSent = known.identity >= 0 && model.datagrams[0] > 0;
    const int expected = knownSent && model.arrivals[0].empty()
                             ? -1
                             : ReturnPolicy::steadySender(
                                   model.arrivals, known.identity >= 0 ? 0 : -1, startMs, nowMs);
    FUZZ_CHECK(steady == expected && summary.steady == (steady >= 0), "the steady sender");
    if (steady < 0) {
        FUZZ_CHECK(listen.groupSender() == known.address, "nobody heard: the known sender stays");
        return 0;
    }
    FUZZ_CHECK(model.datagrams[size_t(steady)] >= ReturnPolicy::steadyPackets,
               "a steady sender sent enough");
    if (known.identity >= 0 && model.datagrams[0] > 0)
        FUZZ_CHECK(steady == 0, "the known sender wins while it sends");
    if (source.identity >= 0)
        FUZZ_CHECK(model.identities[size_t(steady)] == source.identity ||
                       (steady == 0 && known.identity >= 0),
                   "a source-specific listen hears its source");
    FUZZ_CHECK(listen.groupSender() == model.addresses[size_t(steady)], "the heard sender");
    FUZZ_CHECK(summary.fromGroupSender == model.datagrams[size_t(steady)] ||
                   model.addresses[size_t(steady)].isNull(),
               "what the group's sender sent");
    return 0;
}

extern "C" void nerloFuzzTearDown() {}
