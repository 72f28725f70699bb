// The README's demo command in its headless form: it plays the FEC broadcast,
// fails over when the first sender stops, leaves screenshots of moving video and
// exits 0.
#include <QImage>
#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>

class TestDemo : public QObject
{
    Q_OBJECT
private slots:
    void headlessDemoPlaysAndFailsOver();
};

namespace {

// Pixels of the video area (left of the Q&A panel, between header and toolbar)
// that differ between two screenshots.
int changedVideoPixels(const QImage& first, const QImage& second)
{
    const QRect video(0, first.height() / 5, first.width() * 3 / 4, first.height() * 3 / 5);
    int changed = 0;
    for (int y = video.top(); y < video.bottom(); y += 2)
        for (int x = video.left(); x < video.right(); x += 2)
            if (first.pixel(x, y) != second.pixel(x, y))
                ++changed;
    return changed;
}

} // namespace

void TestDemo::headlessDemoPlaysAndFailsOver()
{
    QTemporaryDir dir;
    const QString screenshot = dir.filePath(QStringLiteral("demo.png"));
    QProcess demo;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.remove(QStringLiteral("DISPLAY")); // the demo brings its own X server
    environment.insert(QStringLiteral("NERLO_SKIP_SETUP"), QStringLiteral("1"));
    environment.insert(QStringLiteral("NERLO_DEMO_BUILD"), QStringLiteral(NERLO_BUILD_DIR));
    demo.setProcessEnvironment(environment);
    demo.setProcessChannelMode(QProcess::MergedChannels);
    demo.start(QStringLiteral(NERLO_SOURCE_DIR "/scripts/demo"),
               {QStringLiteral("--headless"), QStringLiteral("--duration"), QStringLiteral("20"),
                QStringLiteral("--screenshot"), screenshot});
    QVERIFY(demo.waitForFinished(240000));
    const QString output = QString::fromUtf8(demo.readAll());
    QVERIFY2(demo.exitStatus() == QProcess::NormalExit && demo.exitCode() == 0,
             qPrintable(output.right(3000)));

    QVERIFY2(output.contains(QStringLiteral("timed out. Try failover")), qPrintable(output));
    QVERIFY(output.contains(QStringLiteral("Creating ULP FEC pipeline \"239.255.42.2\"")));
    QVERIFY(output.contains(QStringLiteral("Nerlo exit code: 0")));

    const QImage first(screenshot);
    const QImage later(dir.filePath(QStringLiteral("demo-later.png")));
    QVERIFY(!first.isNull() && !later.isNull());
    QVERIFY2(changedVideoPixels(first, later) > 50, "the video area did not move");
    if (qEnvironmentVariableIsSet("NERLO_TEST_OUTPUT"))
        first.save(qEnvironmentVariable("NERLO_TEST_OUTPUT") + QStringLiteral("/demo.png"));
}

QTEST_GUILESS_MAIN(TestDemo)
#include "tst_demo.moc"
