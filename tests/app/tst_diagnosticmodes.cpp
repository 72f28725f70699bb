// The three diagnostic steps of start-up on the application object itself: the
// test pattern fires once, two seconds after it was armed; the simulated launch
// URL goes through the launch-URL handling 100 ms after start-up and restarts
// playback once more; the statistics simulation pushes exactly four sets of
// made-up totals into the window, 4, 8, 12 and 16 s after start-up. A switch that
// is off does nothing at all.
#include "app/nerloapp.h"

#include <QElapsedTimer>
#include <QQmlApplicationEngine>
#include <QSignalSpy>
#include <QtTest>

class TestDiagnosticModes : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void init();
    void testPatternFiresOnceAfterTwoSeconds();
    void protocolHandlerSimulationParsesTheUrl();
    void statisticsSimulationPushesFourTimes();

private:
    NerloApp* app() const { return static_cast<NerloApp*>(QCoreApplication::instance()); }
};

namespace {

QStringList captured;
QtMessageHandler previousHandler = nullptr;

void captureMessage(QtMsgType type, const QMessageLogContext& context, const QString& message)
{
    captured.append(message);
    if (previousHandler)
        previousHandler(type, context, message);
}

int countOf(const QString& text)
{
    return int(std::count(captured.begin(), captured.end(), text));
}

} // namespace

void TestDiagnosticModes::initTestCase()
{
    // After QtTest's own handler is in place, so its output still comes.
    previousHandler = qInstallMessageHandler(captureMessage);
}

void TestDiagnosticModes::init()
{
    captured.clear();
}

void TestDiagnosticModes::testPatternFiresOnceAfterTwoSeconds()
{
    QSignalSpy pattern(app(), &NerloApp::setTestPattern);
    QSignalSpy restart(app(), &NerloApp::restartPipeline);
    QElapsedTimer armed;
    armed.start();
    app()->armTestPattern(false);
    app()->armTestPattern(true);

    QVERIFY(pattern.wait(5000));
    const qint64 after = armed.elapsed();
    QVERIFY2(after >= 1990 && after < 3500, qPrintable(QString::number(after)));
    QCOMPARE(pattern.takeFirst().at(0).toString(), QStringLiteral("ball"));
    QCOMPARE(restart.count(), 1);

    // Only the armed step fires, and only once.
    QVERIFY(!pattern.wait(2500));
    QCOMPARE(restart.count(), 1);
    QCOMPARE(countOf(QStringLiteral("Use test pattern:  false")), 1);
    QCOMPARE(countOf(QStringLiteral("Use test pattern:  true")), 1);
    QCOMPARE(countOf(QStringLiteral("Establishing timer for test pattern")), 1);
    QCOMPARE(countOf(QStringLiteral("Running the test pattern")), 1);
}

void TestDiagnosticModes::protocolHandlerSimulationParsesTheUrl()
{
    const QString url =
        QStringLiteral("nerlo://join?globalUrl=passthrough%3A%2F%2F239.255.42.44%3A5004"
                       "&webinar_id=simulated");
    QSignalSpy endpoints(app(), &NerloApp::addHostPortSettings);
    QSignalSpy restart(app(), &NerloApp::restartPipeline);
    QSignalSpy webinar(app(), &NerloApp::webinarIdSignal);

    app()->startProtocolHandlerSimulation(QString());
    QCOMPARE(countOf(QStringLiteral("Using protocol handler simulator")), 0);

    QElapsedTimer started;
    started.start();
    app()->startProtocolHandlerSimulation(url);
    QCOMPARE(app()->simulatedUrl(), url);
    QCOMPARE(endpoints.count(), 0); // not yet: it waits for the event loop

    QVERIFY(endpoints.wait(2000));
    const qint64 after = started.elapsed();
    QVERIFY2(after >= 90 && after < 1500, qPrintable(QString::number(after)));
    QCOMPARE(endpoints.count(), 1);
    QCOMPARE(endpoints.at(0).at(0).toString(), QStringLiteral("239.255.42.44"));
    QCOMPARE(endpoints.at(0).at(1).toInt(), 5004);
    QCOMPARE(endpoints.at(0).at(3).toString(), QStringLiteral("passthrough"));
    QCOMPARE(webinar.count(), 1);
    QCOMPARE(webinar.at(0).at(0).toString(), QStringLiteral("simulated"));
    // The parse restarts playback, and the simulation once more.
    QCOMPARE(restart.count(), 2);
    QCOMPARE(countOf(QStringLiteral("Using protocol handler simulator")), 1);
    QCOMPARE(countOf(QStringLiteral("NerloApp::parseUrlQuery( \"") + url + QStringLiteral("\" )")),
             1);

    // The empty call armed nothing.
    QVERIFY(!restart.wait(500));
    QCOMPARE(endpoints.count(), 1);
}

void TestDiagnosticModes::statisticsSimulationPushesFourTimes()
{
    // A window whose only function is the statistics receiver.
    QQmlApplicationEngine engine;
    engine.loadData("import QtQml 2.12\n"
                    "QtObject {\n"
                    "    signal pushed(string a0, string a1, string v0, string v1)\n"
                    "    function nerlo_update_statistics(audio0, audio1, video0, video1) {\n"
                    "        pushed(audio0, audio1, video0, video1)\n"
                    "    }\n"
                    "}\n");
    QCOMPARE(engine.rootObjects().size(), 1);
    app()->setEngine(&engine);
    QSignalSpy pushes(engine.rootObjects().first(),
                      SIGNAL(pushed(QString, QString, QString, QString)));
    QVERIFY(pushes.isValid());

    QElapsedTimer started;
    started.start();
    app()->startStatisticsSimulation(false);
    app()->startStatisticsSimulation(true);

    for (int k = 1; k <= 4; ++k) {
        QVERIFY(pushes.count() >= k || pushes.wait(6000));
        const qint64 at = started.elapsed();
        QVERIFY2(at >= 4000 * k - 10 && at < 4000 * k + 1500,
                 qPrintable(QStringLiteral("push %1 at %2 ms").arg(k).arg(at)));
        QCOMPARE(pushes.count(), k);
        for (const QVariant& value : pushes.at(k - 1)) {
            bool number = false;
            const qulonglong total = value.toString().toULongLong(&number);
            QVERIFY2(number, qPrintable(value.toString()));
            QCOMPARE(total % 1000, qulonglong(0));
            QVERIFY(total <= 32767000);
        }
    }
    // Exactly four: nothing follows, and the switched-off call added nothing.
    QVERIFY(!pushes.wait(2500));
    QCOMPARE(pushes.count(), 4);
    app()->setEngine(nullptr);

    QCOMPARE(countOf(QStringLiteral("Seeing about simulating stats:  false")), 1);
    QCOMPARE(countOf(QStringLiteral("Seeing about simulating stats:  true")), 1);
    QStringList iterations;
    for (const QString& message : qAsConst(captured)) {
        if (message.startsWith(QStringLiteral("Simulating statistics, iteration: ")))
            iterations.append(message);
    }
    QCOMPARE(iterations,
             QStringList({QStringLiteral("Simulating statistics, iteration:  1  of 4"),
                          QStringLiteral("Simulating statistics, iteration:  2  of 4"),
                          QStringLiteral("Simulating statistics, iteration:  3  of 4"),
                          QStringLiteral("Simulating statistics, iteration:  4  of 4")}));
}

int main(int argc, char** argv)
{
    NerloApp app(argc, argv);
    TestDiagnosticModes test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_diagnosticmodes.moc"
