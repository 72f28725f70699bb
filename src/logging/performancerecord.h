// The session performance record that the FEC pipelines append to "nerlo-app.json"
// about once a minute: seven keys, compact JSON, keys in sorted order; a pipeline
// that repairs transport-stream packets adds its two repair counts as two more
// keys. The producer gathers a PerformanceSample on every tick; the record is
// built here so that its bytes do not depend on a clock or a running pipeline.
//
// Threading: pure functions apart from reading the environment in
// performanceUserId(); called on the GUI thread.
#pragma once

#include <QDateTime>
#include <QJsonDocument>
#include <QString>

#include <optional>

// Media packets a FEC decoder rebuilt from parity, and those it could not.
struct RepairCounts
{
    quint64 recovered = 0;
    quint64 unrecovered = 0;
};

struct PerformanceSample
{
    QDateTime localTime;  // when the record is taken; date and time come from this one instant
    QString userId;       // performanceUserId(): USERNAME, empty when unset
    qint64 elapsedMs = 0; // since the FEC pipeline object was created
    QString webinarId;
    quint64 audio0 = 0;
    quint64 audio1 = 0;
    quint64 video0 = 0;
    quint64 video1 = 0;
    QString sessionStatus; // gst_element_state_get_name of the current state
    // Only from a pipeline that repairs with SMPTE 2022-1 parity; the ULP FEC record
    // has no such keys.
    std::optional<RepairCounts> repairs;
};

QJsonDocument buildPerformanceRecord(const PerformanceSample& sample);

// Whole seconds of the sample; a record is written only when divisible by 12.
bool performanceRecordIsDue(const PerformanceSample& sample);

// The value of USERNAME as 8-bit environment text; empty when it is not set.
QString performanceUserId();
