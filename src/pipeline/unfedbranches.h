// Takes out of a pipeline the branches that will never get data: once every
// demuxer of the pipeline has announced all its streams, a branch whose head
// received none (the audio branch of a stream without audio, the H.264 head of a
// graph that plays another codec) would otherwise hold the pipeline in PAUSED,
// its sink waiting for a first buffer for ever. The branch of "glsink" stays, as
// the window holds that sink (it does not wait for a buffer to preroll).
//
// Threading: the demuxers' streaming threads (no-more-pads) and the GUI thread
// (marking); only GStreamer objects are touched, their marks are object data.
#pragma once

#include "pipeline/gstptr.h"

#include <gst/gst.h>

#include <vector>

class UnfedBranches
{
public:
    // Marks demuxer as one whose announcement is awaited before anything is taken
    // out.
    static void awaitAnnouncement(GstElement* demuxer);
    // Notes that demuxer announced all its streams and, when every marked demuxer
    // of its bin has, takes the unfed branches out of that bin.
    static void announced(GstElement* demuxer);
    // Every element of pipeline whose source pads come and go is marked and
    // reports through "no-more-pads", for as long as the returned connections live.
    static std::vector<ScopedSignalConnection> watchDemuxers(GstElement* pipeline);
    // The elements of bin, each with a reference of its own; recursive on request.
    static std::vector<GstElementPtr> elementsOf(GstBin* bin, bool recursive);
    // True when element is a demuxer in this sense.
    static bool hasSometimesSourcePads(GstElement* element);
};
