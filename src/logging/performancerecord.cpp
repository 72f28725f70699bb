#include "logging/performancerecord.h"

#include "core/buildinfo.h"

#include <QJsonObject>

namespace {

qint64 wholeSeconds(const PerformanceSample& sample)
{
    // Truncates: 12999 ms gives 12.
    return sample.elapsedMs / 1000;
}

} // namespace

QJsonDocument buildPerformanceRecord(const PerformanceSample& sample)
{
    const QString dateStamp = sample.localTime.date().toString(QStringLiteral("yyyy-MM-dd")) +
                              QLatin1Char(' ') +
                              sample.localTime.time().toString(QStringLiteral("hh:mm:ss.zzz"));
    const quint64 bytes = sample.audio0 + sample.audio1 + sample.video0 + sample.video1;
    const QString version =
        QStringLiteral("%1.%2.%3 (%4)")
            .arg(QString::number(buildinfo::versionMajor), QString::number(buildinfo::versionMinor),
                 QString::number(buildinfo::versionPatch),
                 QString::fromLatin1(buildinfo::buildRevision));

    QJsonObject record;
    record.insert(QStringLiteral("date_stamp"), dateStamp);
    record.insert(QStringLiteral("user_id"), sample.userId);
    record.insert(QStringLiteral("webinar_id"), sample.webinarId);
    record.insert(QStringLiteral("time_elapsed_since_session_start"),
                  static_cast<double>(wholeSeconds(sample)));
    record.insert(QStringLiteral("packets_received_since_session_start"),
                  static_cast<double>(bytes));
    record.insert(QStringLiteral("version"), version);
    record.insert(QStringLiteral("session_status"), sample.sessionStatus);
    if (sample.repairs) {
        record.insert(QStringLiteral("fec_packets_recovered"),
                      static_cast<double>(sample.repairs->recovered));
        record.insert(QStringLiteral("fec_packets_unrecovered"),
                      static_cast<double>(sample.repairs->unrecovered));
    }
    if (sample.paths) {
        record.insert(QStringLiteral("path1_packets_lost"),
                      static_cast<double>(sample.paths->path1Lost));
        record.insert(QStringLiteral("path2_packets_lost"),
                      static_cast<double>(sample.paths->path2Lost));
        record.insert(QStringLiteral("merged_packets_lost"),
                      static_cast<double>(sample.paths->mergedLost));
    }
    return QJsonDocument(record);
}

bool performanceRecordIsDue(const PerformanceSample& sample)
{
    // Holds for the whole second: 12000 and 12999 ms both pass, 13000 does not. 0 to 999 ms pass
    // too, so ticks less than a second apart can both be due.
    return wholeSeconds(sample) % 12 == 0;
}

QString performanceUserId()
{
    return QString::fromLocal8Bit(qgetenv("USERNAME"));
}
