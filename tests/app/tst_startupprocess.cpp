// The real program from start to a clean stop: start-up in its fixed order, an
// application log started late that still holds the run from its first line, and
// exit code 0.
#include "nerloprocess.h"

#include <QtTest>

class TestStartupProcess : public QObject
{
    Q_OBJECT
private slots:
    void startsInOrderAndStopsCleanly();
};

void TestStartupProcess::startsInOrderAndStopsCleanly()
{
    NerloProcess nerlo;
    // The launch URL switches the application log on long after the first line.
    nerlo.start({QStringLiteral("nerlo://join?appLog=1&note=%251%255%256")});
    QVERIFY(nerlo.waitForLog(QStringLiteral("Load root qml file from "), 30000));
    QVERIFY(nerlo.terminate());
    QCOMPARE(nerlo.process().exitStatus(), QProcess::NormalExit);
    QCOMPARE(nerlo.process().exitCode(), 0);

    const QStringList lines = nerlo.readLog().split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    QVERIFY(!lines.isEmpty());
    QVERIFY2(lines.first().contains(QStringLiteral(" ( 19b88a1d :D) Setup logging handler [::0]")),
             qPrintable(lines.first()));

    const QStringList order = {
        QStringLiteral("Setup logging handler"),
        QStringLiteral("Setting up QCoreApplication"),
        QStringLiteral("Instantiate NerloApp"),
        QStringLiteral("Setup loggers"),
        QStringLiteral("Started nerlo app"),
        QStringLiteral("Running in remote session:  false"),
        QStringLiteral("Creating pipeline manager"),
        QStringLiteral("NerloApp::parseUrlQuery("),
        QStringLiteral("Nerlo app started at "),
        QStringLiteral("Register VideoElement type with qml system."),
        QStringLiteral("Instantiate QQmlApplicationEngine"),
        QStringLiteral("Load root qml file from  QUrl(\"qrc:/main.qml\")"),
        QStringLiteral("mainLoopThreadFunc: GMainLoop ended"),
    };
    int from = 0;
    for (const QString& step : order) {
        int found = -1;
        for (int i = from; i < lines.size(); ++i) {
            if (lines.at(i).contains(step)) {
                found = i;
                break;
            }
        }
        QVERIFY2(found >= 0, qPrintable(QStringLiteral("missing or out of order: ") + step));
        from = found + 1;
    }
    // Percent sequences of the URL reach the log unchanged.
    QVERIFY(nerlo.readLog().contains(QStringLiteral("\"note\"  ->  \"%1%5%6\"")));
}

QTEST_GUILESS_MAIN(TestStartupProcess)
#include "tst_startupprocess.moc"
