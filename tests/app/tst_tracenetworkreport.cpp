// The network interface report: every interface of the private namespace with
// its flags and addresses, in the log, including interfaces that have no address
// at all and the run-together flag words of one that is up and multicast-capable.
#include "app/nerloapp.h"
#include "privatenamespace.h"

#include <QNetworkInterface>
#include <QProcess>
#include <QtTest>

class TestTraceNetworkReport : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void reportsEveryInterface_data();
    void reportsEveryInterface();
    void countsTheInterfaces();
};

namespace {

QStringList captured;

void captureMessage(QtMsgType, const QMessageLogContext&, const QString& message)
{
    captured.append(message);
}

bool ip(const QString& arguments)
{
    QProcess process;
    process.start(QStringLiteral("ip"), arguments.split(QLatin1Char(' ')));
    return process.waitForFinished(10000) && process.exitCode() == 0;
}

// The report of one run, message by message.
QStringList report()
{
    captured.clear();
    const QtMessageHandler previous = qInstallMessageHandler(captureMessage);
    static_cast<NerloApp*>(QCoreApplication::instance())->printNetworkInterfaces();
    qInstallMessageHandler(previous);
    return captured;
}

} // namespace

void TestTraceNetworkReport::initTestCase()
{
    // Interfaces are made here, so only inside the private namespace.
    if (!inPrivateNamespace())
        QSKIP("needs the private network namespace of tests/support/netns-run");
    // A bridge that is down has no address of any kind.
    QVERIFY(ip(QStringLiteral("link add nobody0 type bridge")));
    // A veth pair that is up: running, broadcast- and multicast-capable.
    QVERIFY(ip(QStringLiteral("link add upper0 type veth peer name upper1")));
    QVERIFY(ip(QStringLiteral("addr add 10.9.9.9/32 dev upper0")));
    QVERIFY(ip(QStringLiteral("link set upper1 up")));
    QVERIFY(ip(QStringLiteral("link set upper0 up")));
    QTRY_VERIFY_WITH_TIMEOUT(
        QNetworkInterface::interfaceFromName(QStringLiteral("upper0")).flags() &
            QNetworkInterface::IsRunning,
        10000);
}

void TestTraceNetworkReport::reportsEveryInterface_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("type");
    QTest::addColumn<QString>("flags");
    QTest::addColumn<QString>("addresses");

    QTest::newRow("interface without addresses") << "nobody0"
                                                 << "QNetworkInterface::Ethernet"
                                                 << "   Flags= \" CanBroadcast  CanMultiCast \""
                                                 << "   Address(es)= \" None \"";
    QTest::newRow("up, running and multicast-capable")
        << "upper0"
        << "QNetworkInterface::Ethernet"
        << "   Flags= \" Up  Running  CanBroadcast  CanMultiCast \""
        << "   Address(es)= \"10.9.9.9";
    QTest::newRow("loopback") << "lo"
                              << "QNetworkInterface::Loopback"
                              << "   Flags= \" Up  Running  Loopback \""
                              << "   Address(es)= \"127.0.0.1";
}

void TestTraceNetworkReport::reportsEveryInterface()
{
    QFETCH(QString, name);
    QFETCH(QString, type);
    QFETCH(QString, flags);
    QFETCH(QString, addresses);

    const QStringList lines = report();
    // Each interface is four messages: index and name, type, flags, addresses.
    int at = -1;
    for (int i = 0; i < lines.size(); ++i) {
        if (lines.at(i).endsWith(QStringLiteral(" :  \"") + name + QLatin1Char('"'))) {
            at = i;
            break;
        }
    }
    QVERIFY2(at >= 0, qPrintable(lines.join(QLatin1Char('\n'))));
    QVERIFY(at + 3 < lines.size());
    QCOMPARE(lines.at(at + 1), QStringLiteral("   Type= ") + type);
    QCOMPARE(lines.at(at + 2), flags);
    QVERIFY2(lines.at(at + 3).startsWith(addresses), qPrintable(lines.at(at + 3)));
}

void TestTraceNetworkReport::countsTheInterfaces()
{
    const QStringList lines = report();
    const int count = QNetworkInterface::allInterfaces().size();
    QCOMPARE(lines.first(), QStringLiteral("There are  %1  network interfaces.").arg(count));
    QCOMPARE(lines.size(), 1 + 4 * count);
    for (int i = 0; i < count; ++i)
        QVERIFY2(lines.at(1 + 4 * i).startsWith(QString::number(i) + QStringLiteral(" :  \"")),
                 qPrintable(lines.at(1 + 4 * i)));
}

int main(int argc, char** argv)
{
    NerloApp app(argc, argv);
    TestTraceNetworkReport test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_tracenetworkreport.moc"
