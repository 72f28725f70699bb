/*
 * Lets an RTP parity packet pass only when it comes from the media's sender and its form fits the
 * media seen so far. Two pad probes share one ParityGate: the media probe records the longest
 * payload and the sender's address and drops nothing, while the parity probe holds each packet
 * against both records. Parity arriving before the media's sender is known is therefore dropped.
 */
#include "pipeline/paritypacket.h"

#include "pipeline/gstptr.h"

#include <gio/gio.h>
#include <gst/net/gstnetaddressmeta.h>

#include <algorithm>

GST_DEBUG_CATEGORY_STATIC(parityGateDebug);
#define GST_CAT_DEFAULT parityGateDebug

namespace paritypacket {

namespace {
constexpr std::size_t rtpHeaderSize = 12;
} // namespace

// Zero means no complete RTP version 2 header; a real offset is at least 12, so the two cannot be
// confused. An offset equal to size is valid and means an empty payload.
std::size_t payloadOffset(const guint8* data, std::size_t size)
{
    if (!data || size < rtpHeaderSize || (data[0] & 0xc0) != 0x80)
        return 0;
    std::size_t offset = rtpHeaderSize + 4u * (data[0] & 0x0f);
    if (data[0] & 0x10) { // header extension: its length in 32-bit words follows
        if (size < offset + 4)
            return 0;
        // With a first byte of 0x92 and an extension length of 3, the offset goes from 12 to 20
        // for two CSRC entries, then to 20 + 4 + 12 = 36.
        offset += 4 + 4u * ((std::size_t(data[offset + 2]) << 8) | data[offset + 3]);
    }
    return offset <= size ? offset : 0;
}

bool isUsable(const guint8* data, std::size_t size, std::size_t longestMedia)
{
    const std::size_t offset = payloadOffset(data, size);
    // Padding would shorten the parity payload: no encoder does it.
    if (offset == 0 || (data[0] & 0x20))
        return false;
    // The header and at least one byte of parity, and no more than the media has.
    if (size <= offset + fecHeaderSize || size - offset - fecHeaderSize > longestMedia)
        return false;
    const guint8* fec = data + offset;
    // A byte of 0x40 is a row with type 0 and index 0, which passes; 0x41 has index 1 and is
    // refused.
    const bool row = fec[12] & 0x40;
    const int type = (fec[12] >> 3) & 0x07;
    const int index = fec[12] & 0x07;
    const int step = fec[13];  // offset: 1 for rows, the column count for columns
    const int count = fec[14]; // NA: packets protected by this one
    if (type != 0 || index != 0 || count < 1)
        return false;
    if (row)
        return step == 1 && count <= maximumColumns;
    // Step 5 with count 4 spans 20 packets, and that product is held against maximumMatrix as well
    // as each factor against its own limit.
    return step >= 1 && step <= maximumColumns && count <= maximumRows &&
           step * count <= maximumMatrix;
}

// The port is not kept, so media and parity sent from different ports of one host still match.
SourceAddress sourceOf(GstBuffer* buffer)
{
    SourceAddress source;
    GstNetAddressMeta* meta = buffer ? gst_buffer_get_net_address_meta(buffer) : nullptr;
    if (!meta || !G_IS_INET_SOCKET_ADDRESS(meta->addr))
        return source;
    // Borrowed from the socket address, which the meta holds.
    GInetAddress* address = g_inet_socket_address_get_address(G_INET_SOCKET_ADDRESS(meta->addr));
    const gsize size = address ? g_inet_address_get_native_size(address) : 0;
    const guint8* bytes = address ? g_inet_address_to_bytes(address) : nullptr;
    if (!bytes || (size != 4 && size != 16))
        return source;
    static const guint8 mappedPrefix[12] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xff, 0xff};
    if (size == 16 && std::equal(mappedPrefix, mappedPrefix + 12, bytes)) {
        std::copy(bytes + 12, bytes + 16, source.bytes.begin());
        source.size = 4;
        return source;
    }
    std::copy(bytes, bytes + size, source.bytes.begin());
    source.size = size;
    return source;
}

} // namespace paritypacket

namespace {

GstPadProbeReturn noteMediaSize(GstPad*, GstPadProbeInfo* info, gpointer gate)
{
    GstBuffer* buffer = GST_PAD_PROBE_INFO_BUFFER(info);
    GstMapInfo map;
    if (!buffer || !gst_buffer_map(buffer, &map, GST_MAP_READ))
        return GST_PAD_PROBE_OK;
    const std::size_t size = map.size;
    const std::size_t offset = paritypacket::payloadOffset(map.data, size);
    // Only the two numbers are used from here on, since map.data is invalid once unmapped.
    gst_buffer_unmap(buffer, &map);
    if (!offset)
        return GST_PAD_PROBE_OK;
    auto* parityGate = static_cast<ParityGate*>(gate);
    parityGate->mediaSeen(size - offset);
    parityGate->mediaFrom(paritypacket::sourceOf(buffer), g_get_monotonic_time());
    return GST_PAD_PROBE_OK;
}

GstPadProbeReturn dropUnusableParity(GstPad*, GstPadProbeInfo* info, gpointer gate)
{
    GstBuffer* buffer = GST_PAD_PROBE_INFO_BUFFER(info);
    if (!buffer)
        return GST_PAD_PROBE_OK;
    auto* parityGate = static_cast<ParityGate*>(gate);
    // The sender is checked first because it needs no mapping of the buffer.
    if (!parityGate->fromMediaSender(paritypacket::sourceOf(buffer))) {
        parityGate->strangerParityDropped();
        return GST_PAD_PROBE_DROP;
    }
    GstMapInfo map;
    // Parity that cannot be read is dropped, whereas the media probe lets such a buffer through.
    if (!gst_buffer_map(buffer, &map, GST_MAP_READ))
        return GST_PAD_PROBE_DROP;
    const bool usable = paritypacket::isUsable(map.data, map.size, parityGate->longestMedia());
    gst_buffer_unmap(buffer, &map);
    return usable ? GST_PAD_PROBE_OK : GST_PAD_PROBE_DROP;
}

ScopedPadProbe probePad(GstElement* element, const char* padName, GstPadProbeCallback callback,
                        ParityGate* gate)
{
    GstPadPtr pad = staticPad(element, padName);
    // A missing pad yields an empty holder, which keep() turns into false. The probe holds a bare
    // pointer to the gate, so the gate must outlive it.
    return ScopedPadProbe::add(pad.get(), GST_PAD_PROBE_TYPE_BUFFER, callback, gate, nullptr);
}

// Keeps a probe when it could be added; says whether it could.
bool keep(std::vector<ScopedPadProbe>& probes, ScopedPadProbe probe)
{
    if (!probe)
        return false;
    probes.push_back(std::move(probe));
    return true;
}

} // namespace

ParityGate::ParityGate()
{
    static std::once_flag registered;
    // Several gates may be made, but the log category is registered once per process, before
    // strangerParityDropped() can log to it.
    std::call_once(registered, [] {
        GST_DEBUG_CATEGORY_INIT(parityGateDebug, "nerloparity", 0,
                                "Nerlo: SMPTE 2022-1 parity accepted from the media's sender only");
    });
}

void ParityGate::mediaFrom(const paritypacket::SourceAddress& address, gint64 nowUs)
{
    // Media without a recorded source (not from udpsrc) tells nothing about the sender.
    if (!address.isKnown())
        return;
    if (address == m_mediaSender) {
        m_mediaSenderHeardUs = nowUs;
        return;
    }
    // Another address takes over only after the current sender has been silent for
    // silenceBeforeTakeOverUs; until then its packets change nothing.
    if (m_mediaSender.isKnown() && nowUs - m_mediaSenderHeardUs < silenceBeforeTakeOverUs)
        return;
    m_mediaSender = address;
    m_mediaSenderHeardUs = nowUs;
    // The lock covers only the copy read by fromMediaSender(). m_mediaSender and its time are used
    // without it, so mediaFrom() must not run on two threads at once.
    std::lock_guard<std::mutex> lock(m_senderMutex);
    m_publishedSender = address;
}

bool ParityGate::fromMediaSender(const paritypacket::SourceAddress& address) const
{
    if (!address.isKnown())
        return false;
    std::lock_guard<std::mutex> lock(m_senderMutex);
    return m_publishedSender.isKnown() && address == m_publishedSender;
}

void ParityGate::strangerParityDropped()
{
    // The first one is worth a line in GStreamer's log; the rest only count.
    if (m_strangerParity.fetch_add(1, std::memory_order_relaxed) == 0)
        GST_INFO("parity from an address other than the media's, or before any media: dropped");
    else
        GST_LOG("parity from another address dropped");
}

void ParityGate::mediaSeen(std::size_t payloadSize)
{
    std::size_t longest = m_longestMedia.load(std::memory_order_relaxed);
    // A failed exchange reloads longest, so the loop ends once this size is stored or a larger one
    // is found. The maximum never shrinks here.
    while (payloadSize > longest &&
           !m_longestMedia.compare_exchange_weak(longest, payloadSize, std::memory_order_relaxed)) {
    }
}

bool ParityGate::watchMedia(GstElement* decoder)
{
    return keep(m_probes, probePad(decoder, "sink", noteMediaSize, this));
}

bool ParityGate::guardParity(GstElement* source)
{
    return keep(m_probes, probePad(source, "src", dropUnusableParity, this));
}
