// The session performance record of a pipeline object that keeps one (the ULP FEC
// and the SMPTE 2022-1 variants): the session clock, started when the object is
// created; a tick every five seconds on which the object takes its sample; and the
// write of the record to the JSON log when one is due. The object adds its own
// byte totals (and repair counts) to the sample, so that the record is filled the
// same way for every variant.
//
// Threading: GUI thread only (created, ticked and destroyed there).
#pragma once

#include "logging/performancerecord.h"

#include <QElapsedTimer>
#include <QObject>
#include <QString>
#include <QTimer>

#include <gst/gst.h>

class JsonLogger;

class SessionPerformance : public QObject
{
    Q_OBJECT
public:
    // The "session_status" of a record taken while the object has no pipeline
    // (its build failed, or it has not built one yet): no GStreamer state name can
    // describe that.
    static constexpr const char* noPipelineStatus = "NO_PIPELINE";
    static constexpr int tickIntervalMs = 5000;

    // jsonLogger is borrowed and may be null (records are then only assembled).
    SessionPerformance(JsonLogger* jsonLogger, const QString& webinarId, QObject* parent = nullptr);

    // What a record taken now carries: the time, the user, the session's whole
    // seconds, the webinar, the four byte totals and the current state of pipeline
    // (queried without waiting; may be null).
    PerformanceSample sample(GstElement* pipeline, quint64 audio0, quint64 audio1, quint64 video0,
                             quint64 video1) const;
    // Writes the record of sample to the log when there is a log and it is due.
    void write(const PerformanceSample& sample) const;

signals:
    void tick();

private:
    JsonLogger* m_jsonLogger;
    QString m_webinarId;
    QElapsedTimer m_sessionClock;
    QTimer m_timer;
};
