// The checks a datagram on a SMPTE 2022-1 parity port must pass before the decoder
// sees it: RTP version 2, a whole FEC header, XOR parity of the standard's kind, a
// matrix within the standard's bounds (at most 20 columns and 20 rows, at most 100
// packets), and no more parity bytes than the longest media payload seen, which is
// all a parity packet can cover. Anything else is somebody else's traffic or
// garbage: it could only make the decoder rebuild packets that never existed.
//
// Threading: isUsable() is a pure function. ParityGate's media probe runs on the
// media source's streaming thread, its parity probes on the parity sources'
// threads; they share one atomic (the longest media payload).
#pragma once

#include "pipeline/gstptr.h"

#include <gst/gst.h>

#include <atomic>
#include <cstddef>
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

} // namespace paritypacket

// Installs the checks on a pipeline's media and parity sources. Must outlive the
// pipeline's streaming threads.
class ParityGate
{
public:
    // Learns the media payload sizes from the buffers entering the "sink" pad of
    // decoder (media that passed the one-sender check).
    bool watchMedia(GstElement* decoder);
    // Drops every buffer leaving the "src" pad of source that isUsable() refuses.
    bool guardParity(GstElement* source);

    std::size_t longestMedia() const { return m_longestMedia.load(std::memory_order_relaxed); }
    void mediaSeen(std::size_t payloadSize);

private:
    // Removed when the gate goes; the pipeline is stopped before that.
    std::vector<ScopedPadProbe> m_probes;
    std::atomic<std::size_t> m_longestMedia{0};
};
