// The diagnostic modes of the real program, seen on its screen: with the test
// pattern switched on and no launch URL, "Running the test pattern" comes about
// two seconds after start-up and snow fills the window; with a usable endpoint the
// stream plays instead; a simulated launch URL from nerlo.ini plays as if it had
// been given on the command line. Each program gets an X server of its own, so
// what is on the screen is its window and nothing else. Streams are sent by
// nerlo-testcast inside the private network namespace.
#include "nerloprocess.h"
#include "privatedisplay.h"
#include "privatenamespace.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QImage>
#include <QtTest>

#include <memory>

class TestDiagnosticProcess : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void cleanupTestCase();
    void testPatternWithoutLaunchUrlShowsSnow();
    void testPatternYieldsToAUsableEndpoint();
    void simulatedLaunchUrlPlays();

private:
    // A started Nerlo on the private display.
    std::unique_ptr<NerloProcess> startNerlo(const QString& ini, const QStringList& arguments);
    void startSender(const QString& group, int port);
    // Grabs pairs of pictures 300 ms apart until they show the moving ball (an
    // empty result) or 20 s have passed (what the last pair showed, and the end
    // of the program's log).
    QString waitForMovingBall(NerloProcess& nerlo, QImage& first, QImage& second);

    PrivateDisplay m_screen;
    QProcess m_sender;
};

namespace {

int grey(QRgb pixel)
{
    return qGray(pixel);
}

// Share of pixels that differ sharply from their right-hand neighbour: about 2 %
// for the scaled-up snow on a 1280x1024 screen, near zero for a ball on black
// and for the toolbar.
double noiseShare(const QImage& image)
{
    qint64 sharp = 0;
    qint64 all = 0;
    for (int y = 0; y < image.height(); y += 2) {
        const auto* line = reinterpret_cast<const QRgb*>(image.constScanLine(y));
        for (int x = 0; x + 1 < image.width(); ++x, ++all) {
            if (qAbs(grey(line[x]) - grey(line[x + 1])) > 60)
                ++sharp;
        }
    }
    return all ? double(sharp) / double(all) : 0.0;
}

bool showsSnow(const QImage& first, const QImage& second)
{
    const qint64 area = qint64(first.width()) * first.height();
    return noiseShare(first) > 0.01 && noiseShare(second) > 0.01 &&
           PrivateDisplay::changedPixels(first, second) > area / 20;
}

// A moving picture without noise: the test broadcast's ball on black.
bool showsMovingBall(const QImage& first, const QImage& second)
{
    return noiseShare(first) < 0.003 && noiseShare(second) < 0.003 &&
           PrivateDisplay::changedPixels(first, second) > 500;
}

// What a failed picture check saw, for the failure message.
QString describePictures(const QImage& first, const QImage& second)
{
    return QStringLiteral("noise %1 / %2, changed pixels %3, size %4x%5")
        .arg(noiseShare(first))
        .arg(noiseShare(second))
        .arg(PrivateDisplay::changedPixels(first, second))
        .arg(first.width())
        .arg(first.height());
}

QString testcast()
{
    return QStringLiteral(NERLO_BUILD_DIR "/nerlo-testcast");
}

} // namespace

void TestDiagnosticProcess::initTestCase()
{
    // Streams are sent here, so only inside the private namespace.
    if (!inPrivateNamespace())
        QSKIP("needs the private network namespace of tests/support/netns-run");
    QVERIFY(QFile::exists(testcast()));

    QVERIFY2(m_screen.start(), "no private X server could be started");
}

void TestDiagnosticProcess::cleanupTestCase()
{
    if (m_sender.state() != QProcess::NotRunning) {
        m_sender.kill();
        m_sender.waitForFinished(5000);
    }
}

std::unique_ptr<NerloProcess> TestDiagnosticProcess::startNerlo(const QString& ini,
                                                                const QStringList& arguments)
{
    auto nerlo = std::make_unique<NerloProcess>();
    nerlo->environment().insert(QStringLiteral("DISPLAY"), m_screen.name());
    nerlo->writeIni(ini);
    nerlo->start(arguments);
    return nerlo;
}

void TestDiagnosticProcess::startSender(const QString& group, int port)
{
    if (m_sender.state() != QProcess::NotRunning) {
        m_sender.kill();
        m_sender.waitForFinished(5000);
    }
    m_sender.start(testcast(), {QStringLiteral("--stream"), QStringLiteral("passthrough"),
                                QStringLiteral("--group"), group, QStringLiteral("--port"),
                                QString::number(port)});
    QVERIFY(m_sender.waitForStarted(10000));
}

void TestDiagnosticProcess::testPatternWithoutLaunchUrlShowsSnow()
{
    auto nerlo = startNerlo(QStringLiteral("appLog\nuseTestPattern\n"), {});

    // "Running the test pattern" about two seconds after the timer was set.
    const QString armed = QStringLiteral("Establishing timer for test pattern");
    const QString running = QStringLiteral("Running the test pattern");
    QVERIFY(nerlo->expectLog(armed, 30000));
    QElapsedTimer timer;
    timer.start();
    QVERIFY(nerlo->expectLog(running, 10000));
    QVERIFY2(timer.elapsed() > 500 && timer.elapsed() < 10000,
             qPrintable(QString::number(timer.elapsed())));
    QVERIFY(nerlo->readLog().contains(QStringLiteral("Use test pattern:  true")));
    QCOMPARE(nerlo->readLog().count(running), 1);

    QImage first;
    QImage second;
    QTRY_VERIFY_WITH_TIMEOUT((first = m_screen.grab(), QTest::qWait(300), second = m_screen.grab(),
                              showsSnow(first, second)),
                             20000);
    QVERIFY(nerlo->terminate());
    QCOMPARE(nerlo->process().exitStatus(), QProcess::NormalExit);
    QCOMPARE(nerlo->process().exitCode(), 0);
}

void TestDiagnosticProcess::testPatternYieldsToAUsableEndpoint()
{
    startSender(QStringLiteral("239.255.42.46"), 5010);
    auto nerlo = startNerlo(
        QStringLiteral("appLog\nuseTestPattern\n"),
        {QStringLiteral("nerlo://join?globalUrl=passthrough%3A%2F%2F239.255.42.46%3A5010")});
    QVERIFY(nerlo->waitForLog(QStringLiteral("Running the test pattern"), 30000));
    // The restart after two seconds rebuilt the endpoint's pipeline.
    QTRY_VERIFY_WITH_TIMEOUT(
        nerlo->readLog()
            .mid(nerlo->readLog().indexOf(QStringLiteral("Running the test pattern")))
            .contains(QStringLiteral("Creating passthrough pipeline")),
        10000);

    QImage first;
    QImage second;
    const QString failure = waitForMovingBall(*nerlo, first, second);
    QVERIFY2(failure.isEmpty(), qPrintable(failure));
    QVERIFY(!showsSnow(first, second));
    QVERIFY(nerlo->terminate());
    QCOMPARE(nerlo->process().exitStatus(), QProcess::NormalExit);
    QCOMPARE(nerlo->process().exitCode(), 0);
}

void TestDiagnosticProcess::simulatedLaunchUrlPlays()
{
    const QString url =
        QStringLiteral("nerlo://join?globalUrl=passthrough%3A%2F%2F239.255.42.47%3A5012");
    startSender(QStringLiteral("239.255.42.47"), 5012);
    // Nothing on the command line: the URL comes from nerlo.ini alone.
    auto nerlo = startNerlo(
        QStringLiteral("appLog\nsimulateProtocolHandler=") + url + QLatin1Char('\n'), {});
    QVERIFY(nerlo->waitForLog(QStringLiteral("Using protocol handler simulator"), 30000));
    QVERIFY(nerlo->waitForLog(QStringLiteral("NerloApp::parseUrlQuery( \"") + url, 10000));
    QVERIFY(nerlo->waitForLog(QStringLiteral("Creating passthrough pipeline"), 10000));

    QImage first;
    QImage second;
    const QString failure = waitForMovingBall(*nerlo, first, second);
    QVERIFY2(failure.isEmpty(), qPrintable(failure));
    QVERIFY(nerlo->terminate());
    QCOMPARE(nerlo->process().exitStatus(), QProcess::NormalExit);
    QCOMPARE(nerlo->process().exitCode(), 0);
}

QString TestDiagnosticProcess::waitForMovingBall(NerloProcess& nerlo, QImage& first, QImage& second)
{
    QElapsedTimer timer;
    timer.start();
    do {
        first = m_screen.grab();
        QTest::qWait(300);
        second = m_screen.grab();
        if (showsMovingBall(first, second))
            return QString();
    } while (timer.elapsed() < 20000);
    return QStringLiteral("no moving ball: %1\nlog ends:\n%2")
        .arg(describePictures(first, second), nerlo.readLog().right(3000));
}

QTEST_GUILESS_MAIN(TestDiagnosticProcess)
#include "tst_diagnosticprocess.moc"
