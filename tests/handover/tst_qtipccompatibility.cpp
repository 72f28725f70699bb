// The block, lock and channel functions without Qt keep Qt's forms: the
// checksum, the key files of a QSharedMemory and its lock (named as Qt names
// them, now in the user's own channel folder), the temporary folder, the local
// socket's path, and the lock itself, which excludes Qt's holder and is excluded
// by it. The election with Qt uses these same functions on Unix, so a block Qt
// made (its own, and so this user's) still works with them. Each function of
// handover/qtipcmirror.h names the test here that proves it; run them against a
// new Qt before moving the bound of its static_assert.
#include "handover/handoverplatform.h"
#include "handover/instanceblock.h"
#include "handover/qtipcmirror.h"

#include <QDir>
#include <QFileInfo>
#include <QLocalServer>
#include <QLocalSocket>
#include <QSharedMemory>
#include <QTemporaryDir>
#include <QtTest>

#include <sys/sem.h>

#include <atomic>
#include <cstdio>
#include <string>
#include <thread>

class TestQtIpcCompatibility : public QObject
{
    Q_OBJECT
private slots:
    void init();
    void cleanup();
    void checksumIsQtsChecksum_data();
    void checksumIsQtsChecksum();
    void temporaryFolderIsQtsOrNone_data();
    void temporaryFolderIsQtsOrNone();
    void keyFilesAreQtsKeyFiles_data();
    void keyFilesAreQtsKeyFiles();
    void channelPathIsTheLocalServersPath();
    void lockExcludesQtsHolderBothWays();
    void lockRemovedUnderTheWaitIsTakenUpAgain();

private:
    QByteArray m_savedTmpDir;
    // Kept apart from the value so that cleanup() can remove a TMPDIR that was not set instead of
    // leaving an empty one behind.
    bool m_hadTmpDir = false;
};

void TestQtIpcCompatibility::init()
{
    m_hadTmpDir = qEnvironmentVariableIsSet("TMPDIR");
    m_savedTmpDir = qgetenv("TMPDIR");
}

void TestQtIpcCompatibility::cleanup()
{
    if (m_hadTmpDir)
        qputenv("TMPDIR", m_savedTmpDir);
    else
        qunsetenv("TMPDIR");
}

void TestQtIpcCompatibility::checksumIsQtsChecksum_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::newRow("empty") << QByteArray();
    QTest::newRow("check string") << QByteArrayLiteral("123456789");
    // Zero bytes leave a CRC register that starts at zero unchanged, so this row tells a wrong
    // start value apart.
    QTest::newRow("zeros") << QByteArray(144, '\0');
    QByteArray all;
    // Values from 128 up turn negative where char is signed, so this row catches a checksum that
    // extends the sign of its input bytes.
    for (int i = 0; i < 256; ++i)
        all.append(char(i));
    QTest::newRow("every byte value") << all;
}

void TestQtIpcCompatibility::checksumIsQtsChecksum()
{
    QFETCH(QByteArray, bytes);
    QCOMPARE(instanceblock::crc16(bytes.constData(), size_t(bytes.size())),
             qChecksum(bytes.constData(), uint(bytes.size())));
}

void TestQtIpcCompatibility::temporaryFolderIsQtsOrNone_data()
{
    QTest::addColumn<QByteArray>("tmpdir");
    QTest::addColumn<bool>("usable");
    QTest::newRow("unset") << QByteArray() << true;
    QTest::newRow("clean") << QByteArrayLiteral("/var/tmp") << true;
    QTest::newRow("root") << QByteArrayLiteral("/") << true;
    // Qt cleans such a spelling, so "/var/tmp/" becomes "/var/tmp". tempPath() returns nothing
    // here rather than a path spelled differently from Qt's.
    QTest::newRow("trailing separator") << QByteArrayLiteral("/var/tmp/") << false;
    QTest::newRow("double separator") << QByteArrayLiteral("/var//tmp") << false;
    QTest::newRow("dot segment") << QByteArrayLiteral("/var/./tmp") << false;
    QTest::newRow("dot-dot segment") << QByteArrayLiteral("/var/tmp/../tmp") << false;
    QTest::newRow("relative") << QByteArrayLiteral("tmp") << false;
}

void TestQtIpcCompatibility::temporaryFolderIsQtsOrNone()
{
    QFETCH(QByteArray, tmpdir);
    QFETCH(bool, usable);
    if (tmpdir.isNull())
        qunsetenv("TMPDIR");
    else
        qputenv("TMPDIR", tmpdir);
    const std::optional<std::string> path = qtipcmirror::tempPath();
    QCOMPARE(path.has_value(), usable);
    if (usable)
        QCOMPARE(QString::fromStdString(*path), QDir::tempPath());
}

void TestQtIpcCompatibility::keyFilesAreQtsKeyFiles_data()
{
    QTest::addColumn<QString>("key");
    // Qt builds a key file's name from the letters of the key and a hash of the whole key, so the
    // rows cover a mixed key, one of letters only and one that leaves no letters.
    QTest::newRow("channel name") << QStringLiteral("kq0Yh+3z_Wm1Ab9c6XyQ2rS8tUv4wL5nD7eF0gH1iJ=");
    QTest::newRow("letters only") << QStringLiteral("NerloBlock");
    QTest::newRow("no letters") << QStringLiteral("+_=0123");
}

void TestQtIpcCompatibility::keyFilesAreQtsKeyFiles()
{
    QFETCH(QString, key);
    QTemporaryDir folder;
    QVERIFY(folder.isValid());
    qputenv("TMPDIR", QDir::cleanPath(folder.path()).toLocal8Bit());
    const std::string temp = qtipcmirror::tempPath().value();

    QSharedMemory block(key);
    QCOMPARE(QString::fromStdString(
                 qtipcmirror::keyFile(temp, key.toStdString(), qtipcmirror::blockPrefix)),
             block.nativeKey());

    // The lock's key file appears where we look for it once Qt has made the block.
    const QString lockFile = QString::fromStdString(
        qtipcmirror::keyFile(temp, key.toStdString(), qtipcmirror::lockPrefix));
    QVERIFY(!QFileInfo::exists(lockFile));
    QVERIFY2(block.create(instanceblock::blockSize), qPrintable(block.errorString()));
    QVERIFY(QFileInfo::exists(block.nativeKey()));
    QVERIFY(QFileInfo::exists(lockFile));
}

void TestQtIpcCompatibility::channelPathIsTheLocalServersPath()
{
    QTemporaryDir folder;
    QVERIFY(folder.isValid());
    qputenv("TMPDIR", QDir::cleanPath(folder.path()).toLocal8Bit());
    const QString channel = QStringLiteral("kq0Yh+3z_Wm1Ab9c6XyQ2rS8tUv4wL5nD7eF0gH1iJ=");
    QLocalServer server;
    server.setSocketOptions(QLocalServer::UserAccessOption);
    QVERIFY(server.listen(channel));
    const std::string path =
        qtipcmirror::socketPath(qtipcmirror::tempPath().value(), channel.toStdString());
    QCOMPARE(QString::fromStdString(path), server.fullServerName());

    const int link = handoverplatform::connectChannel(path);
    QVERIFY(link != -1);
    QVERIFY(server.waitForNewConnection(5000));
    QLocalSocket* accepted = server.nextPendingConnection();
    QVERIFY(accepted);
    QVERIFY(handoverplatform::writeAll(link, "hello", 1000));
    handoverplatform::closeChannel(link);
    QByteArray received;
    while (received.size() < 5 && accepted->waitForReadyRead(5000))
        received += accepted->readAll();
    QCOMPARE(received, QByteArray("hello"));
}

void TestQtIpcCompatibility::lockExcludesQtsHolderBothWays()
{
    QTemporaryDir folder;
    QVERIFY(folder.isValid());
    qputenv("TMPDIR", QDir::cleanPath(folder.path()).toLocal8Bit());
    const QString key = QStringLiteral("lock-under-test");
    const std::string temp = qtipcmirror::tempPath().value();
    const std::string blockKey =
        qtipcmirror::keyFile(temp, key.toStdString(), qtipcmirror::blockPrefix);
    const std::string lockKey =
        qtipcmirror::keyFile(temp, key.toStdString(), qtipcmirror::lockPrefix);

    QSharedMemory qtSide(key);
    QVERIFY(qtSide.create(instanceblock::blockSize));
    static_cast<char*>(qtSide.data())[0] = 42;

    handoverplatform::BlockLink link;
    QVERIFY(handoverplatform::blockLink(blockKey, lockKey, link));
    QCOMPARE(link.size, size_t(instanceblock::blockSize));
    QCOMPARE(static_cast<const char*>(link.data)[0], char(42));

    // Ours held: Qt's lock waits until we give it back.
    QVERIFY(qtipcmirror::lockBlock(link));
    std::atomic<bool> qtHolds{false};
    std::thread qtLocker([&] {
        if (qtSide.lock()) {
            qtHolds = true;
            qtSide.unlock();
        }
    });
    QTest::qWait(300);
    const bool heldWhileOurs = qtHolds;
    qtipcmirror::unlockBlock(link);
    qtLocker.join();
    QVERIFY(!heldWhileOurs);
    QVERIFY(qtHolds);

    // Qt's held: ours waits until Qt gives it back.
    QVERIFY(qtSide.lock());
    std::atomic<bool> oursHolds{false};
    std::thread ourLocker([&] {
        if (qtipcmirror::lockBlock(link)) {
            oursHolds = true;
            qtipcmirror::unlockBlock(link);
        }
    });
    QTest::qWait(300);
    const bool oursWhileQts = oursHolds;
    qtSide.unlock();
    ourLocker.join();
    QVERIFY(!oursWhileQts);
    QVERIFY(oursHolds);

    // Leaving keeps a block and a lock that Qt still holds.
    handoverplatform::detachBlock(link, blockKey, true);
    qtipcmirror::releaseLock(link, lockKey);
    QVERIFY(QFileInfo::exists(QString::fromStdString(lockKey)));
    QVERIFY(QFileInfo::exists(qtSide.nativeKey()));
    QCOMPARE(static_cast<char*>(qtSide.data())[0], char(42));
}

// Every start that made the lock removes it when it leaves, as Qt's does, and with
// many starts at once a waiter saw that happen more than once under one wait.
// Each maker here leaves a successor lock held (under a key file of a new inode,
// as a start that comes next makes it) before removing its own.
void TestQtIpcCompatibility::lockRemovedUnderTheWaitIsTakenUpAgain()
{
    QTemporaryDir folder;
    QVERIFY(folder.isValid());
    const std::string lockKey = QDir(folder.path()).filePath(QStringLiteral("lock")).toStdString();
    int makers = 0;
    // The old key file is moved aside, not removed, so that the new one cannot
    // reuse its inode and with it the key of the lock still there.
    // A key can still meet a lock left on the machine by some killed process (ftok
    // keeps 16 bits of the inode): then the next inode is taken.
    const auto heldLockOfANewMaker = [&lockKey, &makers](handoverplatform::BlockLink& maker) {
        for (int attempt = 0; attempt < 20; ++attempt) {
            std::rename(lockKey.c_str(), (lockKey + ".old" + std::to_string(++makers)).c_str());
            if (qtipcmirror::reopenLock(lockKey, maker) && maker.madeLock)
                return qtipcmirror::waitForLock(maker, 1000) == qtipcmirror::LockWait::Locked;
        }
        return false;
    };
    handoverplatform::BlockLink first;
    QVERIFY(heldLockOfANewMaker(first));

    handoverplatform::BlockLink waiter;
    QVERIFY(qtipcmirror::reopenLock(lockKey, waiter));
    QVERIFY(!waiter.madeLock);
    std::atomic<int> outcome{-1};
    std::thread waiting(
        [&] { outcome = int(qtipcmirror::waitForLockReopening(lockKey, waiter, 20000)); });

    QTest::qWait(200);
    handoverplatform::BlockLink second;
    QVERIFY(heldLockOfANewMaker(second));
    semctl(first.lockId, 0, IPC_RMID);
    QTest::qWait(200);
    handoverplatform::BlockLink third;
    QVERIFY(heldLockOfANewMaker(third));
    semctl(second.lockId, 0, IPC_RMID);
    QTest::qWait(200);
    QCOMPARE(outcome.load(), -1);
    qtipcmirror::unlockBlock(third);
    waiting.join();

    QCOMPARE(outcome.load(), int(qtipcmirror::LockWait::Locked));
    QCOMPARE(waiter.lockId, third.lockId);
    qtipcmirror::unlockBlock(waiter);
    qtipcmirror::releaseLock(third, lockKey);
}

QTEST_GUILESS_MAIN(TestQtIpcCompatibility)
#include "tst_qtipccompatibility.moc"
