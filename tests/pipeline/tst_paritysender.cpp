// SMPTE 2022-1 parity is taken only from the media's sender. A real broadcast from
// nerlo-testcast goes to an upstream group; a relay in this test forwards it to
// the played group, the media from 127.0.0.2 with every 23rd packet dropped, the
// parity from 127.0.0.2 (the media's sender), from 127.0.0.3 (a stranger), or from
// both, the stranger's copy corrupted and sent first. The sender's parity repairs
// the losses; the stranger's never reaches the decoder (the source address of every
// buffer on the decoder's parity pads is checked) and repairs nothing. Inside the
// test's private network namespace only.
#include "mediatestkit.h"
#include "pipeline/paritypacket.h"
#include "pipeline/tsfechelper.h"
#include "privatenamespace.h"
#include "testcastprocess.h"
#include "video/videoelement.h"

#include <QHostAddress>
#include <QMutex>
#include <QNetworkDatagram>
#include <QSet>
#include <QThread>
#include <QUdpSocket>
#include <QtTest>

#include <atomic>
#include <memory>
#include <vector>

using namespace mediatest;

namespace {

const QString upstreamGroup = QStringLiteral("239.255.75.9");
constexpr quint16 upstreamPort = 7650;
const QString group = QStringLiteral("239.255.75.1");
constexpr quint16 basePort = 7600;
const QHostAddress mediaSender(QStringLiteral("127.0.0.2"));
const QHostAddress stranger(QStringLiteral("127.0.0.3"));
constexpr int dropEvery = 23;

enum ParityFrom
{
    FromSender = 1,
    FromStranger = 2,
};

std::unique_ptr<QUdpSocket> socketFrom(const QHostAddress& source)
{
    auto socket = std::make_unique<QUdpSocket>();
    if (!socket->bind(source, 0))
        return nullptr;
    // Nothing leaves this host.
    socket->setSocketOption(QAbstractSocket::MulticastTtlOption, 0);
    socket->setSocketOption(QAbstractSocket::MulticastLoopbackOption, 1);
    return socket;
}

// Forwards the upstream broadcast to the played group on a thread of its own: the
// media (port P) from the media's sender, less every dropEvery-th packet; the
// column and row parity (P+2, P+4) from the addresses the row asks for.
class Relay : public QThread
{
public:
    explicit Relay(int parityFrom) : m_parityFrom(parityFrom) {}
    ~Relay() override
    {
        quit();
        wait();
    }
    bool waitUntilReady()
    {
        return QTest::qWaitFor([this] { return m_ready.load() != 0; }, 10000) && m_ready.load() > 0;
    }
    int dropped() const { return m_dropped.load(); }

protected:
    void run() override
    {
        struct Leg
        {
            std::unique_ptr<QUdpSocket> in;
            std::unique_ptr<QUdpSocket> fromSender;
            std::unique_ptr<QUdpSocket> fromStranger;
            quint16 outPort = 0;
            bool media = false;
            int count = 0;
        };
        std::vector<std::unique_ptr<Leg>> legs;
        bool ok = true;
        for (quint16 offset : {quint16(0), quint16(2), quint16(4)}) {
            auto leg = std::make_unique<Leg>();
            leg->in = std::make_unique<QUdpSocket>();
            ok = ok &&
                 leg->in->bind(QHostAddress(QHostAddress::AnyIPv4), quint16(upstreamPort + offset),
                               QUdpSocket::ShareAddress | QUdpSocket::ReuseAddressHint) &&
                 leg->in->joinMulticastGroup(QHostAddress(upstreamGroup));
            leg->fromSender = socketFrom(mediaSender);
            leg->fromStranger = socketFrom(stranger);
            ok = ok && leg->fromSender && leg->fromStranger;
            leg->outPort = quint16(basePort + offset);
            leg->media = offset == 0;
            Leg* self = leg.get();
            QObject::connect(leg->in.get(), &QUdpSocket::readyRead, leg->in.get(), [this, self] {
                while (self->in->hasPendingDatagrams())
                    forward(self, self->in->receiveDatagram().data());
            });
            legs.push_back(std::move(leg));
        }
        m_ready = ok ? 1 : -1;
        if (ok)
            exec();
    }

private:
    template <typename Leg> void forward(Leg* leg, const QByteArray& datagram)
    {
        const QHostAddress destination(group);
        if (leg->media) {
            if (++leg->count % dropEvery == 0) {
                ++m_dropped;
                return;
            }
            leg->fromSender->writeDatagram(datagram, destination, leg->outPort);
            return;
        }
        if (m_parityFrom & FromStranger) {
            // Parity that would rebuild garbage: the same header, other bytes.
            QByteArray corrupted = datagram;
            for (int i = 28; i < corrupted.size(); ++i)
                corrupted[i] = char(corrupted.at(i) ^ 0x5a);
            leg->fromStranger->writeDatagram((m_parityFrom & FromSender) ? corrupted : datagram,
                                             destination, leg->outPort);
        }
        if (m_parityFrom & FromSender)
            leg->fromSender->writeDatagram(datagram, destination, leg->outPort);
    }

    int m_parityFrom;
    std::atomic<int> m_ready{0};
    std::atomic<int> m_dropped{0};
};

// The source addresses of the buffers through one pad of an element, and how many.
class SourceWatch
{
public:
    SourceWatch(GstElement* bin, const char* elementName, const char* padName)
    {
        GstElementPtr element = binChild(bin, elementName);
        GstPadPtr pad = staticPad(element.get(), padName);
        m_probe = ScopedPadProbe::add(pad.get(), GST_PAD_PROBE_TYPE_BUFFER, &note, this, nullptr);
    }
    bool isValid() const { return bool(m_probe); }
    int count() const { return m_count.load(); }
    QSet<QString> sources() const
    {
        QMutexLocker lock(&m_mutex);
        return m_sources;
    }

private:
    static GstPadProbeReturn note(GstPad*, GstPadProbeInfo* info, gpointer data)
    {
        auto* self = static_cast<SourceWatch*>(data);
        const paritypacket::SourceAddress source =
            paritypacket::sourceOf(GST_PAD_PROBE_INFO_BUFFER(info));
        QString text = QStringLiteral("unknown");
        if (source.size == 4)
            text = QHostAddress(quint32((source.bytes[0] << 24) | (source.bytes[1] << 16) |
                                        (source.bytes[2] << 8) | source.bytes[3]))
                       .toString();
        else if (source.size == 16)
            text = QHostAddress(source.bytes.data()).toString();
        ++self->m_count;
        QMutexLocker lock(&self->m_mutex);
        self->m_sources.insert(text);
        return GST_PAD_PROBE_OK;
    }

    mutable QMutex m_mutex;
    QSet<QString> m_sources;
    std::atomic<int> m_count{0};
    ScopedPadProbe m_probe; // removed before the watch goes
};

} // namespace

class TestParitySender : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void parityOnlyFromTheMediaSender_data();
    void parityOnlyFromTheMediaSender();

private:
    std::unique_ptr<VideoWindowFixture> m_fixture;
};

void TestParitySender::initTestCase()
{
    QVERIFY2(inPrivateNamespace(), "run under tests/support/netns-run");
    qunsetenv("NERLO_PIPELINE");
    m_fixture = std::make_unique<VideoWindowFixture>();
    QVERIFY(m_fixture->isReady());
}

void TestParitySender::parityOnlyFromTheMediaSender_data()
{
    QTest::addColumn<int>("parityFrom");
    QTest::addColumn<bool>("repairs");
    QTest::newRow("parity from the media's sender") << int(FromSender) << true;
    QTest::newRow("parity from a stranger") << int(FromStranger) << false;
    QTest::newRow("the sender's parity and a stranger's corrupted copy first")
        << int(FromSender | FromStranger) << true;
}

void TestParitySender::parityOnlyFromTheMediaSender()
{
    QFETCH(int, parityFrom);
    QFETCH(bool, repairs);

    Relay relay(parityFrom);
    relay.start();
    QVERIFY(relay.waitUntilReady());
    TestcastProcess sender({QStringLiteral("--stream"), QStringLiteral("passthrough"),
                            QStringLiteral("--group"), upstreamGroup, QStringLiteral("--port"),
                            QString::number(upstreamPort), QStringLiteral("--width"),
                            QStringLiteral("320"), QStringLiteral("--height"),
                            QStringLiteral("240"), QStringLiteral("--motion"),
                            QStringLiteral("--fec2022"), QStringLiteral("10,10")});
    QVERIFY2(sender.waitUntilSending(), qPrintable(sender.output()));

    TsFecHelper helper(group, basePort, QStringLiteral("5000000000"), nullptr, QString());
    GstElement* pipeline = helper.pipeline();
    QVERIFY(pipeline);
    // In place before the pipeline plays, so that they see every buffer.
    SourceWatch media(pipeline, "tsfecdec", "sink");
    SourceWatch columns(pipeline, "tsfecdec", "fec_0");
    SourceWatch rows(pipeline, "tsfecdec", "fec_1");
    QVERIFY(media.isValid() && columns.isValid() && rows.isValid());
    BufferCounter frames(pipeline, "glsink", "sink");
    m_fixture->element()->setPipeline(pipeline);

    QTRY_VERIFY_WITH_TIMEOUT(frames.count() >= 30, 30000);
    QTRY_VERIFY_WITH_TIMEOUT(media.count() >= 600, 30000);
    QVERIFY(sender.stop());
    QTRY_VERIFY_WITH_TIMEOUT(helper.unrecoveredPackets() + helper.recoveredPackets() > 0, 5000);
    const QByteArray counts =
        QStringLiteral("media %1 from %2, column parity %3 from %4, row parity %5 from %6, "
                       "dropped %7, recovered %8, unrecovered %9")
            .arg(media.count())
            .arg(QStringList(media.sources().values()).join(QLatin1Char(',')))
            .arg(columns.count())
            .arg(QStringList(columns.sources().values()).join(QLatin1Char(',')))
            .arg(rows.count())
            .arg(QStringList(rows.sources().values()).join(QLatin1Char(',')))
            .arg(relay.dropped())
            .arg(helper.recoveredPackets())
            .arg(helper.unrecoveredPackets())
            .toLatin1();
    qInfo().noquote() << counts;
    QVERIFY2(relay.dropped() > 10, counts.constData());
    QCOMPARE(media.sources(), QSet<QString>{mediaSender.toString()});
    if (repairs) {
        // Only the sender's parity reached the decoder, and it repaired.
        QVERIFY2(columns.count() > 0 && rows.count() > 0, counts.constData());
        QCOMPARE(columns.sources(), QSet<QString>{mediaSender.toString()});
        QCOMPARE(rows.sources(), QSet<QString>{mediaSender.toString()});
        QVERIFY2(helper.recoveredPackets() > helper.unrecoveredPackets(), counts.constData());
    } else {
        // None reached the decoder; every loss stays a loss.
        QVERIFY2(columns.count() == 0 && rows.count() == 0, counts.constData());
        QVERIFY2(helper.recoveredPackets() == 0 && helper.unrecoveredPackets() > 10,
                 counts.constData());
    }
}

NERLO_MEDIA_TEST_MAIN(TestParitySender)
#include "tst_paritysender.moc"
