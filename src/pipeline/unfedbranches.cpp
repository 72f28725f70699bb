#include "pipeline/unfedbranches.h"

#include <QDebug>

namespace {

// Marks, as object data, an element whose source pads come and go (a demuxer) and,
// once it has announced every stream it found, that it did.
const char* const announcerKey = "nerlo-announces-streams";
const char* const announcedKey = "nerlo-streams-announced";

bool hasSometimesSourcePadsOf(GstElement* element)
{
    const GList* templates =
        gst_element_class_get_pad_template_list(GST_ELEMENT_GET_CLASS(element));
    for (const GList* item = templates; item; item = item->next) {
        auto* padTemplate = static_cast<GstPadTemplate*>(item->data);
        if (GST_PAD_TEMPLATE_DIRECTION(padTemplate) == GST_PAD_SRC &&
            GST_PAD_TEMPLATE_PRESENCE(padTemplate) == GST_PAD_SOMETIMES)
            return true;
    }
    return false;
}

std::vector<GstElementPtr> elementsOf(GstBin* bin, bool recursive)
{
    return UnfedBranches::elementsOf(bin, recursive);
}

// The element a pad of another element is linked to, or null.
GstElementPtr peerElement(GstPad* pad)
{
    GstPadPtr peer(gst_pad_get_peer(pad));
    return GstElementPtr(peer ? gst_pad_get_parent_element(peer.get()) : nullptr);
}

bool contains(const std::vector<GstElementPtr>& elements, GstElement* element)
{
    for (const GstElementPtr& candidate : elements)
        if (candidate.get() == element)
            return true;
    return false;
}

// True when element has sink pads and every one of them is fed from inside branch
// (an empty branch: none of them is linked at all).
bool fedOnlyFrom(GstElement* element, const std::vector<GstElementPtr>& branch)
{
    const std::vector<GstPadPtr> pads =
        iteratorObjects<GstPad>(GstIteratorPtr(gst_element_iterate_sink_pads(element)));
    for (const GstPadPtr& pad : pads) {
        GstElementPtr upstream = peerElement(pad.get());
        if (upstream && !contains(branch, upstream.get()))
            return false;
    }
    return !pads.empty();
}

// start and everything downstream of it that is fed by nothing else.
std::vector<GstElementPtr> branchFrom(GstElement* start)
{
    std::vector<GstElementPtr> branch;
    branch.push_back(takeRef(start));
    for (std::size_t next = 0; next < branch.size(); ++next) {
        const std::vector<GstPadPtr> pads = iteratorObjects<GstPad>(
            GstIteratorPtr(gst_element_iterate_src_pads(branch[next].get())));
        for (const GstPadPtr& pad : pads) {
            GstElementPtr downstream = peerElement(pad.get());
            if (downstream && !contains(branch, downstream.get()) &&
                fedOnlyFrom(downstream.get(), branch))
                branch.push_back(std::move(downstream));
        }
    }
    return branch;
}

// Once every demuxer of bin has announced its streams, a branch whose head received
// none (the audio branch of a stream without audio) will never get data. Left in
// place, its sink would wait for a first buffer for ever and hold the pipeline in
// PAUSED: no latency is ever configured, and the video sink throws most frames away
// as late. Such branches are taken out, so the pipeline completes its way to
// PLAYING. The branch of "glsink" stays, since the window holds that sink.
void removeUnfedBranches(GstBin* bin)
{
    const std::vector<GstElementPtr> children = elementsOf(bin, false);
    for (const GstElementPtr& child : elementsOf(bin, true)) {
        if (g_object_get_data(G_OBJECT(child.get()), announcerKey) &&
            !g_object_get_data(G_OBJECT(child.get()), announcedKey))
            return;
    }
    for (const GstElementPtr& child : children) {
        if (!fedOnlyFrom(child.get(), {}))
            continue;
        const std::vector<GstElementPtr> branch = branchFrom(child.get());
        bool holdsVideoSink = false;
        for (const GstElementPtr& element : branch)
            holdsVideoSink =
                holdsVideoSink || g_strcmp0(GST_OBJECT_NAME(element.get()), "glsink") == 0;
        if (holdsVideoSink)
            continue;
        qDebug() << "No stream for the branch from" << GST_OBJECT_NAME(child.get())
                 << "- taking it out of the pipeline";
        for (const GstElementPtr& element : branch) {
            gst_element_set_locked_state(element.get(), TRUE);
            gst_bin_remove(bin, element.get());
            gst_element_set_state(element.get(), GST_STATE_NULL);
        }
    }
}

// Runs on the demuxer's streaming thread, after its last pad-added: the branches it
// feeds are linked by now.
void onNoMorePads(GstElement* demuxer, gpointer)
{
    UnfedBranches::announced(demuxer);
}

} // namespace

void UnfedBranches::awaitAnnouncement(GstElement* demuxer)
{
    g_object_set_data(G_OBJECT(demuxer), announcerKey, GINT_TO_POINTER(1));
}

void UnfedBranches::announced(GstElement* demuxer)
{
    g_object_set_data(G_OBJECT(demuxer), announcedKey, GINT_TO_POINTER(1));
    GstObjectPtr<GstObject> parent(gst_object_get_parent(GST_OBJECT(demuxer)));
    if (parent && GST_IS_BIN(parent.get()))
        removeUnfedBranches(GST_BIN(parent.get()));
}

std::vector<ScopedSignalConnection> UnfedBranches::watchDemuxers(GstElement* pipeline)
{
    std::vector<ScopedSignalConnection> connections;
    for (const GstElementPtr& element : elementsOf(GST_BIN(pipeline), true)) {
        if (!hasSometimesSourcePads(element.get()))
            continue;
        awaitAnnouncement(element.get());
        connections.push_back(ScopedSignalConnection::connect(element.get(), "no-more-pads",
                                                              G_CALLBACK(onNoMorePads), nullptr));
    }
    return connections;
}

std::vector<GstElementPtr> UnfedBranches::elementsOf(GstBin* bin, bool recursive)
{
    return iteratorObjects<GstElement>(
        GstIteratorPtr(recursive ? gst_bin_iterate_recurse(bin) : gst_bin_iterate_elements(bin)));
}

bool UnfedBranches::hasSometimesSourcePads(GstElement* element)
{
    return hasSometimesSourcePadsOf(element);
}
