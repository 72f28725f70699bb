// Packet trace mode and the network interface report of NerloApp.
// Not built yet: trace mode ends at once with a warning.
#include "app/nerloapp.h"

#include <QDebug>

void NerloApp::startTrace()
{
    qWarning() << "Trace mode is not available in this build";
}

void NerloApp::processPendingDatagrams() {}

void NerloApp::printNetworkInterfaces() {}
