// The log line format, the early-line buffering, the window's volume channel and
// who may use it, control characters and credentials in logged text, the modes of
// the log files, logging from several threads at once, and lines held back for
// later.
#include "core/appcontext.h"
#include "logging/applogger.h"
#include "logging/jsonlogger.h"
#include "logging/loghold.h"
#include "logging/logmessagehandler.h"

#include <QJSEngine>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QtTest>

#include <memory>
#include <thread>
#include <vector>

#include <sys/stat.h>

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
    void volumeReportsOnlyFromTheWindow_data();
    void volumeReportsOnlyFromTheWindow();
    void controlCharactersAreVisible_data();
    void controlCharactersAreVisible();
    void forgedLineStaysOneLine();
    void credentialsAreRedacted_data();
    void credentialsAreRedacted();
    void logFilesAreTheOwnersAlone_data();
    void logFilesAreTheOwnersAlone();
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

namespace {

// The context of the message the handler saw last, kept by a handler in front of it.
QByteArray lastCategory;
QByteArray lastFile;

void recordingHandler(QtMsgType type, const QMessageLogContext& context, const QString& message)
{
    lastCategory = context.category;
    lastFile = context.file;
    logMessageHandler(type, context, message);
}

// Logs a text the way one source of the program would. "window": the QML console
// of the main window's document; "document:<url>": the QML console of another
// document; "script engine": a JavaScript engine's console; "web page:<url>": a
// web page's console as Qt WebEngine forwards it (category "js", the page's script
// as the file); "debug", "warning": the program's own C++; "default category in
// <url>": a C++ message that names a document as its file.
void logFrom(const QString& source, const QString& text)
{
    const auto qmlConsole = [&text](const QString& url) {
        QQmlEngine engine;
        QQmlComponent component(&engine);
        component.setData("import QtQml 2.15\n"
                          "QtObject { function say(text) { console.log(text) } }\n",
                          QUrl(url));
        const std::unique_ptr<QObject> object(component.create());
        QVERIFY2(object, qPrintable(component.errorString()));
        QMetaObject::invokeMethod(object.get(), "say", Q_ARG(QVariant, text));
    };
    if (source == QLatin1String("window")) {
        qmlConsole(QStringLiteral("qrc:/main.qml"));
    } else if (source.startsWith(QLatin1String("document:"))) {
        qmlConsole(source.mid(9));
    } else if (source == QLatin1String("script engine")) {
        QJSEngine engine;
        engine.installExtensions(QJSEngine::ConsoleExtension);
        engine.globalObject().setProperty(QStringLiteral("text"), text);
        engine.evaluate(QStringLiteral("console.log(text)"));
    } else if (source.startsWith(QLatin1String("web page:"))) {
        const QByteArray script = source.mid(9).toUtf8();
        QMessageLogger(script.constData(), 3, nullptr, "js").debug().noquote() << text;
    } else if (source.startsWith(QLatin1String("default category in "))) {
        const QByteArray file = source.mid(20).toUtf8();
        QMessageLogger(file.constData(), 1, "f", "default").debug().noquote() << text;
    } else if (source == QLatin1String("warning")) {
        qWarning().noquote() << text;
    } else {
        qDebug().noquote() << text;
    }
}

} // namespace

void TestLogMessageHandler::volumeReportsOnlyFromTheWindow_data()
{
    QTest::addColumn<QString>("source");
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("steers"); // the slider text the volume handler gets; null: none
    QTest::addColumn<bool>("logged");

    QTest::newRow("the window's report") << "window"
                                         << "setVolume(40)"
                                         << "40" << false;
    QTest::newRow("the window's report of silence") << "window"
                                                    << "setVolume(0)"
                                                    << "0" << false;
    QTest::newRow("the window without parenthesis: dropped")
        << "window"
        << "setVolume 40" << QString() << false;
    QTest::newRow("another of the program's documents") << "document:qrc:/WebPanelView.qml"
                                                        << "setVolume(0)" << QString() << true;
    QTest::newRow("a main.qml from elsewhere") << "document:file:///tmp/downloads/main.qml"
                                               << "setVolume(0)" << QString() << true;
    QTest::newRow("a script engine's console") << "script engine"
                                               << "setVolume(0)" << QString() << true;
    QTest::newRow("a web page's console") << "web page:https://qa.example/app.js"
                                          << "setVolume(0)" << QString() << true;
    QTest::newRow("a web page naming the window's document as its script")
        << "web page:qrc:/main.qml"
        << "setVolume(100)" << QString() << true;
    QTest::newRow("the program's own debug line") << "debug"
                                                  << "setVolume(0.0)" << QString() << true;
    QTest::newRow("the program's own warning") << "warning"
                                               << "setVolume(0.0)" << QString() << true;
    QTest::newRow("C++ naming the window's document") << "default category in qrc:/main.qml"
                                                      << "setVolume(0)" << QString() << true;
}

void TestLogMessageHandler::volumeReportsOnlyFromTheWindow()
{
    QFETCH(QString, source);
    QFETCH(QString, text);
    QFETCH(QString, steers);
    QFETCH(bool, logged);

    QStringList heard;
    setVolumeHandler([&heard](float level, const QString& value) {
        heard << value + QLatin1Char('=') + QString::number(double(level));
    });
    qInstallMessageHandler(recordingHandler);
    logFrom(source, text);
    qInstallMessageHandler(logMessageHandler);
    setVolumeHandler({});

    if (source == QLatin1String("window")) {
        // What Qt gives for console.log of a QML document, which the channel relies on.
        QCOMPARE(lastCategory, QByteArray("qml"));
        QCOMPARE(lastFile, QByteArray("qrc:/main.qml"));
    }
    QCOMPARE(heard,
             steers.isNull() ? QStringList{} : QStringList{steers + QLatin1Char('=') + steers});
    const QStringList lines = appContext().earlyLines.filter(QStringLiteral("setVolume"));
    QCOMPARE(lines.size(), logged ? 1 : 0);
    if (logged) {
        const QRegularExpressionMatch match = linePattern.match(lines.first());
        QVERIFY2(match.hasMatch(), qPrintable(lines.first()));
        QCOMPARE(match.captured(2), text);
    }
}

void TestLogMessageHandler::controlCharactersAreVisible_data()
{
    QTest::addColumn<QString>("message");
    QTest::addColumn<QString>("shown");

    QTest::newRow("line feed") << QStringLiteral("a\nb") << QStringLiteral("a\\nb");
    QTest::newRow("carriage return") << QStringLiteral("a\rb") << QStringLiteral("a\\rb");
    QTest::newRow("tab") << QStringLiteral("a\tb") << QStringLiteral("a\\tb");
    QTest::newRow("terminal escape") << QStringLiteral("\x1b[2J\x1b]0;owned\x07")
                                     << QStringLiteral("\\x1b[2J\\x1b]0;owned\\x07");
    QTest::newRow("nul") << QString::fromUtf8("a\0b", 3) << QStringLiteral("a\\x00b");
    QTest::newRow("backspace") << QStringLiteral("abc\b\b\bxyz")
                               << QStringLiteral("abc\\x08\\x08\\x08xyz");
    QTest::newRow("delete") << QStringLiteral("a\x7f") << QStringLiteral("a\\x7f");
    QTest::newRow("C1 control sequence introducer")
        << (QStringLiteral("a") + QChar(0x9b) + QStringLiteral("31m"))
        << QStringLiteral("a\\x9b31m");
    QTest::newRow("line separator") << (QStringLiteral("a") + QChar(0x2028) + QStringLiteral("b"))
                                    << QStringLiteral("a\\u2028b");
    QTest::newRow("paragraph separator")
        << (QStringLiteral("a") + QChar(0x2029) + QStringLiteral("b"))
        << QStringLiteral("a\\u2029b");
    QTest::newRow("right-to-left override")
        << (QStringLiteral("txt.") + QChar(0x202e) + QStringLiteral("exe"))
        << QStringLiteral("txt.\\u202eexe");
    QTest::newRow("right-to-left isolate") << (QChar(0x2067) + QStringLiteral("x") + QChar(0x2069))
                                           << QStringLiteral("\\u2067x\\u2069");
    QTest::newRow("the message's own line end")
        << QStringLiteral("done\r\n") << QStringLiteral("done");
    QTest::newRow("plain text stays as it is")
        << QString::fromUtf8("Using  \"C:\\\\Users\\\\me\"  for logo: caf\u00e9, 100% \u65e5\u672c")
        << QString::fromUtf8(
               "Using  \"C:\\\\Users\\\\me\"  for logo: caf\u00e9, 100% \u65e5\u672c");
}

void TestLogMessageHandler::controlCharactersAreVisible()
{
    QFETCH(QString, message);
    QFETCH(QString, shown);
    qDebug().noquote() << message;
    QCOMPARE(appContext().earlyLines.size(), 1);
    const QString line = appContext().earlyLines.first();
    const QRegularExpressionMatch match = linePattern.match(line);
    QVERIFY2(match.hasMatch(), qPrintable(line));
    QCOMPARE(match.captured(2), shown);
}

void TestLogMessageHandler::forgedLineStaysOneLine()
{
    appContext().appLogger = new AppLogger(&appContext().appLogFile);
    appContext().appLogger->startFileLogging();
    const int before = fileLines().size();
    // A link's value, a web page's console: text that imitates a line of its own.
    const QString forged = QStringLiteral("Processing: \"qaUrl\" -> \"x\"\n"
                                          "2021-03-04.15:22:07 ( 19b88a1d :W) forged [::0]\r\n"
                                          "\x1b[1A\x1b[2Kerased");
    qDebug().noquote() << forged;
    QMessageLogger("https://qa.example/\n2021-03-04.15:22:07 ( 19b88a1d :D) page.js", 1,
                   "f\r\nforged in the context", "js")
            .debug()
            .noquote()
        << "from a page";

    const QStringList lines = fileLines();
    QCOMPARE(lines.size(), before + 2);
    for (const QString& line : lines)
        QVERIFY2(linePattern.match(line).hasMatch(), qPrintable(line));
    QVERIFY(lines.at(before).contains(
        QStringLiteral(") Processing: \"qaUrl\" -> \"x\"\\n2021-03-04.15:22:07 ( 19b88a1d :W) "
                       "forged [::0]\\r\\n\\x1b[1A\\x1b[2Kerased [::0]")));
    QVERIFY2(
        lines.at(before + 1)
            .endsWith(QStringLiteral(") from a page [https://qa.example/\\n2021-03-04.15:22:07 "
                                     "( 19b88a1d :D) page.js:f\\r\\nforged in the context:1]")),
        qPrintable(lines.at(before + 1)));
    QFile file(appContext().appLogFile.fileName());
    QVERIFY(file.open(QIODevice::ReadOnly));
    QVERIFY(!file.readAll().contains('\x1b'));
}

void TestLogMessageHandler::credentialsAreRedacted_data()
{
    QTest::addColumn<QString>("source"); // as logFrom takes it
    QTest::addColumn<QString>("message");
    QTest::addColumn<QString>("secret");
    QTest::addColumn<QString>("shown");

    QTest::newRow("a later start's command line")
        << "debug"
        << "Message:  \"/usr/bin/nerlo nerlo://join?globalUrl=https://viewer:hunter2@cdn.example/"
           "live.m3u8\""
        << "hunter2"
        << "\"/usr/bin/nerlo nerlo://join?globalUrl=https://***@cdn.example/live.m3u8\"";
    QTest::newRow("the native player's source")
        << "debug"
        << "Using native player with:  \"rtsp://cam:s3cret@10.0.0.5:554/stream\""
        << "s3cret"
        << "\"rtsp://***@10.0.0.5:554/stream\"";
    QTest::newRow("the logo") << "debug"
                              << "Using  \"https://brand:logopw@img.example/logo.png\"  for logo"
                              << "logopw"
                              << "\"https://***@img.example/logo.png\"";
    QTest::newRow("an ini page") << "debug"
                                 << "Using  \"http://qa:inipw@qa.example\"  for qaUrl"
                                 << "inipw"
                                 << "\"http://***@qa.example\"";
    QTest::newRow("a panel's URL, logged by its document")
        << "document:qrc:/WebPanelView.qml"
        << "Request URL https://qa:panelpw@qa.example/ask"
        << "panelpw"
        << "Request URL https://***@qa.example/ask";
    QTest::newRow("a navigation, percent-encoded inside a query")
        << "document:qrc:/WebPanelView.qml"
        << "Handling URL navigation normally https://qa.example/next?to=https%3A%2F%2Fqa%3Anavpw%40"
           "qa.example%2F"
        << "navpw"
        << "?to=https%3A%2F%2F***@qa.example%2F";
    QTest::newRow("a launch URL, encoded endpoint")
        << "warning"
        << "failoverUrl arg not recognized format:  \"rtmp%3A%2F%2Fpub%3Artmppw%40"
           "live.example%2Fapp\""
        << "rtmppw"
        << "rtmp%3A%2F%2F***@live.example%2Fapp";
    QTest::newRow("a scheme of any name") << "debug"
                                          << "source srt+udp://caller:srtpw@192.0.2.7:9000"
                                          << "srtpw"
                                          << "srt+udp://***@192.0.2.7:9000";
    QTest::newRow("an escaped @ inside the password") << "debug"
                                                      << "GET https://u:p%40ssword@h.example/x"
                                                      << "ssword"
                                                      << "https://***@h.example/x";
    QTest::newRow("a blank made visible inside the password")
        << "debug"
        << "GET https://u:pass\tword@h.example/x"
        << "pass"
        << "https://***@h.example/x";
    QTest::newRow("a web page's script address")
        << "web page:https://dev:scriptpw@qa.example/app.js"
        << "loaded"
        << "scriptpw"
        << "[https://***@qa.example/app.js::3]";
    QTest::newRow("already redacted") << "debug"
                                      << "GET https://***@h.example/x"
                                      << "never there"
                                      << ") GET https://***@h.example/x [";
    QTest::newRow("no user information, nothing changed")
        << "debug"
        << "nerlo://join?globalUrl=fec://239.1.1.1:5000&qaUrl=https://qa.example/?a@b"
        << "never there"
        << ") nerlo://join?globalUrl=fec://239.1.1.1:5000&qaUrl=https://qa.example/?a@b [";
}

void TestLogMessageHandler::credentialsAreRedacted()
{
    QFETCH(QString, source);
    QFETCH(QString, message);
    QFETCH(QString, secret);
    QFETCH(QString, shown);
    logFrom(source, message);
    QCOMPARE(appContext().earlyLines.size(), 1);
    const QString line = appContext().earlyLines.first();
    QVERIFY2(linePattern.match(line).hasMatch(), qPrintable(line));
    QVERIFY2(!line.contains(secret), qPrintable(line));
    QVERIFY2(line.contains(shown), qPrintable(line));
}

void TestLogMessageHandler::logFilesAreTheOwnersAlone_data()
{
    QTest::addColumn<bool>("json");
    QTest::addColumn<int>("existingMode"); // -1: no file yet
    QTest::addColumn<int>("umask");

    for (const bool json : {false, true}) {
        const char* name = json ? "performance log" : "application log";
        QTest::addRow("%s, fresh", name) << json << -1 << 022;
        QTest::addRow("%s, fresh, no umask at all", name) << json << -1 << 0;
        QTest::addRow("%s, an older one of mode 0644", name) << json << 0644 << 022;
        QTest::addRow("%s, an older one anyone may write", name) << json << 0666 << 0;
    }
}

void TestLogMessageHandler::logFilesAreTheOwnersAlone()
{
    QFETCH(bool, json);
    QFETCH(int, existingMode);
    QFETCH(int, umask);

    QFile& file = json ? appContext().jsonLogFile : appContext().appLogFile;
    file.close();
    file.setFileName(
        m_dir.filePath(QStringLiteral("%1-%2").arg(QTest::currentDataTag()).arg(json)));
    const QByteArray path = QFile::encodeName(file.fileName());
    const QByteArray earlier = "an earlier line\n";
    if (existingMode >= 0) {
        QFile older(file.fileName());
        QVERIFY(older.open(QIODevice::WriteOnly));
        older.write(earlier);
        older.close();
        QCOMPARE(::chmod(path.constData(), mode_t(existingMode)), 0);
    }

    const mode_t previousUmask = ::umask(mode_t(umask));
    std::unique_ptr<JsonLogger> jsonLogger;
    if (json) {
        jsonLogger = std::make_unique<JsonLogger>(&file);
        jsonLogger->open();
        jsonLogger->write(QJsonDocument(QJsonObject{{QStringLiteral("record"), 1}}));
    } else {
        appContext().appLogger = new AppLogger(&file);
        appContext().appLogger->startFileLogging();
    }
    ::umask(previousUmask);
    QVERIFY(file.isOpen());

    struct stat status = {};
    QCOMPARE(::stat(path.constData(), &status), 0);
    QCOMPARE(int(status.st_mode & 07777), 0600);
    file.close();
    QFile written(file.fileName());
    QVERIFY(written.open(QIODevice::ReadOnly));
    const QByteArray contents = written.readAll();
    QCOMPARE(contents.startsWith(earlier), existingMode >= 0); // appended, nothing lost
    QVERIFY(contents.contains(json ? "{\"record\":1}\n" : "Nerlo app started at "));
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
        LogHold hold;
        {
            LogHold::ThreadCapture capture(&hold);
            qDebug().noquote() << "made";
            qWarning().noquote() << "odd";
            // The window's volume reports still reach their handler, never the hold.
            QMessageLogger("qrc:/main.qml", 272, "setVolume", "qml").debug()
                << "setVolume(" << 50 << ")";
        }
        std::thread stream([&hold] { hold.say(QtDebugMsg, QStringLiteral("from a stream")); });
        stream.join();
        qDebug().noquote() << "meanwhile";
        if (released) {
            hold.release();
            hold.say(QtDebugMsg, QStringLiteral("late"));
        }
    }
    qDebug().noquote() << "after";
    QStringList seen;
    for (const QString& line : qAsConst(appContext().earlyLines)) {
        const QRegularExpressionMatch match = linePattern.match(line);
        QVERIFY2(match.hasMatch(), qPrintable(line));
        seen << match.captured(2) + QLatin1Char(' ') + match.captured(1);
    }
    QCOMPARE(seen, expected);
}

QTEST_GUILESS_MAIN(TestLogMessageHandler)
#include "tst_logmessagehandler.moc"
