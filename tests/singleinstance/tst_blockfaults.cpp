// A shared block the program cannot use (here: a foreign segment of another size
// under its key) ends the start with exit code 1 instead of reading past the
// block; once it is gone, the next start is primary again. A block left by a
// killed primary whose process number another process has since is no primary's.
#include "handover/instanceblock.h"
#include "handover/qtipcmirror.h"
#include "nerloprocess.h"

#include <QDir>
#include <QFileInfo>
#include <QRegularExpression>
#include <QScopeGuard>
#include <QtTest>

#include <sys/ipc.h>
#include <sys/shm.h>

class TestBlockFaults : public QObject
{
    Q_OBJECT
private slots:
    void foreignBlockEndsTheStartWithCodeOne();
    void killedPrimarysNumberTakenByAnotherProcess_data();
    void killedPrimarysNumberTakenByAnotherProcess();
};

namespace {

// The file the block's System V key is derived from, in the channel's folder
// (the folder of the socket the primary logged).
QString blockKeyFile(const QString& directory, const QString& key)
{
    return QString::fromStdString(
        qtipcmirror::keyFile(directory.toStdString(), key.toStdString(), qtipcmirror::blockPrefix));
}

// The channel's name and folder a primary logged.
bool channelOf(const QString& log, QString* channel, QString* directory)
{
    const QRegularExpressionMatch name =
        QRegularExpression(QStringLiteral("primary instance on channel \"([^\"]+)\"")).match(log);
    const QRegularExpressionMatch socket =
        QRegularExpression(QStringLiteral("channel socket \"([^\"]+)\"")).match(log);
    if (!name.hasMatch() || !socket.hasMatch())
        return false;
    *channel = name.captured(1);
    *directory = QFileInfo(socket.captured(1)).absolutePath();
    return true;
}

void removeSegment(key_t key)
{
    const int id = shmget(key, 0, 0);
    if (id >= 0)
        shmctl(id, IPC_RMID, nullptr);
}

} // namespace

void TestBlockFaults::foreignBlockEndsTheStartWithCodeOne()
{
    NerloProcess primary;
    primary.start({QStringLiteral("nerlo://join?appLog=1")});
    QVERIFY(primary.expectLog(QStringLiteral("primary instance on channel"), 30000));
    const QRegularExpressionMatch match =
        QRegularExpression(QStringLiteral("primary instance on channel \"([^\"]+)\""))
            .match(primary.readLog());
    QVERIFY(match.hasMatch());
    const QString channel = match.captured(1);
    const QRegularExpressionMatch socket =
        QRegularExpression(QStringLiteral("channel socket \"([^\"]+)\"")).match(primary.readLog());
    QVERIFY(socket.hasMatch());
    const QString directory = QFileInfo(socket.captured(1)).absolutePath();
    QVERIFY(primary.terminate());

    const QString keyFile = blockKeyFile(directory, channel);
    QFile touch(keyFile);
    QVERIFY(touch.open(QIODevice::WriteOnly));
    touch.close();
    const key_t key = ftok(QFile::encodeName(keyFile).constData(), 'Q');
    QVERIFY(key != -1);
    removeSegment(key);
    const int foreign = shmget(key, 16, IPC_CREAT | IPC_EXCL | 0600);
    QVERIFY(foreign >= 0);
    // Held by its maker, as a block in use is: a segment nothing is attached to
    // may be taken for a killed start's, which a start of another channel whose
    // key file's number gives the same key makes anew.
    void* held = shmat(foreign, nullptr, SHM_RDONLY);
    QVERIFY(held != reinterpret_cast<void*>(-1));

    NerloProcess start(primary.home());
    start.start();
    const bool ended = start.waitForFinished(20000);
    shmdt(held);
    if (!ended) {
        // The elections' lines, which the tail of the window's own would hide.
        const QStringList election =
            start.readLog().split(QLatin1Char('\n')).filter(QStringLiteral("GuardedApplication"));
        qWarning("The start beside the foreign block did not end: %s\n--- the elections:\n%s",
                 qPrintable(start.describe()), qPrintable(election.join(QLatin1Char('\n'))));
    }
    removeSegment(key);
    QVERIFY(ended);
    QCOMPARE(start.process().exitStatus(), QProcess::NormalExit);
    QCOMPARE(start.process().exitCode(), 1);

    NerloProcess next(primary.home());
    next.start();
    QVERIFY(!next.waitForFinished(4000)); // primary again
    QVERIFY(next.terminate());
    QCOMPARE(next.process().exitCode(), 0);
}

void TestBlockFaults::killedPrimarysNumberTakenByAnotherProcess_data()
{
    QTest::addColumn<bool>("socketLeft");
    QTest::addColumn<QString>("said");
    // With the socket's file there, the hand-over without Qt tries the primary
    // first, and leaves the start to the election with Qt when it takes no
    // connection.
    QTest::newRow("socket file left") << true << QString();
    // Without it, the election with Qt finds the block and forgets the primary.
    QTest::newRow("socket file gone")
        << false << QStringLiteral("as primary, which does not answer on the channel: forgotten");
}

void TestBlockFaults::killedPrimarysNumberTakenByAnotherProcess()
{
    QFETCH(bool, socketLeft);
    QFETCH(QString, said);

    NerloProcess killed;
    killed.start({QStringLiteral("nerlo://join?appLog=1")});
    QVERIFY(killed.expectLog(QStringLiteral("primary instance on channel"), 30000));
    QString channel;
    QString directory;
    QVERIFY(channelOf(killed.readLog(), &channel, &directory));
    const QRegularExpressionMatch socketPath =
        QRegularExpression(QStringLiteral("channel socket \"([^\"]+)\"")).match(killed.readLog());
    // Killed, it leaves everything behind: the block naming it, the lock, the
    // socket's file.
    killed.kill();
    const key_t key = ftok(QFile::encodeName(blockKeyFile(directory, channel)).constData(), 'Q');
    QVERIFY(key != -1);
    const int id = shmget(key, 0, 0);
    QVERIFY(id >= 0);
    void* attached = shmat(id, nullptr, 0);
    QVERIFY(attached != reinterpret_cast<void*>(-1));
    auto* block = static_cast<InstanceBlock*>(attached);
    QCOMPARE(int(block->primaryRunning), 1);
    // The system gives its number to another process: this one.
    block->primaryProcessId = QCoreApplication::applicationPid();
    instanceblock::updateChecksum(block);
    // Kept attached until the next start has decided: a block nothing is attached
    // to may be made anew by a start of another channel whose key is the same.
    const auto detach = qScopeGuard([attached] { shmdt(attached); });
    QFile::remove(killed.logPath());
    QVERIFY(QFileInfo::exists(socketPath.captured(1)));
    if (!socketLeft)
        QVERIFY(QFile::remove(socketPath.captured(1)));

    // A link clicked now must come up as the window, not be handed to nobody.
    NerloProcess next(killed.home());
    next.start({QStringLiteral("nerlo://join?appLog=1&webinar_id=after-the-crash")});
    const bool primary = next.expectLog(QStringLiteral("primary instance on channel"), 30000);
    if (!primary && next.process().state() != QProcess::Running)
        qWarning("The start after the killed primary ended (code %d): %s",
                 next.process().exitCode(), qPrintable(next.readLog()));
    QVERIFY(primary);
    QVERIFY2(next.readLog().contains(said), qPrintable(next.readLog().left(3000)));
    QCOMPARE(next.process().state(), QProcess::Running);
    QVERIFY(next.terminate());
    QCOMPARE(next.process().exitCode(), 0);
}

QTEST_GUILESS_MAIN(TestBlockFaults)
#include "tst_blockfaults.moc"
