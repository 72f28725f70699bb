#include "video/glbranchhold.h"

#include <QDebug>

#include <utility>

namespace {

// The element whose source pad feeds the given element's "sink" pad, when both
// sit in the same bin.
GstElementPtr feeder(GstElement* element, GstPadPtr& feedingPad)
{
    GstPadPtr sinkPad = staticPad(element, "sink");
    if (!sinkPad)
        return nullptr;
    GstPadPtr peer(gst_pad_get_peer(sinkPad.get()));
    if (!peer)
        return nullptr;
    GstElementPtr upstream(gst_pad_get_parent_element(peer.get()));
    if (!upstream || GST_OBJECT_PARENT(upstream.get()) != GST_OBJECT_PARENT(element))
        return nullptr;
    feedingPad = std::move(peer);
    return upstream;
}

bool isGlElement(GstElement* element)
{
    GstElementFactory* factory = gst_element_get_factory(element);
    const gchar* name =
        factory ? gst_plugin_feature_get_name(GST_PLUGIN_FEATURE(factory)) : nullptr;
    return name && g_str_has_prefix(name, "gl");
}

// For a blocking probe, OK means stay blocked; the pad opens only when the probe is removed.
GstPadProbeReturn keepBlocked(GstPad*, GstPadProbeInfo*, gpointer)
{
    return GST_PAD_PROBE_OK;
}

// A sticky event dropped here is marked pending on the pad and goes again before
// the next data that passes, so nothing of the stream's set-up is lost.
GstPadProbeReturn keepBack(GstPad*, GstPadProbeInfo*, gpointer)
{
    return GST_PAD_PROBE_DROP;
}

} // namespace

GlBranchHold GlBranchHold::hold(GstElement* pipeline)
{
    GlBranchHold held;
    GstElementPtr sink = binChild(pipeline, "glsink");
    if (!sink)
        return held;
    std::vector<GstElementPtr> chain;
    GstPadPtr feedingPad;
    GstElementPtr upstream = feeder(sink.get(), feedingPad);
    chain.push_back(std::move(sink));
    while (upstream && isGlElement(upstream.get())) {
        chain.push_back(std::move(upstream));
        upstream = feeder(chain.back().get(), feedingPad);
    }
    if (!upstream)
        return held;
    held.m_events = ScopedPadProbe::add(feedingPad.get(), GST_PAD_PROBE_TYPE_EVENT_DOWNSTREAM,
                                        keepBack, nullptr, nullptr);
    held.m_block =
        ScopedPadProbe::add(feedingPad.get(),
                            GstPadProbeType(GST_PAD_PROBE_TYPE_BLOCK | GST_PAD_PROBE_TYPE_BUFFER |
                                            GST_PAD_PROBE_TYPE_BUFFER_LIST),
                            keepBlocked, nullptr, nullptr);
    if (!held.m_events || !held.m_block)
        return GlBranchHold();
    for (const GstElementPtr& element : chain)
        gst_element_set_locked_state(element.get(), TRUE);
    held.m_held = std::move(chain);
    return held;
}

bool GlBranchHold::holds(GstElement* pipeline) const
{
    // A sink taken out of its bin has a null parent, which a null pipeline would otherwise match.
    return pipeline && !m_held.empty() &&
           GST_OBJECT_PARENT(m_held.front().get()) == GST_OBJECT(pipeline);
}

namespace {

// Paused first: a pipeline with a live source says so by not prerolling, and
// only such a pipeline plays at once. Whether it played is the answer. Called
// with the pipeline's state lock held, so that nothing changes its state
// between the two steps.
bool playIfLive(GstElement* pipeline)
{
    if (gst_element_set_state(pipeline, GST_STATE_PAUSED) != GST_STATE_CHANGE_NO_PREROLL)
        return false;
    gst_element_set_state(pipeline, GST_STATE_PLAYING);
    return true;
}

} // namespace

void GlBranchHold::play(GstElement* pipeline)
{
    if (!pipeline || m_playOnRelease)
        return;
    if (m_held.empty()) {
        gst_element_set_state(pipeline, GST_STATE_PLAYING);
        return;
    }
    GST_STATE_LOCK(pipeline);
    GST_OBJECT_LOCK(pipeline);
    const GstState target = GST_STATE_TARGET(pipeline);
    GST_OBJECT_UNLOCK(pipeline);
    if (target == GST_STATE_PAUSED)
        m_playOnRelease = true; // started in the background, and found not live
    else if (target < GST_STATE_PAUSED)
        m_playOnRelease = !playIfLive(pipeline);
    GST_STATE_UNLOCK(pipeline);
}

void GlBranchHold::playInBackground(GstElement* pipeline)
{
    if (!pipeline)
        return;
    gst_element_call_async(
        pipeline,
        [](GstElement* element, gpointer) {
            GST_STATE_LOCK(element);
            playIfLive(element);
            GST_STATE_UNLOCK(element);
        },
        nullptr, nullptr);
}

void GlBranchHold::release()
{
    if (m_held.empty())
        return;
    qDebug() << "The video sink joins the playing pipeline";
    for (const GstElementPtr& element : m_held) {
        gst_element_set_locked_state(element.get(), FALSE);
        gst_element_sync_state_with_parent(element.get());
    }
    // The latency was taken without the video branch's end; a sink that does not
    // preroll on joining would otherwise find every frame late.
    GstObject* parent = GST_OBJECT_PARENT(m_held.front().get());
    if (parent && GST_IS_BIN(parent))
        gst_bin_recalculate_latency(GST_BIN(parent));
    m_held.clear();
    // The events first: the waiting picture, once let go, takes the pending ones
    // along ahead of it.
    if (GstPad* feeding = m_block.pad())
        gst_pad_mark_reconfigure(feeding);
    m_events.reset();
    m_block.reset();
    // Its clock starts now, with the sink and the waiting picture in place.
    if (std::exchange(m_playOnRelease, false) && parent && GST_IS_ELEMENT(parent))
        gst_element_set_state(GST_ELEMENT(parent), GST_STATE_PLAYING);
}

void GlBranchHold::releaseInBackground(GstElement* pipeline)
{
    if (m_held.empty() || !pipeline)
        return;
    auto* hold = new GlBranchHold(std::move(*this));
    m_held.clear();
    m_events.reset();
    m_block.reset();
    m_playOnRelease = false;
    gst_element_call_async(
        pipeline,
        [](GstElement* element, gpointer data) {
            GST_STATE_LOCK(element);
            static_cast<GlBranchHold*>(data)->release();
            GST_STATE_UNLOCK(element);
        },
        hold, [](gpointer data) { delete static_cast<GlBranchHold*>(data); });
}
