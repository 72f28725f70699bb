// Lets a pipeline start before the window can take its picture. The video sink
// "glsink" and the GL elements right before it (the uploader) need the window's
// GL context, which a fresh video item only has after a scene-graph
// synchronisation; everything upstream of them (joining the group, receiving,
// buffering, decoding, converting) does not. While held, those GL elements keep
// out of the pipeline's state changes, and the pad that feeds them lets no
// event through and stops the first buffer: the pipeline plays at once, the
// decoder decodes the first picture and the converter converts it, and that
// picture waits at the GL end. The events kept back stay pending on the pad
// (GStreamer sends a dropped sticky event again before the next data), so
// release() brings the GL elements up, the sink first, and the stream start,
// caps and segment reach them just before the waiting picture. The converter
// chose its buffers while the uploader could not offer any; it is asked to
// choose again with the uploader there. A hold dropped unreleased leaves the GL
// elements out: only for a pipeline on its way out.
//
// Threading: GUI thread, or any thread while the GUI thread is blocked (the
// render thread during a synchronisation). The probes run on the streaming
// thread that feeds the uploader; the blocking one stops it, and removing it
// wakes it. releaseInBackground() hands the hold to one of GStreamer's own
// threads, which releases it under the pipeline's state lock.
#pragma once

#include "pipeline/gstptr.h"

#include <gst/gst.h>

#include <vector>

class GlBranchHold
{
public:
    GlBranchHold() = default;
    GlBranchHold(GlBranchHold&&) = default;
    GlBranchHold& operator=(GlBranchHold&&) = default;

    // Holds the GL end of the pipeline; empty (holding nothing) when the pipeline
    // has no "glsink" fed by a plain chain of elements in the same bin.
    static GlBranchHold hold(GstElement* pipeline);

    bool isHolding() const { return !m_held.empty(); }
    // Starts the held pipeline. One with a live source plays at once. One that
    // prerolls instead (a playlist, a test pattern, a file) would run its clock on
    // without the held picture, which then reaches the sink late and is dropped,
    // with the pictures after it until the decoder catches up: it waits paused,
    // its audio prerolled and its first picture decoded, and release() sets it
    // playing once the sink has joined. A pipeline that playInBackground() already
    // started is left as that found it.
    void play(GstElement* pipeline);
    // play() on a thread of GStreamer's: getting ready opens sockets and finds an
    // audio output, which the caller need not wait for. A state change made later
    // waits for this one; play() then finds what it decided.
    void playInBackground(GstElement* pipeline);
    // Whether this holds the GL end of that pipeline.
    bool holds(GstElement* pipeline) const;
    // The GL elements rejoin the pipeline's state, the pipeline's latency is taken
    // again with them in it, then the stream flows on; a pipeline play() left
    // paused is set playing.
    void release();
    // release() on a thread of GStreamer's, for the sink's joining makes its GL
    // context, a tenth of a second with a software renderer; this hold is empty
    // at once. A state change of the pipeline meanwhile waits for the release, or
    // the release finds the pipeline down and leaves the GL end out.
    void releaseInBackground(GstElement* pipeline);

private:
    // "glsink" first, then each GL element upstream of it.
    std::vector<GstElementPtr> m_held;
    ScopedPadProbe m_events; // drops the events, which stay pending on the pad
    ScopedPadProbe m_block;  // stops the first buffer
    bool m_playOnRelease = false;
};
