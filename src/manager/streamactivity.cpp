/*
 * Counts buffers on a pipeline's receiving sources through pad probes and derives silence from
 * when each count was last seen to change. The probes only add to shared atomic counters;
 * silenceMs() compares these with what its previous call saw, so its result is only as fine as the
 * polling.
 */
#include "manager/streamactivity.h"

namespace {

using SharedCounter = std::shared_ptr<std::atomic<quint64>>;

GstPadProbeReturn countBuffer(GstPad*, GstPadProbeInfo*, gpointer data)
{
    (*static_cast<SharedCounter*>(data))->fetch_add(1, std::memory_order_relaxed);
    return GST_PAD_PROBE_OK;
}

} // namespace

StreamActivity::StreamActivity(GstElement* pipeline)
{
    for (const char* name : {"udpvideo", "udpaudio"}) {
        GstElementPtr source = binChild(pipeline, name);
        GstPadPtr pad = staticPad(source.get(), "src");
        if (!pad)
            continue;
        Source watched;
        watched.buffers = std::make_shared<std::atomic<quint64>>(0);
        // The probe holds its own heap-allocated shared_ptr, freed by the destroy callback, so the
        // counter lives until both sides have let go.
        watched.probe = ScopedPadProbe::add(
            pad.get(), GST_PAD_PROBE_TYPE_BUFFER, countBuffer, new SharedCounter(watched.buffers),
            [](gpointer data) { delete static_cast<SharedCounter*>(data); });
        m_sources.push_back(std::move(watched));
    }
}

qint64 StreamActivity::silenceMs(qint64 nowMs)
{
    qint64 silence = 0;
    for (Source& source : m_sources) {
        const quint64 count = source.buffers->load(std::memory_order_relaxed);
        if (count != source.seen) {
            source.seen = count;
            source.lastChangeMs = nowMs;
        }
        // The longest silence wins: 200 and 900 ms give 900.
        if (source.lastChangeMs >= 0)
            silence = qMax(silence, nowMs - source.lastChangeMs);
    }
    return silence;
}

bool StreamActivity::receivedAnything() const
{
    for (const Source& source : m_sources)
        if (source.buffers->load(std::memory_order_relaxed) > 0)
            return true;
    return false;
}
