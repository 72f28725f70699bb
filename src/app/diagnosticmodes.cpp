// Test pattern and simulation modes of NerloApp.
// Not built yet: the switches are accepted and do nothing.
#include "app/nerloapp.h"

void NerloApp::armTestPattern(bool useTestPattern)
{
    Q_UNUSED(useTestPattern)
}

void NerloApp::runTestPattern() {}

void NerloApp::startProtocolHandlerSimulation(const QString& url)
{
    m_simulatedUrl = url;
}

void NerloApp::startStatisticsSimulation(bool simulateStats)
{
    Q_UNUSED(simulateStats)
}
