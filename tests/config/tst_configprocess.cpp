// The real program reading nerlo.ini from a temporary home directory: the
// application log holds the whole run from its first line and is echoed to
// standard output from the console switch on; the JSON log is opened for appending
// without losing earlier records; variables from the file are in the environment
// before GStreamer starts, and a pipeline description from the file is the one the
// passthrough pipeline uses; a nerlo.ini of another user is passed over, and both
// logs are the user's alone. Runs in its own network namespace: a passthrough
// endpoint would otherwise join its multicast group on the real network.
#include "nerloprocess.h"

#include <QtTest>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

QStringList lines(const QString& text)
{
    return text.split(QLatin1Char('\n'), Qt::SkipEmptyParts);
}

int indexOfLine(const QStringList& lines, const QString& text, int from = 0)
{
    for (int i = from; i < lines.size(); ++i) {
        if (lines.at(i).contains(text))
            return i;
    }
    return -1;
}

// The open flags of the descriptor through which the process holds the file; -1
// when it holds none.
int openFlagsOf(qint64 pid, const QString& path)
{
    const QDir fds(QStringLiteral("/proc/%1/fd").arg(pid));
    for (const QString& fd : fds.entryList(QDir::Files | QDir::System | QDir::NoDotAndDotDot)) {
        if (QFile::symLinkTarget(fds.filePath(fd)) != path)
            continue;
        QFile info(QStringLiteral("/proc/%1/fdinfo/%2").arg(pid).arg(fd));
        if (!info.open(QIODevice::ReadOnly))
            return -1;
        for (const QByteArray& line : info.readAll().split('\n')) {
            if (line.startsWith("flags:"))
                return line.mid(6).trimmed().toInt(nullptr, 8);
        }
    }
    return -1;
}

} // namespace

class TestConfigProcess : public QObject
{
    Q_OBJECT
private slots:
    void applicationLogFromFirstLineAndConsoleEcho();
    void jsonLogAppendsAndVariablesPrecedeGStreamer();
    void pipelineFromFileReachesPassthrough();
    void foreignFilePassedOverAndLogsPrivate();
};

void TestConfigProcess::applicationLogFromFirstLineAndConsoleEcho()
{
    NerloProcess nerlo;
    nerlo.writeIni(QStringLiteral("appLog\r\nwriteToConsole\r\n"));
    nerlo.start();
    QVERIFY(nerlo.waitForLog(QStringLiteral("Load root qml file from "), 30000));
    QVERIFY(nerlo.terminate());
    QCOMPARE(nerlo.process().exitCode(), 0);

    const QStringList log = lines(nerlo.readLog());
    QVERIFY(!log.isEmpty());
    QVERIFY2(log.first().contains(QStringLiteral(" ( 19b88a1d :D) Setup logging handler [::0]")),
             qPrintable(log.first()));
    int from = 0;
    for (const char* step :
         {"About to load ini file", "Found ini file in current directory", "Found ini file [",
          "Read ini file", "Turning on app logging from config", "Nerlo app started at ",
          "Nerlo app path ", "Writing also to console from config", "Setup loggers",
          "Creating pipeline manager", "mainLoopThreadFunc: GMainLoop ended"}) {
        const int found = indexOfLine(log, QString::fromLatin1(step), from);
        QVERIFY2(found >= 0, step);
        from = found + 1;
    }

    // Standard output holds exactly the lines logged after the console switch.
    const int consoleFrom =
        indexOfLine(log, QStringLiteral("Writing also to console from config")) + 1;
    const QStringList out = lines(nerlo.standardOutput());
    QCOMPARE(out, log.mid(consoleFrom));
    QVERIFY(indexOfLine(out, QStringLiteral("Setup loggers")) >= 0);
}

void TestConfigProcess::jsonLogAppendsAndVariablesPrecedeGStreamer()
{
    NerloProcess nerlo;
    const QDir home(nerlo.home());
    const QString jsonPath = home.absoluteFilePath(QStringLiteral("nerlo-app.json"));
    const QString gstLogPath = home.absoluteFilePath(QStringLiteral("gst-debug.log"));
    const QByteArray earlier = "{\"earlier\":1}\n";
    {
        QFile json(jsonPath);
        QVERIFY(json.open(QIODevice::WriteOnly));
        json.write(earlier);
    }
    for (const char* name : {"GST_DEBUG", "GST_DEBUG_FILE", "GST_DEBUG_NO_COLOR"})
        nerlo.environment().remove(QString::fromLatin1(name));
    nerlo.writeIni(QStringLiteral("appLog\njsonLog\nGST_DEBUG=GST_INIT:4\nGST_DEBUG_FILE=%1\n"
                                  "GST_DEBUG_NO_COLOR=1\n")
                       .arg(gstLogPath));

    nerlo.start();
    QVERIFY(nerlo.waitForLog(QStringLiteral("Load root qml file from "), 30000));
    const int flags = openFlagsOf(nerlo.process().processId(), jsonPath);
    QVERIFY2(flags >= 0, "the JSON log is not open");
    QVERIFY(flags & O_APPEND);
    QCOMPARE(flags & O_ACCMODE, O_WRONLY);
    QVERIFY(!(flags & O_TRUNC));
    QVERIFY(nerlo.terminate());

    QFile json(jsonPath);
    QVERIFY(json.open(QIODevice::ReadOnly));
    QCOMPARE(json.readAll(), earlier);

    const QStringList log = lines(nerlo.readLog());
    const int setDebug = indexOfLine(
        log, QStringLiteral("Setting environment variable:  \"GST_INIT:4\"  for  \"GST_DEBUG\""));
    const int jsonOn = indexOfLine(log, QStringLiteral("Turning on JSON log from config"));
    const int manager = indexOfLine(log, QStringLiteral("Creating pipeline manager"));
    QVERIFY(setDebug >= 0);
    QVERIFY(jsonOn > setDebug);
    QVERIFY(manager > jsonOn);

    // GStreamer, started by the pipeline manager, saw both variables at its start.
    QFile gstLog(gstLogPath);
    QVERIFY(gstLog.open(QIODevice::ReadOnly));
    QVERIFY(gstLog.readAll().contains("GST_INIT gst.c:"));
}

void TestConfigProcess::pipelineFromFileReachesPassthrough()
{
    NerloProcess nerlo;
    nerlo.environment().remove(QStringLiteral("NERLO_PIPELINE"));
    const QString description =
        QStringLiteral("videotestsrc is-live=true pattern=ball ! fakesink name=fromini sync=true");
    nerlo.writeIni(QStringLiteral("appLog\nNERLO_PIPELINE=%1\n").arg(description));
    // An endpoint of the passthrough kind; the description from the file replaces
    // the one that would receive it.
    nerlo.start({QStringLiteral("nerlo://join?globalUrl=rtp://239.255.12.34:5004")});
    QVERIFY(nerlo.waitForLog(QStringLiteral("Final pipeline: "), 30000));
    QVERIFY(nerlo.terminate());

    const QStringList log = lines(nerlo.readLog());
    const int set = indexOfLine(log, QStringLiteral("Setting environment variable:  \"%1\"  for  "
                                                    "\"NERLO_PIPELINE\"")
                                         .arg(description));
    const int used = indexOfLine(log, QStringLiteral("Final pipeline:  \"%1\"").arg(description));
    QVERIFY(set >= 0);
    QVERIFY2(used > set, qPrintable(nerlo.readLog()));
}

namespace {

int modeOf(const QString& path)
{
    struct stat status = {};
    return ::stat(QFile::encodeName(path).constData(), &status) == 0 ? int(status.st_mode & 07777)
                                                                     : -1;
}

} // namespace

void TestConfigProcess::foreignFilePassedOverAndLogsPrivate()
{
    if (geteuid() != 0)
        QSKIP("makes a file of another user: needs root");
    NerloProcess nerlo;
    const QDir home(nerlo.home());
    nerlo.writeIni(QStringLiteral("appLog\njsonLog\n"));
    // Another user's file, named by the variable: it would choose the pipeline.
    const QString foreign = home.absoluteFilePath(QStringLiteral("foreign.ini"));
    {
        QFile file(foreign);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write("NERLO_PIPELINE=videotestsrc ! fakesink name=foreign\nskin=evil\n");
    }
    QCOMPARE(::chown(QFile::encodeName(foreign).constData(), 65534, 65534), 0);
    nerlo.environment().insert(QStringLiteral("NERLO_CONFIG_INI"), foreign);
    nerlo.environment().remove(QStringLiteral("NERLO_PIPELINE"));
    // An older log anyone could read; the JSON log is made by this run.
    const QByteArray older = "an older line\n";
    {
        QFile log(nerlo.logPath());
        QVERIFY(log.open(QIODevice::WriteOnly));
        log.write(older);
    }
    QCOMPARE(::chmod(QFile::encodeName(nerlo.logPath()).constData(), 0644), 0);
    const QString jsonPath = home.absoluteFilePath(QStringLiteral("nerlo-app.json"));
    QVERIFY(!QFile::exists(jsonPath));

    nerlo.start();
    QVERIFY(nerlo.waitForLog(QStringLiteral("Load root qml file from "), 30000));
    QCOMPARE(modeOf(nerlo.logPath()), 0600);
    QCOMPARE(modeOf(jsonPath), 0600);
    QVERIFY(nerlo.terminate());

    const QString text = nerlo.readLog();
    QVERIFY(text.startsWith(QString::fromLatin1(older)));
    const QStringList log = lines(text);
    const int ignored = indexOfLine(
        log, QStringLiteral(":W) Ignoring ini file \"%1\" because it belongs to another user [")
                 .arg(foreign));
    QVERIFY2(ignored >= 0, qPrintable(text));
    QVERIFY(indexOfLine(log, QStringLiteral("Found ini file in current directory"), ignored) >
            ignored);
    QCOMPARE(indexOfLine(log, QStringLiteral("foreign")), ignored);
    QCOMPARE(indexOfLine(log, QStringLiteral("evil")), -1);
}

QTEST_GUILESS_MAIN(TestConfigProcess)
#include "tst_configprocess.moc"
