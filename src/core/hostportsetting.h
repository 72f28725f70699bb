// One candidate stream endpoint, kept by value by the application object and the
// pipeline manager. Plain data; no thread affinity.
#pragma once

#include <QString>

struct HostPortSetting
{
    QString host;
    int port = -1;
    double timeoutSeconds = 0.0;
    // "fec" selects the FEC pipeline, anything else the passthrough pipeline.
    QString protocol;
};
