// A later start's hand-over without Qt, against a primary made with Qt's own
// objects in this process: the channel name it derives, the block it registers
// in and the bytes it sends are the ones the election with Qt expects. Whenever
// the start cannot be sure (no primary, a primary that died, a block being
// written, a log to be written, a folder or argument Qt would read otherwise) it
// leaves the block as it found it and the start to the election with Qt.
#include "handover/instanceblock.h"
#include "handover/quickhandover.h"
#include "launch/instancesettings.h"
#include "singleinstance/guardedapplicationprivate.h"
#include "singleinstance/instancehandshake.h"

#include <QDir>
#include <QFile>
#include <QLocalServer>
#include <QLocalSocket>
#include <QProcess>
#include <QSharedMemory>
#include <QTemporaryDir>
#include <QtTest>

#include <cstring>
#include <memory>

// QtTest runs handsOverOnlyWhenSure once for each row of its _data table and cleanup after each
// run, also a failed one. A row builds its own home folder, block and server, then calls the
// hand-over in this process. HOME and TMPDIR belong to the whole process, so what a row sets there
// must be put back.
class TestQuickHandOver : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void cleanup();
    void handsOverOnlyWhenSure_data();
    void handsOverOnlyWhenSure();

private:
    QByteArray m_savedHome;
    QByteArray m_savedTmpDir;
};

namespace {

// What the block says when the start looks at it. The table carries it as an int, so the type need
// not be declared to Qt's metatypes.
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
    // Read while the child is known to be started: QProcess gives 0 once it has finished. The wait
    // below also reaps the child; as a zombie it would still hold its id.
    const qint64 pid = process.processId();
    process.waitForFinished(10000);
    return pid;
}

} // namespace

void TestQuickHandOver::initTestCase()
{
    // The same constant goes to the quick start as settings.organizationName, so both sides work
    // from one name.
    QCoreApplication::setOrganizationName(QString::fromLatin1(instancesettings::organizationName));
    m_savedHome = qgetenv("HOME");
    m_savedTmpDir = qgetenv("TMPDIR");
}

void TestQuickHandOver::cleanup()
{
    qputenv("HOME", m_savedHome);
    // qgetenv gives an empty array for an unset variable, so empty is put back as unset; an empty
    // TMPDIR would be a different environment.
    if (m_savedTmpDir.isEmpty())
        qunsetenv("TMPDIR");
    else
        qputenv("TMPDIR", m_savedTmpDir);
}

void TestQuickHandOver::handsOverOnlyWhenSure_data()
{
    QTest::addColumn<int>("primary");
    QTest::addColumn<bool>("listening");
    QTest::addColumn<QString>("configuration");
    QTest::addColumn<QString>("tmpdirSuffix");
    QTest::addColumn<QString>("extraArgument");
    QTest::addColumn<bool>("handsOver");

    const int running = int(Primary::Running);
    QTest::newRow("primary running")
        << running << true << QString() << QString() << QString() << true;
    QTest::newRow("configuration without a log")
        << running << true << QStringLiteral("nerlo.ini:skin=webex\nqaUrl=https://q.example/\n")
        << QString() << QString() << true;
    // Each refusing row changes one thing against "primary running", so the refusal has one cause.
    // Here the server listens all the same, and only the block is absent.
    QTest::newRow("no block") << int(Primary::None) << true << QString() << QString() << QString()
                              << false;
    QTest::newRow("no primary in the block")
        << int(Primary::NotRunning) << true << QString() << QString() << QString() << false;
    QTest::newRow("primary died") << int(Primary::Gone) << true << QString() << QString()
                                  << QString() << false;
    QTest::newRow("block being written")
        << int(Primary::BeingWritten) << true << QString() << QString() << QString() << false;
    // The block names a live process, but nothing accepts the connection. The count must still be
    // 6 afterwards, so no registration may stay behind.
    QTest::newRow("primary not listening")
        << running << false << QString() << QString() << QString() << false;
    QTest::newRow("application log in nerlo.ini")
        << running << true << QStringLiteral("nerlo.ini:skin=webex\nappLog\n") << QString()
        << QString() << false;
    QTest::newRow("JSON log in nerlo.ini.txt")
        << running << true << QStringLiteral("nerlo.ini.txt:jsonLog=1\n") << QString() << QString()
        << false;
    QTest::newRow("console in nerlo.ini")
        << running << true << QStringLiteral("nerlo.ini:writeToConsole\n") << QString() << QString()
        << false;
    QTest::newRow("temporary folder Qt would clean")
        << running << true << QString() << QStringLiteral("/") << QString() << false;
    QTest::newRow("argument Qt takes away") << running << true << QString() << QString()
                                            << QStringLiteral("-qmljsdebugger=port:1") << false;
    QTest::newRow("argument not in ASCII") << running << true << QString() << QString()
                                           << QStringLiteral("nerlo://join?w=\u00e9") << false;
}

void TestQuickHandOver::handsOverOnlyWhenSure()
{
    QFETCH(int, primary);
    QFETCH(bool, listening);
    QFETCH(QString, configuration);
    QFETCH(QString, tmpdirSuffix);
    QFETCH(QString, extraArgument);
    QFETCH(bool, handsOver);

    QTemporaryDir home;
    QVERIFY(home.isValid());
    const QString home_ = QDir::cleanPath(home.path());
    QVERIFY(QDir(home_).mkpath(QStringLiteral("tmp")));
    qputenv("HOME", home_.toLocal8Bit());
    // Set before the block and the server are made, since Qt puts their key files and socket under
    // the temporary folder. The new folder also keeps one row's files out of the next row's way.
    qputenv("TMPDIR", (home_ + QStringLiteral("/tmp")).toLocal8Bit());
    if (!configuration.isEmpty()) {
        const int colon = configuration.indexOf(QLatin1Char(':'));
        QFile file(home_ + QLatin1Char('/') + configuration.left(colon));
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(configuration.mid(colon + 1).toUtf8());
    }

    // The channel as the election with Qt derives it in this very process.
    GuardedApplicationPrivate election(nullptr);
    election.options = instancesettings::guardOptions;
    election.deriveChannelName();
    const QString channel = election.channelName;

    QSharedMemory block(channel);
    // Without a primary the object is never attached; the isAttached() checks below rely on that.
    if (Primary(primary) != Primary::None) {
        QVERIFY2(block.create(instanceblock::blockSize), qPrintable(block.errorString()));
        QVERIFY(block.lock());
        auto* record = static_cast<InstanceBlock*>(block.data());
        std::memset(record, 0, instanceblock::blockSize);
        record->primaryRunning = Primary(primary) == Primary::NotRunning ? 0 : 1;
        // This test's own process plays the live primary, so its id is sure to exist during the
        // call.
        record->primaryProcessId = Primary(primary) == Primary::Gone
                                       ? finishedProcessId()
                                       : QCoreApplication::applicationPid();
        // Any start that registers must turn this 6 into 7, which the end of the test looks for in
        // the block and in the handshake.
        record->secondaryCount = 6;
        instanceblock::updateChecksum(record);
        // After the checksum is made, since updating it later would undo this. One flipped bit is
        // enough to make it disagree with the contents.
        if (Primary(primary) == Primary::BeingWritten)
            record->blockChecksum ^= 1;
        QVERIFY(block.unlock());
    }
    // A deep copy, so later writes to the shared memory don't change it.
    const QByteArray before =
        block.isAttached()
            ? QByteArray(static_cast<const char*>(block.constData()), instanceblock::blockSize)
            : QByteArray();
    QLocalServer server;
    if (listening) {
        QLocalServer::removeServer(channel);
        server.setSocketOptions(QLocalServer::UserAccessOption);
        QVERIFY(server.listen(channel));
    }

    // A start of this very executable, with what the test asks for.
    if (!tmpdirSuffix.isEmpty())
        qputenv("TMPDIR", (home_ + QStringLiteral("/tmp") + tmpdirSuffix).toLocal8Bit());
    QList<QByteArray> arguments = {QCoreApplication::arguments().first().toLocal8Bit(),
                                   QByteArrayLiteral("nerlo://join?webinar_id=quick")};
    if (!extraArgument.isEmpty())
        arguments.append(extraArgument.toUtf8());
    // The pointers lead into the arrays of the list, so the list must be complete before this loop
    // and outlive the call.
    std::vector<char*> argv;
    for (QByteArray& argument : arguments)
        argv.push_back(argument.data());
    // Ends the array as main's argv ends; the count passed to run leaves it out.
    argv.push_back(nullptr);
    QuickHandOverSettings settings;
    settings.organizationName = instancesettings::organizationName;
    settings.options = instancesettings::guardOptions;
    settings.secondariesAllowed = instancesettings::secondariesAllowed;
    settings.timeoutMs = instancesettings::handOverTimeoutMs;

    // The server's event loop doesn't run during this call. The connection and its bytes wait in
    // the system until the server is asked for them below.
    QCOMPARE(QuickHandOver::run(int(arguments.size()), argv.data(), settings), handsOver);

    if (!handsOver) {
        // Left as found, for the election with Qt.
        if (block.isAttached()) {
            // Taking the lock also shows that the start didn't keep it.
            QVERIFY(block.lock());
            const QByteArray after(static_cast<const char*>(block.constData()),
                                   instanceblock::blockSize);
            QVERIFY(block.unlock());
            QCOMPARE(after, before);
        }
        return;
    }

    // Registered as the next secondary, the block consistent.
    QVERIFY(block.lock());
    const auto* record = static_cast<const InstanceBlock*>(block.constData());
    // Copied out under the lock and compared after it is given back, because a failing QCOMPARE
    // returns at once and would leave the block locked.
    const quint32 count = record->secondaryCount;
    const bool consistent = instanceblock::isConsistent(record);
    QVERIFY(block.unlock());
    QCOMPARE(count, quint32(7));
    QVERIFY(consistent);

    // The handshake of that secondary, then the whole command line.
    QVERIFY(server.waitForNewConnection(5000));
    QLocalSocket* socket = server.nextPendingConnection();
    QVERIFY(socket);
    // The handshake carries the new count, 7; the arguments follow, joined by single spaces and
    // beginning with the executable's path.
    const QByteArray expected =
        instancehandshake::build(channel, instancehandshake::MessageLink, 7) + arguments.join(' ');
    QByteArray received = socket->readAll();
    // A stream may deliver the message in pieces. Reading stops at the expected length or after
    // five seconds without data, and a short message then fails the comparison.
    while (received.size() < expected.size() && socket->waitForReadyRead(5000))
        received += socket->readAll();
    QCOMPARE(received, expected);
}

QTEST_GUILESS_MAIN(TestQuickHandOver)
#include "tst_quickhandover.moc"
