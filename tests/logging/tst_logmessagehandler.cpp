// The log line format, the early-line buffering, the window's volume channel,
// logging from several threads at once, and lines held back for later.
#include "core/appcontext.h"
#include "logging/applogger.h"
#include "logging/loghold.h"
#include "logging/logmessagehandler.h"

#include <QRegularExpression>
#include <QTemporaryDir>
#include <QtTest>

#include <thread>
#include <vector>

// Sends messages through the installed handler and then looks at the process-wide AppContext and
// the log file. A line waits in earlyLines while there is no AppLogger, in pendingFileLines while
// the logger's file has not been started, and goes to the file after startFileLogging(). That
// state outlives a test, so init() empties it and picks a file named after the test function, and
// cleanup() removes the logger again. The format tests call the parsing and formatting functions
// directly and leave this state alone.
class TestLogMessageHandler : public QObject
{
    Q_OBJECT
private slots:
    void init();
    void cleanup();

    void lineFormat_data();
    void lineFormat();
    void qmlContextIsKept();
    void volumeArgument_data();
    void volumeArgument();
    void volumeMessagesAreNeverLogged();
    void lateFileHoldsTheWholeRun();
    void linesFromManyThreadsStayWhole();
    void boundedBufferKeepsNewestAndSaysHowManyWereDropped();
    void unwritableFileIsGivenUpAndNothingKeptForIt();
    void heldLines_data();
    void heldLines();

private:
    QStringList fileLines() const;

    // One folder serves all the tests of the run, which is why the file names differ by test
    // function.
    QTemporaryDir m_dir;
    QtMessageHandler m_previous = nullptr;
};

namespace {
// Captures the level letter, the message, then file, function and line. A line ending in ":W)
// careful [::0]" gives W, careful, two empty texts and 0.
const QRegularExpression linePattern(QStringLiteral(
    "^\\d{4}-\\d{2}-\\d{2}\\.\\S+ \\( 19b88a1d :([DIWCF])\\) (.*) \\[(.*):(.*):(\\d+)\\]$"));
}

void TestLogMessageHandler::init()
{
    AppContext& context = appContext();
    context.earlyLines.clear();
    context.pendingFileLines.clear();
    // QFile takes a new name only while it is closed.
    context.appLogFile.close();
    context.appLogFile.setFileName(
        m_dir.filePath(QStringLiteral("nerlo-app-%1.log").arg(QTest::currentTestFunction())));
    // The rows of a data-driven test share one function name, so a file left by the previous row
    // has to go.
    QFile::remove(context.appLogFile.fileName());
    // Installed last, so that nothing logged by the setup lands in the buffers just emptied.
    m_previous = qInstallMessageHandler(logMessageHandler);
}

void TestLogMessageHandler::cleanup()
{
    // Taken out first, so that no message can reach the logger while it is being deleted. The
    // pointer is then cleared because the next test counts on starting without a logger.
    qInstallMessageHandler(m_previous);
    AppContext& context = appContext();
    delete context.appLogger;
    context.appLogger = nullptr;
    context.appLogFile.close();
}

// Reads through a second handle while the log file may still be open, so it sees only what was
// flushed. A missing file gives an empty list, as an empty file does.
QStringList TestLogMessageHandler::fileLines() const
{
    QFile file(appContext().appLogFile.fileName());
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return QString::fromUtf8(file.readAll()).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
}

void TestLogMessageHandler::lineFormat_data()
{
    QTest::addColumn<int>("type");
    QTest::addColumn<QString>("message");
    QTest::addColumn<QString>("letter");

    QTest::newRow("debug") << int(QtDebugMsg) << QStringLiteral("About to load ini file") << "D";
    QTest::newRow("warning") << int(QtWarningMsg) << QStringLiteral("careful") << "W";
    QTest::newRow("critical") << int(QtCriticalMsg) << QStringLiteral("bad") << "C";
    QTest::newRow("info") << int(QtInfoMsg) << QStringLiteral("fyi") << "I";
    // Can be tested because the line is only formatted here; logging it with qFatal() would end
    // the process.
    QTest::newRow("fatal") << int(QtFatalMsg) << QStringLiteral("end") << "F";
    // QString::arg() would take %1 as well as the %3 and %2 of the escaped address for places to
    // fill, so the message must not pass through a later arg() call.
    QTest::newRow("percent placeholders stay")
        << int(QtDebugMsg) << QStringLiteral("nerlo://x?globalUrl=fec%3A%2F%2F239.1.1.1 %1 %5 %6")
        << "D";
}

void TestLogMessageHandler::lineFormat()
{
    QFETCH(int, type);
    QFETCH(QString, message);
    QFETCH(QString, letter);

    const QMessageLogContext noContext;
    const QString line = formatLogLine(QtMsgType(type), noContext, message);
    const QRegularExpressionMatch match = linePattern.match(line);
    QVERIFY2(match.hasMatch(), qPrintable(line));
    QCOMPARE(match.captured(1), letter);
    QCOMPARE(match.captured(2), message);
    QVERIFY(line.endsWith(QStringLiteral(" [::0]")));
}

void TestLogMessageHandler::qmlContextIsKept()
{
    // The category, the last argument, does not appear in the line.
    const QMessageLogContext context("qrc:/main.qml", 42, "onClicked", "qml");
    const QString line = formatLogLine(QtDebugMsg, context, QStringLiteral("clicked"));
    QVERIFY2(line.endsWith(QStringLiteral(") clicked [qrc:/main.qml:onClicked:42]")),
             qPrintable(line));
}

void TestLogMessageHandler::volumeArgument_data()
{
    QTest::addColumn<QString>("message");
    QTest::addColumn<bool>("found");
    QTest::addColumn<QString>("value");

    QTest::newRow("fifty") << "setVolume(50)" << true << "50";
    QTest::newRow("hundred") << "setVolume(100)" << true << "100";
    QTest::newRow("one decimal") << "setVolume(33.5)" << true << "33.5";
    // The value is limited to four characters, not to one decimal: "33.33" loses its last digit,
    // while "33.5" just fits.
    QTest::newRow("cut to four") << "setVolume(33.33)" << true << "33.3";
    QTest::newRow("no parenthesis") << "setVolume 50" << false << "";
    // Empty parentheses still count as found, with an empty value; only a missing parenthesis
    // gives false.
    QTest::newRow("empty") << "setVolume()" << true << "";
}

void TestLogMessageHandler::volumeArgument()
{
    QFETCH(QString, message);
    QFETCH(bool, found);
    QFETCH(QString, value);
    QString parsed;
    // The leading colons are needed because this test slot has the same name and would hide the
    // function.
    QCOMPARE(::volumeArgument(message, &parsed), found);
    if (found)
        QCOMPARE(parsed, value);
}

void TestLogMessageHandler::volumeMessagesAreNeverLogged()
{
    appContext().appLogger = new AppLogger(&appContext().appLogFile);
    appContext().appLogger->startFileLogging();
    qDebug() << "before";
    // QDebug puts spaces between the items, so the handler sees "setVolume( 50 )", unlike the
    // compact form in the rows above.
    qDebug() << "setVolume(" << 50 << ")";
    // volumeArgument() finds no value in such a text, yet the line must stay out of the log as
    // well.
    qWarning() << "setVolume without parenthesis";
    qDebug() << "after";
    const QStringList lines = fileLines();
    // The two ordinary messages prove that logging worked around the volume ones, so the empty
    // result below means something.
    QVERIFY(lines.filter(QStringLiteral("before")).size() == 1);
    QVERIFY(lines.filter(QStringLiteral("after")).size() == 1);
    QVERIFY(lines.filter(QStringLiteral("setVolume")).isEmpty());
}

void TestLogMessageHandler::lateFileHoldsTheWholeRun()
{
    qDebug() << "first line of the run";
    qWarning() << "an early warning";
    QCOMPARE(appContext().earlyLines.size(), 2);

    appContext().appLogger = new AppLogger(&appContext().appLogFile);
    qDebug() << "logger exists";
    // The two early lines have left this buffer now that a logger exists, and wait for the file
    // with the new one.
    QVERIFY(appContext().earlyLines.isEmpty());
    QVERIFY(fileLines().isEmpty()); // nothing on disk until the file is started

    appContext().appLogger->startFileLogging();
    qDebug() << "after start";

    const QStringList lines = fileLines();
    // Three lines from before the start, two that the start itself writes and one from after it
    // make six; the checks below fix their order.
    QVERIFY(lines.size() >= 6);
    QVERIFY(lines.at(0).contains(QStringLiteral(":D) first line of the run")));
    QVERIFY(lines.at(1).contains(QStringLiteral(":W) an early warning")));
    QVERIFY(lines.at(2).contains(QStringLiteral("logger exists")));
    QVERIFY(lines.at(3).contains(QStringLiteral("Nerlo app started at ")));
    QVERIFY(lines.at(4).contains(QStringLiteral("Nerlo app path ")));
    QVERIFY(lines.at(5).contains(QStringLiteral("after start")));
    for (const QString& line : lines)
        QVERIFY2(linePattern.match(line).hasMatch(), qPrintable(line));
}

void TestLogMessageHandler::linesFromManyThreadsStayWhole()
{
    appContext().appLogger = new AppLogger(&appContext().appLogFile);
    const int threads = 8;
    const int perThread = 2000;
    // Half the lines are logged before the file starts, half while it starts and after.
    std::vector<std::thread> workers;
    for (int t = 0; t < threads; ++t) {
        // The thread number is copied, since the loop changes t while the worker runs.
        workers.emplace_back([t] {
            for (int i = 0; i < perThread; ++i)
                qDebug().noquote() << QStringLiteral("thread %1 line %2 end").arg(t).arg(i);
        });
    }
    // Called while the workers are logging, so the move from the buffer to the file is tested
    // under load.
    appContext().appLogger->startFileLogging();
    for (std::thread& worker : workers)
        worker.join();

    const QStringList lines = fileLines();
    // The number each thread's next line must carry. Threads may mix in the file, but the lines of
    // one thread must keep their order.
    QVector<int> next(threads, 0);
    const QRegularExpression body(QStringLiteral("\\) thread (\\d+) line (\\d+) end \\[::0\\]$"));
    int seen = 0;
    for (const QString& line : lines) {
        QVERIFY2(linePattern.match(line).hasMatch(), qPrintable(line));
        const QRegularExpressionMatch match = body.match(line);
        // The lines written by the start of the file have the right format but come from no
        // worker, so they are not counted.
        if (!match.hasMatch())
            continue;
        const int t = match.captured(1).toInt();
        QCOMPARE(match.captured(2).toInt(), next[t]); // in order, none lost
        ++next[t];
        ++seen;
    }
    // Catches lines missing from the end of a thread's run, which the order check cannot notice: 8
    // times 2000 makes 16000.
    QCOMPARE(seen, threads * perThread);
}

void TestLogMessageHandler::boundedBufferKeepsNewestAndSaysHowManyWereDropped()
{
    appContext().appLogger = new AppLogger(&appContext().appLogFile);
    const int extra = 25;
    // Logs 25 lines more than the buffer holds, so numbers 0 to 24 have to give way.
    for (int i = 0; i < maximumBufferedLogLines + extra; ++i)
        qDebug().noquote() << QStringLiteral("buffered %1").arg(i);
    QCOMPARE(appContext().pendingFileLines.size(), maximumBufferedLogLines);

    appContext().appLogger->startFileLogging();
    const QStringList lines = fileLines();
    QVERIFY(
        lines.at(0).contains(QStringLiteral(":W) %1 earlier log lines were dropped").arg(extra)));
    // The notice takes index 0 and moves the kept lines down by one: number 25 is at index 1, and
    // the newest, the maximum plus 24, is at the index equal to the maximum.
    QVERIFY(lines.at(1).contains(QStringLiteral(") buffered %1 [").arg(extra)));
    QVERIFY(
        lines.at(maximumBufferedLogLines)
            .contains(QStringLiteral(") buffered %1 [").arg(maximumBufferedLogLines + extra - 1)));
}

void TestLogMessageHandler::unwritableFileIsGivenUpAndNothingKeptForIt()
{
    // A home that cannot take the file (read-only, gone): the run goes on
    // without it, and the lines meant for it are not kept in memory instead.
    appContext().appLogFile.setFileName(
        m_dir.filePath(QStringLiteral("no-such-directory/nerlo-app.log")));
    appContext().appLogger = new AppLogger(&appContext().appLogFile);
    qDebug() << "before the file was tried";
    // Shows that a line is waiting, so the empty buffer after the failed start means that it was
    // discarded.
    QCOMPARE(appContext().pendingFileLines.size(), 1);

    appContext().appLogger->startFileLogging();
    QVERIFY(!appContext().appLogger->fileActive());
    QVERIFY(!appContext().appLogFile.isOpen());
    QVERIFY(appContext().pendingFileLines.isEmpty());
    for (int i = 0; i < 100; ++i)
        qDebug() << "after the file was given up";
    QVERIFY(appContext().pendingFileLines.isEmpty());
    QVERIFY(!QFile::exists(appContext().appLogFile.fileName()));
}

void TestLogMessageHandler::heldLines_data()
{
    QTest::addColumn<bool>("released");
    QTest::addColumn<QStringList>("expected"); // message, then its level letter
    QTest::newRow("released: in order, after what was logged meanwhile")
        << true << QStringList{QStringLiteral("before D"),        QStringLiteral("meanwhile D"),
                               QStringLiteral("made D"),          QStringLiteral("odd W"),
                               QStringLiteral("from a stream D"), QStringLiteral("late D"),
                               QStringLiteral("after D")};
    // A hold that ends without release passes on the warning and discards the debug lines,
    // including the one from the other thread.
    QTest::newRow("dropped: only what went wrong")
        << false
        << QStringList{QStringLiteral("before D"), QStringLiteral("meanwhile D"),
                       QStringLiteral("odd W"), QStringLiteral("after D")};
}

void TestLogMessageHandler::heldLines()
{
    QFETCH(bool, released);
    QFETCH(QStringList, expected);
    qDebug().noquote() << "before";
    {
        // The enclosing block ends the hold before "after" is logged, which puts a warning passed
        // on at that moment ahead of it.
        LogHold hold;
        {
            // Takes only what this thread logs and ends with the inner block, so "meanwhile" goes
            // straight to the log.
            LogHold::ThreadCapture capture(&hold);
            qDebug().noquote() << "made";
            qWarning().noquote() << "odd";
            // The window's volume reports still reach their handler, never the hold.
            qDebug() << "setVolume(" << 50 << ")";
        }
        // The capture does not cover another thread, so this one hands its line to the hold with
        // say(). It is joined at once to keep the order fixed.
        std::thread stream([&hold] { hold.say(QtDebugMsg, QStringLiteral("from a stream")); });
        stream.join();
        qDebug().noquote() << "meanwhile";
        if (released) {
            hold.release();
            // A hold that has been released still accepts lines, and this one must follow those it
            // gave back.
            hold.say(QtDebugMsg, QStringLiteral("late"));
        }
    }
    qDebug().noquote() << "after";
    QStringList seen;
    // No logger is made in this test, so the lines are still in earlyLines, in the order in which
    // they were logged.
    for (const QString& line : qAsConst(appContext().earlyLines)) {
        const QRegularExpressionMatch match = linePattern.match(line);
        QVERIFY2(match.hasMatch(), qPrintable(line));
        seen << match.captured(2) + QLatin1Char(' ') + match.captured(1);
    }
    QCOMPARE(seen, expected);
}

QTEST_GUILESS_MAIN(TestLogMessageHandler)
#include "tst_logmessagehandler.moc"
