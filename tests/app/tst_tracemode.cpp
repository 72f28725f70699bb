// The packet trace mode of the real program, inside the private network
// namespace: datagrams sent to the traced group from another address show up in
// the trace window, numbered in arrival order with the sender's address; the
// port is taken modulo 65536; a trace without exactly one colon is refused but
// the window still opens.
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
};

namespace {

const QString group = QStringLiteral("239.0.0.1");
const QString senderAddress = QStringLiteral("10.0.0.5");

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
    QProcess ip;
    ip.start(QStringLiteral("ip"),
             {QStringLiteral("addr"), QStringLiteral("replace"),
              senderAddress + QStringLiteral("/32"), QStringLiteral("dev"), QStringLiteral("lo")});
    QVERIFY(ip.waitForFinished(10000));
    QCOMPARE(ip.exitCode(), 0);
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

QTEST_GUILESS_MAIN(TestTraceMode)
#include "tst_tracemode.moc"
