// The values read from nerlo.ini. Plain data.
#pragma once

#include <QString>

struct ConfigSettings
{
    bool ignoreRemoteSessionDetection = false;
    QString trace;
};
