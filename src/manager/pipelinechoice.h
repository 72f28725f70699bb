// What an endpoint is played with: which pipeline variant its protocol selects,
// that variant built with the endpoint's values, the launch descriptions whose
// plug-ins GStreamer's initialisation loads ahead for it, and the time-outs after
// which its stream counts as failed. Kept in one place so that the pipeline manager
// only asks, and so that every case can be checked by a table without a window.
//
// Threading: GUI thread. Everything but build() is a pure function of its
// arguments and of the environment variables NERLO_PASSTHROUGH_TIMEOUT_MS and
// NERLO_PIPELINE, read when called.
#pragma once

#include "core/hostportsetting.h"

#include <QList>
#include <QString>
#include <QStringList>
#include <QtGlobal>

class JsonLogger;
class PipelineHelper;

namespace PipelineChoice {

enum class Variant
{
    None,        // nothing can be played
    UlpFec,      // protocol "fec"
    TsFec,       // protocol "tsfec": the passthrough graph with SMPTE 2022-1 repair
    Passthrough, // any other protocol (an empty one, and http naming no playlist, included)
    Hls,         // protocol "http" or "https" naming an HLS playlist
    TestPattern, // no usable endpoint, and the test pattern was asked for
};

// Whether endpoint index of ring can be played at all (a host, a port of 0 or
// more), logged as the check's three lines; the protocol is not looked at.
bool usableAt(const QList<HostPortSetting>& ring, int index);
// The variant endpoint index of ring is played with, without logging.
Variant variantAt(const QList<HostPortSetting>& ring, int index, bool testPattern);

// What a pipeline is built with besides its endpoint.
struct Making
{
    JsonLogger* jsonLogger = nullptr; // borrowed; for the FEC variants' records
    QString webinarId;
    bool testPattern = false;
    // The audio languages it prefers, first first; empty for none.
    QStringList audioLanguages;
};
// The pipeline object of endpoint index (or the test pattern), logged as it is
// chosen; null when nothing can be played ("No pipeline can be started"). It
// waits for GStreamer's initialisation first. The caller owns the result.
PipelineHelper* build(const QList<HostPortSetting>& ring, int index, const Making& making);

// The launch descriptions whose plug-ins an endpoint's pipeline loads (none for
// an endpoint without host), for GStreamer's initialisation to load ahead.
QStringList descriptionsFor(const HostPortSetting& endpoint);
// Whether the endpoint's pipeline may start playing ahead of the window: not a
// FEC stream (its picture comes no sooner) nor an HLS playlist.
bool startsAheadOfWindow(const HostPortSetting& endpoint);

// Whether an endpoint is an HLS playlist over http or https, and how long it may
// deliver nothing new before it counts as failed. An http or https endpoint that
// names no playlist is played as any other protocol is: by the passthrough.
bool isHttpEndpoint(const HostPortSetting& endpoint);
// Whether the endpoint's host holds an http or https address whose path ends in
// ".m3u8" or ".m3u" (either case), as the launch URL keeps a playlist's.
bool namesPlaylist(const HostPortSetting& endpoint);
qint64 httpTimeoutMs(const HostPortSetting& endpoint);
// Whether it is a multicast endpoint that can be played (the way back from HTTP).
bool isPlayableMulticast(const HostPortSetting& endpoint);
// Whole seconds of an endpoint time-out, in nanoseconds.
quint64 timeoutNanoseconds(double timeoutSeconds);
// The passthrough receive time-out in nanoseconds, as decimal text: five seconds,
// or NERLO_PASSTHROUGH_TIMEOUT_MS (milliseconds) when that holds a positive whole
// number.
QString passthroughTimeoutText();
// The time-out of endpoint index's pipeline in milliseconds; 0 when there is no
// such endpoint.
qint64 timeoutMsAt(const QList<HostPortSetting>& ring, int index);

} // namespace PipelineChoice
