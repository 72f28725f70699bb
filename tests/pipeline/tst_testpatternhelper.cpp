// The test pattern: its pipeline exists right after construction, made-up
// statistics follow every four seconds, a rebuild keeps the one timer.
#include "mediatestkit.h"
#include "pipeline/testpatternhelper.h"

#include <QElapsedTimer>
#include <QSignalSpy>
#include <QtTest>

using namespace mediatest;

class TestTestPatternHelper : public QObject
{
    Q_OBJECT
private slots:
    void pipelineExistsRightAfterConstruction();
    void madeUpStatisticsEveryFourSeconds();
};

void TestTestPatternHelper::pipelineExistsRightAfterConstruction()
{
    TestPatternHelper helper;
    GstElement* pipeline = helper.pipeline();
    QVERIFY(pipeline);
    // A second call must hand out the same pipeline, not build another.
    QCOMPARE(helper.pipeline(), pipeline);
    QVERIFY(binChild(pipeline, "glsink"));
    QVERIFY(binChild(pipeline, "volume"));
    GstElementPtr source = findByFactory(pipeline, "videotestsrc");
    QVERIFY(source);
    gint pattern = -1;
    g_object_get(source.get(), "pattern", &pattern, nullptr);
    QCOMPARE(pattern, 1); // snow
    QCOMPARE(currentState(pipeline), GST_STATE_NULL);
}

void TestTestPatternHelper::madeUpStatisticsEveryFourSeconds()
{
    LogCapture log;
    // A coarse Qt timer may fire up to 5 % early.
    QElapsedTimer clock;
    // The clock starts before the helper exists, so the measured time can only be longer than the
    // timer's wait, never shorter.
    clock.start();
    TestPatternHelper kept;
    QSignalSpy keptUpdates(&kept, &PipelineHelper::update);

    // Released and built again: the same single timer carries on.
    TestPatternHelper rebuilt;
    QSignalSpy rebuiltUpdates(&rebuilt, &PipelineHelper::update);
    // Releasing drops the pipeline but not the timer; the pipeline() call below builds a new one,
    // which must not add a second timer.
    rebuilt.releasePipeline();
    QVERIFY(log.contains(QStringLiteral("Destroying the pipeline")));
    QVERIFY(rebuilt.pipeline());
    QCOMPARE(rebuilt.findChildren<QTimer*>().size(), 1);

    // Deleted before its first tick, this helper must never send an update; its count is checked
    // at the end.
    auto* deleted = new TestPatternHelper;
    QSignalSpy deletedUpdates(deleted, &PipelineHelper::update);
    delete deleted;

    QVERIFY(keptUpdates.wait(8000));
    const qint64 elapsed = clock.elapsed();
    // Five percent early is 3800 ms, so 3600 leaves some room; 6000 stays clear of a second tick
    // at 8000.
    QVERIFY2(elapsed >= 3600 && elapsed < 6000, QByteArray::number(elapsed));
    const QList<QVariant> values = keptUpdates.takeFirst();
    QCOMPARE(values.size(), 4);
    for (const QVariant& value : values) {
        const qulonglong number = value.toULongLong();
        // Each value is a whole number of thousands, from 0 to 32767 times 1000.
        QVERIFY2(number % 1000 == 0 && number <= 32767000, QByteArray::number(number));
    }
    QVERIFY(log.contains(QStringLiteral("Simulating statistics in test pattern: ")));
    QVERIFY(log.contains(QStringLiteral("Called update signal with new stats")));

    // This helper was built just after the first, so its tick is due almost at once. The further
    // 300 ms would show a second timer started by the rebuild.
    QTRY_COMPARE_WITH_TIMEOUT(rebuiltUpdates.count(), 1, 1000);
    QTest::qWait(300);
    QCOMPARE(rebuiltUpdates.count(), 1);
    QCOMPARE(deletedUpdates.count(), 0);
}

NERLO_MEDIA_TEST_MAIN(TestTestPatternHelper)
#include "tst_testpatternhelper.moc"
