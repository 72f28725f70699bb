// The way back to multicast on its own, without a window: a ring of an HTTP
// endpoint and multicast ones, a clock the test moves, and pipelines whose source
// "udpvideo" delivers buffers or stays silent, standing in for the multicast
// endpoint's. The watch listens only while an HTTP endpoint plays and a multicast
// one exists; a stream heard is warmed up as the standby of the first multicast
// endpoint and switched to once it receives, or given up (and listened for less
// often) when it receives nothing in time; and a return whose stream fails over
// again before it was judged held bounced.
#include "manager/pipelinechoice.h"
#include "manager/returnpolicy.h"
#include "manager/returntomulticast.h"
#include "manager/returnwatch.h"
#include "manager/standbystage.h"
#include "pipeline/gstptr.h"
#include "pipeline/pipelinehelper.h"
#include "privatenamespace.h"

#include <QSignalSpy>
#include <QtTest>

#include <gst/gst.h>

#include <memory>

namespace {

// A pipeline object whose source "udpvideo" sends pictures or nothing.
class SourceHelper : public PipelineHelper
{
public:
    explicit SourceHelper(bool flowing)
    {
        GError* error = nullptr;
        m_pipeline.reset(gst_parse_launch(flowing
                                              ? "videotestsrc name=udpvideo is-live=true ! fakesink"
                                              : "fakesrc name=udpvideo ! fakesink",
                                          &error));
        g_clear_error(&error);
        if (flowing && m_pipeline)
            gst_element_set_state(m_pipeline.get(), GST_STATE_PLAYING);
    }
    ~SourceHelper() override { releasePipeline(); }
    GstElement* pipeline() override { return m_pipeline.get(); }
    void releasePipeline() override
    {
        if (m_pipeline)
            gst_element_set_state(m_pipeline.get(), GST_STATE_NULL);
        m_pipeline.reset();
    }
    void setMute(bool) override {}
    void setVolume(float) override {}

private:
    GstElementPtr m_pipeline;
};

HostPortSetting endpoint(const QString& protocol, const QString& host, int port)
{
    return HostPortSetting{host, port, 3.0, protocol, false, QString()};
}

const QList<HostPortSetting> httpFirst{
    endpoint(QStringLiteral("http"), QStringLiteral("http://127.0.0.1:9/live.m3u8"), 0),
    endpoint(QStringLiteral("rtp"), QStringLiteral("239.5.5.1"), 5400),
    endpoint(QStringLiteral("rtp"), QStringLiteral("239.5.5.2"), 5410)};

// A return with its stage and the manager's side, as the test sets it.
struct Fixture
{
    explicit Fixture(const QList<HostPortSetting>& endpoints, bool flowing = true)
        : ring(endpoints),
          stage([flowing](int) -> PipelineHelper* { return new SourceHelper(flowing); },
                [] { return 1.0; }),
          back(ring, &stage, situation())
    {}
    ReturnToMulticast::Situation situation()
    {
        ReturnToMulticast::Situation s;
        s.nowMs = [this] {
            return now;
        };
        s.onHttp = [this] {
            return onHttp;
        };
        s.mayListen = [this] {
            return onHttp && mayListen;
        };
        return s;
    }
    QList<HostPortSetting> ring;
    qint64 now = 1000;
    bool onHttp = true;
    bool mayListen = true;
    StandbyStage stage;
    ReturnToMulticast back;
};

// Brings the fixture's return back to its first multicast endpoint.
bool returned(Fixture& fixture, QSignalSpy& switched)
{
    emit fixture.back.watch()->heard();
    if (!fixture.back.underway())
        return false;
    QDeadlineTimer deadline(10000);
    while (!fixture.stage.received() && !deadline.hasExpired())
        QTest::qWait(10);
    fixture.back.check(fixture.now);
    return switched.count() == 1;
}

} // namespace

class TestReturnToMulticast : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void listensOnlyOnHttpWithAMulticastEndpoint_data();
    void listensOnlyOnHttpWithAMulticastEndpoint();
    void heardStreamIsSwitchedToOnceItReceives();
    void silentStandbyIsGivenUp();
    void bounceRule_data();
    void bounceRule();
};

void TestReturnToMulticast::initTestCase()
{
    // The watch joins the multicast groups it listens to: only inside the private
    // namespace.
    QVERIFY2(inPrivateNamespace(), "run under tests/support/netns-run");
    gst_init(nullptr, nullptr);
}

void TestReturnToMulticast::listensOnlyOnHttpWithAMulticastEndpoint_data()
{
    QTest::addColumn<bool>("multicastInRing");
    QTest::addColumn<bool>("onHttp");
    QTest::addColumn<bool>("mayListen");
    QTest::addColumn<bool>("listening");

    QTest::newRow("on HTTP, a multicast endpoint") << true << true << true << true;
    QTest::newRow("not on HTTP") << true << false << true << false;
    QTest::newRow("standbys switched off") << true << true << false << false;
    QTest::newRow("no multicast endpoint") << false << true << true << false;
}

void TestReturnToMulticast::listensOnlyOnHttpWithAMulticastEndpoint()
{
    QFETCH(bool, multicastInRing);
    QFETCH(bool, onHttp);
    QFETCH(bool, mayListen);
    QFETCH(bool, listening);

    Fixture fixture(multicastInRing ? httpFirst : httpFirst.mid(0, 1));
    fixture.onHttp = onHttp;
    fixture.mayListen = mayListen;
    fixture.back.update();
    QCOMPARE(fixture.back.watch()->watching(), listening);
    fixture.back.stop();
    QVERIFY(!fixture.back.watch()->watching());
}

void TestReturnToMulticast::heardStreamIsSwitchedToOnceItReceives()
{
    QCOMPARE(ReturnToMulticast::firstMulticastIndex(httpFirst), 1);
    Fixture fixture(httpFirst);
    QSignalSpy switched(&fixture.back, &ReturnToMulticast::switchBack);
    fixture.back.update();
    QVERIFY(fixture.back.watch()->watching());

    QTest::ignoreMessage(QtDebugMsg,
                         "Multicast endpoint 1 is sending again, preparing to return to it");
    emit fixture.back.watch()->heard();
    QVERIFY(fixture.back.underway());
    QCOMPARE(fixture.stage.index(), 1);
    // While it waits for the standby the watch rests.
    fixture.back.update();
    QVERIFY(!fixture.back.watch()->watching());

    QTRY_VERIFY_WITH_TIMEOUT(fixture.stage.received(), 10000);
    QTest::ignoreMessage(QtDebugMsg, "Returning to multicast endpoint 1 from the HTTP stream");
    fixture.back.check(fixture.now);
    QCOMPARE(switched.count(), 1);
    QCOMPARE(switched.at(0).at(0).toInt(), 1);
    QVERIFY(!fixture.back.underway());
}

void TestReturnToMulticast::silentStandbyIsGivenUp()
{
    Fixture fixture(httpFirst, false);
    QSignalSpy switched(&fixture.back, &ReturnToMulticast::switchBack);
    fixture.back.update();
    emit fixture.back.watch()->heard();
    QVERIFY(fixture.back.underway());

    // Its time-out, or a listen's length if that is longer, is waited out.
    const qint64 wait =
        qMax<qint64>(PipelineChoice::timeoutMsAt(httpFirst, 1), ReturnPolicy::listenMs);
    fixture.back.check(fixture.now + wait - 1);
    QVERIFY(fixture.back.underway());
    QVERIFY(fixture.stage.standby());

    QTest::ignoreMessage(
        QtDebugMsg,
        "Multicast endpoint 1 delivered nothing to its pipeline, staying on the HTTP stream");
    fixture.back.check(fixture.now + wait);
    QVERIFY(!fixture.back.underway());
    QVERIFY(!fixture.stage.standby());
    QCOMPARE(switched.count(), 0);
    QCOMPARE(fixture.back.watch()->bounces(), 1);
    QVERIFY(fixture.back.watch()->watching()); // and listens again, less often

    // A standby dropped for another reason is no return either.
    emit fixture.back.watch()->heard();
    QVERIFY(fixture.back.underway());
    fixture.stage.drop();
    QVERIFY(!fixture.back.underway());
}

void TestReturnToMulticast::bounceRule_data()
{
    QTest::addColumn<qint64>("lookedAtMs"); // after the return; -1: never looked
    QTest::addColumn<qint64>("failedAtMs"); // after the return
    QTest::addColumn<int>("failedIndex");
    QTest::addColumn<bool>("bounced");

    QTest::newRow("failed soon") << qint64(1000) << qint64(2000) << 1 << true;
    QTest::newRow("failed after it held")
        << ReturnPolicy::bounceMs << ReturnPolicy::bounceMs + 1000 << 1 << false;
    QTest::newRow("failed before anyone judged it")
        << qint64(-1) << 2 * ReturnPolicy::bounceMs << 1 << true;
    QTest::newRow("another endpoint failed") << qint64(1000) << qint64(2000) << 2 << false;
}

void TestReturnToMulticast::bounceRule()
{
    QFETCH(qint64, lookedAtMs);
    QFETCH(qint64, failedAtMs);
    QFETCH(int, failedIndex);
    QFETCH(bool, bounced);

    Fixture fixture(httpFirst);
    QSignalSpy switched(&fixture.back, &ReturnToMulticast::switchBack);
    fixture.back.update();
    QVERIFY(returned(fixture, switched));
    const qint64 returnedAt = fixture.now;
    if (lookedAtMs >= 0)
        fixture.back.judge(returnedAt + lookedAtMs);
    fixture.now = returnedAt + failedAtMs;
    if (bounced)
        QTest::ignoreMessage(QtDebugMsg,
                             QRegularExpression("^The return to multicast endpoint 1 did not "
                                                "hold; listening for it every 10000 ms"));
    fixture.back.failedOver(failedIndex);
    QCOMPARE(fixture.back.watch()->bounces(), bounced ? 1 : 0);
    // Judged once: a later failure of the same endpoint is no bounce of it.
    fixture.back.failedOver(1);
    QCOMPARE(fixture.back.watch()->bounces(), bounced ? 1 : 0);
}

QTEST_GUILESS_MAIN(TestReturnToMulticast)
#include "tst_returntomulticast.moc"
