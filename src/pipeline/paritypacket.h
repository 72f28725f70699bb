// The checks a datagram on a SMPTE 2022-1 parity port must pass before the decoder
// sees it: sent from the address the media comes from, RTP version 2, a whole FEC
// header, XOR parity of the standard's kind, a matrix within the standard's bounds
// (at most 20 columns and 20 rows, at most 100 packets), and no more parity bytes
// than the longest media payload seen, which is all a parity packet can cover.
// Anything else is somebody else's traffic or garbage: it could only make the
// decoder rebuild packets that never existed.
//
// The media's sender is the source address of the media datagrams that reach the
// decoder (udpsrc puts it on each buffer): the first one heard, until it has been
// silent for as long as the media's own sender lock waits before it lets another
// sender take over; then the next one. Parity from any other address is dropped,
// and so is parity that comes before any media: no sender is known yet, and the
// decoder could not repair anything with it (it has no media to repair).
//
// Threading: isUsable() and sourceOf() are pure functions. ParityGate's media probe
// runs on the media source's streaming thread, its parity probes on the parity
// sources' threads; they share one atomic (the longest media payload) and the
// media's sender, which a mutex guards.
#pragma once

#include "pipeline/gstptr.h"

#include <gst/gst.h>

#include <array>
#include <atomic>
#include <cstddef>
#include <mutex>
#include <vector>

namespace paritypacket {

constexpr int maximumColumns = 20;
constexpr int maximumRows = 20;
constexpr int maximumMatrix = 100;
constexpr std::size_t fecHeaderSize = 16;

// Where the payload of the RTP packet data begins, or 0 when the header is not
// RTP version 2 or does not fit.
std::size_t payloadOffset(const guint8* data, std::size_t size);

// True when data (one whole datagram) is a column or row parity packet that a
// 2022-1 decoder can use on media whose payloads are at most longestMedia bytes.
bool isUsable(const guint8* data, std::size_t size, std::size_t longestMedia);

// The IP address a datagram came from, without its port: a sender sends its media
// and its parity from sockets of their own. An IPv4 address mapped into IPv6 is
// kept as the IPv4 address it is.
struct SourceAddress
{
    std::array<guint8, 16> bytes{};
    std::size_t size = 0; // 4 or 16; 0: unknown

    bool isKnown() const { return size != 0; }
    bool operator==(const SourceAddress& other) const
    {
        return size == other.size && bytes == other.bytes;
    }
    bool operator!=(const SourceAddress& other) const { return !(*this == other); }
};

// The source address udpsrc recorded on buffer (its network address meta);
// unknown when there is none.
SourceAddress sourceOf(GstBuffer* buffer);

} // namespace paritypacket

// Installs the checks on a pipeline's media and parity sources. Must outlive the
// pipeline's streaming threads.
class ParityGate
{
public:
    // How long the media's sender may be silent before media from another address
    // makes that address the sender: as long as the media source's sender lock waits.
    static constexpr gint64 silenceBeforeTakeOverUs = 500000;

    ParityGate();

    // Learns the media payload sizes and the media's sender from the buffers
    // entering the "sink" pad of decoder (media that passed the one-sender check).
    bool watchMedia(GstElement* decoder);
    // Drops every buffer leaving the "src" pad of source that isUsable() refuses or
    // that does not come from the media's sender.
    bool guardParity(GstElement* source);

    std::size_t longestMedia() const { return m_longestMedia.load(std::memory_order_relaxed); }
    void mediaSeen(std::size_t payloadSize);

    // A media datagram from address arrived at nowUs (monotonic). Media thread only.
    void mediaFrom(const paritypacket::SourceAddress& address, gint64 nowUs);
    // Whether parity from address may reach the decoder: the media's sender is known
    // and it is that address. Any thread.
    bool fromMediaSender(const paritypacket::SourceAddress& address) const;
    // Parity datagrams dropped because they came from another address or before
    // any media (for the log and the tests). Any thread.
    guint64 strangerParity() const { return m_strangerParity.load(std::memory_order_relaxed); }
    void strangerParityDropped();

private:
    // Removed when the gate goes; the pipeline is stopped before that.
    std::vector<ScopedPadProbe> m_probes;
    std::atomic<std::size_t> m_longestMedia{0};
    std::atomic<guint64> m_strangerParity{0};

    // The media thread's own view of the sender; only mediaFrom() touches it.
    paritypacket::SourceAddress m_mediaSender;
    gint64 m_mediaSenderHeardUs = 0;
    // The sender as the parity threads see it; written by mediaFrom() only when
    // the sender changes.
    mutable std::mutex m_senderMutex;
    paritypacket::SourceAddress m_publishedSender; // guarded by m_senderMutex
};
