// The session performance record written to "nerlo-app.json" by the FEC pipeline:
// seven keys, compact JSON, sorted keys.
// Threading: pure function; called on the GUI thread.
#pragma once

#include <QDateTime>
#include <QJsonDocument>
#include <QString>

struct PerformanceSample
{
    QDateTime localTime;  // when the record is taken
    QString userId;       // USERNAME, empty when unset
    qint64 elapsedMs = 0; // since the FEC pipeline object was created
    QString webinarId;
    quint64 audio0 = 0;
    quint64 audio1 = 0;
    quint64 video0 = 0;
    quint64 video1 = 0;
    QString sessionStatus; // gst_element_state_get_name of the current state
};

QJsonDocument buildPerformanceRecord(const PerformanceSample& sample);

// Whole seconds of the sample; a record is written only when divisible by 12.
bool performanceRecordIsDue(const PerformanceSample& sample);
