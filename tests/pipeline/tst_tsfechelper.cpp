// The transport-stream pipeline with SMPTE 2022-1 repair: its graph, its session
// performance record, the checks on parity datagrams, and real broadcasts from
// nerlo-testcast with and without parity, with and without loss, played into a
// window through the pipeline manager; the recovered count is held against the
// decoder's own traffic and must reach the manager's host and the performance
// record. Hostile datagrams on the parity ports must change nothing, and a hostile
// endpoint builds nothing: the parity sources take the endpoint as properties.
#include "core/platform.h"
#include "logging/jsonlogger.h"
#include "manager/pipelinemanager.h"
#include "manager/playbackhost.h"
#include "mediatestkit.h"
#include "pipeline/paritypacket.h"
#include "pipeline/tsfechelper.h"
#include "privatenamespace.h"
#include "testcastprocess.h"
#include "video/videoelement.h"

#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMutex>
#include <QRandomGenerator>
#include <QSet>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTimer>
#include <QUdpSocket>
#include <QVector>
#include <QtTest>

#include <functional>

using namespace mediatest;

namespace {

const QString group = QStringLiteral("239.255.72.1");
constexpr uint basePort = 7300;

// A parity datagram as the encoder sends it: RTP header (payload type 96, SSRC
// ssrc), 2022-1 FEC header, and payload bytes of parity.
// Seven transport-stream packets: the media payload of every packet of the test stream.
constexpr int mediaPayload = 7 * 188;

QByteArray parityDatagram(bool row, int step, int count, quint32 ssrc = 0,
                          int payload = mediaPayload)
{
    QByteArray datagram(12 + 16 + payload, '\0');
    datagram[0] = char(0x80);
    datagram[1] = char(96);
    datagram[8] = char(ssrc >> 24);
    datagram[9] = char(ssrc >> 16);
    datagram[10] = char(ssrc >> 8);
    datagram[11] = char(ssrc);
    datagram[12 + 4] = char(0x80 | 33); // E, recovered payload type MP2T
    datagram[12 + 12] = char(row ? 0x40 : 0x00);
    datagram[12 + 13] = char(step);
    datagram[12 + 14] = char(count);
    return datagram;
}

bool usable(const QByteArray& datagram)
{
    return paritypacket::isUsable(reinterpret_cast<const guint8*>(datagram.constData()),
                                  std::size_t(datagram.size()), mediaPayload);
}

QStringList senderArguments(const QString& parity, int loss)
{
    QStringList arguments{QStringLiteral("--stream"), QStringLiteral("passthrough"),
                          QStringLiteral("--group"),  group,
                          QStringLiteral("--port"),   QString::number(basePort),
                          QStringLiteral("--width"),  QStringLiteral("320"),
                          QStringLiteral("--height"), QStringLiteral("240"),
                          QStringLiteral("--motion"), QStringLiteral("--loss"),
                          QString::number(loss)};
    if (!parity.isEmpty())
        arguments << QStringLiteral("--fec2022") << parity;
    return arguments;
}

// The RTP sequence numbers of the buffers through one pad, in order.
class SequenceWatch
{
public:
    SequenceWatch(GstElement* bin, const char* elementName, const char* padName)
    {
        GstElementPtr element = binChild(bin, elementName);
        m_pad = staticPad(element.get(), padName);
        if (m_pad)
            m_probe =
                gst_pad_add_probe(m_pad.get(), GST_PAD_PROBE_TYPE_BUFFER, &note, this, nullptr);
    }
    ~SequenceWatch()
    {
        if (m_pad)
            gst_pad_remove_probe(m_pad.get(), m_probe);
    }
    bool isValid() const { return bool(m_pad); }
    quint16 last() const
    {
        QMutexLocker lock(&m_mutex);
        return m_sequences.isEmpty() ? 0 : m_sequences.last();
    }
    QVector<quint16> sequences() const
    {
        QMutexLocker lock(&m_mutex);
        return m_sequences;
    }

private:
    static GstPadProbeReturn note(GstPad*, GstPadProbeInfo* info, gpointer data)
    {
        guint8 header[4];
        GstBuffer* buffer = GST_PAD_PROBE_INFO_BUFFER(info);
        auto* self = static_cast<SequenceWatch*>(data);
        if (buffer && gst_buffer_extract(buffer, 0, header, 4) == 4) {
            QMutexLocker lock(&self->m_mutex);
            self->m_sequences.append(quint16((header[2] << 8) | header[3]));
        }
        return GST_PAD_PROBE_OK;
    }

    GstPadPtr m_pad;
    gulong m_probe = 0;
    mutable QMutex m_mutex;
    QVector<quint16> m_sequences;
};

// What the decoder did, read from the sequence numbers on its two sides over a
// run shorter than half a cycle: packets of the run that came out without going
// in were rebuilt; numbers of the run that did neither stayed lost.
struct Repairs
{
    qint64 recovered = 0;
    qint64 unrecovered = 0;
};

Repairs repairsSeen(const QVector<quint16>& in, const QVector<quint16>& out)
{
    Repairs repairs;
    if (in.isEmpty())
        return repairs;
    const quint16 first = in.first();
    auto offset = [first](quint16 sequence) {
        return qint64(qint16(quint16(sequence - first)));
    };
    QSet<qint64> arrived;
    qint64 last = 0;
    for (quint16 sequence : in) {
        arrived.insert(offset(sequence));
        last = qMax(last, offset(sequence));
    }
    QSet<qint64> left;
    for (quint16 sequence : out) {
        const qint64 position = offset(sequence);
        if (position >= 0 && !arrived.contains(position))
            left.insert(position);
    }
    repairs.recovered = left.size();
    for (qint64 position = 0; position <= last; ++position)
        repairs.unrecovered += !arrived.contains(position) && !left.contains(position);
    return repairs;
}

// The application's side of the manager, as far as the repair counts go: what it
// was told, in order ("clear", or the two counts).
class RecordingHost : public PlaybackHost
{
public:
    int maximumFailureCount() const override { return 0; }
    void onStatistics(ulong, ulong, ulong, ulong) override {}
    void onRepairStatistics(quint64 recovered, quint64 unrecovered) override
    {
        events.append(QStringLiteral("%1 %2").arg(recovered).arg(unrecovered));
    }
    void clearRepairStatistics() override { events.append(QStringLiteral("clear")); }
    void openFailurePage() override {}

    QStringList events;
};

} // namespace

class TestTsFecHelper : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void cleanup();
    void graphAddsDecoderAndParitySources();
    void parsedDescriptionHoldsNoEndpoint();
    void endpointIsSetAsProperties_data();
    void endpointIsSetAsProperties();
    void parityChecks_data();
    void parityChecks();
    void repairs_data();
    void repairs();
    void hostileParityDatagramsChangeNothing();

private:
    // Builds a helper for the test group, plays it into the window and waits for
    // pictures; null (with a failure recorded) when it does not play.
    std::unique_ptr<TsFecHelper> play();
    std::unique_ptr<TsFecHelper> build();

    std::unique_ptr<VideoWindowFixture> m_fixture;
};

void TestTsFecHelper::initTestCase()
{
    QVERIFY2(inPrivateNamespace(), "run under tests/support/netns-run");
    qunsetenv("NERLO_PIPELINE");
    m_fixture = std::make_unique<VideoWindowFixture>();
    QVERIFY(m_fixture->isReady());
}

void TestTsFecHelper::cleanup()
{
    qunsetenv("NERLO_MULTICAST_INTERFACE");
}

void TestTsFecHelper::graphAddsDecoderAndParitySources()
{
    QTemporaryDir home;
    QFile file(home.filePath(QStringLiteral("nerlo-app.json")));
    JsonLogger logger(&file);
    logger.open();
    TsFecHelper helper(QStringLiteral("239.1.2.3"), 5004u, QStringLiteral("5000000000"), &logger,
                       QStringLiteral("webinar-ts"));
    // The performance record keeps the ULP FEC schedule: a five-second tick from
    // creation, before any pipeline exists. Taken at once, the record is due (0 s).
    QTimer* tick = nullptr;
    for (QTimer* timer : helper.findChildren<QTimer*>())
        tick = timer->interval() == 5000 && timer->isActive() ? timer : tick;
    QVERIFY(tick);
    helper.logPerformance();
    file.close();
    QVERIFY(file.open(QIODevice::ReadOnly));
    const QList<QByteArray> lines = file.readAll().split('\n');
    QCOMPARE(lines.size(), 2);
    const QJsonObject record = QJsonDocument::fromJson(lines.first()).object();
    QCOMPARE(record.keys(),
             (QStringList{"date_stamp", "fec_packets_recovered", "fec_packets_unrecovered",
                          "packets_received_since_session_start", "session_status",
                          "time_elapsed_since_session_start", "user_id", "version", "webinar_id"}));
    QCOMPARE(record.value(QStringLiteral("session_status")).toString(),
             QStringLiteral("NO_PIPELINE"));
    QCOMPARE(record.value(QStringLiteral("webinar_id")).toString(), QStringLiteral("webinar-ts"));
    QCOMPARE(record.value(QStringLiteral("fec_packets_recovered")).toDouble(), 0.0);
    QCOMPARE(record.value(QStringLiteral("fec_packets_unrecovered")).toDouble(), 0.0);

    GstElement* pipeline = helper.pipeline();
    QVERIFY(pipeline);
    // The passthrough graph keeps its names, and its source keeps its time-out.
    for (const char* name : {"udpvideo", "demux", "glsink", "volume"})
        QVERIFY2(binChild(pipeline, name), name);
    QVERIFY(findByFactory(pipeline, "rtpst2022-1-fecdec"));
    const struct
    {
        const char* name;
        int port;
        guint64 timeout;
    } sources[] = {
        {"udpvideo", 5004, 5000000000ULL}, {"tsfeccolumns", 5006, 0}, {"tsfecrows", 5008, 0}};
    for (const auto& expected : sources) {
        GstElementPtr source = binChild(pipeline, expected.name);
        QVERIFY2(source, expected.name);
        gchar* address = nullptr;
        gint port = 0;
        guint64 timeout = 1;
        g_object_get(source.get(), "address", &address, "port", &port, "timeout", &timeout,
                     nullptr);
        GCharPtr addressText(address);
        QCOMPARE(QByteArray(address), QByteArray("239.1.2.3"));
        QCOMPARE(port, expected.port);
        // A missing parity stream is no reason to fail over.
        QCOMPARE(timeout, expected.timeout);
    }
    // Built but never started.
    QCOMPARE(helper.performanceSample().sessionStatus, QStringLiteral("NULL"));
}

void TestTsFecHelper::parsedDescriptionHoldsNoEndpoint()
{
    const QString parsed = TsFecHelper::fixedDescription();
    QCOMPARE(parsed.count(QLatin1String("udpsrc name=")), 3);
    for (const char* placeholder : {"${", "address=", "port=", "timeout="})
        QVERIFY2(!parsed.contains(QLatin1String(placeholder)), placeholder);
    // The logged description is the template filled, nothing else.
    QString filled = TsFecHelper::descriptionTemplate();
    filled.replace(QLatin1String("${ADDRESS}"), QLatin1String("239.1.2.3"))
        .replace(QLatin1String("${TIMEOUT}"), QLatin1String("5000000000"))
        .replace(QLatin1String("${PORT}"), QLatin1String("5004"))
        .replace(QLatin1String("${COLUMNS_PORT}"), QLatin1String("5006"))
        .replace(QLatin1String("${ROWS_PORT}"), QLatin1String("5008"));
    QCOMPARE(TsFecHelper::builtInDescription(QStringLiteral("239.1.2.3"), 5004u,
                                             QStringLiteral("5000000000")),
             filled);
    QVERIFY(filled.contains(QLatin1String(" udpsrc name=tsfecrows address=239.1.2.3 port=5008 ")));
}

void TestTsFecHelper::endpointIsSetAsProperties_data()
{
    addEndpointColumns();
    addEndpointRows();
    addEndpointRow("highest port with its parity ports", QStringLiteral("239.1.2.3"), 65531,
                   "239.1.2.3");
    addEndpointRow("row parity past the highest port", QStringLiteral("239.1.2.3"), 65532,
                   QByteArray(), QStringLiteral("not within 1 to 65535: 65532"));
}

void TestTsFecHelper::endpointIsSetAsProperties()
{
    QFETCH(QString, address);
    QFETCH(uint, port);
    QFETCH(QString, timeout);
    QFETCH(QByteArray, iface);
    QFETCH(QByteArray, canonical);
    QFETCH(QString, refused);
    if (!iface.isNull())
        qputenv("NERLO_MULTICAST_INTERFACE", iface);

    LogCapture log;
    TsFecHelper helper(address, port, timeout, nullptr, QString());
    GstElement* pipeline = helper.pipeline();
    const QString refusal = QStringLiteral("Refusing to build a pipeline for this endpoint: ");
    if (canonical.isNull()) {
        QVERIFY(!pipeline);
        QCOMPARE(log.count(refusal), 1);
        QVERIFY2(log.contains(refused), qPrintable(log.lines().join(QLatin1Char('\n'))));
        QVERIFY(!log.contains(QStringLiteral("Final pipeline: ")));
        QVERIFY(!helper.pipeline());
        QCOMPARE(log.count(refusal), 1);
        return;
    }
    QVERIFY(pipeline);
    QVERIFY(!log.contains(refusal));
    // The passthrough graph's elements, the decoder and the two parity sources; the
    // caps after the demuxer filter links, and an auto-plugging audio sink holds a
    // stand-in until it picks its device.
    QStringList expected{"udpsrc",
                         "rtpst2022-1-fecdec",
                         "rtpjitterbuffer",
                         "rtpmp2tdepay",
                         "tsdemux",
                         "queue",
                         "h264parse",
                         "avdec_h264",
                         "videoconvert",
                         "glupload",
                         "qmlglsink",
                         "queue",
                         "aacparse",
                         "avdec_aac",
                         "audioconvert",
                         "volume",
                         "udpsrc",
                         "udpsrc",
                         platform::audioSinkName()};
    if (platform::audioSinkName() == QLatin1String("autoaudiosink"))
        expected << QStringLiteral("fakesink");
    expected.sort();
    QCOMPARE(factoryNames(pipeline).join(QLatin1Char(' ')), expected.join(QLatin1Char(' ')));
    const struct
    {
        const char* name;
        uint port;
        guint64 timeout;
    } sources[] = {{"udpvideo", port, timeout.toULongLong()},
                   {"tsfeccolumns", port + 2, 0},
                   {"tsfecrows", port + 4, 0}};
    for (const auto& want : sources) {
        const SourceSettings source = sourceSettings(pipeline, want.name);
        QVERIFY2(source.found, want.name);
        QCOMPARE(source.address, canonical);
        QCOMPARE(source.port, int(want.port));
        QCOMPARE(source.timeout, want.timeout);
        QCOMPARE(source.iface, iface);
    }
    QCOMPARE(log.count(QStringLiteral("Setting multicast-iface to ")), iface.isNull() ? 0 : 1);
}

void TestTsFecHelper::parityChecks_data()
{
    QTest::addColumn<QByteArray>("datagram");
    QTest::addColumn<bool>("expected");

    QTest::newRow("column of a 10 x 10 matrix") << parityDatagram(false, 10, 10) << true;
    QTest::newRow("row of 10 columns") << parityDatagram(true, 1, 10) << true;
    QTest::newRow("column of a 20 x 5 matrix") << parityDatagram(false, 20, 5) << true;
    QTest::newRow("other SSRC, checked by the sender lock")
        << parityDatagram(false, 10, 10, 7) << true;
    QTest::newRow("empty") << QByteArray() << false;
    QTest::newRow("RTP header only") << parityDatagram(false, 10, 10).left(12) << false;
    QTest::newRow("FEC header without parity") << parityDatagram(false, 10, 10).left(28) << false;
    QTest::newRow("one byte of parity") << parityDatagram(true, 1, 10, 0, 1) << true;
    QTest::newRow("longer than the media")
        << parityDatagram(false, 10, 10, 0, mediaPayload + 1) << false;
    QByteArray version1 = parityDatagram(false, 10, 10);
    version1[0] = char(0x40);
    QTest::newRow("RTP version 1") << version1 << false;
    QByteArray csrcs = parityDatagram(false, 10, 10).left(40);
    csrcs[0] = char(0x8f); // fifteen CSRCs eat the FEC header
    QTest::newRow("CSRCs past the end") << csrcs << false;
    QByteArray extension = parityDatagram(false, 10, 10);
    extension[0] = char(0x90);
    extension[14] = char(0xff);
    extension[15] = char(0xff);
    QTest::newRow("extension past the end") << extension << false;
    QByteArray padded = parityDatagram(false, 10, 10);
    padded[0] = char(0xa0);
    QTest::newRow("padding") << padded << false;
    QByteArray otherType = parityDatagram(false, 10, 10);
    otherType[12 + 12] = char(0x08);
    QTest::newRow("not XOR parity") << otherType << false;
    QByteArray index = parityDatagram(false, 10, 10);
    index[12 + 12] = char(0x01);
    QTest::newRow("index not 0") << index << false;
    QTest::newRow("column step 0") << parityDatagram(false, 0, 10) << false;
    QTest::newRow("column of no rows") << parityDatagram(false, 10, 0) << false;
    QTest::newRow("column of 255 rows") << parityDatagram(false, 10, 255) << false;
    QTest::newRow("columns 21 wide") << parityDatagram(false, 21, 4) << false;
    QTest::newRow("matrix of 120 packets") << parityDatagram(false, 12, 10) << false;
    QTest::newRow("row with step 3") << parityDatagram(true, 3, 10) << false;
    QTest::newRow("row of 200 columns") << parityDatagram(true, 1, 200) << false;
}

void TestTsFecHelper::parityChecks()
{
    QFETCH(QByteArray, datagram);
    QFETCH(bool, expected);
    QCOMPARE(usable(datagram), expected);
}

std::unique_ptr<TsFecHelper> TestTsFecHelper::build()
{
    auto helper = std::make_unique<TsFecHelper>(group, basePort, QStringLiteral("5000000000"),
                                                nullptr, QString());
    if (!helper->pipeline()) {
        QTest::qFail("no pipeline", __FILE__, __LINE__);
        return nullptr;
    }
    return helper;
}

std::unique_ptr<TsFecHelper> TestTsFecHelper::play()
{
    std::unique_ptr<TsFecHelper> helper = build();
    if (helper)
        m_fixture->element()->setPipeline(helper->pipeline());
    return helper;
}

void TestTsFecHelper::repairs_data()
{
    QTest::addColumn<QString>("parity");
    QTest::addColumn<int>("loss");

    for (int loss : {0, 5}) {
        QTest::newRow(qPrintable(QStringLiteral("rows and columns, loss %1 %").arg(loss)))
            << QStringLiteral("10,10") << loss;
        QTest::newRow(qPrintable(QStringLiteral("columns only, loss %1 %").arg(loss)))
            << QStringLiteral("10,0") << loss;
        QTest::newRow(qPrintable(QStringLiteral("no parity, loss %1 %").arg(loss)))
            << QString() << loss;
    }
}

void TestTsFecHelper::repairs()
{
    QFETCH(QString, parity);
    QFETCH(int, loss);

    TestcastProcess sender(senderArguments(parity, loss));
    QVERIFY2(sender.waitUntilSending(), qPrintable(sender.output()));
    // The manager builds the pipeline for a "tsfec" endpoint, as in the program.
    RecordingHost host;
    PipelineManager manager(&host, nullptr, {});
    manager.webinarID(QStringLiteral("webinar-ts"));
    manager.addHostPortSettings(group, int(basePort), 5.0, QStringLiteral("tsfec"));
    manager.startPipeline();
    auto* helper = qobject_cast<TsFecHelper*>(manager.helper());
    QVERIFY(helper && helper->pipeline());
    // The watches see the stream from its first packet, as the helper's counter
    // does: the pipeline plays only once they are in place.
    GstElement* pipeline = helper->pipeline();
    BufferCounter frames(pipeline, "glsink", "sink");
    SequenceWatch decoderIn(pipeline, "tsfecdec", "sink");
    SequenceWatch decoderOut(pipeline, "tsfecdec", "src");
    QVERIFY(frames.isValid() && decoderIn.isValid() && decoderOut.isValid());
    m_fixture->element()->setPipeline(pipeline);
    QSignalSpy updates(helper, &PipelineHelper::update);
    QSignalSpy repairs(helper, &TsFecHelper::repairUpdate);

    QTRY_VERIFY_WITH_TIMEOUT(frames.count() >= 30, 20000);
    // Enough media for a few dozen losses at 5 %.
    QTRY_VERIFY_WITH_TIMEOUT(decoderIn.sequences().size() >= 1000, 30000);
    QVERIFY(sender.stop());
    // Once the last datagrams are through, the counts are what the decoder did.
    Repairs seen;
    auto counted = [&] {
        seen = repairsSeen(decoderIn.sequences(), decoderOut.sequences());
        return qint64(helper->recoveredPackets()) == seen.recovered &&
               qint64(helper->unrecoveredPackets()) == seen.unrecovered;
    };
    QTRY_VERIFY_WITH_TIMEOUT(counted(), 5000);
    const quint64 recovered = helper->recoveredPackets();
    const quint64 unrecovered = helper->unrecoveredPackets();
    const QByteArray counts = QStringLiteral("in %1 out %2 recovered %3 unrecovered %4")
                                  .arg(decoderIn.sequences().size())
                                  .arg(decoderOut.sequences().size())
                                  .arg(recovered)
                                  .arg(unrecovered)
                                  .toLatin1();
    qInfo().noquote() << counts;
    if (loss == 0) {
        QVERIFY2(recovered == 0 && unrecovered == 0, counts.constData());
    } else if (parity.isEmpty()) {
        QVERIFY2(recovered == 0 && unrecovered > 0, counts.constData());
    } else if (parity == QLatin1String("10,10")) {
        // Two directions of parity repair most losses at 5 %. Not all: the losses
        // of the matrix the sender stopped in never get their column parity, and on
        // a loaded machine (the sanitizer build beside a second test) a repair can
        // come after the jitter buffer gave its packet up. How many are repaired on
        // a quiet machine is scripts/bench's figure.
        QVERIFY2(recovered > 2 * unrecovered, counts.constData());
    } else {
        QVERIFY2(recovered > 0, counts.constData());
    }

    // The counts reach the statistics tick, and the byte statistics go on as before.
    QTRY_VERIFY_WITH_TIMEOUT(!repairs.isEmpty() &&
                                 repairs.last().at(0).toULongLong() == recovered &&
                                 repairs.last().at(1).toULongLong() == unrecovered,
                             3000);
    QVERIFY(!updates.isEmpty() && updates.last().at(2).toULongLong() > 0);
    // The host heard the same counts; a new pipeline first clears what an earlier
    // one left standing.
    const QString last = QStringLiteral("%1 %2").arg(recovered).arg(unrecovered);
    QTRY_COMPARE_WITH_TIMEOUT(host.events.last(), last, 3000);
    QCOMPARE(host.events.first(), QStringLiteral("clear"));
    QCOMPARE(host.events.count(QStringLiteral("clear")), 1);
    // And so does the performance record, beside the bytes it counts.
    const PerformanceSample sample = helper->performanceSample();
    QVERIFY(sample.repairs);
    QCOMPARE(sample.repairs->recovered, recovered);
    QCOMPARE(sample.repairs->unrecovered, unrecovered);
    QVERIFY(sample.video0 >= updates.last().at(2).toULongLong());
    QCOMPARE(sample.webinarId, QStringLiteral("webinar-ts"));
    QCOMPARE(sample.sessionStatus, QStringLiteral("PLAYING"));

    // A pipeline of another kind takes over: no counts stand for it.
    manager.addHostPortSettings(group, int(basePort) + 10, 5.0, QStringLiteral("passthrough"));
    manager.nextPipeline();
    QVERIFY(manager.helper() && !qobject_cast<TsFecHelper*>(manager.helper()));
    QCOMPARE(host.events.last(), QStringLiteral("clear"));
}

void TestTsFecHelper::hostileParityDatagramsChangeNothing()
{
    TestcastProcess sender(senderArguments(QStringLiteral("10,10"), 0));
    QVERIFY2(sender.waitUntilSending(), qPrintable(sender.output()));
    std::unique_ptr<TsFecHelper> helper = play();
    QVERIFY(helper);
    GstElement* pipeline = helper->pipeline();
    BufferCounter frames(pipeline, "glsink", "sink");
    SequenceWatch media(pipeline, "tsfecdec", "sink");
    QTRY_VERIFY_WITH_TIMEOUT(frames.count() >= 30, 20000);

    QUdpSocket socket;
    QVERIFY(socket.bind(QHostAddress(QHostAddress::AnyIPv4), 0));
    socket.setSocketOption(QAbstractSocket::MulticastTtlOption, 0);
    QRandomGenerator random(20261215);
    const struct
    {
        const char* name;
        std::function<QByteArray()> make;
    } kinds[] = {
        {"short",
         [&] {
             return parityDatagram(false, 10, 10).left(1 + random.bounded(28));
         }},
        {"longer than the media",
         [&] {
             return parityDatagram(random.bounded(2), 10, 10, 0, 9000 + random.bounded(50000));
         }},
        {"shorter than the media",
         [&] {
             return parityDatagram(random.bounded(2), 10, 10, 0, 1 + random.bounded(200));
         }},
        {"other SSRC",
         [&] {
             return parityDatagram(random.bounded(2), 10, 10, 1 + random.generate());
         }},
        {"outside the matrix",
         [&] {
             return random.bounded(2)
                        ? parityDatagram(false, 1 + random.bounded(255), 21 + random.bounded(235))
                        : parityDatagram(true, 1, 21 + random.bounded(235));
         }},
    };
    for (const auto& kind : kinds) {
        const quint64 framesBefore = frames.count();
        const int mediaBefore = media.sequences().size();
        for (int round = 0; round < 100; ++round) {
            for (quint16 port : {quint16(basePort + 2), quint16(basePort + 4)}) {
                QByteArray datagram = kind.make();
                // Sequence numbers and SNBase among the media packets the decoder
                // holds, where they would do harm.
                if (datagram.size() >= 28) {
                    const quint16 near = quint16(media.last() - 200 - random.bounded(100));
                    datagram[2] = char(near >> 8);
                    datagram[3] = char(near);
                    datagram[12] = char(near >> 8);
                    datagram[13] = char(near);
                }
                socket.writeDatagram(datagram, QHostAddress(group), port);
            }
            QTest::qWait(10);
        }
        QTRY_VERIFY2_WITH_TIMEOUT(frames.count() >= framesBefore + 15 &&
                                      media.sequences().size() >= mediaBefore + 100,
                                  kind.name, 20000);
        // Nothing rebuilt and nothing missing (a repair whose original is still on
        // its way counts until it arrives).
        QTRY_VERIFY2_WITH_TIMEOUT(
            helper->recoveredPackets() == 0 && helper->unrecoveredPackets() == 0, kind.name, 2000);
        QCOMPARE(currentState(pipeline), GST_STATE_PLAYING);
    }
    QVERIFY(sender.stop());
}

NERLO_MEDIA_TEST_MAIN(TestTsFecHelper)
#include "tst_tsfechelper.moc"
