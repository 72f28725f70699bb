// One candidate stream endpoint, kept by value by the application object and the
// pipeline manager. Plain data; no thread affinity.
#pragma once

#include <QString>

struct HostPortSetting
{
    QString host;
    int port = -1;
    double timeoutSeconds = 0.0;
    // "fec" selects the FEC pipeline, "http" and "https" the HLS pipeline, anything
    // else the passthrough pipeline. For "http" and "https" host holds the whole
    // playlist address (which may carry credentials: log it only redacted) and
    // port the address's port.
    QString protocol;
    // Whether an "http" or "https" endpoint goes on past certificate errors: what
    // the launch URL that named it said, not what a later one says.
    bool ignoreCertificateErrors = false;
    // The one sender of a source-specific multicast endpoint
    // ("SOURCE@GROUP:PORT"), an IPv4 address in Qt's spelling; empty for an
    // endpoint that takes the whole group, as every endpoint did before.
    QString source;
    // The second network path of a protected (two-path) TS endpoint, as its
    // "?redundant=[SOURCE@]GROUP:PORT" names it: the same RTP stream, with the same
    // SSRC and sequence numbers, sent on another group (often another network);
    // redundantHost is empty for a one-path endpoint. redundantSource is its one
    // sender, as source is the first path's; redundantIface the interface it is
    // received on ("" for the one of the first path).
    // (Initialised here, so that the setting's older brace lists still name all.)
    QString redundantHost = QString();
    int redundantPort = -1;
    QString redundantSource = QString();
    QString redundantIface = QString();
};
