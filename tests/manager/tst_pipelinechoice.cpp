// What an endpoint is played with, without a window: the variant each protocol
// selects (also with the test pattern), the helper that is really built and the
// lines its choice logs in order, the descriptions GStreamer loads ahead, whether
// it may start ahead of the window, and every time-out.
#include "manager/pipelinechoice.h"
#include "managertestkit.h"
#include "pipeline/hlshelper.h"
#include "pipeline/passthroughhelper.h"
#include "pipeline/pipelinehelper.h"
#include "pipeline/rtpfecclient.h"
#include "pipeline/testpatternhelper.h"
#include "pipeline/tsfechelper.h"
#include "privatenamespace.h"

#include <QtTest>

#include <gst/gst.h>

#include <limits>
#include <memory>

using PipelineChoice::Variant;
Q_DECLARE_METATYPE(PipelineChoice::Variant)

using managertest::LogCapture;

namespace {

HostPortSetting endpoint(const QString& protocol, const QString& host = QStringLiteral("239.1.1.1"),
                         int port = 5000, double timeoutSeconds = 5.0)
{
    return HostPortSetting{host, port, timeoutSeconds, protocol, false, QString()};
}

Variant variantOf(PipelineHelper* helper)
{
    if (!helper)
        return Variant::None;
    if (qobject_cast<UlpFecHelper*>(helper))
        return Variant::UlpFec;
    if (qobject_cast<TsFecHelper*>(helper))
        return Variant::TsFec;
    if (qobject_cast<PassthroughHelper*>(helper))
        return Variant::Passthrough;
    if (qobject_cast<HlsHelper*>(helper))
        return Variant::Hls;
    if (qobject_cast<TestPatternHelper*>(helper))
        return Variant::TestPattern;
    return Variant::None;
}

} // namespace

class TestPipelineChoice : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void cleanup();

    void variantFollowsProtocol_data();
    void variantFollowsProtocol();
    void buildsTheChosenVariant_data();
    void buildsTheChosenVariant();
    void descriptionsToLoadAhead_data();
    void descriptionsToLoadAhead();
    void startsAheadOfWindow_data();
    void startsAheadOfWindow();
    void fecTimeoutIsWholeSecondsInNanoseconds_data();
    void fecTimeoutIsWholeSecondsInNanoseconds();
    void passthroughTimeoutText_data();
    void passthroughTimeoutText();
    void timeoutOfEachEndpoint_data();
    void timeoutOfEachEndpoint();
};

void TestPipelineChoice::initTestCase()
{
    // The helpers built here are made for multicast groups: only inside the
    // private namespace.
    QVERIFY2(inPrivateNamespace(), "run under tests/support/netns-run");
    gst_init(nullptr, nullptr);
}

void TestPipelineChoice::cleanup()
{
    qunsetenv("NERLO_PASSTHROUGH_TIMEOUT_MS");
    qunsetenv("NERLO_PIPELINE");
}

void TestPipelineChoice::variantFollowsProtocol_data()
{
    QTest::addColumn<QString>("protocol");
    QTest::addColumn<QString>("host");
    QTest::addColumn<int>("port");
    QTest::addColumn<bool>("testPattern");
    QTest::addColumn<Variant>("variant");

    const QString group = QStringLiteral("239.1.1.1");
    QTest::newRow("fec") << "fec" << group << 5000 << false << Variant::UlpFec;
    QTest::newRow("FEC is not fec") << "FEC" << group << 5000 << false << Variant::Passthrough;
    QTest::newRow("rtp") << "rtp" << group << 5000 << false << Variant::Passthrough;
    QTest::newRow("passthrough") << "passthrough" << group << 5000 << false << Variant::Passthrough;
    QTest::newRow("tsfec") << "tsfec" << group << 5000 << false << Variant::TsFec;
    QTest::newRow("TSFEC is not tsfec")
        << "TSFEC" << group << 5000 << false << Variant::Passthrough;
    QTest::newRow("empty protocol") << "" << group << 5000 << false << Variant::Passthrough;
    QTest::newRow("http") << "http"
                          << "http://127.0.0.1:9/live.m3u8" << 0 << false << Variant::Hls;
    QTest::newRow("https") << "https"
                           << "https://127.0.0.1:9/live.m3u8" << 0 << false << Variant::Hls;
    // Only a playlist's address makes an http value the HTTP player's; any other
    // names a multicast endpoint, which plays as every other protocol does.
    QTest::newRow("http naming no playlist")
        << "http" << group << 5000 << false << Variant::Passthrough;
    QTest::newRow("https naming no playlist")
        << "https" << group << 5000 << false << Variant::Passthrough;
    QTest::newRow("http address without a playlist path")
        << "http"
        << "http://127.0.0.1:9/live" << 80 << false << Variant::Passthrough;
    QTest::newRow("http, the extension only in the query")
        << "http"
        << "http://127.0.0.1:9/live?name=index.m3u8" << 80 << false << Variant::Passthrough;
    QTest::newRow("http naming no playlist, test pattern")
        << "http" << group << 5000 << true << Variant::Passthrough;
    QTest::newRow("http playlist, upper case")
        << "http"
        << "http://127.0.0.1:9/LIVE.M3U8" << 80 << false << Variant::Hls;
    QTest::newRow("https playlist .m3u")
        << "https"
        << "https://127.0.0.1:9/radio/list.m3u" << 443 << false << Variant::Hls;
    QTest::newRow("https playlist with a query")
        << "https"
        << "https://user:secret@127.0.0.1:9/live/index.m3u8?token=abc" << 443 << false
        << Variant::Hls;
    QTest::newRow("port 0") << "rtp" << group << 0 << false << Variant::Passthrough;
    QTest::newRow("no host") << "fec"
                             << "" << 5000 << false << Variant::None;
    QTest::newRow("no port") << "fec" << group << -1 << false << Variant::None;
    QTest::newRow("no host, test pattern") << "fec"
                                           << "" << 5000 << true << Variant::TestPattern;
    QTest::newRow("usable endpoint wins over test pattern")
        << "rtp" << group << 5000 << true << Variant::Passthrough;
}

void TestPipelineChoice::variantFollowsProtocol()
{
    QFETCH(QString, protocol);
    QFETCH(QString, host);
    QFETCH(int, port);
    QFETCH(bool, testPattern);
    QFETCH(Variant, variant);

    const QList<HostPortSetting> ring{endpoint(protocol, host, port)};
    QCOMPARE(PipelineChoice::variantAt(ring, 0, testPattern), variant);
    // Past the ring's end nothing but the test pattern can play.
    QCOMPARE(PipelineChoice::variantAt(ring, 1, testPattern),
             testPattern ? Variant::TestPattern : Variant::None);
}

void TestPipelineChoice::buildsTheChosenVariant_data()
{
    QTest::addColumn<QString>("protocol");
    QTest::addColumn<QString>("host");
    QTest::addColumn<bool>("testPattern");
    QTest::addColumn<QByteArray>("timeoutEnvironment");
    QTest::addColumn<QStringList>("lines");

    const QString group = QStringLiteral("239.1.1.1");
    const QStringList check{QStringLiteral("Checking for ulp fec parameters at:  0 , size  1"),
                            QStringLiteral("Got values:  \"239.1.1.1\"  :  5000"),
                            QStringLiteral("Has ulp fec at: true")};
    QTest::newRow("fec") << "fec" << group << false << QByteArray()
                         << check +
                                QStringList{QStringLiteral(
                                    "Creating ULP FEC pipeline \"239.1.1.1\" : 5000  timeout  5")};
    QTest::newRow("passthrough, default time-out")
        << "rtp" << group << false << QByteArray()
        << check + QStringList{QStringLiteral("Using default passthrough timeout:  \"5000000000\""),
                               QStringLiteral("Creating passthrough pipeline")};
    QTest::newRow("tsfec, time-out from the environment")
        << "tsfec" << group << false << QByteArray("2500")
        << check + QStringList{QStringLiteral("Using environment passthrough timeout (in "
                                              "nanoseconds):  \"2500000000\""),
                               QStringLiteral("Creating passthrough pipeline")};
    QTest::newRow("http naming no playlist")
        << "http" << group << false << QByteArray()
        << check + QStringList{QStringLiteral("Using default passthrough timeout:  \"5000000000\""),
                               QStringLiteral("Creating passthrough pipeline")};
    QTest::newRow("https naming no playlist, time-out from the environment")
        << "https" << group << false << QByteArray("2500")
        << check + QStringList{QStringLiteral("Using environment passthrough timeout (in "
                                              "nanoseconds):  \"2500000000\""),
                               QStringLiteral("Creating passthrough pipeline")};
    QTest::newRow("nothing to play")
        << "fec" << QString() << false << QByteArray()
        << QStringList{QStringLiteral("Checking for ulp fec parameters at:  0 , size  1"),
                       QStringLiteral("Got values:  \"\"  :  5000"),
                       QStringLiteral("Has ulp fec at: false"),
                       QStringLiteral("No pipeline can be started")};
    QTest::newRow("test pattern")
        << "fec" << QString() << true << QByteArray()
        << QStringList{QStringLiteral("Checking for ulp fec parameters at:  0 , size  1"),
                       QStringLiteral("Got values:  \"\"  :  5000"),
                       QStringLiteral("Has ulp fec at: false")};
}

void TestPipelineChoice::buildsTheChosenVariant()
{
    QFETCH(QString, protocol);
    QFETCH(QString, host);
    QFETCH(bool, testPattern);
    QFETCH(QByteArray, timeoutEnvironment);
    QFETCH(QStringList, lines);
    if (!timeoutEnvironment.isNull())
        qputenv("NERLO_PASSTHROUGH_TIMEOUT_MS", timeoutEnvironment);

    const QList<HostPortSetting> ring{endpoint(protocol, host)};
    PipelineChoice::Making making;
    making.testPattern = testPattern;
    making.webinarId = QStringLiteral("webinar-choice");
    std::unique_ptr<PipelineHelper> helper;
    QStringList logged;
    {
        LogCapture capture;
        helper.reset(PipelineChoice::build(ring, 0, making));
        logged = capture.lines();
    }
    QCOMPARE(variantOf(helper.get()), PipelineChoice::variantAt(ring, 0, testPattern));
    // The choice's own lines come first and in this order; a helper's making may
    // add lines of its own after them.
    QVERIFY2(logged.mid(0, lines.size()) == lines, qPrintable(logged.join(QLatin1Char('\n'))));
    if (helper && variantOf(helper.get()) != Variant::TestPattern) {
        QVERIFY(helper->pipeline());
    }
}

void TestPipelineChoice::descriptionsToLoadAhead_data()
{
    QTest::addColumn<QString>("protocol");
    QTest::addColumn<QString>("host");
    QTest::addColumn<QByteArray>("ownPipeline");
    QTest::addColumn<QStringList>("descriptions");

    const QString group = QStringLiteral("239.1.1.1");
    QTest::newRow("no host") << "fec" << QString() << QByteArray() << QStringList();
    QTest::newRow("fec") << "fec" << group << QByteArray() << UlpFecHelper::elementDescriptions();
    QTest::newRow("http") << "http"
                          << "http://127.0.0.1:9/live.m3u8" << QByteArray()
                          << QStringList{HlsHelper::description()};
    QTest::newRow("http naming no playlist")
        << "http" << group << QByteArray() << QStringList{PassthroughHelper::descriptionTemplate()};
    QTest::newRow("passthrough") << "rtp" << group << QByteArray()
                                 << QStringList{PassthroughHelper::descriptionTemplate()};
    QTest::newRow("tsfec") << "tsfec" << group << QByteArray()
                           << QStringList{PassthroughHelper::descriptionTemplate()};
    QTest::newRow("NERLO_PIPELINE") << "rtp" << group << QByteArray("fakesrc ! fakesink")
                                    << QStringList{QStringLiteral("fakesrc ! fakesink")};
    QTest::newRow("NERLO_PIPELINE is not for fec")
        << "fec" << group << QByteArray("fakesrc ! fakesink")
        << UlpFecHelper::elementDescriptions();
}

void TestPipelineChoice::descriptionsToLoadAhead()
{
    QFETCH(QString, protocol);
    QFETCH(QString, host);
    QFETCH(QByteArray, ownPipeline);
    QFETCH(QStringList, descriptions);
    if (!ownPipeline.isNull())
        qputenv("NERLO_PIPELINE", ownPipeline);
    QCOMPARE(PipelineChoice::descriptionsFor(endpoint(protocol, host)), descriptions);
}

void TestPipelineChoice::startsAheadOfWindow_data()
{
    QTest::addColumn<QString>("protocol");
    QTest::addColumn<QString>("host");
    QTest::addColumn<bool>("ahead");
    const QString group = QStringLiteral("239.1.1.1");
    QTest::newRow("passthrough") << "rtp" << group << true;
    QTest::newRow("tsfec") << "tsfec" << group << true;
    QTest::newRow("fec") << "fec" << group << false;
    QTest::newRow("http") << "http"
                          << "http://127.0.0.1:9/live.m3u8" << false;
    QTest::newRow("https") << "https"
                           << "https://127.0.0.1:9/live.m3u8" << false;
    QTest::newRow("http naming no playlist") << "http" << group << true;
}

void TestPipelineChoice::startsAheadOfWindow()
{
    QFETCH(QString, protocol);
    QFETCH(QString, host);
    QFETCH(bool, ahead);
    QCOMPARE(PipelineChoice::startsAheadOfWindow(endpoint(protocol, host)), ahead);
}

void TestPipelineChoice::fecTimeoutIsWholeSecondsInNanoseconds_data()
{
    QTest::addColumn<double>("seconds");
    QTest::addColumn<quint64>("nanoseconds");
    QTest::newRow("2.9") << 2.9 << quint64(2000000000);
    QTest::newRow("0.5") << 0.5 << quint64(0);
    QTest::newRow("0") << 0.0 << quint64(0);
    QTest::newRow("negative") << -3.0 << quint64(0);
    QTest::newRow("not a number") << std::numeric_limits<double>::quiet_NaN() << quint64(0);
    QTest::newRow("beyond 64 bits") << 1e30 << std::numeric_limits<quint64>::max();
}

void TestPipelineChoice::fecTimeoutIsWholeSecondsInNanoseconds()
{
    QFETCH(double, seconds);
    QFETCH(quint64, nanoseconds);
    QCOMPARE(PipelineChoice::timeoutNanoseconds(seconds), nanoseconds);
}

void TestPipelineChoice::passthroughTimeoutText_data()
{
    QTest::addColumn<QByteArray>("value");
    QTest::addColumn<QString>("expected");
    QTest::addColumn<bool>("warns");

    QTest::newRow("unset") << QByteArray() << "5000000000" << false;
    QTest::newRow("milliseconds") << QByteArray("2500") << "2500000000" << false;
    QTest::newRow("blanks around") << QByteArray(" 800 ") << "800000000" << false;
    QTest::newRow("zero") << QByteArray("0") << "5000000000" << true;
    QTest::newRow("negative") << QByteArray("-5") << "5000000000" << true;
    QTest::newRow("not a number") << QByteArray("abc") << "5000000000" << true;
    QTest::newRow("fraction") << QByteArray("1.5") << "5000000000" << true;
    QTest::newRow("overflow") << QByteArray("99999999999999999999") << "5000000000" << true;
}

void TestPipelineChoice::passthroughTimeoutText()
{
    QFETCH(QByteArray, value);
    QFETCH(QString, expected);
    QFETCH(bool, warns);
    if (!value.isNull())
        qputenv("NERLO_PASSTHROUGH_TIMEOUT_MS", value);
    if (warns)
        QTest::ignoreMessage(QtWarningMsg,
                             QRegularExpression("^NERLO_PASSTHROUGH_TIMEOUT_MS is not a positive"));
    QCOMPARE(PipelineChoice::passthroughTimeoutText(), expected);
}

void TestPipelineChoice::timeoutOfEachEndpoint_data()
{
    QTest::addColumn<QString>("protocol");
    QTest::addColumn<double>("seconds");
    QTest::addColumn<QByteArray>("environment");
    QTest::addColumn<qint64>("milliseconds");
    QTest::addColumn<QString>("host");
    const QString group = QStringLiteral("239.1.1.1");
    const QString playlist = QStringLiteral("http://127.0.0.1:9/live.m3u8");

    QTest::newRow("fec, whole seconds") << "fec" << 2.9 << QByteArray() << qint64(2000) << group;
    QTest::newRow("fec, under a second") << "fec" << 0.5 << QByteArray() << qint64(0) << group;
    QTest::newRow("passthrough ignores its own")
        << "rtp" << 2.0 << QByteArray() << qint64(5000) << group;
    QTest::newRow("passthrough from the environment")
        << "rtp" << 2.0 << QByteArray("1200") << qint64(1200) << group;
    QTest::newRow("tsfec as passthrough")
        << "tsfec" << 9.0 << QByteArray() << qint64(5000) << group;
    QTest::newRow("http, its own") << "http" << 2.5 << QByteArray() << qint64(2500) << playlist;
    QTest::newRow("http, a millisecond at least")
        << "https" << 0.0001 << QByteArray() << qint64(1) << playlist;
    QTest::newRow("http without one") << "http" << 0.0 << QByteArray() << qint64(5000) << playlist;
    QTest::newRow("http, absurd") << "http" << 1e12 << QByteArray() << qint64(5000) << playlist;
    QTest::newRow("http naming no playlist, as passthrough")
        << "http" << 2.5 << QByteArray("1200") << qint64(1200) << group;
}

void TestPipelineChoice::timeoutOfEachEndpoint()
{
    QFETCH(QString, protocol);
    QFETCH(double, seconds);
    QFETCH(QByteArray, environment);
    QFETCH(qint64, milliseconds);
    QFETCH(QString, host);
    if (!environment.isNull())
        qputenv("NERLO_PASSTHROUGH_TIMEOUT_MS", environment);
    const QList<HostPortSetting> ring{endpoint(protocol, host, 5000, seconds)};
    QCOMPARE(PipelineChoice::timeoutMsAt(ring, 0), milliseconds);
    QCOMPARE(PipelineChoice::timeoutMsAt(ring, 1), qint64(0));
    QCOMPARE(PipelineChoice::timeoutMsAt(ring, -1), qint64(0));
    if (PipelineChoice::isHttpEndpoint(ring.at(0)))
        QCOMPARE(PipelineChoice::httpTimeoutMs(ring.at(0)), milliseconds);
}

QTEST_MAIN(TestPipelineChoice)
#include "tst_pipelinechoice.moc"
