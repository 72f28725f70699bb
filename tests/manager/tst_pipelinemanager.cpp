// The pipeline manager without a window: which variant each endpoint builds,
// failover order and limit, volume and mute on the real "volume" element, and the
// bus watch under a burst of restarts. (What each endpoint is played with, in all
// its cases, and the time-outs: tst_pipelinechoice.)
#include "fakeplaybackhost.h"
#include "manager/pipelinemanager.h"
#include "managertestkit.h"
#include "pipeline/passthroughhelper.h"
#include "pipeline/pipelinehelper.h"
#include "pipeline/rtpfecclient.h"
#include "pipeline/testpatternhelper.h"
#include "pipeline/tsfechelper.h"
#include "privatenamespace.h"

#include <QSignalSpy>
#include <QtTest>

#include <gst/gst.h>

#include <atomic>
#include <memory>

namespace {

// gst_bin_get_by_name hands back a reference that the caller owns. Used as the deleter of
// ElementPtr, this gives it back on the early returns of a failed check too.
struct GstObjectUnref
{
    void operator()(gpointer object) const { gst_object_unref(object); }
};
using ElementPtr = std::unique_ptr<GstElement, GstObjectUnref>;

// The result is null when there is no helper, no pipeline or no element of that name, so callers
// verify it before use. It holds its own reference, so the element outlives the helper if a
// restart replaces that in the meantime.
ElementPtr element(PipelineHelper* helper, const char* name)
{
    if (!helper || !helper->pipeline())
        return nullptr;
    return ElementPtr(gst_bin_get_by_name(GST_BIN(helper->pipeline()), name));
}

// The first cast that succeeds decides. qobject_cast also accepts subclasses, so a helper class
// derived from another one in this chain has to be tested before its base.
QString variantOf(PipelineHelper* helper)
{
    if (!helper)
        return QStringLiteral("none");
    if (qobject_cast<UlpFecHelper*>(helper))
        return QStringLiteral("fec");
    if (qobject_cast<TsFecHelper*>(helper))
        return QStringLiteral("tsfec");
    if (qobject_cast<PassthroughHelper*>(helper))
        return QStringLiteral("passthrough");
    if (qobject_cast<TestPatternHelper*>(helper))
        return QStringLiteral("testpattern");
    return QStringLiteral("other");
}

} // namespace

class TestPipelineManager : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void cleanupTestCase();

    void variantFollowsEndpoint_data();
    void variantFollowsEndpoint();
    void fecTimeoutReachesTheSources();
    void failoverCyclesEndpointsAndCounts();
    void failoverKeepsEachEndpointsSource();
    void failureLimitEmitsOnFailedAndKeepsThePipeline();
    void volumeAndMuteReachTheVolumeElement();
    void soundReachesEveryLaterPipeline_data();
    void soundReachesEveryLaterPipeline();
    void busWatchSurvivesBurstOfRestarts();

private:
    FakePlaybackHost m_host;
    FakePlaybackHost* m_app = &m_host;
    std::unique_ptr<managertest::GLibLoopThread> m_loop;
};

void TestPipelineManager::initTestCase()
{
    // Streams are sent and joined here, so only inside the private namespace.
    if (!inPrivateNamespace())
        QSKIP("needs the private network namespace of tests/support/netns-run");
    // The bus watches run where the program runs them: on a GLib loop of their own.
    gst_init(nullptr, nullptr);
    m_loop = std::make_unique<managertest::GLibLoopThread>();
}

void TestPipelineManager::cleanupTestCase()
{
    m_loop.reset();
}

// Protocol names match by exact case, and whatever is not "fec" or "tsfec" falls back to
// passthrough, the empty string included. An empty host or port -1 leaves no usable endpoint; then
// the test pattern is built if enabled, otherwise no helper at all.
void TestPipelineManager::variantFollowsEndpoint_data()
{
    QTest::addColumn<QString>("protocol");
    QTest::addColumn<QString>("host");
    QTest::addColumn<int>("port");
    QTest::addColumn<bool>("testPattern");
    QTest::addColumn<QString>("variant");

    QTest::newRow("fec") << "fec"
                         << "239.1.1.1" << 5000 << false << "fec";
    QTest::newRow("FEC is not fec") << "FEC"
                                    << "239.1.1.1" << 5000 << false << "passthrough";
    QTest::newRow("rtp") << "rtp"
                         << "239.1.1.1" << 5000 << false << "passthrough";
    QTest::newRow("passthrough") << "passthrough"
                                 << "239.1.1.1" << 5000 << false << "passthrough";
    QTest::newRow("tsfec") << "tsfec"
                           << "239.1.1.1" << 5000 << false << "tsfec";
    QTest::newRow("TSFEC is not tsfec") << "TSFEC"
                                        << "239.1.1.1" << 5000 << false << "passthrough";
    QTest::newRow("empty protocol") << ""
                                    << "239.1.1.1" << 5000 << false << "passthrough";
    QTest::newRow("no host") << "fec"
                             << "" << 5000 << false << "none";
    QTest::newRow("no port") << "fec"
                             << "239.1.1.1" << -1 << false << "none";
    QTest::newRow("no host, test pattern") << "fec"
                                           << "" << 5000 << true << "testpattern";
    QTest::newRow("usable endpoint wins over test pattern")
        << "rtp"
        << "239.1.1.1" << 5000 << true << "passthrough";
}

// The expected debug message has to be registered before restartPipeline, and the row fails if it
// never comes. The helper is compared straight after the call, without running the event loop, so
// the restart has to be synchronous.
void TestPipelineManager::variantFollowsEndpoint()
{
    QFETCH(QString, protocol);
    QFETCH(QString, host);
    QFETCH(int, port);
    QFETCH(bool, testPattern);
    QFETCH(QString, variant);

    PipelineManager manager(m_app, nullptr, {});
    manager.addHostPortSettings(host, port, 5.0, protocol);
    manager.setTestPatternEnabled(testPattern);
    if (variant == QLatin1String("none"))
        QTest::ignoreMessage(QtDebugMsg, "No pipeline can be started");
    manager.restartPipeline();
    QCOMPARE(variantOf(manager.helper()), variant);
}

void TestPipelineManager::fecTimeoutReachesTheSources()
{
    PipelineManager manager(m_app, nullptr, {});
    manager.addHostPortSettings(QStringLiteral("239.1.1.1"), 5000, 2.9, QStringLiteral("fec"));
    manager.restartPipeline();
    ElementPtr udpvideo = element(manager.helper(), "udpvideo");
    QVERIFY(udpvideo);
    guint64 timeout = 0;
    g_object_get(udpvideo.get(), "timeout", &timeout, nullptr);
    QCOMPARE(timeout, guint64(2000000000));
}

// With three endpoints the index wraps from 2 to 0, while the failure count keeps rising: after
// four failovers the index is 1 and the count 4.
void TestPipelineManager::failoverCyclesEndpointsAndCounts()
{
    PipelineManager manager(m_app, nullptr, {});
    for (int i = 0; i < 3; ++i)
        manager.addHostPortSettings(QStringLiteral("239.1.1.%1").arg(i + 1), 5000 + 10 * i, 3.0,
                                    QStringLiteral("fec"));
    manager.restartPipeline();
    // The first start uses endpoint 0 and does not count as a failure.
    QCOMPARE(manager.currentIndex(), 0);

    const QList<int> expected = {1, 2, 0, 1};
    for (int step = 0; step < expected.size(); ++step) {
        emit manager.failover(); // queued, as from the GLib thread
        QTRY_COMPARE(manager.failureCount(), step + 1);
        QCOMPARE(manager.currentIndex(), expected.at(step));
        // Looked up again in each step because a failover replaces the helper. Comparing the
        // address shows that the new pipeline really listens to the new endpoint, not just that
        // the index moved.
        ElementPtr udpvideo = element(manager.helper(), "udpvideo");
        QVERIFY(udpvideo);
        gchar* address = nullptr;
        g_object_get(udpvideo.get(), "address", &address, nullptr);
        QCOMPARE(QString::fromUtf8(address),
                 QStringLiteral("239.1.1.%1").arg(expected.at(step) + 1));
        g_free(address);
    }
}

// A source-specific endpoint and one of a whole group in one ring: each
// pipeline, after a failover too, joins as its own endpoint says, and the window
// is told whose stream plays.
void TestPipelineManager::failoverKeepsEachEndpointsSource()
{
    PipelineManager manager(m_app, nullptr, {});
    m_host.sources.clear();
    manager.addHostPortSettings(QStringLiteral("232.1.1.1"), 5000, 3.0, QStringLiteral("fec"),
                                false, QStringLiteral("10.1.2.3"));
    manager.addHostPortSettings(QStringLiteral("239.1.1.2"), 5010, 3.0, QStringLiteral("rtp"));
    manager.restartPipeline();
    const auto joinsItself = [&manager]() {
        ElementPtr udpvideo = element(manager.helper(), "udpvideo");
        GSocket* socket = nullptr;
        gboolean autoMulticast = FALSE;
        g_object_get(udpvideo.get(), "socket", &socket, "auto-multicast", &autoMulticast, nullptr);
        if (socket)
            g_object_unref(socket);
        return !socket && autoMulticast;
    };
    QVERIFY(!joinsItself());
    QCOMPARE(m_host.sources.last(), QStringLiteral("10.1.2.3"));

    emit manager.failover();
    QTRY_COMPARE(manager.currentIndex(), 1);
    QVERIFY(joinsItself());
    QCOMPARE(m_host.sources.last(), QString());

    emit manager.failover();
    QTRY_COMPARE(manager.currentIndex(), 0);
    QVERIFY(!joinsItself());
    QCOMPARE(m_host.sources.last(), QStringLiteral("10.1.2.3"));
}

void TestPipelineManager::failureLimitEmitsOnFailedAndKeepsThePipeline()
{
    m_host.failureLimit = 2;
    PipelineManager manager(m_app, nullptr, {});
    manager.addHostPortSettings(QStringLiteral("239.1.1.1"), 5000, 3.0, QStringLiteral("fec"));
    manager.addHostPortSettings(QStringLiteral("239.1.1.2"), 5010, 3.0, QStringLiteral("fec"));
    manager.restartPipeline();
    QSignalSpy failed(&manager, &PipelineManager::onFailed);

    emit manager.failover();
    emit manager.failover();
    QTRY_COMPARE(manager.failureCount(), 2);
    QCOMPARE(failed.count(), 0);
    PipelineHelper* last = manager.helper();

    QTest::ignoreMessage(QtDebugMsg, "Got limit of failures, notifying user");
    emit manager.failover();
    QTRY_COMPARE(failed.count(), 1);
    QCOMPARE(manager.failureCount(), 2);
    QCOMPARE(manager.helper(), last); // nothing restarted

    emit manager.failover(); // every later time-out reports the limit again
    QTRY_COMPARE(failed.count(), 2);
    m_host.failureLimit = 0;
}

void TestPipelineManager::volumeAndMuteReachTheVolumeElement()
{
    PipelineManager manager(m_app, nullptr, {});
    manager.addHostPortSettings(QStringLiteral("239.1.1.1"), 5000, 3.0, QStringLiteral("rtp"));
    manager.restartPipeline();
    ElementPtr volume = element(manager.helper(), "volume");
    QVERIFY(volume);

    // The percentage becomes a linear factor, 30 to 0.3, compared with a tolerance because of
    // floating-point rounding.
    manager.setVolume(30, QStringLiteral("30"));
    gdouble level = 0;
    g_object_get(volume.get(), "volume", &level, nullptr);
    QVERIFY(qAbs(level - 0.3) < 1e-6);

    gboolean muted = FALSE;
    manager.mute();
    g_object_get(volume.get(), "mute", &muted, nullptr);
    QVERIFY(muted);
    manager.unmute();
    g_object_get(volume.get(), "mute", &muted, nullptr);
    QVERIFY(!muted);
}

void TestPipelineManager::soundReachesEveryLaterPipeline_data()
{
    QTest::addColumn<bool>("muted");
    QTest::addColumn<double>("slider");
    QTest::addColumn<double>("linear");
    // What the window replays from the state file when it appears, often before
    // any pipeline exists.
    QTest::newRow("muted") << true << 0.0 << 0.0;
    QTest::newRow("quiet") << false << 10.0 << 0.1;
    QTest::newRow("unmuted at full volume") << false << 100.0 << 1.0;
}

void TestPipelineManager::soundReachesEveryLaterPipeline()
{
    QFETCH(bool, muted);
    QFETCH(double, slider);
    QFETCH(double, linear);

    PipelineManager manager(m_app, nullptr, {});
    if (muted)
        manager.mute();
    else
        manager.unmute();
    manager.setVolume(float(slider), QString::number(slider));
    QVERIFY(!manager.helper());

    manager.addHostPortSettings(QStringLiteral("239.1.1.1"), 5000, 3.0, QStringLiteral("rtp"));
    manager.addHostPortSettings(QStringLiteral("239.1.1.2"), 5010, 3.0, QStringLiteral("fec"));
    manager.restartPipeline();
    // The first pipeline, then the one a failover builds for the next endpoint.
    for (const QString& variant : {QStringLiteral("passthrough"), QStringLiteral("fec")}) {
        QCOMPARE(variantOf(manager.helper()), variant);
        ElementPtr volume = element(manager.helper(), "volume");
        QVERIFY(volume);
        gboolean elementMuted = !muted;
        gdouble level = -1;
        g_object_get(volume.get(), "mute", &elementMuted, "volume", &level, nullptr);
        QCOMPARE(bool(elementMuted), muted);
        QVERIFY2(qAbs(level - linear) < 1e-6, qPrintable(QString::number(level)));
        if (variant == QLatin1String("passthrough")) {
            emit manager.failover();
            QTRY_COMPARE(manager.failureCount(), 1);
        }
    }
}

void TestPipelineManager::busWatchSurvivesBurstOfRestarts()
{
    PipelineManager manager(m_app, nullptr, {});
    // A failover during the burst can switch between the two variants, so both need an element
    // named "udpvideo".
    manager.addHostPortSettings(QStringLiteral("239.1.1.1"), 5000, 3.0, QStringLiteral("fec"));
    manager.addHostPortSettings(QStringLiteral("239.1.1.2"), 5010, 3.0, QStringLiteral("rtp"));
    manager.restartPipeline();

    // Time-out messages posted on the current pipeline while the GUI thread keeps
    // replacing it: the watch on the GLib thread must never reach a deleted helper.
    const int rounds = 150;
    for (int i = 0; i < rounds; ++i) {
        ElementPtr source = element(manager.helper(), "udpvideo");
        QVERIFY(source);
        GstBus* bus = gst_pipeline_get_bus(GST_PIPELINE(manager.helper()->pipeline()));
        // The post takes ownership of the message, and the message of its structure, so just the
        // bus reference is released below.
        gst_bus_post(bus, gst_message_new_element(GST_OBJECT(source.get()),
                                                  gst_structure_new_empty("GstUDPSrcTimeout")));
        gst_object_unref(bus);
        manager.restartPipeline();
        // Failovers queued by the GLib thread pile up for ten rounds and then run between two
        // direct restarts.
        if (i % 10 == 0)
            QCoreApplication::processEvents();
    }
    // Only time-outs of a pipeline that was still current count; the rest were
    // dropped with their watch.
    QTest::qWait(200);
    QCoreApplication::processEvents();
    // How many messages get through depends on timing, so the test sets just an upper bound of one
    // failure per message posted.
    QVERIFY(manager.failureCount() <= rounds);

    // The watch of the pipeline now current still works.
    const int before = manager.failureCount();
    ElementPtr source = element(manager.helper(), "udpvideo");
    QVERIFY(source);
    GstBus* bus = gst_pipeline_get_bus(GST_PIPELINE(manager.helper()->pipeline()));
    gst_bus_post(bus, gst_message_new_element(GST_OBJECT(source.get()),
                                              gst_structure_new_empty("GstUDPSrcTimeout")));
    gst_object_unref(bus);
    QTRY_COMPARE_WITH_TIMEOUT(manager.failureCount(), before + 1, 10000);
}

QTEST_MAIN(TestPipelineManager)

#include "tst_pipelinemanager.moc"
