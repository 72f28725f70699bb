// The test broadcaster as administrators and the other tests use it: its help,
// its argument checks, the four ports of the FEC stream, loss after FEC, the
// video-only stream, and a clean end after its duration or on SIGTERM.
#include "mediatestkit.h"
#include "privatenamespace.h"
#include "testcastprocess.h"

#include <QProcess>
#include <QtTest>

using namespace mediatest;

namespace {

// Runs the nerlo-testcast process against GStreamer receivers living in the test itself and judges
// it by exit code, printed text and packets per port. A receiver is built before the sender it
// listens to, so its counters are in place when the first packet arrives. The streams share one
// group address and are told apart by port alone, so each sender needs a port block of its own.
// Counts only grow, and a check for zero means something only after a wait has shown that traffic
// flows.
const QString group = QStringLiteral("239.3.3.3");

// Counts packets arriving on the four ports P to P+3 of the group.
class FourPortReceiver
{
public:
    // Builds one udpsrc branch per port: for 6000, the sinks port0 to port3 hang on 6000 to 6003.
    // With async=false a port that stays silent does not hold the pipeline's state change back,
    // and sync=false keeps the sinks from pacing buffers by the clock.
    explicit FourPortReceiver(int port)
    {
        QString description;
        for (int i = 0; i < 4; ++i)
            description += QStringLiteral("udpsrc address=%1 port=%2 ! fakesink name=port%3 "
                                          "async=false sync=false ")
                               .arg(group)
                               .arg(port + i)
                               .arg(i);
        m_pipeline = adoptRef(gst_parse_launch(description.toUtf8().constData(), nullptr));
        // The counters look their sinks up by name, and must be attached before PLAYING or early
        // packets would go uncounted.
        for (int i = 0; i < 4; ++i)
            m_counters[i] = std::make_unique<BufferCounter>(
                m_pipeline.get(), QByteArray("port" + QByteArray::number(i)).constData(), "sink");
        gst_element_set_state(m_pipeline.get(), GST_STATE_PLAYING);
    }
    ~FourPortReceiver()
    {
        // Counters go first, while the pipeline they watch still exists; the pipeline must then
        // reach NULL before its last reference is dropped.
        for (auto& counter : m_counters)
            counter.reset();
        gst_element_set_state(m_pipeline.get(), GST_STATE_NULL);
    }
    // The running total since construction; offset must be 0 to 3.
    quint64 packets(int offset) const { return m_counters[offset]->count(); }

private:
    GstElementPtr m_pipeline;
    std::unique_ptr<BufferCounter> m_counters[4];
};

QStringList senderArguments(int port, const QStringList& extra)
{
    return QStringList{QStringLiteral("--group"),  group,
                       QStringLiteral("--port"),   QString::number(port),
                       QStringLiteral("--width"),  QStringLiteral("160"),
                       QStringLiteral("--height"), QStringLiteral("120"),
                       QStringLiteral("--fps"),    QStringLiteral("15")} +
           extra;
}

using Finished = TestcastProcess::Finished;

} // namespace

class TestTestcast : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void helpNamesEveryOption();
    void rejectsBadArguments_data();
    void rejectsBadArguments();
    void fecStreamUsesFourPortsAndEndsAfterItsDuration();
    void lossAndVideoOnlyShapeTheStream();
    void fec2022SendsParityOnItsPorts();
};

void TestTestcast::initTestCase()
{
    // When initTestCase fails, Qt Test runs none of the test functions, so no sender starts
    // outside the namespace.
    QVERIFY2(inPrivateNamespace(), "run under tests/support/netns-run");
}

void TestTestcast::helpNamesEveryOption()
{
    const Finished help = TestcastProcess::runToEnd({QStringLiteral("--help")});
    QCOMPARE(help.exitCode, 0);
    for (const char* option :
         {"--group", "--port", "--stream", "--width", "--height", "--fps", "--duration", "--loss",
          "--fec-percentage", "--ttl", "--video-only", "--video-pt", "--fec2022", "passthrough",
          "fec", "tsfec", "TTL is 0"})
        QVERIFY2(help.output.contains(QLatin1String(option)), option);
}

void TestTestcast::rejectsBadArguments_data()
{
    // Name and type must match the QFETCH in rejectsBadArguments().
    QTest::addColumn<QStringList>("arguments");
    QTest::newRow("unknown stream")
        << QStringList{QStringLiteral("--stream"), QStringLiteral("rtsp")};
    QTest::newRow("no address") << QStringList{QStringLiteral("--group"),
                                               QStringLiteral("conference-room")};
    // The fourth port would be 65534 + 3 = 65537, past 65535; the highest base that fits is 65532.
    QTest::newRow("port past the four")
        << QStringList{QStringLiteral("--port"), QStringLiteral("65534")};
    QTest::newRow("loss above 100") << QStringList{QStringLiteral("--loss"), QStringLiteral("101")};
    QTest::newRow("negative ttl") << QStringList{QStringLiteral("--ttl"), QStringLiteral("-1")};
    QTest::newRow("unknown option") << QStringList{QStringLiteral("--colour")};
    const QString passthrough = QStringLiteral("passthrough");
    // These break the format (one number, three, letters, a negative) or the matrix: 0,0 leaves no
    // parity at all, 21,4 covers only 84 packets but exceeds 20 in one dimension, and 11,10 stays
    // within 20 but covers 110 packets, over the limit of 100.
    for (const char* parity : {"10", "10,10,10", "0,0", "21,4", "11,10", "-1,10", "a,b"})
        QTest::newRow(qPrintable(QStringLiteral("--fec2022 %1").arg(QLatin1String(parity))))
            << QStringList{QStringLiteral("--stream"), passthrough, QStringLiteral("--fec2022"),
                           QLatin1String(parity)};
    // The parity value is a valid one, so only the choice of stream can cause the refusal.
    QTest::newRow("--fec2022 on the fec stream")
        << QStringList{QStringLiteral("--stream"), QStringLiteral("fec"),
                       QStringLiteral("--fec2022"), QStringLiteral("10,10")};
    // Row parity goes to P+4, here 65536, so the limit lies one port lower than for the four-port
    // stream.
    QTest::newRow("--fec2022 port past the parity")
        << QStringList{QStringLiteral("--stream"),  passthrough,
                       QStringLiteral("--port"),    QStringLiteral("65532"),
                       QStringLiteral("--fec2022"), QStringLiteral("10,10")};
}

void TestTestcast::rejectsBadArguments()
{
    QFETCH(QStringList, arguments);
    const Finished run = TestcastProcess::runToEnd(arguments);
    QCOMPARE(run.exitCode, 2);
    QVERIFY2(run.output.contains(QLatin1String("see --help")), qPrintable(run.output));
    // The refusal has to come before any streaming begins.
    QVERIFY(!run.output.contains(QLatin1String("sending")));
}

void TestTestcast::fecStreamUsesFourPortsAndEndsAfterItsDuration()
{
    FourPortReceiver receiver(6000);
    TestcastProcess sender(
        senderArguments(6000, {QStringLiteral("--duration"), QStringLiteral("4")}));
    QVERIFY2(sender.waitUntilSending(), qPrintable(sender.output()));
    QTRY_VERIFY_WITH_TIMEOUT(!sender.isRunning(), 10000);
    QVERIFY(sender.stop()); // ended by itself with exit code 0
    QVERIFY(sender.output().contains(QLatin1String("nerlo-testcast: duration reached after 4")));
    QVERIFY(sender.output().contains(QLatin1String("ports 6000-6003, ttl 0")));
    // Four seconds hold about 60 pictures at 15 a second and 200 Opus packets at 20 ms, so both
    // floors leave half for a slow start. RTCP reports are seconds apart, hence one is enough.
    QVERIFY(receiver.packets(0) >= 30);  // video RTP and its FEC packets
    QVERIFY(receiver.packets(1) >= 1);   // video RTCP
    QVERIFY(receiver.packets(2) >= 100); // Opus, 20 ms a packet
    QVERIFY(receiver.packets(3) >= 1);   // audio RTCP
}

void TestTestcast::lossAndVideoOnlyShapeTheStream()
{
    FourPortReceiver lossy(6100);
    FourPortReceiver videoOnly(6200);
    TestcastProcess allLost(
        senderArguments(6100, {QStringLiteral("--loss"), QStringLiteral("100")}));
    TestcastProcess silent(senderArguments(6200, {QStringLiteral("--video-only")}));
    QVERIFY2(allLost.waitUntilSending(), qPrintable(allLost.output()));
    QVERIFY2(silent.waitUntilSending(), qPrintable(silent.output()));
    // Shows both streams flowing before the zeros are checked; 50 Opus packets are one second of
    // sound.
    QTRY_VERIFY_WITH_TIMEOUT(lossy.packets(2) >= 50 && videoOnly.packets(0) >= 20, 10000);
    // Video RTP and its FEC packets share this port, so zero means the loss took both, while the
    // sound on P+2 went through.
    QCOMPARE(lossy.packets(0), quint64(0));
    QCOMPARE(videoOnly.packets(2), quint64(0));
    QCOMPARE(videoOnly.packets(3), quint64(0));
    QVERIFY(allLost.stop());
    QVERIFY(silent.stop());
    QVERIFY(silent.output().contains(QLatin1String("nerlo-testcast: interrupted")));
}

// Column parity on P+2, row parity on P+4; a 0 turns one kind off; the loss takes
// media and parity alike.
void TestTestcast::fec2022SendsParityOnItsPorts()
{
    const QString passthrough = QStringLiteral("passthrough");
    // Each receiver listens on P+2 to P+5: offset 0 is column parity, 2 row parity.
    FourPortReceiver both(6302);
    FourPortReceiver columnsOnly(6402);
    FourPortReceiver allLost(6502);
    // Overlaps the receiver above on 6502 and 6503, which multicast permits; only offset 0, the
    // media port, is read here.
    FourPortReceiver allLostMedia(6500);
    TestcastProcess bothSender(
        senderArguments(6300, {QStringLiteral("--stream"), passthrough, QStringLiteral("--fec2022"),
                               QStringLiteral("5,4")}));
    TestcastProcess columnsSender(
        senderArguments(6400, {QStringLiteral("--stream"), passthrough, QStringLiteral("--fec2022"),
                               QStringLiteral("5,0")}));
    TestcastProcess lostSender(senderArguments(
        6500, {QStringLiteral("--stream"), passthrough, QStringLiteral("--fec2022"),
               QStringLiteral("5,4"), QStringLiteral("--loss"), QStringLiteral("100")}));
    for (TestcastProcess* sender : {&bothSender, &columnsSender, &lostSender})
        QVERIFY2(sender->waitUntilSending(), qPrintable(sender->output()));
    QVERIFY(bothSender.output().contains(QLatin1String("SMPTE 2022-1 parity")));
    // A 5 by 4 matrix covers 20 media packets and yields at most 5 parity packets of one kind, so
    // ten of each take at least two matrices.
    QTRY_VERIFY_WITH_TIMEOUT(
        both.packets(0) >= 10 && both.packets(2) >= 10 && columnsOnly.packets(0) >= 10, 15000);
    // Offsets 1 and 3 are P+3 and P+5, which must stay silent.
    QCOMPARE(both.packets(1) + both.packets(3), quint64(0));
    QCOMPARE(columnsOnly.packets(2), quint64(0));
    // All three senders had reported sending before the wait above, so this one has had as long as
    // the others needed for their parity.
    QCOMPARE(allLost.packets(0) + allLost.packets(2) + allLostMedia.packets(0), quint64(0));
    for (TestcastProcess* sender : {&bothSender, &columnsSender, &lostSender})
        QVERIFY(sender->stop());
}

// The moc include has to follow because a Q_OBJECT class is defined in this .cpp.
NERLO_MEDIA_TEST_MAIN(TestTestcast)
#include "tst_testcast.moc"
