// Links the elementary streams a demuxer announces to the chains that play them,
// by the caps it gives each (for a transport stream, what its program map says):
// a stream of the codec the built-in description carries (H.264, AAC in ADTS)
// uses the description's own chain as it stands; any other codec of the table
// (CodecChain) gets its parser and decoder in place of the description's, between
// the same queue and the same converter, so "glsink", "volume" and what sits ahead
// of them stay the description's. A second and further audio track gets a queue,
// parser and decoder of its own into an input-selector "audioselector" ahead of
// the converter; with a single track there is no selector. A stream nothing here
// decodes is logged once ("No decoder for video/x-h266 on endpoint ...") and
// drained into a fakesink, so that it cannot stop the demuxer; the rest plays.
// Once the demuxer has announced all its streams, branches left unfed go (see
// UnfedBranches), and the GUI thread learns what plays: video, audio, the audio
// tracks with their languages (from the stream's tags: the program map's ISO 639
// descriptor, a container's language), and whether nothing at all can be played.
// The track that plays follows the viewer's languages (AudioTrackChoice) unless
// the viewer stepped to another.
//
// Threading: attach(), release() and every accessor and slot on the GUI thread.
// The demuxers' pad-added and no-more-pads handlers and the tag probes run on
// streaming threads; they touch GStreamer objects and the members marked
// "under m_lock", and reach the GUI thread through one queued call each time
// something changed. The selector's active pad is set from the GUI thread (a
// locked GObject property). The holders of handlers and probes are dropped in
// release(), once the pipeline is in NULL.
#pragma once

#include "pipeline/codecchain.h"
#include "pipeline/gstptr.h"

#include <QObject>
#include <QString>
#include <QStringList>

#include <gst/gst.h>

#include <mutex>
#include <vector>

class StreamChains : public QObject
{
    Q_OBJECT
public:
    // endpointName: how the log names the endpoint ("239.1.1.1:5000", a redacted URL).
    StreamChains(const QString& endpointName, CodecChain::Pace pace, QObject* parent = nullptr);
    ~StreamChains() override;

    // Finds the built-in chains of pipeline (the elements made by h264parse and
    // avdec_h264, aacparse and avdec_aac, the queue ahead of each and the pad
    // after each decoder). Call before the pipeline plays.
    void attach(GstElement* pipeline);
    // Handles the streams demuxer announces from now on. Any thread; the demuxer
    // must be in the attached pipeline.
    void watchDemuxer(GstElement* demuxer);
    // Drops the handlers and probes and forgets the elements; the pipeline is in NULL.
    void release();

    // What the last announcement said; false before it.
    bool announced() const { return m_announced; }
    bool hasVideo() const { return m_hasVideo; }
    bool hasAudio() const { return m_hasAudio; }
    // Announced, and not one stream could be linked to a chain.
    bool nothingPlayable() const { return m_announced && !m_hasVideo && !m_hasAudio; }
    // Each track's language code as the stream names it, or "track N" (from 1).
    QStringList audioTracks() const;
    // Index into audioTracks(), -1 when there is none.
    int currentAudioTrack() const { return m_current; }

    void setPreferredAudioLanguages(const QStringList& languages);
    void selectNextAudioTrack();

signals:
    void audioTracksChanged();
    void streamsAnnounced();

private slots:
    void takeTracks();
    void takeAnnouncement();

private:
    struct Junction
    {
        GstElementPtr entry;  // the queue a stream of this kind enters
        GstElementPtr parser; // what plays it now
        GstElementPtr decoder;
        GstPadPtr out; // the sink pad the decoder feeds
        bool used = false;
    };
    struct Track
    {
        GstPadPtr selectorPad; // null while there is no selector
        QString language;
    };
    struct TagWatch;

    static void onPadAdded(GstElement* demuxer, GstPad* pad, gpointer data);
    static void onNoMorePads(GstElement* demuxer, gpointer data);
    static GstPadProbeReturn onTag(GstPad* pad, GstPadProbeInfo* info, gpointer data);
    static Junction findJunction(GstElement* pipeline, const char* parserFactory);

    // Call with m_lock held.
    void padAdded(GstBin* bin, GstPad* pad);
    bool splice(GstBin* bin, GstPad* pad, const CodecChain::Choice& choice, Junction& junction);
    bool addTrack(GstBin* bin, GstPad* pad, const CodecChain::Choice& choice);
    void watchTags(GstPad* pad, int track);
    bool noteLanguage(int track, GstEvent* event);
    void postTracks();
    void applyChoice();

    const QString m_endpointName;
    const CodecChain::Pace m_pace;

    mutable std::mutex m_lock;
    Junction m_video;                                  // under m_lock
    Junction m_audio;                                  // under m_lock
    std::vector<Track> m_tracks;                       // under m_lock
    GstElementPtr m_selector;                          // under m_lock
    int m_linkedVideo = 0;                             // under m_lock
    bool m_allAnnounced = false;                       // under m_lock
    bool m_tracksPosted = false;                       // under m_lock
    std::vector<ScopedSignalConnection> m_connections; // under m_lock
    std::vector<ScopedPadProbe> m_probes;              // under m_lock

    // GUI thread: the copy the accessors answer from.
    bool m_announced = false;
    bool m_hasVideo = false;
    bool m_hasAudio = false;
    QStringList m_trackLanguages;
    QStringList m_preferred;
    int m_current = -1;
    bool m_chosenByViewer = false;
};
