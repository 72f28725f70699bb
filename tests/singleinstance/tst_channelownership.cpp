// The channel belongs to the user: with real Nerlo starts, the socket and the
// block's key files live in a folder of the user's own, closed to others; a
// block, a lock or a folder that another local user made beforehand is refused
// with a log line, and the start still becomes primary and a later one still
// hands its launch URL over; a connection of another user is not heard, and a
// start writes to no server of another user.
#include "handover/handoverplatform.h"
#include "handover/instanceblock.h"
#include "handover/qtipcmirror.h"
#include "intruder.h"
#include "nerloprocess.h"
#include "singleinstance/guardedapplicationprivate.h"
#include "singleinstance/instancehandshake.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLocalServer>
#include <QLocalSocket>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QtTest>

#include <sys/ipc.h>
#include <sys/sem.h>
#include <sys/shm.h>
#include <sys/stat.h>
#include <unistd.h>

class TestChannelOwnership : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void channelFolderIsTheUsersOwn_data();
    void channelFolderIsTheUsersOwn();
    void foreignObjectsAreRefused_data();
    void foreignObjectsAreRefused();
    void anotherUsersPeerIsNotHeard();
    void hungLockHolderDoesNotHoldTheStart();
    void noWritesToAnotherUsersServer();

private:
    bool m_intruder = false;
    QString m_intruderReason;
};

namespace {

const QString received = QStringLiteral("Message received:  \"");

// A start of its own: the channel's folder follows this home's "tmp", unless the
// test names a runtime folder.
void isolate(NerloProcess& process, const QString& runtimeDir = QString())
{
    const QString temp = process.home() + QStringLiteral("/tmp");
    QDir().mkpath(temp);
    process.environment().insert(QStringLiteral("TMPDIR"), temp);
    if (runtimeDir.isEmpty())
        process.environment().remove(QStringLiteral("XDG_RUNTIME_DIR"));
    else
        process.environment().insert(QStringLiteral("XDG_RUNTIME_DIR"), runtimeDir);
}

QString logged(const NerloProcess& process, const QString& prefix)
{
    const QRegularExpressionMatch match =
        QRegularExpression(QRegularExpression::escape(prefix) + QStringLiteral(" \"([^\"]+)\""))
            .match(process.readLog());
    return match.hasMatch() ? match.captured(1) : QString();
}

QString socketOf(const NerloProcess& process)
{
    return logged(process, QStringLiteral("GuardedApplication: channel socket"));
}

QString channelOf(const NerloProcess& process)
{
    return logged(process, QStringLiteral("GuardedApplication: primary instance on channel"));
}

// Whether path is a real folder (no link) of this user, closed to others.
bool isPrivateFolder(const QString& path)
{
    struct stat status
    {};
    return ::lstat(QFile::encodeName(path).constData(), &status) == 0 && S_ISDIR(status.st_mode) &&
           status.st_uid == geteuid() && (status.st_mode & 0777) == 0700;
}

key_t keyOf(const QString& file)
{
    return ftok(QFile::encodeName(file).constData(), 'Q');
}

void removeObjects(key_t key)
{
    const int memory = shmget(key, 0, 0);
    if (memory >= 0)
        shmctl(memory, IPC_RMID, nullptr);
    const int lock = semget(key, 0, 0);
    if (lock >= 0)
        semctl(lock, 0, IPC_RMID);
}

bool touch(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        return false;
    file.close();
    return file.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner);
}

bool giveToIntruder(const QString& path, mode_t mode)
{
    const QByteArray name = QFile::encodeName(path);
    return ::lchown(name.constData(), intruder::uid(), intruder::gid()) == 0 &&
           (mode == 0 || ::chmod(name.constData(), mode) == 0);
}

// A later start hands its launch URL over to the primary, which applies it.
bool handsOver(NerloProcess& primary, const QString& runtimeDir, const QString& marker)
{
    NerloProcess secondary(primary.home());
    isolate(secondary, runtimeDir);
    const QString url = QStringLiteral("nerlo://join?webinar_id=") + marker;
    secondary.start({url});
    if (!secondary.waitForFinished(20000) || secondary.process().exitCode() != 0)
        return false;
    return primary.expectLog(received + secondary.binary() + QLatin1Char(' ') + url, 20000);
}

} // namespace

void TestChannelOwnership::initTestCase()
{
    m_intruder = intruder::available(m_intruderReason);
}

void TestChannelOwnership::channelFolderIsTheUsersOwn_data()
{
    QTest::addColumn<QString>("runtime");
    QTest::addColumn<int>("runtimeMode");
    QTest::addColumn<QString>("folder");
    QTest::addColumn<bool>("refusal");
    QTest::newRow("no runtime folder") << QString() << 0 << QStringLiteral("tmp/nerlo-%1") << false;
    QTest::newRow("runtime folder")
        << QStringLiteral("run") << 0700 << QStringLiteral("run/nerlo") << false;
    // Not ours to close: passed over, with a log line.
    QTest::newRow("runtime folder open to others")
        << QStringLiteral("run") << 0755 << QStringLiteral("tmp/nerlo-%1") << true;
    QTest::newRow("relative runtime folder")
        << QStringLiteral("relative") << 0 << QStringLiteral("tmp/nerlo-%1") << true;
}

void TestChannelOwnership::channelFolderIsTheUsersOwn()
{
    QFETCH(QString, runtime);
    QFETCH(int, runtimeMode);
    QFETCH(QString, folder);
    QFETCH(bool, refusal);

    NerloProcess primary;
    QString runtimeDir;
    if (runtime == QLatin1String("relative")) {
        runtimeDir = QStringLiteral("run");
    } else if (!runtime.isEmpty()) {
        runtimeDir = primary.home() + QLatin1Char('/') + runtime;
        QVERIFY(QDir().mkpath(runtimeDir));
        QCOMPARE(::chmod(QFile::encodeName(runtimeDir).constData(), mode_t(runtimeMode)), 0);
    }
    isolate(primary, runtimeDir);
    primary.start({QStringLiteral("nerlo://join?appLog=1")});
    QVERIFY(primary.expectLog(QStringLiteral("GuardedApplication: channel socket"), 30000));

    const QString expected =
        primary.home() + QLatin1Char('/') +
        (folder.contains(QLatin1String("%1")) ? folder.arg(geteuid()) : folder);
    const QString socket = socketOf(primary);
    QCOMPARE(QFileInfo(socket).absolutePath(), expected);
    QVERIFY(isPrivateFolder(expected));
    QCOMPARE(primary.readLog().contains(QStringLiteral("channel folder refused")), refusal);
    // Its key files are there too, and nowhere else.
    const QString channel = channelOf(primary);
    QVERIFY(QFileInfo::exists(QString::fromStdString(qtipcmirror::keyFile(
        expected.toStdString(), channel.toStdString(), qtipcmirror::blockPrefix))));
    QVERIFY(!QFileInfo::exists(QString::fromStdString(
        qtipcmirror::keyFile((primary.home() + QStringLiteral("/tmp")).toStdString(),
                             channel.toStdString(), qtipcmirror::blockPrefix))));

    QVERIFY(handsOver(primary, runtimeDir, QStringLiteral("own-folder")));
    QVERIFY(primary.terminate());
    QCOMPARE(primary.process().exitCode(), 0);
}

void TestChannelOwnership::foreignObjectsAreRefused_data()
{
    QTest::addColumn<QString>("made");
    QTest::addColumn<QString>("refusal");
    QTest::addColumn<QString>("folder");
    QTest::newRow("block") << QStringLiteral("block")
                           << QStringLiteral("GuardedApplication: the shared block is refused:")
                           << QStringLiteral("tmp/nerlo-%1");
    QTest::newRow("lock") << QStringLiteral("lock")
                          << QStringLiteral("GuardedApplication: the shared block is refused:")
                          << QStringLiteral("tmp/nerlo-%1");
    QTest::newRow("folder") << QStringLiteral("folder")
                            << QStringLiteral("GuardedApplication: channel folder refused:")
                            << QStringLiteral(".cache/nerlo-%1");
    QTest::newRow("link to a folder")
        << QStringLiteral("link") << QStringLiteral("GuardedApplication: channel folder refused:")
        << QStringLiteral(".cache/nerlo-%1");
    QTest::newRow("runtime folder")
        << QStringLiteral("runtime")
        << QStringLiteral("GuardedApplication: channel folder refused: \"XDG_RUNTIME_DIR")
        << QStringLiteral("tmp/nerlo-%1");
}

void TestChannelOwnership::foreignObjectsAreRefused()
{
    QFETCH(QString, made);
    QFETCH(QString, refusal);
    QFETCH(QString, folder);
    if (!m_intruder)
        QSKIP(qPrintable(m_intruderReason));

    NerloProcess primary;
    isolate(primary);
    const QString ownFolder =
        primary.home() + QStringLiteral("/tmp/nerlo-") + QString::number(geteuid());
    QString runtimeDir;
    key_t key = -1;
    if (made == QLatin1String("block") || made == QLatin1String("lock")) {
        // A first start names the channel; the other user then takes its key.
        NerloProcess first(primary.home());
        isolate(first);
        first.start({QStringLiteral("nerlo://join?appLog=1")});
        QVERIFY(first.expectLog(QStringLiteral("GuardedApplication: channel socket"), 30000));
        const QString channel = channelOf(first);
        QVERIFY(first.terminate());
        // The home's log is the primary's from here on.
        QVERIFY(QFile::remove(first.logPath()));
        const QString keyFile = QString::fromStdString(qtipcmirror::keyFile(
            ownFolder.toStdString(), channel.toStdString(),
            made == QLatin1String("block") ? qtipcmirror::blockPrefix : qtipcmirror::lockPrefix));
        QVERIFY(touch(keyFile));
        key = keyOf(keyFile);
        QVERIFY(key != -1);
        removeObjects(key);
        QVERIFY(intruder::run(
            {made == QLatin1String("block") ? QStringLiteral("shm") : QStringLiteral("sem"),
             QString::number(key)}));
    } else if (made == QLatin1String("folder")) {
        QVERIFY(QDir().mkpath(ownFolder));
        QVERIFY(giveToIntruder(ownFolder, 0777));
    } else if (made == QLatin1String("link")) {
        const QString theirs = primary.home() + QStringLiteral("/theirs");
        QVERIFY(QDir().mkpath(theirs));
        QVERIFY(giveToIntruder(theirs, 0700));
        QVERIFY(QFile::link(theirs, ownFolder));
        QVERIFY(giveToIntruder(ownFolder, 0));
    } else if (made == QLatin1String("runtime")) {
        runtimeDir = primary.home() + QStringLiteral("/run");
        QVERIFY(QDir().mkpath(runtimeDir));
        QVERIFY(giveToIntruder(runtimeDir, 0700));
        isolate(primary, runtimeDir);
    }

    primary.start({QStringLiteral("nerlo://join?appLog=1")});
    const bool up = primary.expectLog(QStringLiteral("GuardedApplication: channel socket"), 30000);
    const QString log = primary.readLog();
    const QString socket = socketOf(primary);
    const bool handedOver = up && handsOver(primary, runtimeDir, QStringLiteral("despite-") + made);
    if (key != -1)
        removeObjects(key);
    QVERIFY(up);
    QVERIFY2(log.contains(refusal), qPrintable(log));
    // The start is the primary, on a channel of the user's own.
    const QString expected = primary.home() + QLatin1Char('/') + folder.arg(geteuid());
    QCOMPARE(QFileInfo(socket).absolutePath(), expected);
    QVERIFY(isPrivateFolder(expected));
    QVERIFY(handedOver);
    QVERIFY(primary.terminate());
    QCOMPARE(primary.process().exitCode(), 0);
}

void TestChannelOwnership::anotherUsersPeerIsNotHeard()
{
    if (!m_intruder)
        QSKIP(qPrintable(m_intruderReason));
    NerloProcess primary;
    isolate(primary);
    primary.start({QStringLiteral("nerlo://join?appLog=1")});
    QVERIFY(primary.expectLog(QStringLiteral("GuardedApplication: channel socket"), 30000));
    const QString socket = socketOf(primary);
    const QString channel = channelOf(primary);

    // A folder opened by mistake: the other user reaches the socket itself, and
    // only the peer check stands between it and the primary.
    for (const QString& path : {primary.home(), primary.home() + QStringLiteral("/tmp"),
                                QFileInfo(socket).absolutePath()})
        QCOMPARE(::chmod(QFile::encodeName(path).constData(), 0711), 0);
    QCOMPARE(::chmod(QFile::encodeName(socket).constData(), 0777), 0);

    const QByteArray theirs = instancehandshake::build(channel, instancehandshake::MessageLink, 5) +
                              QByteArrayLiteral("Nerlo nerlo://join?webinar_id=from-another-user");
    QVERIFY(intruder::run({QStringLiteral("send"), socket, QString::fromLatin1(theirs.toHex())}));
    QVERIFY(primary.expectLog(
        QStringLiteral("GuardedApplication: a connection from another user is refused"), 20000));

    // The same bytes from the user's own process are heard.
    const QByteArray ours = instancehandshake::build(channel, instancehandshake::MessageLink, 6) +
                            QByteArrayLiteral("Nerlo nerlo://join?webinar_id=from-the-user");
    QLocalSocket own;
    own.connectToServer(socket);
    QVERIFY(own.waitForConnected(5000));
    own.write(ours);
    QVERIFY(own.waitForBytesWritten(5000));
    QVERIFY(primary.expectLog(QStringLiteral("from-the-user"), 20000));
    QVERIFY(!primary.readLog().contains(QStringLiteral("from-another-user")));
    own.abort();
    QVERIFY(primary.terminate());
    QCOMPARE(primary.process().exitCode(), 0);
}

void TestChannelOwnership::noWritesToAnotherUsersServer()
{
    if (!m_intruder)
        QSKIP(qPrintable(m_intruderReason));
    QTemporaryDir folder;
    QVERIFY(folder.isValid());
    QCOMPARE(::chmod(QFile::encodeName(folder.path()).constData(), 0755), 0);
    QVERIFY(giveToIntruder(folder.path(), 0755));
    const QString path = folder.path() + QStringLiteral("/channel");
    const std::unique_ptr<QProcess> listener = intruder::start({QStringLiteral("listen"), path});
    QVERIFY(listener);
    QVERIFY(listener->waitForReadyRead(10000));
    QCOMPARE(listener->readLine().trimmed(), QByteArray("listening"));

    // Neither the hand-over before Qt nor the election's link writes to it.
    QCOMPARE(handoverplatform::connectChannel(path.toStdString()), -1);
    GuardedApplicationPrivate sender(nullptr);
    sender.channelName = QStringLiteral("x");
    sender.serverName = path;
    QVERIFY(!sender.linkToPrimary(300, instancehandshake::MessageLink));

    // The user's own server in the same place is reached.
    listener->kill();
    listener->waitForFinished(10000);
    QVERIFY(!listener->readAllStandardOutput().contains("received"));
    QFile::remove(path);
    QLocalServer own;
    QVERIFY(own.listen(path));
    const int link = handoverplatform::connectChannel(path.toStdString());
    QVERIFY(link != -1);
    handoverplatform::closeChannel(link);
}

// A process of the user that holds the block's lock and never gives it back (hung,
// or hostile): a later start waits a bounded time, says so, and still hands its
// launch URL to the running primary.
void TestChannelOwnership::hungLockHolderDoesNotHoldTheStart()
{
    NerloProcess primary;
    isolate(primary);
    // The later start logs too (into the same file): what it waited for is seen.
    primary.writeIni(QStringLiteral("appLog\n"));
    primary.start({QStringLiteral("nerlo://join?appLog=1")});
    QVERIFY(primary.expectLog(QStringLiteral("GuardedApplication: channel socket"), 30000));
    const std::string folder = QFileInfo(socketOf(primary)).absolutePath().toStdString();
    const std::string channel = channelOf(primary).toStdString();
    const std::string blockKey = qtipcmirror::keyFile(folder, channel, qtipcmirror::blockPrefix);
    const std::string lockKey = qtipcmirror::keyFile(folder, channel, qtipcmirror::lockPrefix);

    handoverplatform::BlockLink holder;
    std::string reason;
    QCOMPARE(handoverplatform::openBlock(blockKey, lockKey, 0, holder, reason),
             handoverplatform::BlockOpening::Attached);
    QCOMPARE(qtipcmirror::waitForLock(holder, 5000), qtipcmirror::LockWait::Locked);
    const bool handedOver = handsOver(primary, QString(), QStringLiteral("past-a-hung-lock"));
    qtipcmirror::unlockBlock(holder);
    handoverplatform::detachBlock(holder, blockKey, false);
    qtipcmirror::releaseLock(holder, lockKey);
    QVERIFY(handedOver);
    QVERIFY(primary.readLog().contains(
        QStringLiteral("GuardedApplication: the shared block's lock was not given within")));
    QVERIFY(primary.terminate());
    QCOMPARE(primary.process().exitCode(), 0);
}

INTRUDER_TEST_MAIN(TestChannelOwnership)
#include "tst_channelownership.moc"
