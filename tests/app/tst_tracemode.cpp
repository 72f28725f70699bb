// The packet trace mode of the real program, inside the private network
// namespace: datagrams sent to the traced group from another address show up in
// the trace window, numbered in arrival order with the sender's address; the
// port is taken modulo 65536; a trace without exactly one colon is refused but
// the window still opens. A trace that names a source lists that sender alone.
#include "nerloprocess.h"
#include "privatenamespace.h"

#include <QFile>
#include <QNetworkDatagram>
#include <QProcess>
#include <QUdpSocket>
#include <QtTest>

class TestTraceMode : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void datagramsAppearInTheTraceWindow_data();
    void datagramsAppearInTheTraceWindow();
    void traceWithoutOneColonIsRefused();
    void traceWithSourceListsOnlyThatSender();
    void malformedTraceSourceIsRefused_data();
    void malformedTraceSourceIsRefused();
};

namespace {

const QString group = QStringLiteral("239.0.0.1");
const QString senderAddress = QStringLiteral("10.0.0.5");
// A second sender on the traced group, for a trace that names the first.
const QString strangerAddress = QStringLiteral("10.0.0.6");

// True once the namespace's source filter table holds 232.0.0.1 from 10.0.0.5
// (/proc/net/mcfilter: the group and the source in hexadecimal, host order).
bool sourceFilterJoined()
{
    QFile table(QStringLiteral("/proc/net/mcfilter"));
    return table.open(QIODevice::ReadOnly) && table.readAll().contains("0xe8000001 0x0a000005");
}

// True once a UDP socket of this namespace is bound to the port on every IPv4
// address (the kernel's own table, so the port really bound is what counts).
bool udpBound(quint16 port)
{
    QFile table(QStringLiteral("/proc/net/udp"));
    if (!table.open(QIODevice::ReadOnly))
        return false;
    const QByteArray wanted =
        "00000000:" + QByteArray::number(port, 16).toUpper().rightJustified(4, '0');
    return table.readAll().contains(" " + wanted + " ");
}

// True once the namespace's loopback has joined 239.0.0.1.
bool groupJoined()
{
    QFile table(QStringLiteral("/proc/net/igmp"));
    return table.open(QIODevice::ReadOnly) && table.readAll().contains("010000EF");
}

// The log lines that the trace window wrote for the pushed packet lines.
QStringList windowLines(const QString& log)
{
    QStringList lines;
    for (const QString& line : log.split(QLatin1Char('\n'))) {
        if (line.contains(QStringLiteral("Packet received")))
            lines.append(line);
    }
    return lines;
}

} // namespace

void TestTraceMode::initTestCase()
{
    // Multicast is sent here, so only inside the private namespace.
    if (!inPrivateNamespace())
        QSKIP("needs the private network namespace of tests/support/netns-run");
    for (const QString& address : {senderAddress, strangerAddress}) {
        QProcess ip;
        ip.start(QStringLiteral("ip"),
                 {QStringLiteral("addr"), QStringLiteral("replace"),
                  address + QStringLiteral("/32"), QStringLiteral("dev"), QStringLiteral("lo")});
        QVERIFY(ip.waitForFinished(10000));
        QCOMPARE(ip.exitCode(), 0);
    }
}

void TestTraceMode::datagramsAppearInTheTraceWindow_data()
{
    QTest::addColumn<QString>("port");
    QTest::addColumn<int>("boundPort");

    QTest::newRow("group and port") << "1234" << 1234;
    QTest::newRow("port above 65535 binds modulo 65536") << "66770" << 1234;
}

void TestTraceMode::datagramsAppearInTheTraceWindow()
{
    QFETCH(QString, port);
    QFETCH(int, boundPort);

    NerloProcess nerlo;
    nerlo.start({QStringLiteral("nerlo://join?appLog=1&trace=") + group + QLatin1Char(':') + port});
    QVERIFY(nerlo.waitForLog(QStringLiteral("Splitting the trace: "), 30000));
    QTRY_VERIFY_WITH_TIMEOUT(udpBound(quint16(boundPort)) && groupJoined(), 15000);
    QVERIFY(nerlo.readLog().contains(QStringLiteral("Trace is:  \"239.0.0.1:") + port));

    QUdpSocket socket;
    QVERIFY(socket.bind(QHostAddress(senderAddress), 0));
    socket.setSocketOption(QAbstractSocket::MulticastTtlOption, 0);
    socket.setSocketOption(QAbstractSocket::MulticastLoopbackOption, 1);
    QCOMPARE(socket.writeDatagram("first", QHostAddress(group), quint16(boundPort)), qint64(5));
    QVERIFY(nerlo.waitForLog(QStringLiteral("Got packet #1 from: ") + senderAddress, 15000));
    QCOMPARE(socket.writeDatagram("second", QHostAddress(group), quint16(boundPort)), qint64(6));
    QVERIFY(nerlo.waitForLog(QStringLiteral("Got packet #2 from: ") + senderAddress, 15000));

    // The window got them, in order, and nothing else.
    const QStringList shown = windowLines(nerlo.readLog());
    QCOMPARE(shown.size(), 2);
    QVERIFY2(shown.at(0).contains(QStringLiteral("Got packet #1 from: ") + senderAddress),
             qPrintable(shown.at(0)));
    QVERIFY2(shown.at(1).contains(QStringLiteral("Got packet #2 from: ") + senderAddress),
             qPrintable(shown.at(1)));
    QVERIFY(nerlo.readLog().contains(QStringLiteral("Inside process pending datagrams")));

    QVERIFY(nerlo.terminate());
    QCOMPARE(nerlo.process().exitStatus(), QProcess::NormalExit);
    QCOMPARE(nerlo.process().exitCode(), 0);
}

void TestTraceMode::traceWithoutOneColonIsRefused()
{
    NerloProcess nerlo;
    nerlo.start({QStringLiteral("nerlo://join?appLog=1&trace=239.0.0.1:1234:5")});
    QVERIFY(
        nerlo.waitForLog(QStringLiteral("Invalid trace, needs to be trace=239.0.0.1:1234"), 30000));
    // The window opens and the program keeps running until it is told to stop.
    QVERIFY(nerlo.waitForLog(QStringLiteral("Load root qml file from  QUrl(\"qrc:/trace.qml\")"),
                             1000));
    QVERIFY(!nerlo.waitForFinished(1000));
    QVERIFY(!udpBound(1234) && !udpBound(5));
    QVERIFY(nerlo.terminate());
    QCOMPARE(nerlo.process().exitStatus(), QProcess::NormalExit);
    QCOMPARE(nerlo.process().exitCode(), 0);
}

// "SOURCE@GROUP:PORT": the trace joins with a source filter and lists that
// sender's datagrams alone, though another sender on the group came first.
void TestTraceMode::traceWithSourceListsOnlyThatSender()
{
    NerloProcess nerlo;
    nerlo.start({QStringLiteral("nerlo://join?appLog=1&trace=") + senderAddress +
                 QStringLiteral("@232.0.0.1:1240")});
    QVERIFY(nerlo.waitForLog(QStringLiteral("Joining 232.0.0.1:1240 from source ") + senderAddress,
                             30000));
    QTRY_VERIFY_WITH_TIMEOUT(sourceFilterJoined(), 15000);

    QUdpSocket stranger;
    QVERIFY(stranger.bind(QHostAddress(strangerAddress), 0));
    stranger.setSocketOption(QAbstractSocket::MulticastTtlOption, 0);
    QUdpSocket named;
    QVERIFY(named.bind(QHostAddress(senderAddress), 0));
    named.setSocketOption(QAbstractSocket::MulticastTtlOption, 0);
    for (int i = 0; i < 3; ++i)
        QCOMPARE(
            stranger.writeDatagram("stranger", QHostAddress(QStringLiteral("232.0.0.1")), 1240),
            qint64(8));
    QCOMPARE(named.writeDatagram("named", QHostAddress(QStringLiteral("232.0.0.1")), 1240),
             qint64(5));
    QVERIFY(nerlo.waitForLog(QStringLiteral("Got packet #1 from: ") + senderAddress, 15000));
    QCOMPARE(stranger.writeDatagram("stranger", QHostAddress(QStringLiteral("232.0.0.1")), 1240),
             qint64(8));
    QCOMPARE(named.writeDatagram("named", QHostAddress(QStringLiteral("232.0.0.1")), 1240),
             qint64(5));
    QVERIFY(nerlo.waitForLog(QStringLiteral("Got packet #2 from: ") + senderAddress, 15000));

    const QStringList shown = windowLines(nerlo.readLog());
    QCOMPARE(shown.size(), 2);
    QVERIFY(!nerlo.readLog().contains(QStringLiteral("from: ") + strangerAddress));
    QVERIFY(nerlo.terminate());
    QCOMPARE(nerlo.process().exitCode(), 0);
}

void TestTraceMode::malformedTraceSourceIsRefused_data()
{
    QTest::addColumn<QString>("trace");
    QTest::newRow("host name") << "sender.example@232.0.0.1:1250";
    QTest::newRow("several @") << "10.0.0.5@10.0.0.6@232.0.0.1:1250";
    QTest::newRow("unicast group") << "10.0.0.5@10.0.0.6:1250";
}

// One line, no socket, and the window still opens as for any bad trace.
void TestTraceMode::malformedTraceSourceIsRefused()
{
    QFETCH(QString, trace);
    NerloProcess nerlo;
    nerlo.start({QStringLiteral("nerlo://join?appLog=1&trace=") + trace});
    QVERIFY(nerlo.waitForLog(QStringLiteral("Invalid trace source, needs to be "
                                            "trace=10.1.2.3@232.1.1.1:1234"),
                             30000));
    QVERIFY(nerlo.waitForLog(QStringLiteral("Load root qml file from  QUrl(\"qrc:/trace.qml\")"),
                             1000));
    QVERIFY(!nerlo.waitForFinished(1000));
    QVERIFY(!udpBound(1250));
    QVERIFY(nerlo.terminate());
    QCOMPARE(nerlo.process().exitCode(), 0);
}

QTEST_GUILESS_MAIN(TestTraceMode)
#include "tst_tracemode.moc"
