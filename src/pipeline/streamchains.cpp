/*
 * Connects the pads demuxers add to decoding chains and tells the GUI thread what came of it.
 * attach() records the two built-in chains as junctions; each new pad then goes through
 * padAdded(), which splices it into a junction, adds an audio track behind a selector, or drains
 * it. Streaming threads change the shared state under m_lock and queue takeTracks() or
 * takeAnnouncement(), which copy it into members that only the GUI thread uses. applyChoice() goes
 * the other way and sets the selector's active pad. attach() has to precede the first pad, as an
 * empty junction takes no stream.
 */
#include "pipeline/streamchains.h"

#include "pipeline/audiotrackchoice.h"
#include "pipeline/unfedbranches.h"

#include <QDebug>
#include <QLocale>

#include <gst/tag/tag.h>

namespace {

// Gives "" instead of null for a missing element or factory. The string belongs to the factory and
// must not be freed.
const char* factoryName(GstElement* element)
{
    GstElementFactory* factory = element ? gst_element_get_factory(element) : nullptr;
    return factory ? gst_plugin_feature_get_name(GST_PLUGIN_FEATURE(factory)) : "";
}

// Null when the pad is null or unlinked, so lookups can be chained without a test at each hop.
GstElementPtr peerElement(GstPad* pad)
{
    GstPadPtr peer(pad ? gst_pad_get_peer(pad) : nullptr);
    return GstElementPtr(peer ? gst_pad_get_parent_element(peer.get()) : nullptr);
}

void unlinkPeer(GstPad* pad)
{
    GstPadPtr peer(gst_pad_get_peer(pad));
    if (!peer)
        return;
    // gst_pad_unlink wants the source pad first, whichever side the caller holds.
    if (GST_PAD_DIRECTION(pad) == GST_PAD_SRC)
        gst_pad_unlink(pad, peer.get());
    else
        gst_pad_unlink(peer.get(), pad);
}

// The caller must hold a reference of its own: gst_bin_remove drops the bin's, and the element is
// still needed for the change to NULL. The lock on its state keeps a state change of the bin from
// starting it again in between.
void takeOut(GstBin* bin, GstElement* element)
{
    gst_element_set_locked_state(element, TRUE);
    gst_bin_remove(bin, element);
    gst_element_set_state(element, GST_STATE_NULL);
}

// Drains a stream nothing plays, so that the demuxer does not stop for want of a
// linked pad.
void drain(GstBin* bin, GstPad* pad)
{
    GstElement* sink = gst_element_factory_make("fakesink", nullptr);
    if (!sink)
        return;
    // Without sync the sink does not wait for the clock, and without async the pipeline does not
    // wait for a first buffer here, which a sparse stream might deliver late.
    g_object_set(sink, "sync", FALSE, "async", FALSE, nullptr);
    gst_bin_add(bin, sink);
    // Started before the link is made, so its pad is active when the first buffer arrives.
    gst_element_sync_state_with_parent(sink);
    GstPadPtr in = staticPad(sink, "sink");
    gst_pad_link(pad, in.get());
}

GstCapsPtr padCaps(GstPad* pad)
{
    // Current caps are what the stream really carries; a pad that has none yet is asked what it
    // could carry.
    GstCapsPtr caps(gst_pad_get_current_caps(pad));
    if (!caps)
        caps.reset(gst_pad_query_caps(pad, nullptr));
    return caps;
}

} // namespace

// What a tag probe needs to know. The probe owns it and deletes it on removal. The index stays
// right because m_tracks only grows until release() clears it.
struct StreamChains::TagWatch
{
    StreamChains* chains;
    int track;
};

StreamChains::StreamChains(const QString& endpointName, CodecChain::Pace pace, QObject* parent)
    : QObject(parent), m_endpointName(endpointName), m_pace(pace)
{}

StreamChains::~StreamChains()
{
    // The handlers and probes hold a bare pointer to this object, so they have to go before it
    // does.
    release();
}

// Starts at the first parser of the given factory, goes downstream for the decoder and the pad it
// feeds, and upstream for the queue. If one of them is missing the junction comes back empty, and
// splice() refuses it by its null entry.
StreamChains::Junction StreamChains::findJunction(GstElement* pipeline, const char* parserFactory)
{
    Junction junction;
    for (const GstElementPtr& element : UnfedBranches::elementsOf(GST_BIN(pipeline), true)) {
        if (g_strcmp0(factoryName(element.get()), parserFactory) != 0)
            continue;
        GstPadPtr decoderIn = staticPad(element.get(), "src");
        GstElementPtr decoder = peerElement(decoderIn.get());
        GstPadPtr decoderOut = decoder ? staticPad(decoder.get(), "src") : GstPadPtr();
        GstPadPtr out(decoderOut ? gst_pad_get_peer(decoderOut.get()) : nullptr);
        // The queue ahead of the parser, perhaps behind an element that counts
        // (the HTTP graph's "udpvideo").
        GstElementPtr entry = takeRef(element.get());
        // g_strcmp0 is non-zero while the element is not a queue. With queue, "udpvideo", parser,
        // the first step reaches "udpvideo" and the second the queue, which ends the loop. Three
        // steps allow for two elements in between.
        for (int step = 0; step < 3 && entry && g_strcmp0(factoryName(entry.get()), "queue");
             ++step) {
            GstPadPtr in = staticPad(entry.get(), "sink");
            entry = peerElement(in.get());
        }
        if (!decoder || !out || !entry || g_strcmp0(factoryName(entry.get()), "queue"))
            return junction;
        junction.entry = std::move(entry);
        junction.parser = takeRef(element.get());
        junction.decoder = std::move(decoder);
        junction.out = std::move(out);
        return junction;
    }
    return junction;
}

void StreamChains::attach(GstElement* pipeline)
{
    if (!pipeline || !GST_IS_BIN(pipeline))
        return;
    std::lock_guard<std::mutex> lock(m_lock);
    m_video = findJunction(pipeline, "h264parse");
    m_audio = findJunction(pipeline, "aacparse");
}

void StreamChains::watchDemuxer(GstElement* demuxer)
{
    // Comes before the handlers are connected, so that onNoMorePads() cannot report this demuxer
    // as announced before it is awaited.
    UnfedBranches::awaitAnnouncement(demuxer);
    std::lock_guard<std::mutex> lock(m_lock);
    m_connections.push_back(ScopedSignalConnection::connect(
        demuxer, "pad-added", G_CALLBACK(&StreamChains::onPadAdded), this));
    m_connections.push_back(ScopedSignalConnection::connect(
        demuxer, "no-more-pads", G_CALLBACK(&StreamChains::onNoMorePads), this));
}

void StreamChains::release()
{
    // These locals outlive the inner block, so handlers and probes are removed after m_lock is let
    // go. The callbacks take the same mutex, and removal should not run while it is held.
    std::vector<ScopedSignalConnection> connections;
    std::vector<ScopedPadProbe> probes;
    {
        std::lock_guard<std::mutex> lock(m_lock);
        connections.swap(m_connections);
        probes.swap(m_probes);
        m_video = Junction();
        m_audio = Junction();
        m_tracks.clear();
        m_selector.reset();
    }
}

void StreamChains::onPadAdded(GstElement* demuxer, GstPad* pad, gpointer data)
{
    auto* chains = static_cast<StreamChains*>(data);
    // New elements go into the demuxer's own bin, since pads can be linked directly only between
    // elements of one bin.
    GstObjectPtr<GstObject> parent(gst_object_get_parent(GST_OBJECT(demuxer)));
    if (!parent || !GST_IS_BIN(parent.get()) || GST_PAD_DIRECTION(pad) != GST_PAD_SRC)
        return;
    std::lock_guard<std::mutex> lock(chains->m_lock);
    chains->padAdded(GST_BIN(parent.get()), pad);
}

// Decides what becomes of one new pad. The order of the tests matters: unknown data is left alone,
// undecodable streams and surplus video are drained, and only then is a chain changed. A stream
// counts as linked only after its link has succeeded.
void StreamChains::padAdded(GstBin* bin, GstPad* pad)
{
    GstCapsPtr caps = padCaps(pad);
    const CodecChain::Choice choice = CodecChain::forCaps(caps.get());
    if (choice.kind == CodecChain::Kind::Other)
        return; // data the desk has no use for; as good as absent
    if (!choice.playable()) {
        qWarning().noquote() << "No decoder for" << choice.mediaType << "on endpoint"
                             << m_endpointName;
        if (choice.missingName != choice.mediaType)
            qDebug().noquote() << "Not installed:" << choice.missingName;
        // A pad the launch syntax has already linked has somewhere to push and needs no sink.
        if (!gst_pad_is_linked(pad))
            drain(bin, pad);
        return;
    }
    bool linked = false;
    if (choice.kind == CodecChain::Kind::Video && m_linkedVideo > 0) {
        // One picture is shown; a further video stream is drained.
        qDebug().noquote() << "A further" << choice.mediaType << "stream on endpoint"
                           << m_endpointName << "is not shown";
        drain(bin, pad);
        return;
    }
    if (choice.kind == CodecChain::Kind::Video) {
        linked = splice(bin, pad, choice, m_video);
        if (linked)
            ++m_linkedVideo;
    } else if (m_tracks.empty()) {
        // The first audio stream takes the built-in chain and becomes track 0, with no selector
        // pad yet. If splicing fails m_tracks stays empty, and the next audio stream comes this
        // way too.
        linked = splice(bin, pad, choice, m_audio);
        if (linked) {
            m_tracks.push_back(Track());
            watchTags(pad, 0);
        }
    } else {
        linked = addTrack(bin, pad, choice);
    }
    if (!linked) {
        qWarning().noquote() << "Cannot link the" << choice.mediaType << "stream on endpoint"
                             << m_endpointName;
        // A pad has a single peer, so a leftover link would make the one to the fakesink fail.
        if (gst_pad_is_linked(pad))
            unlinkPeer(pad);
        drain(bin, pad);
        return;
    }
    // Posted even if no language is known yet, because the number of tracks has changed.
    if (choice.kind == CodecChain::Kind::Audio)
        postTracks();
}

// Feeds pad into the junction's queue, first replacing parser and decoder if the codec differs. A
// junction serves one stream: used is set on success and refuses the next.
bool StreamChains::splice(GstBin* bin, GstPad* pad, const CodecChain::Choice& choice,
                          Junction& junction)
{
    if (!junction.entry || junction.used ||
        GST_OBJECT_PARENT(junction.entry.get()) != GST_OBJECT(bin))
        return false;
    // Both names have to match. A stream that shares the parser but needs another decoder still
    // gets a new pair.
    const bool sameChain = g_strcmp0(choice.parser, factoryName(junction.parser.get())) == 0 &&
                           g_strcmp0(choice.decoder, factoryName(junction.decoder.get())) == 0;
    // A stream of the description's own codec that its launch syntax already
    // linked plays as it stands: nothing is added to its path.
    if (sameChain && gst_pad_is_linked(pad)) {
        junction.used = true;
        return true;
    }
    if (gst_pad_is_linked(pad))
        unlinkPeer(pad); // the launch syntax's guess (LATM to the ADTS decoder)
    if (!sameChain) {
        CodecChain::Elements made = CodecChain::make(choice, m_pace);
        if (!made.parser)
            return false;
        // The neighbours on both sides are looked up while the links exist; once unlinked, a pad
        // can no longer name its peer.
        GstPadPtr parserIn = staticPad(junction.parser.get(), "sink");
        GstPadPtr upstream(gst_pad_get_peer(parserIn.get()));
        GstPadPtr decoderOut = staticPad(junction.decoder.get(), "src");
        if (!upstream || !decoderOut)
            return false;
        gst_pad_unlink(upstream.get(), parserIn.get());
        gst_pad_unlink(decoderOut.get(), junction.out.get());
        // The junction's references keep both elements alive until they are replaced below.
        takeOut(bin, junction.parser.get());
        takeOut(bin, junction.decoder.get());
        gst_bin_add_many(bin, made.parser.get(), made.decoder.get(), nullptr);
        GstPadPtr newIn = staticPad(made.parser.get(), "sink");
        GstPadPtr newOut = staticPad(made.decoder.get(), "src");
        if (gst_pad_link(upstream.get(), newIn.get()) != GST_PAD_LINK_OK ||
            !gst_element_link(made.parser.get(), made.decoder.get()) ||
            gst_pad_link(newOut.get(), junction.out.get()) != GST_PAD_LINK_OK)
            return false;
        // The decoder starts before the parser, so that whatever the parser pushes meets an
        // element that is ready.
        gst_element_sync_state_with_parent(made.decoder.get());
        gst_element_sync_state_with_parent(made.parser.get());
        // The junction has to name the live elements: addTrack() unlinks m_audio.decoder when it
        // puts the selector in.
        junction.parser = std::move(made.parser);
        junction.decoder = std::move(made.decoder);
    }
    // The launch syntax's caps filter ahead of the queue is left unfed and goes
    // with the other unfed branches.
    GstPadPtr entryIn = staticPad(junction.entry.get(), "sink");
    unlinkPeer(entryIn.get());
    // The demuxer's pad is linked last, when everything behind the queue is in place, so no data
    // meets a half-built chain.
    if (gst_pad_link(pad, entryIn.get()) != GST_PAD_LINK_OK)
        return false;
    junction.used = true;
    return true;
}

// Builds queue, parser and decoder for one more audio stream and leads them into the selector,
// which is put in when the second track arrives. It needs the first track's chain in use and in
// the same bin, as the selector goes behind that decoder.
bool StreamChains::addTrack(GstBin* bin, GstPad* pad, const CodecChain::Choice& choice)
{
    if (!m_audio.used || GST_OBJECT_PARENT(m_audio.decoder.get()) != GST_OBJECT(bin))
        return false;
    if (!m_selector) {
        // The first track's decoder now feeds the selector, which feeds the
        // converter the decoder fed.
        GstElementPtr selector =
            adoptRef(gst_element_factory_make("input-selector", "audioselector"));
        if (!selector)
            return false;
        gst_bin_add(bin, selector.get());
        GstPadPtr decoderOut = staticPad(m_audio.decoder.get(), "src");
        gst_pad_unlink(decoderOut.get(), m_audio.out.get());
        // The first pad requested goes to the track already playing, so pad order follows track
        // order.
        GstPadPtr first(gst_element_request_pad_simple(selector.get(), "sink_%u"));
        GstPadPtr selectorOut = staticPad(selector.get(), "src");
        if (gst_pad_link(selectorOut.get(), m_audio.out.get()) != GST_PAD_LINK_OK ||
            gst_pad_link(decoderOut.get(), first.get()) != GST_PAD_LINK_OK)
            return false;
        // Names the first track as the active one, so it goes on playing until applyChoice() picks
        // another.
        g_object_set(selector.get(), "active-pad", first.get(), nullptr);
        gst_element_sync_state_with_parent(selector.get());
        // Fills the pad left null when track 0 was noted, so that applyChoice() can switch back to
        // it.
        m_tracks.front().selectorPad = std::move(first);
        m_selector = std::move(selector);
    }
    CodecChain::Elements made = CodecChain::make(choice, m_pace);
    GstElementPtr queue = adoptRef(gst_element_factory_make("queue", nullptr));
    if (!made.parser || !queue)
        return false;
    // As deep as the first track's: the HTTP graph's queues hold seconds ahead.
    guint buffers = 0;
    // The variable types must be exactly those of the queue's properties, 32 bits for the first
    // two and 64 for the time, because g_object_get writes through untyped pointers.
    guint bytes = 0;
    guint64 time = 0;
    g_object_get(m_audio.entry.get(), "max-size-buffers", &buffers, "max-size-bytes", &bytes,
                 "max-size-time", &time, nullptr);
    g_object_set(queue.get(), "max-size-buffers", buffers, "max-size-bytes", bytes, "max-size-time",
                 time, nullptr);
    gst_bin_add_many(bin, queue.get(), made.parser.get(), made.decoder.get(), nullptr);
    GstPadPtr in(gst_element_request_pad_simple(m_selector.get(), "sink_%u"));
    GstPadPtr decoderOut = staticPad(made.decoder.get(), "src");
    if (!gst_element_link_many(queue.get(), made.parser.get(), made.decoder.get(), nullptr) ||
        gst_pad_link(decoderOut.get(), in.get()) != GST_PAD_LINK_OK)
        return false;
    // Started from the selector's side upwards, with the demuxer's pad linked only afterwards, so
    // each element is ready before the one ahead of it pushes.
    gst_element_sync_state_with_parent(made.decoder.get());
    gst_element_sync_state_with_parent(made.parser.get());
    gst_element_sync_state_with_parent(queue.get());
    GstPadPtr queueIn = staticPad(queue.get(), "sink");
    if (gst_pad_link(pad, queueIn.get()) != GST_PAD_LINK_OK)
        return false;
    // Noted only once all links stand, so each track from here has a selector pad. With one track
    // before, the size becomes 2 and the tag probe gets index 1.
    Track track;
    track.selectorPad = std::move(in);
    m_tracks.push_back(std::move(track));
    watchTags(pad, int(m_tracks.size()) - 1);
    return true;
}

// Reads the tags already on the pad, then leaves a probe for later ones. The results of
// noteLanguage() can be ignored here because padAdded() posts the tracks afterwards anyway.
void StreamChains::watchTags(GstPad* pad, int track)
{
    // A tag the demuxer stored before it added the pad is not sent again.
    for (guint index = 0;; ++index) {
        GstEvent* sticky = gst_pad_get_sticky_event(pad, GST_EVENT_TAG, index);
        if (!sticky)
            break;
        noteLanguage(track, sticky);
        gst_event_unref(sticky);
    }
    m_probes.push_back(ScopedPadProbe::add(
        pad, GST_PAD_PROBE_TYPE_EVENT_DOWNSTREAM, &StreamChains::onTag, new TagWatch{this, track},
        [](gpointer data) { delete static_cast<TagWatch*>(data); }));
}

// Only observes: the event passes on in each case. It takes m_lock itself, as it runs on a
// streaming thread outside padAdded().
GstPadProbeReturn StreamChains::onTag(GstPad*, GstPadProbeInfo* info, gpointer data)
{
    GstEvent* event = GST_PAD_PROBE_INFO_EVENT(info);
    if (!event || GST_EVENT_TYPE(event) != GST_EVENT_TAG)
        return GST_PAD_PROBE_OK;
    auto* watch = static_cast<TagWatch*>(data);
    std::lock_guard<std::mutex> lock(watch->chains->m_lock);
    if (watch->chains->noteLanguage(watch->track, event))
        watch->chains->postTracks();
    return GST_PAD_PROBE_OK;
}

// True only when the track's language really changed, which keeps repeated tags from waking the
// GUI thread: "eng" after "" gives true, a second "eng" gives false. A missing or blank code
// leaves the known language in place.
bool StreamChains::noteLanguage(int track, GstEvent* event)
{
    GstTagList* tags = nullptr;
    gst_event_parse_tag(event, &tags);
    gchar* code = nullptr;
    if (!tags || !gst_tag_list_get_string(tags, GST_TAG_LANGUAGE_CODE, &code))
        return false;
    const QString language = QString::fromUtf8(code).trimmed();
    // The tag list is still the event's, but the string is a copy made for the caller.
    g_free(code);
    if (track < 0 || track >= int(m_tracks.size()) || language.isEmpty() ||
        m_tracks[std::size_t(track)].language == language)
        return false;
    m_tracks[std::size_t(track)].language = language;
    return true;
}

void StreamChains::postTracks()
{
    // Changes that come before the GUI thread gets its turn share one call: three tracks added in
    // a row lead to a single takeTracks().
    if (m_tracksPosted)
        return;
    m_tracksPosted = true;
    QMetaObject::invokeMethod(this, "takeTracks", Qt::QueuedConnection);
}

void StreamChains::onNoMorePads(GstElement* demuxer, gpointer data)
{
    auto* chains = static_cast<StreamChains*>(data);
    {
        std::lock_guard<std::mutex> lock(chains->m_lock);
        // Set before the call is queued, so takeAnnouncement() is sure to find it.
        chains->m_allAnnounced = true;
    }
    UnfedBranches::announced(demuxer);
    QMetaObject::invokeMethod(chains, "takeAnnouncement", Qt::QueuedConnection);
}

// Copies the languages under the lock and does the rest without it: applyChoice() locks m_lock
// itself, and a std::mutex must not be locked twice by one thread.
void StreamChains::takeTracks()
{
    QStringList languages;
    {
        std::lock_guard<std::mutex> lock(m_lock);
        // Cleared under the same lock as the copy, so a change that misses the copy posts a new
        // call.
        m_tracksPosted = false;
        for (const Track& track : m_tracks)
            languages << track.language;
    }
    if (languages == m_trackLanguages)
        return;
    m_trackLanguages = languages;
    applyChoice();
    emit audioTracksChanged();
}

void StreamChains::takeAnnouncement()
{
    bool announced = false;
    bool video = false;
    bool audio = false;
    {
        std::lock_guard<std::mutex> lock(m_lock);
        announced = m_allAnnounced;
        video = m_linkedVideo > 0;
        audio = !m_tracks.empty();
    }
    // Each demuxer's no-more-pads leads here, but only the first one or a change is passed on. If
    // the first brings video alone and a second adds audio, the signal comes twice; a third with
    // nothing new stays quiet.
    if (!announced || (m_announced && video == m_hasVideo && audio == m_hasAudio))
        return;
    m_announced = true;
    m_hasVideo = video;
    m_hasAudio = audio;
    qDebug().noquote() << "Streams on endpoint" << m_endpointName << "- video:" << video
                       << "audio tracks:" << m_trackLanguages.size();
    emit streamsAnnounced();
}

QStringList StreamChains::audioTracks() const
{
    QStringList names;
    for (int index = 0; index < m_trackLanguages.size(); ++index) {
        const QString& language = m_trackLanguages.at(index);
        // A track with no language at index 1 is shown as "track 2".
        names << (language.isEmpty() ? QStringLiteral("track %1").arg(index + 1) : language);
    }
    return names;
}

void StreamChains::setPreferredAudioLanguages(const QStringList& languages)
{
    m_preferred = languages;
    // New preferences override an earlier step by the viewer, so applyChoice() chooses afresh.
    m_chosenByViewer = false;
    const int before = m_current;
    applyChoice();
    if (m_current != before)
        emit audioTracksChanged();
}

void StreamChains::selectNextAudioTrack()
{
    if (m_trackLanguages.size() < 2)
        return;
    // Makes applyChoice() keep the index set here instead of going by the languages. With three
    // tracks, index 2 goes on to (2 + 1) % 3 = 0.
    m_chosenByViewer = true;
    m_current = (m_current + 1) % m_trackLanguages.size();
    applyChoice();
    emit audioTracksChanged();
}

// Settles which track is current and brings the selector in line. Must be called without m_lock
// held. With a single track there is no selector and only the index is set.
void StreamChains::applyChoice()
{
    if (m_trackLanguages.isEmpty()) {
        m_current = -1;
        return;
    }
    // The viewer's choice stands as long as its index is within the list.
    if (!m_chosenByViewer || m_current < 0 || m_current >= m_trackLanguages.size()) {
        // Keeps the part before the underscore: "de_DE" becomes "de".
        const QString ui = QLocale::system().name().section(QLatin1Char('_'), 0, 0);
        m_current = AudioTrackChoice::choose(m_trackLanguages, m_preferred, ui);
    }
    GstElementPtr selector;
    GstPadPtr pad;
    {
        // Takes references under the lock and sets the property after it, so the selector and pad
        // stay alive while streaming threads are free to take m_lock.
        std::lock_guard<std::mutex> lock(m_lock);
        if (m_selector && m_current < int(m_tracks.size())) {
            selector = takeRef(m_selector.get());
            pad = takeRef(m_tracks[std::size_t(m_current)].selectorPad.get());
        }
    }
    if (selector && pad) {
        GstPad* current = nullptr;
        g_object_get(selector.get(), "active-pad", &current, nullptr);
        // g_object_get hands over a reference, which this holder releases.
        GstPadPtr active(current);
        // An unchanged choice neither touches the selector nor writes to the log.
        if (active.get() != pad.get()) {
            qDebug().noquote() << "Audio track" << m_current + 1 << "of" << m_trackLanguages.size()
                               << "plays:" << audioTracks().at(m_current);
            g_object_set(selector.get(), "active-pad", pad.get(), nullptr);
        }
    }
}
