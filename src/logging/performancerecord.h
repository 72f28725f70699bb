// The session performance record that the FEC pipelines append to "nerlo-app.json"
// about once a minute: seven keys, compact JSON, keys in sorted order; a pipeline
// that repairs transport-stream packets adds its two repair counts as two more
// keys, and one of a two-path endpoint each path's loss and the merged loss as
// three more. The producer gathers a PerformanceSample on every tick; the record is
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

// A protected (two-path) endpoint's media packets that each path's own sequence
// numbers say never came on it, and those that came on neither (after the merge).
struct PathLosses
{
    quint64 path1Lost = 0;
    quint64 path2Lost = 0;
    quint64 mergedLost = 0;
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
    // Only from a two-path endpoint: three more keys.
    std::optional<PathLosses> paths;
};

QJsonDocument buildPerformanceRecord(const PerformanceSample& sample);

// Whole seconds of the sample; a record is written only when divisible by 12.
bool performanceRecordIsDue(const PerformanceSample& sample);

// The value of USERNAME as 8-bit environment text; empty when it is not set.
QString performanceUserId();
