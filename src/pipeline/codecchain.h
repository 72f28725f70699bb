// Which parser and decoder play an elementary stream, chosen from the caps its
// demuxer announces (for a transport stream, what the program map says), never by
// trying decoders one after another. One table for every graph that demuxes: the
// multicast transport streams and the HTTP playlists. The answer names fixed
// element factories; "missing" when the desk has no such decoder (or parser)
// installed, with the caps that arrived, for the log line.
//
// Threading: pure functions; called on demuxer streaming threads and the GUI
// thread. make() only creates floating elements.
#pragma once

#include "pipeline/gstptr.h"

#include <QString>

#include <gst/gst.h>

class CodecChain
{
public:
    enum class Kind
    {
        Video,
        Audio,
        Other, // neither: subtitles, data, teletext; nothing to play
    };

    struct Choice
    {
        Kind kind = Kind::Other;
        // The media type that arrived, as named in the log ("video/x-h265").
        QString mediaType;
        // Empty when the table knows no chain for the stream.
        const char* parser = nullptr;
        const char* decoder = nullptr;
        // True when the table has a chain but a factory of it is not installed.
        bool missing = false;
        // What is missing, for the log ("avdec_h265"); the media type when the
        // table knows no chain at all.
        QString missingName;

        bool playable() const { return parser && decoder && !missing; }
    };

    // The chain for caps (the first structure counts); kind Other for anything but
    // audio and video.
    static Choice forCaps(const GstCaps* caps);

    // True when caps are those of the chain the built-in descriptions carry:
    // H.264 video, or AAC in ADTS.
    static bool isFixedVideo(const GstCaps* caps);
    static bool isFixedAudio(const GstCaps* caps);

    // How a decoder is set up.
    enum class Pace
    {
        Live,     // a multicast stream: libav's own frame threading is fine
        Playlist, // a playlist is no live source: slice threads, none held back
    };

    struct Elements
    {
        GstElementPtr parser;
        GstElementPtr decoder;
    };
    // The two elements of choice, made and set up; both null when one cannot be
    // made. Video decoders that can choose decode into frames of their own rather
    // than straight into the pool ("direct-rendering" off), as the built-in
    // description's are.
    static Elements make(const Choice& choice, Pace pace);
};
