// The values read from nerlo.ini: one record per run, created by ConfigFile::read
// with the defaults below and owned by start-up until the program ends. A flag is
// switched on by the mere presence of its key; no key switches one off.
//
// Threading: written and read on the GUI thread during start-up only.
#pragma once

#include <QString>

struct ConfigSettings
{
    QString trace;
    bool appLog = false;
    bool jsonLog = false;
    bool useTestPattern = false;
    QString qaUrl;
    QString skin;
    QString simulateProtocolHandler;
    QString ccUrl;
    QString logo;
    QString headerColor;
    QString ignoreCertificateErrors;
    bool simulateStats = false;
    bool ignoreRemoteSessionDetection = false;
    bool writeToConsole = false;
};
