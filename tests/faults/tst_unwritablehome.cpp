// A home directory the program cannot write to, end to end: a read-only mount
// and a full one. The real program asked for both its log files plays a stream
// on a screen of its own all the same, shows its one window and nothing else
// (no error dialog), leaves no log behind, and ends cleanly. Inside the test's
// private network namespace only (which also keeps its mounts private).
#include "nerloprocess.h"
#include "privatedisplay.h"
#include "privatenamespace.h"
#include "testcastprocess.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QtTest>

#include <memory>

namespace {

bool run(const QString& program, const QStringList& arguments)
{
    QProcess process;
    process.start(program, arguments);
    if (!process.waitForFinished(20000) || process.exitStatus() != QProcess::NormalExit ||
        process.exitCode() != 0) {
        qWarning() << program << arguments << process.readAllStandardError();
        return false;
    }
    return true;
}

// Writes until the file system refuses another byte.
bool fill(const QString& directory)
{
    QFile filler(QDir(directory).filePath(QStringLiteral("filler")));
    if (!filler.open(QIODevice::WriteOnly | QIODevice::Unbuffered))
        return false;
    const QByteArray block(64 * 1024, 'x');
    while (filler.write(block) == block.size()) {
    }
    // The last pages may take a few bytes more.
    while (filler.write("x", 1) == 1) {
    }
    return true;
}

} // namespace

class TestUnwritableHome : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void cleanup();
    void runsQuietlyWithoutItsLogs_data();
    void runsQuietlyWithoutItsLogs();

private:
    PrivateDisplay m_display;
    std::unique_ptr<QTemporaryDir> m_mountPoint;
    bool m_mounted = false;
};

void TestUnwritableHome::initTestCase()
{
    if (!inPrivateNamespace())
        QSKIP("needs the private network namespace of tests/support/netns-run");
    QVERIFY(m_display.start());
}

void TestUnwritableHome::cleanup()
{
    if (m_mounted) {
        if (!run(QStringLiteral("umount"), {QStringLiteral("-l"), m_mountPoint->path()}))
            qWarning() << "could not unmount" << m_mountPoint->path();
        m_mounted = false;
    }
    m_mountPoint.reset();
}

void TestUnwritableHome::runsQuietlyWithoutItsLogs_data()
{
    QTest::addColumn<bool>("readOnly");
    QTest::newRow("read-only") << true;
    QTest::newRow("full") << false;
}

void TestUnwritableHome::runsQuietlyWithoutItsLogs()
{
    QFETCH(bool, readOnly);

    // A home on a small file system of its own, with the program and its
    // nerlo.ini in place before it becomes unwritable.
    m_mountPoint = std::make_unique<QTemporaryDir>();
    const QString home = m_mountPoint->path();
    const qint64 binaryKb = QFileInfo(QStringLiteral(NERLO_BINARY)).size() / 1024;
    QVERIFY(run(QStringLiteral("mount"),
                {QStringLiteral("-t"), QStringLiteral("tmpfs"), QStringLiteral("-o"),
                 QStringLiteral("size=%1k,mode=0755").arg(binaryKb + 2048), QStringLiteral("tmpfs"),
                 home}));
    m_mounted = true;

    NerloProcess nerlo(home);
    QVERIFY(QFile::exists(nerlo.binary()));
    nerlo.writeIni(QStringLiteral("appLog\njsonLog\n"));
    if (readOnly)
        QVERIFY(run(QStringLiteral("mount"),
                    {QStringLiteral("-o"), QStringLiteral("remount,ro"), home}));
    else
        QVERIFY(fill(home));
    QFile probe(QDir(home).filePath(QStringLiteral("probe")));
    if (readOnly) {
        QVERIFY(!probe.open(QIODevice::WriteOnly));
    } else {
        QVERIFY(probe.open(QIODevice::WriteOnly | QIODevice::Unbuffered));
        QVERIFY(probe.write(QByteArray(4096, 'p')) < 4096);
        probe.remove();
    }

    const QString group = QStringLiteral("239.255.74.1");
    const int port = 7500;
    TestcastProcess sender(
        TestcastProcess::smallStream(QStringLiteral("passthrough"), group, port));
    QVERIFY(sender.waitUntilSending());

    nerlo.countShownFrames();
    nerlo.environment().insert(QStringLiteral("DISPLAY"), m_display.name());
    nerlo.start({QStringLiteral("nerlo://join?appLog=1&multicastIface=lo&globalUrl=") +
                 QString::fromLatin1(QUrl::toPercentEncoding(
                     QStringLiteral("passthrough://%1:%2").arg(group).arg(port)))});
    QVERIFY2(nerlo.waitForFramesShown(15, 60000), "the stream never played");
    QCOMPARE(nerlo.process().state(), QProcess::Running);

    // What the user sees: the one main window, no dialog beside it.
    QTRY_COMPARE_WITH_TIMEOUT(m_display.viewableWindows(), QStringList{QStringLiteral("\"Nerlo\"")},
                              10000);

    QVERIFY(nerlo.terminate());
    QCOMPARE(nerlo.process().exitStatus(), QProcess::NormalExit);
    QCOMPARE(nerlo.process().exitCode(), 0);

    // No log reached the home; an empty file a full disk let it create is no log.
    for (const QString& name : {QStringLiteral("nerlo-app.log"), QStringLiteral("nerlo-app.json")})
        QVERIFY2(QFileInfo(QDir(home).filePath(name)).size() == 0, qPrintable(name));
}

QTEST_GUILESS_MAIN(TestUnwritableHome)
#include "tst_unwritablehome.moc"
