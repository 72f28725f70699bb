// Test pattern and simulation modes of NerloApp: ways to try the viewer without a
// real broadcast. Each acts once, in the first seconds after start-up, from
// single-shot timers that belong to the application object. The timers are
// precise: Qt's default coarse timers may fire up to 5 % early.
#include "app/nerloapp.h"

#include <QDebug>
#include <QRandomGenerator>
#include <QTimer>

namespace {

constexpr int testPatternDelayMs = 2000;
constexpr int simulatedUrlDelayMs = 100;
constexpr int statisticsStepMs = 4000;
constexpr int statisticsIterations = 4;

// A made-up byte total: 0 to 32767, times 1000.
ulong randomTotal()
{
    return ulong(QRandomGenerator::global()->bounded(32768)) * 1000;
}

} // namespace

void NerloApp::armTestPattern(bool useTestPattern)
{
    qDebug() << "Use test pattern: " << useTestPattern;
    if (!useTestPattern)
        return;
    qDebug() << "Establishing timer for test pattern";
    QTimer::singleShot(testPatternDelayMs, Qt::PreciseTimer, this, &NerloApp::runTestPattern);
}

void NerloApp::runTestPattern()
{
    qDebug() << "Running the test pattern";
    emit setTestPattern(QStringLiteral("ball"));
    emit restartPipeline();
}

void NerloApp::startProtocolHandlerSimulation(const QString& url)
{
    if (url.isEmpty())
        return;
    qDebug() << "Using protocol handler simulator";
    m_simulatedUrl = url;
    QTimer::singleShot(simulatedUrlDelayMs, Qt::PreciseTimer, this, [this] {
        parseUrlQuery(m_simulatedUrl);
        emit restartPipeline();
    });
}

void NerloApp::startStatisticsSimulation(bool simulateStats)
{
    qDebug() << "Seeing about simulating stats: " << simulateStats;
    if (!simulateStats)
        return;
    for (int k = 1; k <= statisticsIterations; ++k) {
        QTimer::singleShot(statisticsStepMs * k, Qt::PreciseTimer, this, [this, k] {
            qDebug() << "Simulating statistics, iteration: " << k << " of 4";
            const ulong audio0 = randomTotal();
            const ulong audio1 = randomTotal();
            const ulong video0 = randomTotal();
            const ulong video1 = randomTotal();
            onStatistics(audio0, audio1, video0, video1);
        });
    }
}
