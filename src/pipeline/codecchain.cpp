/*
 * Turns the caps of a stream into a parser and decoder by way of an ordered table, then makes the
 * two elements. forCaps settles the kind from the media type, takes the first matching row and
 * asks GStreamer's registry whether both factories exist; make builds only from a choice that is
 * playable. The two isFixed checks reuse the same lookup and compare the decoder's name. GStreamer
 * must be initialised before a lookup reaches the registry.
 */
#include "pipeline/codecchain.h"

#include <gst/video/gstvideodecoder.h>

namespace {

// A null field, format or layerField means the row does not ask about it. A row with fewer
// conditions matches more streams, so it must stand below the narrower rows for the same media
// type.
struct Row
{
    const char* mediaType;
    const char* field;      // an int field that tells the rows apart, or null
    int value;              // its value
    const char* format;     // the stream-format it must have, or null
    const char* layerField; // a second int field, or null
    int layer;
    CodecChain::Kind kind;
    const char* parser;
    const char* decoder;
};

// In the order they are tried; the first row that matches wins.
const Row table[] = {
    {"video/x-h264", nullptr, 0, nullptr, nullptr, 0, CodecChain::Kind::Video, "h264parse",
     "avdec_h264"},
    {"video/x-h265", nullptr, 0, nullptr, nullptr, 0, CodecChain::Kind::Video, "h265parse",
     "avdec_h265"},
    {"video/mpeg", "mpegversion", 1, nullptr, nullptr, 0, CodecChain::Kind::Video, "mpegvideoparse",
     "avdec_mpeg2video"},
    {"video/mpeg", "mpegversion", 2, nullptr, nullptr, 0, CodecChain::Kind::Video, "mpegvideoparse",
     "avdec_mpeg2video"},
    // LATM inside LOAS, as DVB broadcasters send AAC: aacparse frames it but
    // leaves it LOAS, which only libav's LATM decoder takes.
    {"audio/mpeg", "mpegversion", 4, "loas", nullptr, 0, CodecChain::Kind::Audio, "aacparse",
     "avdec_aac_latm"},
    {"audio/mpeg", "mpegversion", 2, nullptr, nullptr, 0, CodecChain::Kind::Audio, "aacparse",
     "avdec_aac"},
    {"audio/mpeg", "mpegversion", 4, nullptr, nullptr, 0, CodecChain::Kind::Audio, "aacparse",
     "avdec_aac"},
    {"audio/mpeg", "mpegversion", 1, nullptr, "layer", 3, CodecChain::Kind::Audio, "mpegaudioparse",
     "avdec_mp3"},
    {"audio/mpeg", "mpegversion", 1, nullptr, "layer", 2, CodecChain::Kind::Audio, "mpegaudioparse",
     "avdec_mp2float"},
    // A transport stream's program map says MPEG audio (stream types 3 and 4) but
    // not its layer, which ffmpeg's muxer and head-ends use alike for Layer II and
    // Layer III: mpg123 decodes all three layers.
    {"audio/mpeg", "mpegversion", 1, nullptr, nullptr, 0, CodecChain::Kind::Audio, "mpegaudioparse",
     "mpg123audiodec"},
    {"audio/x-ac3", nullptr, 0, nullptr, nullptr, 0, CodecChain::Kind::Audio, "ac3parse",
     "avdec_ac3"},
    {"audio/x-eac3", nullptr, 0, nullptr, nullptr, 0, CodecChain::Kind::Audio, "ac3parse",
     "avdec_eac3"},
};

// All conditions the row sets must hold, and a field absent from the caps fails its condition.
// MPEG audio with mpegversion 1 and no layer thus misses both layer rows and ends at
// mpg123audiodec.
bool matches(const Row& row, const GstStructure* structure)
{
    if (!gst_structure_has_name(structure, row.mediaType))
        return false;
    if (row.field) {
        int value = 0;
        if (!gst_structure_get_int(structure, row.field, &value) || value != row.value)
            return false;
    }
    // g_strcmp0 takes null, so caps without a stream-format simply fail a row that asks for one.
    // AAC of version 4 in "loas" gets the LATM decoder; "adts", "raw" or none falls through to
    // avdec_aac.
    if (row.format && g_strcmp0(gst_structure_get_string(structure, "stream-format"), row.format))
        return false;
    if (row.layerField) {
        int layer = 0;
        if (!gst_structure_get_int(structure, row.layerField, &layer) || layer != row.layer)
            return false;
    }
    return true;
}

bool installed(const char* factory)
{
    GstObjectPtr<GstElementFactory> found(gst_element_factory_find(factory));
    return bool(found);
}

} // namespace

CodecChain::Choice CodecChain::forCaps(const GstCaps* caps)
{
    Choice choice;
    // Empty and ANY caps have no structure to read. The answer is then kind Other with nothing
    // marked missing.
    if (!caps || gst_caps_is_empty(caps) || gst_caps_is_any(caps))
        return choice;
    const GstStructure* structure = gst_caps_get_structure(caps, 0);
    const char* name = gst_structure_get_name(structure);
    choice.mediaType = QString::fromUtf8(name);
    // The kind is set before the table is searched, so a video or audio stream without a row still
    // reports its kind.
    if (g_str_has_prefix(name, "video/"))
        choice.kind = Kind::Video;
    else if (g_str_has_prefix(name, "audio/"))
        choice.kind = Kind::Audio;
    else
        return choice;
    for (const Row& row : table) {
        if (!matches(row, structure))
            continue;
        choice.parser = row.parser;
        choice.decoder = row.decoder;
        // The decoder is asked for first, so it is the one named when both are absent. parser and
        // decoder stay filled in; only missing makes the choice unplayable.
        for (const char* factory : {row.decoder, row.parser}) {
            if (!installed(factory)) {
                choice.missing = true;
                choice.missingName = QString::fromUtf8(factory);
                break;
            }
        }
        return choice;
    }
    // With no row for it, "video/x-vp9" is reported as missing under that very name, and parser
    // and decoder stay null.
    choice.missing = true;
    choice.missingName = choice.mediaType;
    return choice;
}

bool CodecChain::isFixedVideo(const GstCaps* caps)
{
    // Only the H.264 row names this decoder, so its name identifies the codec. The answer does not
    // depend on the decoder being installed.
    const Choice choice = forCaps(caps);
    return choice.kind == Kind::Video && g_strcmp0(choice.decoder, "avdec_h264") == 0;
}

bool CodecChain::isFixedAudio(const GstCaps* caps)
{
    if (!caps || gst_caps_is_empty(caps) || gst_caps_is_any(caps))
        return false;
    const Choice choice = forCaps(caps);
    // avdec_aac also stands for AAC that is not in ADTS, so the stream-format has to be asked for
    // as well.
    return choice.kind == Kind::Audio && g_strcmp0(choice.decoder, "avdec_aac") == 0 &&
           g_strcmp0(gst_structure_get_string(gst_caps_get_structure(caps, 0), "stream-format"),
                     "adts") == 0;
}

CodecChain::Elements CodecChain::make(const Choice& choice, Pace pace)
{
    Elements elements;
    if (!choice.playable())
        return elements;
    // Both are held here until both exist, so the result is never half filled.
    GstElementPtr parser = adoptRef(gst_element_factory_make(choice.parser, nullptr));
    GstElementPtr decoder = adoptRef(gst_element_factory_make(choice.decoder, nullptr));
    if (!parser || !decoder)
        return elements;
    GObjectClass* decoderClass = G_OBJECT_GET_CLASS(decoder.get());
    if (choice.kind == Kind::Video && GST_IS_VIDEO_DECODER(decoder.get())) {
        // Not every decoder has these properties, and setting an unknown one makes GObject warn,
        // so each is looked up first.
        GParamSpec* direct = g_object_class_find_property(decoderClass, "direct-rendering");
        if (direct && direct->value_type == G_TYPE_BOOLEAN && (direct->flags & G_PARAM_WRITABLE))
            g_object_set(decoder.get(), "direct-rendering", FALSE, nullptr);
        // Frame threading delays output by about a frame per extra thread; slice threading does
        // not. The value goes in as text because the property's type belongs to the libav plug-in.
        if (pace == Pace::Playlist && g_object_class_find_property(decoderClass, "thread-type"))
            gst_util_set_object_arg(G_OBJECT(decoder.get()), "thread-type", "slice");
    }
    elements.parser = std::move(parser);
    elements.decoder = std::move(decoder);
    return elements;
}
