/*
 * Pad probes read the sequence number from a buffer and pass it to mediaArrived or packetLeft,
 * which mark it in bitsets indexed by the 16-bit number. Losses are not stored: unrecovered
 * derives them from the span of extended numbers less what came in or was rebuilt. A packet has to
 * be noted at the input before the output, or it first counts as rebuilt.
 */
#include "pipeline/repaircounter.h"

#include "pipeline/gstptr.h"

namespace {

// The number is bytes 2 and 3 of the RTP header, high byte first; a buffer under four bytes gives
// false and goes uncounted.
bool sequenceOf(GstPadProbeInfo* info, guint16* sequence)
{
    GstBuffer* buffer = GST_PAD_PROBE_INFO_BUFFER(info);
    guint8 header[4];
    if (!buffer || gst_buffer_extract(buffer, 0, header, sizeof header) != sizeof header)
        return false;
    *sequence = guint16((header[2] << 8) | header[3]);
    return true;
}

GstPadProbeReturn onInput(GstPad*, GstPadProbeInfo* info, gpointer counter)
{
    guint16 sequence = 0;
    if (sequenceOf(info, &sequence))
        static_cast<RepairCounter*>(counter)->mediaArrived(sequence);
    return GST_PAD_PROBE_OK;
}

GstPadProbeReturn onOutput(GstPad*, GstPadProbeInfo* info, gpointer counter)
{
    guint16 sequence = 0;
    if (sequenceOf(info, &sequence))
        static_cast<RepairCounter*>(counter)->packetLeft(sequence);
    return GST_PAD_PROBE_OK;
}

} // namespace

qint64 RepairCounter::extend(guint16 sequence) const
{
    // The signed 16-bit difference takes the shorter way round the cycle: with m_highest 65535,
    // sequence 2 differs by 3 and becomes 65538.
    return m_highest + qint16(quint16(sequence - quint16(m_highest)));
}

void RepairCounter::mediaArrived(guint16 sequence)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    if (!m_started) {
        m_started = true;
        m_first = m_highest = sequence;
        m_seen.reset();
        m_rebuilt.reset();
    } else {
        const qint64 extended = extend(sequence);
        // With m_highest at 5000, number 6000 leaves 999 gaps to count, while 6001 starts a new
        // run.
        if (extended > m_highest + restartJump || extended < m_first - restartJump) {
            m_earlierRuns += quint64(m_highest - m_first + 1);
            m_seen.reset();
            m_rebuilt.reset();
            m_first = m_highest = sequence;
        } else if (extended > m_highest) {
            // Numbers half a cycle ahead are forgotten as the input moves on, so
            // the next cycle finds them unseen.
            for (qint64 next = m_highest + 1; next <= extended; ++next) {
                const std::size_t ahead = std::size_t((next + 32768) & 0xffff);
                m_seen.reset(ahead);
                m_rebuilt.reset(ahead);
            }
            m_highest = extended;
        }
    }
    // The late original moves from recovered to received; m_seen stays set, so a further duplicate
    // changes neither count.
    if (m_rebuilt.test(sequence)) {
        m_rebuilt.reset(sequence);
        --m_recovered;
        ++m_received;
    } else if (!m_seen.test(sequence)) {
        m_seen.set(sequence);
        ++m_received;
    }
}

void RepairCounter::packetLeft(guint16 sequence)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    if (!m_started || m_seen.test(sequence) || extend(sequence) < m_first)
        return;
    m_seen.set(sequence);
    m_rebuilt.set(sequence);
    ++m_recovered;
}

quint64 RepairCounter::recovered() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_recovered;
}

quint64 RepairCounter::unrecovered() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    if (!m_started)
        return 0;
    // Inputs 10, 11 and 14 with 12 rebuilt give 5 expected and 4 accounted, so 1 is unrecovered. A
    // packet from just before m_first can push accounted above expected, where the unsigned
    // subtraction would wrap.
    const quint64 expected = m_earlierRuns + quint64(m_highest - m_first + 1);
    const quint64 accounted = m_received + m_recovered;
    return expected > accounted ? expected - accounted : 0;
}

bool RepairCounter::watch(GstElement* element)
{
    GstPadPtr input = staticPad(element, "sink");
    GstPadPtr output = staticPad(element, "src");
    if (!input || !output)
        return false;
    m_probes.push_back(
        ScopedPadProbe::add(input.get(), GST_PAD_PROBE_TYPE_BUFFER, onInput, this, nullptr));
    m_probes.push_back(
        ScopedPadProbe::add(output.get(), GST_PAD_PROBE_TYPE_BUFFER, onOutput, this, nullptr));
    return true;
}
