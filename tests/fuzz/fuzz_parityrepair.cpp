// The SMPTE 2022-1 readers fed a stream of datagrams as the network brings them:
// media and parity in any order, any bytes, from any of a few senders, with time
// passing between them. Each datagram goes where the pipeline's probes take it:
// media to the parity gate (its payload size and its sender) and the repair
// counter's input, parity through the gate's sender check and its packet check,
// and packets leaving the decoder to the repair counter's output. The probes' own
// steps (map the buffer, read the header) are done here as they do them, on a
// plain GstBuffer that carries its sender as udpsrc records it; no pipeline runs.
//
// Input: records of a kind byte, a two-byte length (masked to 2047) and that many
// bytes. Kind bits 0-1: media, parity, decoder output, or time only; bits 2-4: the
// sender (seven addresses, IPv4, IPv4 mapped into IPv6 and IPv6, or none); bits
// 5-7: how much time passes before it.
//
// Invariants: the payload offset and the usable-parity verdict agree with an
// independent reading of RTP and the 2022-1 FEC header; usable parity never holds
// more bytes than the longest media payload seen; the sender read from a buffer is
// the address put on it (a mapped IPv4 address as IPv4); parity passes the sender
// check exactly when it comes from the media's sender, the first one heard until
// it was silent for the take-over time; the stranger count counts every parity
// datagram that failed it; the repair counts only move as a packet allows (a
// packet out adds at most one recovered, a media packet takes at most one back, an
// in-order media packet adds no loss), never wrap below zero, and stay zero
// recovered while nothing left the decoder.
#include "fuzzcheck.h"
#include "pipeline/paritypacket.h"
#include "pipeline/repaircounter.h"

#include <gio/gio.h>
#include <gst/gst.h>
#include <gst/net/gstnetaddressmeta.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <memory>

namespace {

using paritypacket::SourceAddress;

constexpr int senderCount = 7;

struct Sender
{
    GSocketAddress* socketAddress = nullptr; // owned; null: no address on the buffer
    SourceAddress expected;                  // what sourceOf() must read
};

std::array<Sender, senderCount + 1>& senders()
{
    static std::array<Sender, senderCount + 1> table;
    return table;
}

void addSender(int index, const char* text, const char* expectedText)
{
    GInetAddress* address = g_inet_address_new_from_string(text);
    Sender& sender = senders()[size_t(index)];
    sender.socketAddress = g_inet_socket_address_new(address, 5004);
    g_object_unref(address);
    GInetAddress* expected = g_inet_address_new_from_string(expectedText);
    const gsize size = g_inet_address_get_native_size(expected);
    std::memcpy(sender.expected.bytes.data(), g_inet_address_to_bytes(expected), size);
    sender.expected.size = size;
    g_object_unref(expected);
}

// Read independently of paritypacket: where the RTP payload begins, 0 for none.
std::size_t referenceOffset(const guint8* data, std::size_t size)
{
    if (size < 12 || (data[0] >> 6) != 2)
        return 0;
    const std::size_t csrcs = data[0] & 0x0f;
    std::size_t offset = 12 + csrcs * 4;
    if ((data[0] >> 4) & 1) {
        if (offset + 4 > size)
            return 0;
        const std::size_t words = std::size_t(data[offset + 2]) * 256 + data[offset + 3];
        offset += 4 + words * 4;
    }
    return offset > size ? 0 : offset;
}

bool referenceUsable(const guint8* data, std::size_t size, std::size_t longestMedia)
{
    const std::size_t offset = referenceOffset(data, size);
    if (offset == 0 || ((data[0] >> 5) & 1))
        return false;
    if (size < offset + 17)
        return false;
    const std::size_t parityBytes = size - offset - 16;
    if (parityBytes > longestMedia)
        return false;
    const guint8 flags = data[offset + 12];
    const bool row = (flags & 0x40) != 0;
    const unsigned type = (flags >> 3) & 7;
    const unsigned index = flags & 7;
    const unsigned step = data[offset + 13];
    const unsigned count = data[offset + 14];
    if (type != 0 || index != 0 || count == 0)
        return false;
    if (row)
        return step == 1 && count <= 20;
    return step >= 1 && step <= 20 && count <= 20 && step * count <= 100;
}

// The media's sender as the gate's comment describes it.
struct SenderModel
{
    int sender = -1; // index; -1: none heard
    gint64 heardUs = 0;

    void media(int index, bool known, gint64 nowUs)
    {
        if (!known)
            return;
        if (index == sender) {
            heardUs = nowUs;
            return;
        }
        if (sender >= 0 && nowUs - heardUs < ParityGate::silenceBeforeTakeOverUs)
            return;
        sender = index;
        heardUs = nowUs;
    }
};

// Buffers made for an input and not yet freed. LeakSanitizer cannot watch them:
// GLib leaves its outgrown quark table behind on purpose once gst_init has
// registered enough quarks, which it reports as a leak with no frame but GLib's,
// so the target counts its buffers itself (scripts/fuzz runs it without the
// leak check).
int liveBuffers = 0;

void bufferFreed(gpointer, GstMiniObject*)
{
    --liveBuffers;
}

const gint64 timeSteps[8] = {0, 1000, 20000, 100000, 499999, 500000, 2000000, 60000000};

struct Totals
{
    quint64 recovered;
    quint64 unrecovered;
};

Totals totals(const RepairCounter& counter)
{
    return {counter.recovered(), counter.unrecovered()};
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    gst_init(nullptr, nullptr);
    addSender(0, "192.0.2.10", "192.0.2.10");
    addSender(1, "192.0.2.11", "192.0.2.11");
    addSender(2, "::ffff:192.0.2.10", "192.0.2.10"); // the same sender, mapped
    addSender(3, "::ffff:192.0.2.12", "192.0.2.12");
    addSender(4, "2001:db8::10", "2001:db8::10");
    addSender(5, "2001:db8::11", "2001:db8::11");
    addSender(6, "::ffff:198.51.100.7", "198.51.100.7");
    return 0; // index 7: a buffer without an address
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    ParityGate gate;
    RepairCounter counter;
    SenderModel model;
    std::size_t longestMedia = 0;
    guint64 strangers = 0;
    guint64 packetsOut = 0;
    gint64 nowUs = 1000000;
    // The run the counter counts, followed as its comment tells: the first and the
    // highest sequence number, extended, and a jump of over a thousand a new run.
    bool started = false;
    qint64 first = 0;
    qint64 highest = 0;

    for (std::size_t at = 0; at + 3 <= size;) {
        const guint8 kind = data[at];
        const std::size_t length = std::min<std::size_t>(
            (std::size_t(data[at + 1]) << 8 | data[at + 2]) & 0x7ff, size - at - 3);
        const guint8* bytes = data + at + 3;
        at += 3 + length;
        nowUs += timeSteps[kind >> 5];
        const int from = (kind >> 2) & 7;
        if ((kind & 3) == 3)
            continue;

        // A buffer as udpsrc hands it on: the datagram's bytes and its sender.
        GstBuffer* buffer = gst_buffer_new_allocate(nullptr, length, nullptr);
        ++liveBuffers;
        gst_mini_object_weak_ref(GST_MINI_OBJECT_CAST(buffer), bufferFreed, nullptr);
        gst_buffer_fill(buffer, 0, bytes, length);
        const Sender& sender = senders()[size_t(from)];
        if (sender.socketAddress)
            gst_buffer_add_net_address_meta(buffer, sender.socketAddress);
        const SourceAddress source = paritypacket::sourceOf(buffer);
        FUZZ_CHECK(source == sender.expected, "the sender is read as it was put on the buffer");
        // Mapped 192.0.2.10 and plain 192.0.2.10 are one sender.
        const int same = from == 2 ? 0 : from;

        GstMapInfo map;
        FUZZ_CHECK(gst_buffer_map(buffer, &map, GST_MAP_READ), "a plain buffer maps");
        const std::size_t offset = paritypacket::payloadOffset(map.data, map.size);
        FUZZ_CHECK(offset == referenceOffset(map.data, map.size), "the RTP payload offset");
        FUZZ_CHECK(offset == 0 || (offset >= 12 && offset <= map.size),
                   "a payload offset within the datagram");
        const Totals before = totals(counter);

        switch (kind & 3) {
        case 0: { // media entering the decoder (its probe on the decoder's sink)
            if (offset) {
                gate.mediaSeen(map.size - offset);
                longestMedia = std::max(longestMedia, map.size - offset);
                gate.mediaFrom(source, nowUs);
                model.media(same, source.isKnown(), nowUs);
            }
            FUZZ_CHECK(gate.longestMedia() == longestMedia, "the longest media payload");
            if (map.size >= 4) {
                const guint16 sequence = guint16(map.data[2] << 8 | map.data[3]);
                counter.mediaArrived(sequence);
                const Totals after = totals(counter);
                FUZZ_CHECK(after.recovered <= before.recovered &&
                               before.recovered - after.recovered <= 1,
                           "a media packet takes back at most one recovered packet");
                const qint64 extended = highest + qint16(guint16(sequence - guint16(highest)));
                const bool restart = extended > highest + 1000 || extended < first - 1000;
                // Unless parity overtook it (a packet out ahead of the input).
                if (started && !restart && extended == highest + 1 && packetsOut == 0)
                    FUZZ_CHECK(after.unrecovered <= before.unrecovered,
                               "the next packet in order adds no loss");
                if (!started || restart) {
                    first = highest = sequence;
                } else if (extended > highest) {
                    highest = extended;
                }
                started = true;
            }
            break;
        }
        case 1: { // parity leaving its source (the gate's probe)
            const bool fromSender = gate.fromMediaSender(source);
            FUZZ_CHECK(fromSender ==
                           (source.isKnown() && model.sender >= 0 && same == model.sender),
                       "parity passes only from the media's sender");
            if (!fromSender) {
                gate.strangerParityDropped();
                ++strangers;
            } else {
                const bool usable = paritypacket::isUsable(map.data, map.size, gate.longestMedia());
                FUZZ_CHECK(usable == referenceUsable(map.data, map.size, longestMedia),
                           "the parity packet check");
                if (usable)
                    FUZZ_CHECK(map.size - offset - paritypacket::fecHeaderSize <= longestMedia,
                               "no more parity than the longest media");
            }
            FUZZ_CHECK(gate.strangerParity() == strangers, "every stranger's parity counted");
            // Whatever passes the sender check, the packet check holds on its own.
            FUZZ_CHECK(paritypacket::isUsable(map.data, map.size, longestMedia) ==
                           referenceUsable(map.data, map.size, longestMedia),
                       "the parity packet check, any sender");
            break;
        }
        case 2: { // a packet leaving the decoder (the counter's probe on its src)
            if (map.size >= 4) {
                ++packetsOut;
                counter.packetLeft(guint16(map.data[2] << 8 | map.data[3]));
                const Totals after = totals(counter);
                FUZZ_CHECK(after.recovered >= before.recovered &&
                               after.recovered - before.recovered <= 1,
                           "a packet out adds at most one recovered packet");
                FUZZ_CHECK(after.unrecovered <= before.unrecovered, "a packet out adds no loss");
            }
            break;
        }
        }
        const Totals now = totals(counter);
        FUZZ_CHECK(now.recovered <= packetsOut, "never more recovered than packets out");
        if (!started)
            FUZZ_CHECK(now.recovered == 0 && now.unrecovered == 0, "nothing counts before media");
        FUZZ_CHECK(now.recovered < (quint64(1) << 40) && now.unrecovered < (quint64(1) << 40),
                   "no count wraps below zero");
        gst_buffer_unmap(buffer, &map);
        gst_buffer_unref(buffer);
        FUZZ_CHECK(liveBuffers == 0, "every buffer is freed after its probe");
        if (sender.socketAddress)
            FUZZ_CHECK(G_OBJECT(sender.socketAddress)->ref_count == 1,
                       "the address meta gives its sender back");
    }
    return 0;
}

extern "C" void nerloFuzzTearDown()
{
    for (Sender& sender : senders()) {
        if (sender.socketAddress)
            g_object_unref(sender.socketAddress);
        sender.socketAddress = nullptr;
    }
}
