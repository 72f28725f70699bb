// The session performance record, byte for byte, for fixed inputs: seven keys in
// sorted order, compact, one line each in the log (two more with the repair counts
// of a transport-stream FEC pipeline, none for the ULP FEC one); the version with
// the revision's blanks; user_id from USERNAME, empty when it is not set; and the
// rule that keeps about one record a minute.
#include "logging/jsonlogger.h"
#include "logging/performancerecord.h"

#include <QJsonObject>
#include <QTemporaryDir>
#include <QtTest>

// Feeds hand-filled PerformanceSample values to buildPerformanceRecord() and
// performanceRecordIsDue() and compares the results with literals. Three of the tests are
// table-driven: a data slot supplies rows and its partner runs once for each. The others deal with
// the process environment and with a real file written through JsonLogger. Each test builds its
// own sample, so no state passes from one to the next except USERNAME, which the environment test
// puts back at its end.
class TestPerformanceRecord : public QObject
{
    Q_OBJECT
private slots:
    // Qt Test pairs the slots by name: the one ending in _data fills the table, then the slot
    // without the suffix runs once per row. Renaming one without the other breaks the pair.
    void recordIsByteExact_data();
    void recordIsByteExact();
    void dueEveryTwelveWholeSeconds_data();
    void dueEveryTwelveWholeSeconds();
    void userIdFromEnvironment();
    void recordsAreOneLineEachInTheLog();
    void twoPathsAddTheirLosses_data();
    void twoPathsAddTheirLosses();
};

void TestPerformanceRecord::recordIsByteExact_data()
{
    // Each row must stream its values in the order of these columns and with exactly their types,
    // hence the qint64(...) casts around plain numbers in the rows.
    QTest::addColumn<QDateTime>("localTime");
    QTest::addColumn<QString>("userId");
    QTest::addColumn<qint64>("elapsedMs");
    QTest::addColumn<QString>("webinarId");
    // Always four entries, in the order audio0, audio1, video0, video1; the test reads all four by
    // index without checking the size.
    QTest::addColumn<QList<quint64>>("counters");
    QTest::addColumn<QString>("state");
    // Recovered and unrecovered packets; empty for a pipeline without such counts.
    QTest::addColumn<QList<quint64>>("repairs");
    // Rows wrap this text in QByteArray because a bare literal would be stored as a QString and
    // not match the column.
    QTest::addColumn<QByteArray>("expected");

    // The counters differ, so leaving one out would change the sum 1 + 2 + 3 + 4 = 10. The 120345
    // ms are cut to 120 whole seconds, and the 89 ms of the clock time are padded to .089.
    QTest::newRow("playing") << QDateTime(QDate(2021, 3, 4), QTime(15, 22, 7, 89)) << "alice"
                             << qint64(120345) << "w-1" << QList<quint64>{1, 2, 3, 4} << "PLAYING"
                             << QList<quint64>{}
                             << QByteArray("{\"date_stamp\":\"2021-03-04 15:22:07.089\","
                                           "\"packets_received_since_session_start\":10,"
                                           "\"session_status\":\"PLAYING\","
                                           "\"time_elapsed_since_session_start\":120,"
                                           "\"user_id\":\"alice\","
                                           "\"version\":\"4.9.0 ( 19b88a1d )\","
                                           "\"webinar_id\":\"w-1\"}");
    // 999 ms still counts as 0 seconds, so the value is cut and not rounded. Null strings come out
    // as "" and their keys stay in the record.
    QTest::newRow("nothing known yet")
        << QDateTime(QDate(1999, 12, 31), QTime(23, 59, 59, 999)) << QString() << qint64(999)
        << QString() << QList<quint64>{0, 0, 0, 0} << "PAUSED" << QList<quint64>{}
        << QByteArray("{\"date_stamp\":\"1999-12-31 23:59:59.999\","
                      "\"packets_received_since_session_start\":0,"
                      "\"session_status\":\"PAUSED\","
                      "\"time_elapsed_since_session_start\":0,"
                      "\"user_id\":\"\","
                      "\"version\":\"4.9.0 ( 19b88a1d )\","
                      "\"webinar_id\":\"\"}");
    // Counters past 32 bits add up without wrapping.
    QTest::newRow("large counters, quoting and non-ASCII")
        << QDateTime(QDate(2030, 1, 2), QTime(3, 4, 5, 6)) << QString::fromUtf8("j\xc3\xbcrgen")
        << qint64(3600000) << "id \"7\"\\"
        << QList<quint64>{quint64(1) << 40, quint64(1) << 40, quint64(1) << 40, quint64(1) << 40}
        << "VOID_PENDING" << QList<quint64>{}
        << QByteArray("{\"date_stamp\":\"2030-01-02 03:04:05.006\","
                      "\"packets_received_since_session_start\":4398046511104,"
                      "\"session_status\":\"VOID_PENDING\","
                      "\"time_elapsed_since_session_start\":3600,"
                      "\"user_id\":\"j\xc3\xbcrgen\","
                      "\"version\":\"4.9.0 ( 19b88a1d )\","
                      "\"webinar_id\":\"id \\\"7\\\"\\\\\"}");
    // The transport-stream FEC pipeline: the same seven keys, filled the same way
    // (its audio and RTCP totals stay 0), and its two repair counts in key order.
    QTest::newRow("tsfec playing")
        << QDateTime(QDate(2021, 3, 4), QTime(15, 22, 7, 89)) << "alice" << qint64(120345) << "w-1"
        << QList<quint64>{0, 0, 1048576, 0} << "PLAYING" << QList<quint64>{37, 2}
        << QByteArray("{\"date_stamp\":\"2021-03-04 15:22:07.089\","
                      "\"fec_packets_recovered\":37,"
                      "\"fec_packets_unrecovered\":2,"
                      "\"packets_received_since_session_start\":1048576,"
                      "\"session_status\":\"PLAYING\","
                      "\"time_elapsed_since_session_start\":120,"
                      "\"user_id\":\"alice\","
                      "\"version\":\"4.9.0 ( 19b88a1d )\","
                      "\"webinar_id\":\"w-1\"}");
    // A list of two zeros is not an empty list: the repair counts are set, so both keys are
    // written with 0, whereas the empty list in "nothing known yet" leaves them out.
    QTest::newRow("tsfec without a pipeline, nothing repaired")
        << QDateTime(QDate(1999, 12, 31), QTime(23, 59, 59, 999)) << QString() << qint64(999)
        << QString() << QList<quint64>{0, 0, 0, 0} << "NO_PIPELINE" << QList<quint64>{0, 0}
        << QByteArray("{\"date_stamp\":\"1999-12-31 23:59:59.999\","
                      "\"fec_packets_recovered\":0,"
                      "\"fec_packets_unrecovered\":0,"
                      "\"packets_received_since_session_start\":0,"
                      "\"session_status\":\"NO_PIPELINE\","
                      "\"time_elapsed_since_session_start\":0,"
                      "\"user_id\":\"\","
                      "\"version\":\"4.9.0 ( 19b88a1d )\","
                      "\"webinar_id\":\"\"}");
    // 2^33 + 1 = 8589934593 and 2^32 = 4294967296. Cut to 32 bits they would read 1 and 0, so a
    // narrowing anywhere on the way to the text shows up.
    QTest::newRow("tsfec, counts past 32 bits")
        << QDateTime(QDate(2030, 1, 2), QTime(3, 4, 5, 6)) << "bob" << qint64(3600000) << "w"
        << QList<quint64>{0, 0, 5, 0} << "PAUSED"
        << QList<quint64>{(quint64(1) << 33) + 1, quint64(1) << 32}
        << QByteArray("{\"date_stamp\":\"2030-01-02 03:04:05.006\","
                      "\"fec_packets_recovered\":8589934593,"
                      "\"fec_packets_unrecovered\":4294967296,"
                      "\"packets_received_since_session_start\":5,"
                      "\"session_status\":\"PAUSED\","
                      "\"time_elapsed_since_session_start\":3600,"
                      "\"user_id\":\"bob\","
                      "\"version\":\"4.9.0 ( 19b88a1d )\","
                      "\"webinar_id\":\"w\"}");
}

// Copies one row into a sample, builds the record and checks it first as text, then as an object.
void TestPerformanceRecord::recordIsByteExact()
{
    QFETCH(QDateTime, localTime);
    QFETCH(QString, userId);
    QFETCH(qint64, elapsedMs);
    QFETCH(QString, webinarId);
    QFETCH(QList<quint64>, counters);
    QFETCH(QString, state);
    QFETCH(QList<quint64>, repairs);
    QFETCH(QByteArray, expected);

    PerformanceSample sample;
    sample.localTime = localTime;
    sample.userId = userId;
    sample.elapsedMs = elapsedMs;
    sample.webinarId = webinarId;
    // The record shows only the sum of these four, so the expected text depends on their total and
    // not on which field holds which count.
    sample.audio0 = counters.at(0);
    sample.audio1 = counters.at(1);
    sample.video0 = counters.at(2);
    sample.video1 = counters.at(3);
    sample.sessionStatus = state;
    // Left unset for an empty list, since the presence of the value, not its size, decides whether
    // the two keys appear. The order is recovered, then unrecovered.
    if (!repairs.isEmpty())
        sample.repairs = RepairCounts{repairs.at(0), repairs.at(1)};

    const QJsonDocument record = buildPerformanceRecord(sample);
    // Comparing the compact bytes also pins key order, spacing, escaping and the UTF-8 form of
    // non-ASCII text, which a comparison of parsed objects would miss.
    QCOMPARE(record.toJson(QJsonDocument::Compact), expected);
    QCOMPARE(record.object().size(), repairs.isEmpty() ? 7 : 9);
    QCOMPARE(record.object().contains(QStringLiteral("fec_packets_recovered")), !repairs.isEmpty());
}

// Path losses and repair counts are separate optional parts of a sample, so the losses are tried
// with and without the repairs: 7 + 3 = 10 keys and 9 + 3 = 12.
void TestPerformanceRecord::twoPathsAddTheirLosses_data()
{
    QTest::addColumn<bool>("repairing");
    QTest::newRow("plain TS") << false;
    QTest::newRow("with parity repair") << true;
}

// A two-path endpoint's record: the keys of its kind, and each path's loss and the
// merged loss, the other keys as they are.
void TestPerformanceRecord::twoPathsAddTheirLosses()
{
    QFETCH(bool, repairing);
    PerformanceSample sample;
    sample.localTime = QDateTime(QDate(2027, 1, 3), QTime(23, 50, 0));
    sample.elapsedMs = 60000;
    sample.sessionStatus = QStringLiteral("PLAYING");
    if (repairing)
        sample.repairs = RepairCounts{3, 1};
    // The baseline has to be built before paths is set, because the same sample is reused for the
    // second record.
    const QJsonObject without = buildPerformanceRecord(sample).object();
    // In the order path 1, path 2, merged; three different numbers, so a swap of two keys would be
    // noticed.
    sample.paths = PathLosses{120, 7, 2};
    const QJsonObject record = buildPerformanceRecord(sample).object();
    QCOMPARE(record.size(), without.size() + 3);
    QCOMPARE(record.value(QStringLiteral("path1_packets_lost")).toDouble(), 120.0);
    QCOMPARE(record.value(QStringLiteral("path2_packets_lost")).toDouble(), 7.0);
    QCOMPARE(record.value(QStringLiteral("merged_packets_lost")).toDouble(), 2.0);
    // Together with the size check this shows that the path losses only add keys: each key of the
    // baseline is still there with its old value.
    for (auto it = without.constBegin(); it != without.constEnd(); ++it)
        QCOMPARE(record.value(it.key()), it.value());
}

// The rows fit one rule: cut the time to whole seconds, and a record is due when that number
// divides by 12. Multiples of both 5 and 12 are multiples of 60, so checks made on five-second
// steps would find one due each minute.
void TestPerformanceRecord::dueEveryTwelveWholeSeconds_data()
{
    QTest::addColumn<qint64>("elapsedMs");
    QTest::addColumn<bool>("due");
    QTest::newRow("0 s") << qint64(0) << true;
    QTest::newRow("5 s") << qint64(5000) << false;
    QTest::newRow("just under a minute") << qint64(59999) << false;
    QTest::newRow("60 s") << qint64(60000) << true;
    QTest::newRow("late tick, still 60 whole seconds") << qint64(60999) << true;
    QTest::newRow("65 s") << qint64(65000) << false;
    // Cut to 119 = 9 * 12 + 11, so not due; rounding to 120 would make it due.
    QTest::newRow("early tick at 119.9 s") << qint64(119900) << false;
    QTest::newRow("120 s") << qint64(120004) << true;
    // 144 = 12 * 12 but is no multiple of 60, which tells the twelve-second rule from a plain
    // once-a-minute one.
    QTest::newRow("144 s, not a minute") << qint64(144000) << true;
    QTest::newRow("180 s") << qint64(180000) << true;
}

void TestPerformanceRecord::dueEveryTwelveWholeSeconds()
{
    QFETCH(qint64, elapsedMs);
    QFETCH(bool, due);
    PerformanceSample sample;
    sample.elapsedMs = elapsedMs;
    QCOMPARE(performanceRecordIsDue(sample), due);
}

void TestPerformanceRecord::userIdFromEnvironment()
{
    const QByteArray saved = qgetenv("USERNAME");
    // Asked separately because qgetenv() returns an empty array both for an unset variable and for
    // one set to nothing, and the restore at the end must tell them apart.
    const bool wasSet = qEnvironmentVariableIsSet("USERNAME");

    qunsetenv("USERNAME");
    QCOMPARE(performanceUserId(), QString());
    PerformanceSample sample;
    sample.userId = performanceUserId();
    QVERIFY(
        buildPerformanceRecord(sample).toJson(QJsonDocument::Compact).contains("\"user_id\":\"\""));

    // The second lookup must see the new value, so performanceUserId() may not keep the result of
    // its first call.
    qputenv("USERNAME", "viewer7");
    QCOMPARE(performanceUserId(), QStringLiteral("viewer7"));

    if (wasSet)
        qputenv("USERNAME", saved);
    else
        qunsetenv("USERNAME");
}

// Writes two records through the logger, then reads the file back through a second QFile and
// checks the lines as JSON and as raw text.
void TestPerformanceRecord::recordsAreOneLineEachInTheLog()
{
    QTemporaryDir dir;
    // Declared before the logger, which holds a pointer to it, so the file is destroyed after the
    // logger.
    QFile file(dir.filePath(QStringLiteral("nerlo-app.json")));
    JsonLogger logger(&file);
    logger.open();

    PerformanceSample sample;
    sample.localTime = QDateTime(QDate(2021, 3, 4), QTime(15, 22, 7, 0));
    sample.webinarId = QStringLiteral("w");
    sample.sessionStatus = QStringLiteral("PLAYING");
    for (qint64 seconds : {60, 120}) {
        sample.elapsedMs = seconds * 1000;
        logger.write(buildPerformanceRecord(sample));
    }
    // Closing flushes what is still buffered; without it the second QFile could read a shorter
    // file.
    file.close();

    QFile back(file.fileName());
    QVERIFY(back.open(QIODevice::ReadOnly));
    const QList<QByteArray> lines = back.readAll().split('\n');
    // Two lines that each end in a newline split into three pieces, the last one empty. A record
    // spread over several lines, or a missing final newline, would break this or the next check.
    QCOMPARE(lines.size(), 3);
    QVERIFY(lines.last().isEmpty());
    for (int i = 0; i < 2; ++i) {
        QJsonParseError error;
        const QJsonDocument parsed = QJsonDocument::fromJson(lines.at(i), &error);
        QCOMPARE(error.error, QJsonParseError::NoError);
        // keys() returns the names sorted whatever their order in the text, so this proves which
        // keys exist; the order is left to the startsWith() check below.
        QCOMPARE(
            parsed.object().keys(),
            (QStringList{"date_stamp", "packets_received_since_session_start", "session_status",
                         "time_elapsed_since_session_start", "user_id", "version", "webinar_id"}));
        QCOMPARE(parsed.object().value(QStringLiteral("time_elapsed_since_session_start")).toInt(),
                 60 * (i + 1));
        // Keys appear in the line in sorted order.
        QVERIFY(lines.at(i).startsWith("{\"date_stamp\":\"2021-03-04 15:22:07.000\","
                                       "\"packets_received_since_session_start\":0,"));
    }
}

// Runs the tests with a QCoreApplication, so no display is needed.
QTEST_GUILESS_MAIN(TestPerformanceRecord)
#include "tst_performancerecord.moc"
