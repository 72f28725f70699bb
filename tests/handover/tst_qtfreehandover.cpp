// A later start's hand-over without Qt, against a primary made with the election's
// own objects in this process (its block, in the user's own channel folder, and
// a local server there): the channel name it derives, the folder, the block it
// registers in and the bytes it sends are the ones the election with Qt expects. Whenever
// the start cannot be sure (no primary, a primary that died, a block being
// written, a log to be written, a folder or argument Qt would read otherwise) it
// leaves the block's record as it found it and the start to the election with Qt.
#include "handover/instanceblock.h"
#include "handover/qtfreehandover.h"
#include "handover/qtipcmirror.h"
#include "intruder.h"
#include "launch/instancesettings.h"
#include "singleinstance/guardedapplicationprivate.h"
#include "singleinstance/instancehandshake.h"
#include "singleinstance/sharedblock.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLocalServer>
#include <QLocalSocket>
#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>

#include <cstring>
#include <memory>

#include <sys/ipc.h>
#include <sys/sem.h>
#include <sys/shm.h>
#include <sys/stat.h>
#include <unistd.h>

class TestQtFreeHandOver : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void cleanup();
    void cleanupTestCase();
    void handsOverOnlyWhenSure_data();
    void handsOverOnlyWhenSure();
    void leavesToQtWhatItCannotTrust_data();
    void leavesToQtWhatItCannotTrust();
    void staleBlockUnderAFreshKeyIsMadeAnew();
    void makesNoLockUnderAKeyFileItCannotSee_data();
    void makesNoLockUnderAKeyFileItCannotSee();

private:
    QByteArray m_savedHome;
    QByteArray m_savedTmpDir;
    QByteArray m_savedRuntimeDir;
};

namespace {

enum class Primary
{
    None,
    Running,
    NotRunning,
    Gone,
    BeingWritten,
};

// A process id nobody has any more.
qint64 finishedProcessId()
{
    QProcess process;
    process.start(QStringLiteral("true"), QStringList());
    if (!process.waitForStarted(10000))
        return -1;
    const qint64 pid = process.processId();
    process.waitForFinished(10000);
    return pid;
}

// The hand-over without Qt of a start with these arguments (the first is the
// program), set up as the executable's main sets it up.
bool handOver(QList<QByteArray> arguments)
{
    std::vector<char*> argv;
    for (QByteArray& argument : arguments)
        argv.push_back(argument.data());
    argv.push_back(nullptr);
    QtFreeHandOverSettings settings;
    settings.organizationName = instancesettings::organizationName;
    settings.options = instancesettings::guardOptions;
    settings.secondariesAllowed = instancesettings::secondariesAllowed;
    settings.timeoutMs = instancesettings::handOverTimeoutMs;
    return QtFreeHandOver::run(int(arguments.size()), argv.data(), settings);
}

} // namespace

void TestQtFreeHandOver::initTestCase()
{
    QCoreApplication::setOrganizationName(QString::fromLatin1(instancesettings::organizationName));
    m_savedHome = qgetenv("HOME");
    m_savedTmpDir = qgetenv("TMPDIR");
    m_savedRuntimeDir = qgetenv("XDG_RUNTIME_DIR");
    // The channel's folder follows TMPDIR here, one per row.
    qunsetenv("XDG_RUNTIME_DIR");
}

void TestQtFreeHandOver::cleanup()
{
    qputenv("HOME", m_savedHome);
    if (m_savedTmpDir.isEmpty())
        qunsetenv("TMPDIR");
    else
        qputenv("TMPDIR", m_savedTmpDir);
}

void TestQtFreeHandOver::cleanupTestCase()
{
    if (!m_savedRuntimeDir.isEmpty())
        qputenv("XDG_RUNTIME_DIR", m_savedRuntimeDir);
}

void TestQtFreeHandOver::handsOverOnlyWhenSure_data()
{
    QTest::addColumn<int>("primary");
    QTest::addColumn<bool>("listening");
    // A start that elected with Qt (and ended) before this one.
    QTest::addColumn<bool>("qtSecondaryBefore");
    QTest::addColumn<QString>("configuration");
    QTest::addColumn<QString>("tmpdirSuffix");
    QTest::addColumn<QString>("extraArgument");
    QTest::addColumn<bool>("handsOver");

    const int running = int(Primary::Running);
    const QString none;
    QTest::newRow("primary running") << running << true << false << none << none << none << true;
    // A start that elected with Qt and ended leaves the block and lock usable.
    QTest::newRow("after a secondary that elected with Qt")
        << running << true << true << none << none << none << true;
    QTest::newRow("configuration without a log")
        << running << true << false
        << QStringLiteral("nerlo.ini:skin=webex\nqaUrl=https://q.example/\n") << none << none
        << true;
    QTest::newRow("no block") << int(Primary::None) << true << false << none << none << none
                              << false;
    QTest::newRow("no primary in the block")
        << int(Primary::NotRunning) << true << false << none << none << none << false;
    QTest::newRow("primary died") << int(Primary::Gone) << true << false << none << none << none
                                  << false;
    QTest::newRow("block being written")
        << int(Primary::BeingWritten) << true << false << none << none << none << false;
    QTest::newRow("primary not listening")
        << running << false << false << none << none << none << false;
    QTest::newRow("application log in nerlo.ini")
        << running << true << false << QStringLiteral("nerlo.ini:skin=webex\nappLog\n") << none
        << none << false;
    QTest::newRow("JSON log in nerlo.ini.txt")
        << running << true << false << QStringLiteral("nerlo.ini.txt:jsonLog=1\n") << none << none
        << false;
    QTest::newRow("console in nerlo.ini")
        << running << true << false << QStringLiteral("nerlo.ini:writeToConsole\n") << none << none
        << false;
    QTest::newRow("log key in a UTF-16 nerlo.ini")
        << running << true << false << QStringLiteral("utf16:nerlo.ini:appLog\n") << none << none
        << false;
    QTest::newRow("temporary folder Qt would clean")
        << running << true << false << none << QStringLiteral("/") << none << false;
    QTest::newRow("QML debugger argument") << running << true << false << none << none
                                           << QStringLiteral("-qmljsdebugger=port:1") << false;
    QTest::newRow("QML debugger argument, double dash")
        << running << true << false << none << none << QStringLiteral("--qmljsdebugger=port:1")
        << false;
    QTest::newRow("argument not in ASCII") << running << true << false << none << none
                                           << QStringLiteral("nerlo://join?w=\u00e9") << false;
}

void TestQtFreeHandOver::handsOverOnlyWhenSure()
{
    QFETCH(int, primary);
    QFETCH(bool, listening);
    QFETCH(bool, qtSecondaryBefore);
    QFETCH(QString, configuration);
    QFETCH(QString, tmpdirSuffix);
    QFETCH(QString, extraArgument);
    QFETCH(bool, handsOver);

    QTemporaryDir home;
    QVERIFY(home.isValid());
    const QString home_ = QDir::cleanPath(home.path());
    QVERIFY(QDir(home_).mkpath(QStringLiteral("tmp")));
    qputenv("HOME", home_.toLocal8Bit());
    qputenv("TMPDIR", (home_ + QStringLiteral("/tmp")).toLocal8Bit());
    if (!configuration.isEmpty()) {
        const bool utf16 = configuration.startsWith(QLatin1String("utf16:"));
        if (utf16)
            configuration = configuration.mid(6);
        const int colon = configuration.indexOf(QLatin1Char(':'));
        QFile file(home_ + QLatin1Char('/') + configuration.left(colon));
        QVERIFY(file.open(QIODevice::WriteOnly));
        const QString text = configuration.mid(colon + 1);
        if (utf16) {
            file.write("\xff\xfe", 2);
            file.write(reinterpret_cast<const char*>(text.utf16()), text.size() * 2);
        } else {
            file.write(text.toUtf8());
        }
    }

    // The channel as the election with Qt derives it in this very process.
    GuardedApplicationPrivate election(nullptr);
    election.options = instancesettings::guardOptions;
    election.deriveChannelName();
    QVERIFY(election.placeChannel());
    const QString channel = election.channelName;
    QVERIFY(election.channelDirectory.startsWith(home_ + QStringLiteral("/tmp/nerlo-")));

    auto block = std::make_unique<SharedBlock>(channel, election.channelDirectory);
    bool attached = false;
    if (Primary(primary) != Primary::None) {
        QCOMPARE(block->open(instanceblock::blockSize), SharedBlock::Opening::Created);
        attached = true;
        QCOMPARE(block->lock(5000), SharedBlock::Locking::Locked);
        auto* record = static_cast<InstanceBlock*>(block->data());
        std::memset(record, 0, instanceblock::blockSize);
        record->primaryRunning = Primary(primary) == Primary::NotRunning ? 0 : 1;
        record->primaryProcessId = Primary(primary) == Primary::Gone
                                       ? finishedProcessId()
                                       : QCoreApplication::applicationPid();
        record->secondaryCount = 6;
        instanceblock::updateChecksum(record);
        if (Primary(primary) == Primary::BeingWritten)
            record->blockChecksum ^= 1;
        QVERIFY(block->unlock());
    }
    // The primary listens before any later start elects, as a real one does.
    QLocalServer server;
    if (listening) {
        QLocalServer::removeServer(election.serverName);
        server.setSocketOptions(QLocalServer::UserAccessOption);
        QVERIFY(server.listen(election.serverName));
    }
    quint32 expectedInstance = 7;
    if (qtSecondaryBefore) {
        GuardedApplicationPrivate qtStart(nullptr);
        qtStart.options = instancesettings::guardOptions;
        QCOMPARE(qtStart.elect(true, instancesettings::linkTimeoutMs),
                 GuardedApplicationPrivate::Role::Secondary);
        ++expectedInstance;
        // Its look whether the primary answers: connected, closed without a byte.
        QVERIFY(server.waitForNewConnection(5000));
        QLocalSocket* probe = server.nextPendingConnection();
        QVERIFY(probe);
        QVERIFY(probe->state() != QLocalSocket::ConnectedState || probe->waitForDisconnected(5000));
        QVERIFY(probe->readAll().isEmpty());
        delete probe;
    }
    const QString lockFile = QString::fromStdString(qtipcmirror::keyFile(
        election.channelDirectory.toStdString(), channel.toStdString(), qtipcmirror::lockPrefix));
    const bool lockFileBefore = QFileInfo::exists(lockFile);
    const QByteArray before =
        attached ? QByteArray(static_cast<const char*>(block->data()), instanceblock::blockSize)
                 : QByteArray();

    // A start of this very executable, with what the test asks for.
    if (!tmpdirSuffix.isEmpty())
        qputenv("TMPDIR", (home_ + QStringLiteral("/tmp") + tmpdirSuffix).toLocal8Bit());
    QList<QByteArray> arguments = {QCoreApplication::arguments().first().toLocal8Bit(),
                                   QByteArrayLiteral("nerlo://join?webinar_id=quick")};
    if (!extraArgument.isEmpty())
        arguments.append(extraArgument.toUtf8());

    QCOMPARE(handOver(arguments), handsOver);
    // What it made of the lock, it took away again.
    QCOMPARE(QFileInfo::exists(lockFile), lockFileBefore);

    if (!handsOver) {
        // Left as found, for the election with Qt.
        if (attached) {
            QCOMPARE(block->lock(5000), SharedBlock::Locking::Locked);
            const QByteArray after(static_cast<const char*>(block->data()),
                                   instanceblock::blockSize);
            QVERIFY(block->unlock());
            QCOMPARE(after, before);
        }
        return;
    }

    // Registered as the next secondary, the block consistent.
    QCOMPARE(block->lock(5000), SharedBlock::Locking::Locked);
    const auto* record = static_cast<const InstanceBlock*>(block->data());
    const quint32 count = record->secondaryCount;
    const bool consistent = instanceblock::isConsistent(record);
    QVERIFY(block->unlock());
    QCOMPARE(count, expectedInstance);
    QVERIFY(consistent);

    // The handshake of that secondary, then the whole command line.
    QVERIFY(server.waitForNewConnection(5000));
    QLocalSocket* socket = server.nextPendingConnection();
    QVERIFY(socket);
    const QByteArray expected =
        instancehandshake::build(channel, instancehandshake::MessageLink, expectedInstance) +
        arguments.join(' ');
    QByteArray received = socket->readAll();
    while (received.size() < expected.size() && socket->waitForReadyRead(5000))
        received += socket->readAll();
    QCOMPARE(received, expected);
}

void TestQtFreeHandOver::leavesToQtWhatItCannotTrust_data()
{
    QTest::addColumn<QString>("untrusted");
    QTest::newRow("block of another user") << QStringLiteral("block");
    QTest::newRow("folder of another user") << QStringLiteral("folder");
    QTest::newRow("lock held by a hung process") << QStringLiteral("lock");
}

// A primary listens, but something on the way is not the user's own or does not
// answer in time: the start is left to the election with Qt (which logs why and
// decides), and the block is left as it was found.
void TestQtFreeHandOver::leavesToQtWhatItCannotTrust()
{
    QFETCH(QString, untrusted);
    QString reason;
    if (untrusted != QLatin1String("lock") && !intruder::available(reason))
        QSKIP(qPrintable(reason));

    QTemporaryDir home;
    QVERIFY(home.isValid());
    const QString home_ = QDir::cleanPath(home.path());
    QVERIFY(QDir(home_).mkpath(QStringLiteral("tmp")));
    qputenv("HOME", home_.toLocal8Bit());
    qputenv("TMPDIR", (home_ + QStringLiteral("/tmp")).toLocal8Bit());
    if (untrusted == QLatin1String("folder")) {
        const QString theirs = home_ + QStringLiteral("/tmp/nerlo-") + QString::number(geteuid());
        QVERIFY(QDir().mkpath(theirs));
        QCOMPARE(::chown(QFile::encodeName(theirs).constData(), intruder::uid(), intruder::gid()),
                 0);
        QCOMPARE(::chmod(QFile::encodeName(theirs).constData(), 0777), 0);
    }

    GuardedApplicationPrivate election(nullptr);
    election.options = instancesettings::guardOptions;
    election.deriveChannelName();
    QVERIFY(election.placeChannel());
    const QString channel = election.channelName;

    // The other user's block under the key, or the user's own with a primary.
    key_t foreignKey = -1;
    auto block = std::make_unique<SharedBlock>(channel, election.channelDirectory);
    if (untrusted == QLatin1String("block")) {
        const QString keyFile = QString::fromStdString(
            qtipcmirror::keyFile(election.channelDirectory.toStdString(), channel.toStdString(),
                                 qtipcmirror::blockPrefix));
        QFile file(keyFile);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.close();
        foreignKey = ftok(QFile::encodeName(keyFile).constData(), 'Q');
        QVERIFY(foreignKey != -1);
        QVERIFY(intruder::run({QStringLiteral("shm"), QString::number(foreignKey)}));
    } else {
        QCOMPARE(block->open(instanceblock::blockSize), SharedBlock::Opening::Created);
        QCOMPARE(block->lock(5000), SharedBlock::Locking::Locked);
        auto* record = static_cast<InstanceBlock*>(block->data());
        std::memset(record, 0, instanceblock::blockSize);
        record->primaryRunning = 1;
        record->primaryProcessId = QCoreApplication::applicationPid();
        record->secondaryCount = 3;
        instanceblock::updateChecksum(record);
        // A hung holder keeps it.
        if (untrusted != QLatin1String("lock"))
            QVERIFY(block->unlock());
    }
    const QByteArray before = foreignKey == -1 ? QByteArray(static_cast<const char*>(block->data()),
                                                            instanceblock::blockSize)
                                               : QByteArray();
    QLocalServer server;
    QLocalServer::removeServer(election.serverName);
    QVERIFY(server.listen(election.serverName));

    QList<QByteArray> arguments = {QCoreApplication::arguments().first().toLocal8Bit(),
                                   QByteArrayLiteral("nerlo://join?webinar_id=untrusted")};
    const bool handedOver = handOver(arguments);
    if (foreignKey != -1) {
        const int id = shmget(foreignKey, 0, 0);
        if (id >= 0)
            shmctl(id, IPC_RMID, nullptr);
    }
    QVERIFY(!handedOver);
    QVERIFY(!server.hasPendingConnections());
    if (foreignKey == -1) {
        if (untrusted == QLatin1String("lock"))
            QVERIFY(block->unlock());
        QCOMPARE(block->lock(5000), SharedBlock::Locking::Locked);
        const QByteArray after(static_cast<const char*>(block->data()), instanceblock::blockSize);
        QVERIFY(block->unlock());
        QCOMPARE(after, before);
    }
}

INTRUDER_TEST_MAIN(TestQtFreeHandOver)
// A start killed without leaving its block behind leaves a block nothing is
// attached to; a later channel whose fresh key file gets the same ftok key (16
// bits of inode) must make its own block rather than fail or read the old one.
void TestQtFreeHandOver::staleBlockUnderAFreshKeyIsMadeAnew()
{
    QTemporaryDir home;
    QVERIFY(home.isValid());
    const QString home_ = QDir::cleanPath(home.path());
    QVERIFY(QDir(home_).mkpath(QStringLiteral("tmp")));
    qputenv("HOME", home_.toLocal8Bit());
    qputenv("TMPDIR", (home_ + QStringLiteral("/tmp")).toLocal8Bit());
    GuardedApplicationPrivate election(nullptr);
    election.options = instancesettings::guardOptions;
    election.deriveChannelName();
    QVERIFY(election.placeChannel());
    const QString keyFile = QString::fromStdString(
        qtipcmirror::keyFile(election.channelDirectory.toStdString(),
                             election.channelName.toStdString(), qtipcmirror::blockPrefix));

    // The block a killed start left under the key the fresh file will have.
    QFile file(keyFile);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.close();
    const key_t key = ftok(QFile::encodeName(keyFile).constData(), 'Q');
    QVERIFY(key != -1);
    int stale = shmget(key, instanceblock::blockSize, IPC_CREAT | IPC_EXCL | 0600);
    if (stale == -1) { // a leftover of an earlier test, nothing attached: the same case
        shmid_ds old{};
        const int leftover = shmget(key, 0, 0);
        if (leftover != -1 && shmctl(leftover, IPC_STAT, &old) == 0 && old.shm_nattch == 0)
            shmctl(leftover, IPC_RMID, nullptr);
        stale = shmget(key, instanceblock::blockSize, IPC_CREAT | IPC_EXCL | 0600);
    }
    QVERIFY2(stale != -1, "the key was taken before the test");
    void* staleData = shmat(stale, nullptr, 0);
    QVERIFY(staleData != reinterpret_cast<void*>(-1));
    std::memset(staleData, 0xab, instanceblock::blockSize);
    shmdt(staleData);
    QVERIFY(QFile::remove(keyFile)); // the inode stays free for the next file

    SharedBlock block(election.channelName, election.channelDirectory);
    const SharedBlock::Opening opening = block.open(instanceblock::blockSize);
    if (ftok(QFile::encodeName(keyFile).constData(), 'Q') != key) {
        shmctl(stale, IPC_RMID, nullptr);
        QSKIP("the file system gave the fresh key file another inode, so another key");
    }
    QCOMPARE(opening, SharedBlock::Opening::Created);
    QCOMPARE(static_cast<const unsigned char*>(block.data())[0], 0);
    shmid_ds status{};
    QCOMPARE(shmctl(stale, IPC_STAT, &status), -1); // the old one is gone
}

void TestQtFreeHandOver::makesNoLockUnderAKeyFileItCannotSee_data()
{
    QTest::addColumn<bool>("keyFileKept");
    QTest::addColumn<bool>("handsOver");
    // Its maker left and took the lock with it, the key file too (as Qt's does
    // when it made both), or a Qt that names its lock otherwise: this start
    // cannot tell the two apart, and leaves the start to the election with Qt.
    QTest::newRow("lock and key file gone") << false << false;
    // The key file says the name is the one Qt's objects use: the lock is made
    // anew under it, as a QSystemSemaphore would, and taken away again.
    QTest::newRow("lock gone, key file kept") << true << true;
}

// A primary runs and its block is there, but not the lock the block is written
// under.
void TestQtFreeHandOver::makesNoLockUnderAKeyFileItCannotSee()
{
    QFETCH(bool, keyFileKept);
    QFETCH(bool, handsOver);

    QTemporaryDir home;
    QVERIFY(home.isValid());
    const QString home_ = QDir::cleanPath(home.path());
    QVERIFY(QDir(home_).mkpath(QStringLiteral("tmp")));
    qputenv("HOME", home_.toLocal8Bit());
    qputenv("TMPDIR", (home_ + QStringLiteral("/tmp")).toLocal8Bit());
    GuardedApplicationPrivate election(nullptr);
    election.options = instancesettings::guardOptions;
    election.deriveChannelName();
    QVERIFY(election.placeChannel());
    const QString channel = election.channelName;

    SharedBlock block(channel, election.channelDirectory);
    QCOMPARE(block.open(instanceblock::blockSize), SharedBlock::Opening::Created);
    QCOMPARE(block.lock(5000), SharedBlock::Locking::Locked);
    auto* record = static_cast<InstanceBlock*>(block.data());
    std::memset(record, 0, instanceblock::blockSize);
    record->primaryRunning = 1;
    record->primaryProcessId = QCoreApplication::applicationPid();
    record->secondaryCount = 2;
    instanceblock::updateChecksum(record);
    QVERIFY(block.unlock());
    const QByteArray before(static_cast<const char*>(block.data()), instanceblock::blockSize);

    const QString lockFile = QString::fromStdString(qtipcmirror::keyFile(
        election.channelDirectory.toStdString(), channel.toStdString(), qtipcmirror::lockPrefix));
    const int lock = semget(key_t(qtipcmirror::ipcKey(lockFile.toStdString())), 1, 0);
    QVERIFY(lock != -1);
    QCOMPARE(semctl(lock, 0, IPC_RMID), 0);
    if (!keyFileKept)
        QVERIFY(QFile::remove(lockFile));

    QLocalServer server;
    QLocalServer::removeServer(election.serverName);
    server.setSocketOptions(QLocalServer::UserAccessOption);
    QVERIFY(server.listen(election.serverName));
    QList<QByteArray> arguments = {QCoreApplication::arguments().first().toLocal8Bit(),
                                   QByteArrayLiteral("nerlo://join?webinar_id=lockless")};

    QCOMPARE(handOver(arguments), handsOver);
    // No lock of its own is left behind, nor a key file it made.
    QVERIFY(!QFileInfo::exists(lockFile));
    QCOMPARE(semget(key_t(qtipcmirror::ipcKey(lockFile.toStdString())), 1, 0), -1);

    QCOMPARE(block.lock(5000), SharedBlock::Locking::Locked);
    const QByteArray after(static_cast<const char*>(block.data()), instanceblock::blockSize);
    const quint32 count = static_cast<const InstanceBlock*>(block.data())->secondaryCount;
    QVERIFY(block.unlock());
    if (!handsOver) {
        // Left as found, for the election with Qt, and nothing sent.
        QCOMPARE(after, before);
        QVERIFY(!server.hasPendingConnections());
        return;
    }
    QCOMPARE(count, quint32(3));
    QVERIFY(server.waitForNewConnection(5000));
    QLocalSocket* socket = server.nextPendingConnection();
    QVERIFY(socket);
    const QByteArray expected =
        instancehandshake::build(channel, instancehandshake::MessageLink, 3) + arguments.join(' ');
    QByteArray received = socket->readAll();
    while (received.size() < expected.size() && socket->waitForReadyRead(5000))
        received += socket->readAll();
    QCOMPARE(received, expected);
}

#include "tst_qtfreehandover.moc"
