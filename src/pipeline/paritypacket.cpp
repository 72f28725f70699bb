/*
 * Refuses parity datagrams the decoder could not use, judged against the media seen so far. A
 * probe on the decoder's sink pad measures media payloads and raises one atomic maximum; probes on
 * the parity sources check datagrams against it and drop those that fail. The maximum starts at 0,
 * so parity that arrives before any media is refused.
 */
#include "pipeline/paritypacket.h"

#include "pipeline/gstptr.h"

namespace paritypacket {

namespace {
constexpr std::size_t rtpHeaderSize = 12;
} // namespace

std::size_t payloadOffset(const guint8* data, std::size_t size)
{
    if (!data || size < rtpHeaderSize || (data[0] & 0xc0) != 0x80)
        return 0;
    // The low four bits count 4-byte entries after the fixed header. A first byte of 0x92 gives 2,
    // so 12 + 8 = 20; an extension of 3 words then makes it 20 + 4 + 12 = 36.
    std::size_t offset = rtpHeaderSize + 4u * (data[0] & 0x0f);
    if (data[0] & 0x10) { // header extension: its length in 32-bit words follows
        if (size < offset + 4)
            return 0;
        offset += 4 + 4u * ((std::size_t(data[offset + 2]) << 8) | data[offset + 3]);
    }
    // Catches an extension, or an entry list without one, that runs past the end. An offset equal
    // to size stands and means an empty payload.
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
    // The size test above puts fec[12] to fec[14] inside the datagram; its first half also keeps
    // the subtraction in the second from wrapping.
    const guint8* fec = data + offset;
    const bool row = fec[12] & 0x40;
    const int type = (fec[12] >> 3) & 0x07;
    const int index = fec[12] & 0x07;
    const int step = fec[13];  // offset: 1 for rows, the column count for columns
    const int count = fec[14]; // NA: packets protected by this one
    if (type != 0 || index != 0 || count < 1)
        return false;
    if (row)
        return step == 1 && count <= maximumColumns;
    // 10 columns by 10 rows make 100 and pass; 20 by 6 make 120 and fail, though each number alone
    // is in range.
    return step >= 1 && step <= maximumColumns && count <= maximumRows &&
           step * count <= maximumMatrix;
}

} // namespace paritypacket

namespace {

GstPadProbeReturn noteMediaSize(GstPad*, GstPadProbeInfo* info, gpointer gate)
{
    GstBuffer* buffer = GST_PAD_PROBE_INFO_BUFFER(info);
    GstMapInfo map;
    if (!buffer || !gst_buffer_map(buffer, &map, GST_MAP_READ))
        return GST_PAD_PROBE_OK;
    const std::size_t offset = paritypacket::payloadOffset(map.data, map.size);
    if (offset)
        static_cast<ParityGate*>(gate)->mediaSeen(map.size - offset);
    gst_buffer_unmap(buffer, &map);
    return GST_PAD_PROBE_OK;
}

GstPadProbeReturn dropUnusableParity(GstPad*, GstPadProbeInfo* info, gpointer gate)
{
    GstBuffer* buffer = GST_PAD_PROBE_INFO_BUFFER(info);
    if (!buffer)
        return GST_PAD_PROBE_OK;
    GstMapInfo map;
    // Parity that cannot be read cannot be judged, so it is dropped; the media probe lets an
    // unreadable buffer through.
    if (!gst_buffer_map(buffer, &map, GST_MAP_READ))
        return GST_PAD_PROBE_DROP;
    const bool usable =
        paritypacket::isUsable(map.data, map.size, static_cast<ParityGate*>(gate)->longestMedia());
    gst_buffer_unmap(buffer, &map);
    return usable ? GST_PAD_PROBE_OK : GST_PAD_PROBE_DROP;
}

ScopedPadProbe probePad(GstElement* element, const char* padName, GstPadProbeCallback callback,
                        ParityGate* gate)
{
    GstPadPtr pad = staticPad(element, padName);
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

void ParityGate::mediaSeen(std::size_t payloadSize)
{
    std::size_t longest = m_longestMedia.load(std::memory_order_relaxed);
    // A failed exchange reloads longest, so the loop ends once the stored value is at least
    // payloadSize, and the maximum never shrinks.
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
