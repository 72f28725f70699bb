// The bus watch on its own, without a window or a network: real pipelines whose
// buses carry messages posted as their elements would post them, dispatched on a
// GLib loop of its own thread as the program's "Nerlo-main-loop" dispatches them.
// A time-out of "udpvideo" or "udpaudio" is reported once on the watch's thread;
// any other element's message, an error or a warning is only logged; only the
// pipeline's own state changes are logged; and a report of a pipeline no longer
// watched (replaced, or the watch stopped) never comes, however it was timed.
#include "manager/buswatch.h"
#include "managertestkit.h"

#include <QSignalSpy>
#include <QThread>
#include <QtTest>

#include <gst/gst.h>

#include <memory>

using managertest::LogCapture;

namespace {

// Waits for the GLib thread to have said text count times, without letting the
// GUI thread's events run (so its reports stay on their way meanwhile).
bool dispatched(const LogCapture& log, const QString& text, int count)
{
    QDeadlineTimer deadline(10000);
    while (log.count(text) < count && !deadline.hasExpired())
        QThread::yieldCurrentThread();
    return log.count(text) == count;
}

// A pipeline with sources named as the receive pipelines name theirs.
GstElementPtr makePipeline()
{
    GError* error = nullptr;
    GstElement* pipeline =
        gst_parse_launch("fakesrc name=udpvideo ! fakesink fakesrc name=udpaudio ! fakesink "
                         "fakesrc name=other ! fakesink",
                         &error);
    g_clear_error(&error);
    return GstElementPtr(pipeline);
}

void postFrom(GstElement* pipeline, const char* name, GstMessageType type)
{
    GstElementPtr element(gst_bin_get_by_name(GST_BIN(pipeline), name));
    GstObject* source = element ? GST_OBJECT(element.get()) : GST_OBJECT(pipeline);
    GstMessage* message = nullptr;
    if (type == GST_MESSAGE_ELEMENT) {
        message = gst_message_new_element(source, gst_structure_new_empty("GstUDPSrcTimeout"));
    } else if (type == GST_MESSAGE_STATE_CHANGED) {
        message = gst_message_new_state_changed(source, GST_STATE_READY, GST_STATE_PAUSED,
                                                GST_STATE_VOID_PENDING);
    } else {
        GError* error = g_error_new_literal(GST_STREAM_ERROR, GST_STREAM_ERROR_FAILED, "broken");
        message = type == GST_MESSAGE_ERROR ? gst_message_new_error(source, error, "more about it")
                                            : gst_message_new_warning(source, error, nullptr);
        g_error_free(error);
    }
    GstBusPtr bus(gst_pipeline_get_bus(GST_PIPELINE(pipeline)));
    gst_bus_post(bus.get(), message);
}

} // namespace

Q_DECLARE_METATYPE(GstMessageType)

class TestBusWatch : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void cleanupTestCase();
    void messagesAreLoggedAndTimeOutsReported_data();
    void messagesAreLoggedAndTimeOutsReported();
    void reportOfAReplacedPipelineIsDropped();
    void reportAfterStopIsDropped();

private:
    std::unique_ptr<managertest::GLibLoopThread> m_loop;
};

void TestBusWatch::initTestCase()
{
    gst_init(nullptr, nullptr);
    m_loop = std::make_unique<managertest::GLibLoopThread>();
}

void TestBusWatch::cleanupTestCase()
{
    m_loop.reset();
}

void TestBusWatch::messagesAreLoggedAndTimeOutsReported_data()
{
    QTest::addColumn<QByteArray>("source");
    QTest::addColumn<GstMessageType>("type");
    QTest::addColumn<int>("reports");
    QTest::addColumn<QString>("line");

    QTest::newRow("udpvideo times out")
        << QByteArray("udpvideo") << GST_MESSAGE_ELEMENT << 1
        << "busCallback() - element  \"udpvideo\"  timed out. Try failover...";
    QTest::newRow("udpaudio times out")
        << QByteArray("udpaudio") << GST_MESSAGE_ELEMENT << 1
        << "busCallback() - element  \"udpaudio\"  timed out. Try failover...";
    QTest::newRow("another element's message")
        << QByteArray("other") << GST_MESSAGE_ELEMENT << 0 << QString();
    QTest::newRow("error") << QByteArray("udpvideo") << GST_MESSAGE_ERROR << 0
                           << "Additional debug info:  \"more about it\"";
    QTest::newRow("warning") << QByteArray("udpaudio") << GST_MESSAGE_WARNING << 0
                             << "WARNING from element ";
    QTest::newRow("the pipeline's state change")
        << QByteArray() << GST_MESSAGE_STATE_CHANGED << 0
        << "busCallback(): got STATE_CHANGED  READY - PAUSED  from ";
    QTest::newRow("a child's state change")
        << QByteArray("other") << GST_MESSAGE_STATE_CHANGED << 0 << QString();
}

void TestBusWatch::messagesAreLoggedAndTimeOutsReported()
{
    QFETCH(QByteArray, source);
    QFETCH(GstMessageType, type);
    QFETCH(int, reports);
    QFETCH(QString, line);

    GstElementPtr pipeline = makePipeline();
    QVERIFY(pipeline);
    BusWatch watch;
    QSignalSpy reported(&watch, &BusWatch::timedOut);
    watch.watch(pipeline.get());
    QCOMPARE(watch.watched(), pipeline.get());
    LogCapture log;
    postFrom(pipeline.get(), source.isEmpty() ? "none" : source.constData(), type);
    // A marker after it: once it is dispatched, so was the message.
    postFrom(pipeline.get(), "udpvideo", GST_MESSAGE_ELEMENT);
    QTRY_COMPARE(reported.count(), reports + 1);
    const QString marker =
        QStringLiteral("busCallback() - element  \"udpvideo\"  timed out. Try failover...");
    if (!line.isEmpty())
        QVERIFY2(log.count(line) == (line == marker ? 2 : 1),
                 qPrintable(log.lines().join(QLatin1Char('\n'))));
    else
        QCOMPARE(log.lines().size(), 1); // the marker's line only
    watch.stop();
    QVERIFY(!watch.watched());
}

void TestBusWatch::reportOfAReplacedPipelineIsDropped()
{
    GstElementPtr first = makePipeline();
    GstElementPtr second = makePipeline();
    BusWatch watch;
    QSignalSpy reported(&watch, &BusWatch::timedOut);
    watch.watch(first.get());
    LogCapture log;
    // Both sources time out together, as they do when a stream stops; both are
    // dispatched before the GUI thread has seen either report.
    postFrom(first.get(), "udpvideo", GST_MESSAGE_ELEMENT);
    postFrom(first.get(), "udpaudio", GST_MESSAGE_ELEMENT);
    QVERIFY(dispatched(log, QStringLiteral("timed out. Try failover..."), 2));
    // The first report fails over: the next pipeline is watched at once.
    watch.watch(second.get());
    QCoreApplication::processEvents();
    QCOMPARE(reported.count(), 0);

    // The pipeline watched now is heard.
    postFrom(second.get(), "udpvideo", GST_MESSAGE_ELEMENT);
    QTRY_COMPARE(reported.count(), 1);
    // The old one's bus is no longer watched at all.
    postFrom(first.get(), "udpvideo", GST_MESSAGE_ELEMENT);
    postFrom(second.get(), "udpaudio", GST_MESSAGE_ELEMENT);
    QTRY_COMPARE(reported.count(), 2);
    QCOMPARE(log.count(QStringLiteral("timed out. Try failover...")), 4);
    watch.stop();
}

void TestBusWatch::reportAfterStopIsDropped()
{
    GstElementPtr pipeline = makePipeline();
    QSignalSpy* reported = nullptr;
    LogCapture log;
    {
        BusWatch watch;
        reported = new QSignalSpy(&watch, &BusWatch::timedOut);
        watch.watch(pipeline.get());
        postFrom(pipeline.get(), "udpvideo", GST_MESSAGE_ELEMENT);
        QVERIFY(dispatched(log, QStringLiteral("timed out. Try failover..."), 1));
        watch.stop();
        QCoreApplication::processEvents();
        QCOMPARE(reported->count(), 0);
        // Watched again: the same pipeline's earlier report still does not count.
        watch.watch(pipeline.get());
        QCoreApplication::processEvents();
        QCOMPARE(reported->count(), 0);
        postFrom(pipeline.get(), "udpvideo", GST_MESSAGE_ELEMENT);
        QTRY_COMPARE(reported->count(), 1);
        // Gone with a report on its way: nothing reaches a watch that is no more.
        postFrom(pipeline.get(), "udpaudio", GST_MESSAGE_ELEMENT);
        QVERIFY(dispatched(log, QStringLiteral("timed out. Try failover..."), 3));
    }
    QCoreApplication::processEvents();
    delete reported;
}

QTEST_GUILESS_MAIN(TestBusWatch)
#include "tst_buswatch.moc"
