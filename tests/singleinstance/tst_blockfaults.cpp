// A shared block the program cannot use (here: a foreign segment of another size
// under its key) ends the start with exit code 1 instead of reading past the
// block; once it is gone, the next start is primary again.
#include "handover/qtipcmirror.h"
#include "nerloprocess.h"

#include <QDir>
#include <QFileInfo>
#include <QRegularExpression>
#include <QtTest>

#include <sys/ipc.h>
#include <sys/shm.h>

class TestBlockFaults : public QObject
{
    Q_OBJECT
private slots:
    void foreignBlockEndsTheStartWithCodeOne();
};

namespace {

// The file the block's System V key is derived from, in the channel's folder
// (the folder of the socket the primary logged).
QString blockKeyFile(const QString& directory, const QString& key)
{
    return QString::fromStdString(
        qtipcmirror::keyFile(directory.toStdString(), key.toStdString(), qtipcmirror::blockPrefix));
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
    QVERIFY(primary.waitForLog(QStringLiteral("primary instance on channel"), 30000));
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
    QVERIFY(shmget(key, 16, IPC_CREAT | IPC_EXCL | 0600) >= 0);

    NerloProcess start(primary.home());
    start.start();
    const bool ended = start.waitForFinished(20000);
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

QTEST_GUILESS_MAIN(TestBlockFaults)
#include "tst_blockfaults.moc"
