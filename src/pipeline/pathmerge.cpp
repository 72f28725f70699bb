#include "pipeline/pathmerge.h"

namespace {

constexpr gint64 silenceBeforeTakeOverUs = 500000;
// Copies older than the window (or than the stream's first number), with no
// packet passed in between, before the stream is taken to have started over: one
// path alone that far behind the other sends its copies late for ever, a
// restarted sender a burst of them.
constexpr int staleBeforeRestart = 64;
constexpr gsize rtpHeaderBytes = 12;

struct ProbeData
{
    PathMerge* merge;
    int path;
};

GstPadProbeReturn mergeProbe(GstPad*, GstPadProbeInfo* info, gpointer data)
{
    GstBuffer* buffer = GST_PAD_PROBE_INFO_BUFFER(info);
    if (!buffer)
        return GST_PAD_PROBE_OK;
    guint8 header[rtpHeaderBytes];
    const gsize size = gst_buffer_extract(buffer, 0, header, sizeof header);
    const auto* probe = static_cast<ProbeData*>(data);
    const PathMerge::Verdict verdict =
        probe->merge->take(probe->path, header, size, g_get_monotonic_time());
    return verdict == PathMerge::Verdict::Pass ? GST_PAD_PROBE_OK : GST_PAD_PROBE_DROP;
}

} // namespace

qint64 PathMerge::Sequence::extend(quint16 seq) const
{
    if (!started)
        return seq;
    const qint16 delta = qint16(quint16(seq - quint16(highest & 0xffff)));
    return highest + delta;
}

void PathMerge::Sequence::count(qint64 extended)
{
    if (!started) {
        started = true;
        first = extended;
        highest = extended;
    } else if (extended > highest) {
        highest = extended;
    } else if (extended < first) {
        first = extended;
    }
    ++received;
}

quint64 PathMerge::Sequence::lost() const
{
    if (!started)
        return lostBefore;
    const qint64 expected = highest - first + 1;
    return lostBefore + quint64(qMax<qint64>(0, expected - qint64(received)));
}

void PathMerge::Sequence::restart()
{
    lostBefore = lost();
    started = false;
    received = 0;
}

PathMerge::PathMerge() : m_window(windowPackets / 64, 0) {}

ScopedPadProbe PathMerge::guard(GstElement* element, int path)
{
    GstPadPtr pad = staticPad(element, "src");
    if (!pad || path < 0 || path >= pathCount)
        return {};
    return ScopedPadProbe::add(pad.get(), GST_PAD_PROBE_TYPE_BUFFER, mergeProbe,
                               new ProbeData{this, path},
                               [](gpointer data) { delete static_cast<ProbeData*>(data); });
}

bool PathMerge::seen(qint64 extended) const
{
    const quint64 bit = quint64(extended) % quint64(windowPackets);
    return (m_window[bit / 64] >> (bit % 64)) & 1u;
}

void PathMerge::mark(qint64 extended)
{
    const quint64 bit = quint64(extended) % quint64(windowPackets);
    m_window[bit / 64] |= quint64(1) << (bit % 64);
}

void PathMerge::advanceTo(qint64 extended)
{
    // The numbers the window now leaves behind make room for those ahead.
    if (!m_merged.started || extended - m_merged.highest >= windowPackets) {
        std::fill(m_window.begin(), m_window.end(), 0);
        return;
    }
    for (qint64 n = m_merged.highest + 1; n <= extended; ++n) {
        const quint64 bit = quint64(n) % quint64(windowPackets);
        m_window[bit / 64] &= ~(quint64(1) << (bit % 64));
    }
}

void PathMerge::takeUp(quint32 ssrc)
{
    m_locked = true;
    m_ssrc = ssrc;
    for (Sequence& sequence : m_pathSequences)
        sequence.restart();
    m_merged.restart();
    std::fill(m_window.begin(), m_window.end(), 0);
    m_stale = 0;
}

PathMerge::Verdict PathMerge::take(int path, const guint8* data, gsize size, gint64 nowUs)
{
    if (path < 0 || path >= pathCount)
        return Verdict::Garbage;
    QMutexLocker locked(&m_lock);
    PathFigures& figures = m_paths[size_t(path)];
    if (size < rtpHeaderBytes || (data[0] & 0xc0) != 0x80) {
        ++figures.garbage;
        return Verdict::Garbage;
    }
    const quint16 seq = quint16((data[2] << 8) | data[3]);
    const quint32 ssrc = (quint32(data[8]) << 24) | (quint32(data[9]) << 16) |
                         (quint32(data[10]) << 8) | quint32(data[11]);
    if (!m_locked || ssrc != m_ssrc) {
        if (m_locked && nowUs - m_streamHeardUs < silenceBeforeTakeOverUs) {
            ++figures.garbage;
            return Verdict::Garbage;
        }
        takeUp(ssrc);
    }
    m_streamHeardUs = nowUs;
    m_lastHeardUs[size_t(path)] = nowUs;
    ++figures.received;
    Sequence& own = m_pathSequences[size_t(path)];
    own.count(own.extend(seq));

    qint64 extended = m_merged.extend(seq);
    // A copy from before the first number passed is of packets the jitter buffer
    // never waits for: the stream it started on begins with that number. Both paths
    // are joined at about the same moment, so the lagging one first brings numbers
    // the leading one carried before it was joined; passed on, they reach the jitter
    // buffer as a run of old packets right after its start, which it takes for a
    // restarted stream (it flushes what it holds, and those numbers never come
    // again: the merge has had them) or drops as too late.
    const bool beforeStart = m_merged.started && extended < m_merged.first;
    if (m_merged.started && (m_merged.highest - extended >= windowPackets || beforeStart)) {
        if (++m_stale < staleBeforeRestart) {
            ++figures.late;
            return Verdict::Late;
        }
        // Taken up anew: the figures so far stay.
        m_merged.restart();
        std::fill(m_window.begin(), m_window.end(), 0);
        extended = seq;
    } else if (m_merged.started && extended <= m_merged.highest && seen(extended)) {
        ++figures.late;
        return Verdict::Late;
    }
    if (!m_merged.started || extended > m_merged.highest)
        advanceTo(extended);
    mark(extended);
    m_merged.count(extended);
    ++m_passed;
    m_stale = 0;
    return Verdict::Pass;
}

PathMerge::Figures PathMerge::figures() const
{
    QMutexLocker locked(&m_lock);
    Figures figures;
    figures.paths = m_paths;
    for (int path = 0; path < pathCount; ++path)
        figures.paths[size_t(path)].lost = m_pathSequences[size_t(path)].lost();
    figures.passed = m_passed;
    figures.lost = m_merged.lost();
    return figures;
}

gint64 PathMerge::lastHeardUs(int path) const
{
    QMutexLocker locked(&m_lock);
    return path >= 0 && path < pathCount ? m_lastHeardUs[size_t(path)] : 0;
}
