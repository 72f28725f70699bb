#include "logging/performancerecord.h"

#include <QJsonObject>

// Minimal until the configuration issue lands (it owns the exact record).
QJsonDocument buildPerformanceRecord(const PerformanceSample& sample)
{
    Q_UNUSED(sample)
    return QJsonDocument(QJsonObject());
}

bool performanceRecordIsDue(const PerformanceSample& sample)
{
    return (sample.elapsedMs / 1000) % 12 == 0;
}
