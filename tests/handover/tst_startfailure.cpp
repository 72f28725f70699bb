// What a start that cannot load the launcher writes without Qt: whether a log is
// asked for (the link's appLog item, the configuration's appLog key), and a log
// line like those of the program's own log handler, stamped with the same
// revision.
#include "core/buildinfo.h"
#include "handover/startfailure.h"
#include "launch/executablelog.h"
#include "logging/logmessagehandler.h"

#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QtTest>

#include <cstring>

class TestStartFailure : public QObject
{
    Q_OBJECT
private slots:
    void linkAsksForLog_data();
    void linkAsksForLog();
    void configurationAsksForLog_data();
    void configurationAsksForLog();
    void lineIsTheLogHandlersLine();
};

void TestStartFailure::linkAsksForLog_data()
{
    QTest::addColumn<QString>("url");
    QTest::addColumn<bool>("asks");
    QTest::newRow("appLog=1") << "nerlo://join?appLog=1" << true;
    QTest::newRow("appLog alone, among others")
        << "nerlo://join?skin=webex&appLog&webinar_id=w" << true;
    QTest::newRow("percent-encoded key") << "nerlo://join?app%4Cog=1" << true;
    QTest::newRow("none") << "nerlo://join?skin=webex&perfLog=1" << false;
    QTest::newRow("other case") << "nerlo://join?applog=1" << false;
    QTest::newRow("in a value only") << "nerlo://join?webinar_id=appLog" << false;
    QTest::newRow("after the fragment") << "nerlo://join?skin=webex#appLog=1" << false;
    QTest::newRow("no query") << "nerlo://appLog" << false;
    QTest::newRow("past the 64th item")
        << QStringLiteral("nerlo://join?") + QStringLiteral("a=1&").repeated(64) +
               QStringLiteral("appLog=1")
        << false;
    QTest::newRow("link over 16 KiB")
        << QStringLiteral("nerlo://join?appLog=1&w=") + QString(16 * 1024, QLatin1Char('x'))
        << false;
}

void TestStartFailure::linkAsksForLog()
{
    QFETCH(QString, url);
    QFETCH(bool, asks);
    QCOMPARE(StartFailure::urlAsksForLog(url.toStdString()), asks);
}

void TestStartFailure::configurationAsksForLog_data()
{
    QTest::addColumn<QString>("file");
    QTest::addColumn<QString>("contents");
    QTest::addColumn<bool>("asks");
    QTest::newRow("appLog key") << "nerlo.ini"
                                << "skin=webex\nappLog\n"
                                << true;
    QTest::newRow("appLog=1, CRLF") << "nerlo.ini"
                                    << "skin=webex\r\nappLog=1\r\n"
                                    << true;
    QTest::newRow("in nerlo.ini.txt") << "nerlo.ini.txt"
                                      << "appLog=1" << true;
    QTest::newRow("commented out") << "nerlo.ini"
                                   << "#appLog\n"
                                   << false;
    QTest::newRow("other log keys") << "nerlo.ini"
                                    << "jsonLog=1\nwriteToConsole\n"
                                    << false;
    QTest::newRow("a blank before the key") << "nerlo.ini"
                                            << " appLog\n"
                                            << false;
    QTest::newRow("no file") << QString() << QString() << false;
}

void TestStartFailure::configurationAsksForLog()
{
    QFETCH(QString, file);
    QFETCH(QString, contents);
    QFETCH(bool, asks);
    QTemporaryDir home;
    QVERIFY(home.isValid());
    const QByteArray savedHome = qgetenv("HOME");
    qputenv("HOME", home.path().toLocal8Bit());
    qunsetenv("NERLO_CONFIG_INI");
    if (!file.isEmpty()) {
        QFile ini(QDir(home.path()).filePath(file));
        QVERIFY(ini.open(QIODevice::WriteOnly));
        ini.write(contents.toUtf8());
    }
    QByteArray program("Nerlo");
    QByteArray link("nerlo://join?skin=webex");
    char* argv[] = {program.data(), link.data(), nullptr};
    // The working directory has no nerlo.ini of its own.
    const QString saved = QDir::currentPath();
    QVERIFY(QDir(home.path()).mkpath(QStringLiteral("elsewhere")));
    QDir::setCurrent(home.path() + QStringLiteral("/elsewhere"));
    const bool result = StartFailure::logAskedFor(2, argv);
    QDir::setCurrent(saved);
    qputenv("HOME", savedHome);
    QCOMPARE(result, asks);
}

void TestStartFailure::lineIsTheLogHandlersLine()
{
    QCOMPARE(QString::fromLatin1(executablelog::buildRevision),
             QString::fromLatin1(buildinfo::buildRevision));
    const std::string message = "cannot load libnerlo_launch.so: file too short";
    const QString line =
        QString::fromStdString(StartFailure::logLine(message, executablelog::buildRevision));
    QMessageLogContext noContext;
    const QString handlers =
        formatLogLine(QtCriticalMsg, noContext, QString::fromStdString(message));
    // The same but for the second the time was read in.
    const QRegularExpression time(QStringLiteral("^\\d{4}-\\d\\d-\\d\\d\\.\\d\\d:\\d\\d:\\d\\d "));
    QVERIFY2(time.match(line).hasMatch(), qPrintable(line));
    QVERIFY2(time.match(handlers).hasMatch(), qPrintable(handlers));
    QCOMPARE(line.mid(time.match(line).capturedLength()),
             handlers.mid(time.match(handlers).capturedLength()));
    QVERIFY(line.endsWith(QStringLiteral("( 19b88a1d :C) ") + QString::fromStdString(message) +
                          QStringLiteral(" [::0]")));
}

QTEST_GUILESS_MAIN(TestStartFailure)
#include "tst_startfailure.moc"
