// The start-up step that reads nerlo.ini and applies it, run in-process with a
// temporary home directory: both loggers exist in every case, the logs start only
// when asked, the diagnostic modes are always copied from a record that was read,
// only non-empty window settings reach the settings map, and a file of another
// user is not applied at all.
#include "config/configsettings.h"
#include "config/loadconfiguration.h"
#include "core/appcontext.h"
#include "logging/applogger.h"
#include "logging/jsonlogger.h"

#include <QTemporaryDir>
#include <QtTest>

#include <memory>
#include <sys/fsuid.h>
#include <unistd.h>

namespace {

// File-scope rather than a member, because qInstallMessageHandler takes a plain function pointer
// that cannot carry the test object. init() empties it, so each data row sees its own messages
// only.
QStringList capturedMessages;

// Keeps the bare text and drops severity and source position, so expected strings need no prefix.
// Nothing is printed while this handler is installed, which is why failing checks append the
// captured list to their output.
void captureMessages(QtMsgType, const QMessageLogContext&, const QString& message)
{
    capturedMessages.append(message);
}

// True when every expected text starts one of the messages, in this order.
bool containsInOrder(const QStringList& messages, const QStringList& expected, QString* missing)
{
    // First message still open to matching. With messages {A, B, A}, expecting {A, A} matches
    // indexes 0 and 2, while expecting {B, B} fails, because the search for the second B begins at
    // index 2.
    int from = 0;
    for (const QString& step : expected) {
        int found = -1;
        for (int i = from; i < messages.size(); ++i) {
            if (messages.at(i).startsWith(step)) {
                found = i;
                break;
            }
        }
        // The text that was not found goes out through missing, which is left untouched on
        // success; callers read it only in the failure output.
        if (found < 0) {
            *missing = step;
            return false;
        }
        // Steps past the match so that one message cannot satisfy two expected texts. Unrelated
        // messages in between are tolerated.
        from = found + 1;
    }
    return true;
}

// Turns the map into sorted "key=value" strings, since QHash iterates in no defined order. Values
// are not trimmed, so a trailing space shows up in the comparison.
QStringList entries(const QHash<QString, QString>& map)
{
    QStringList out;
    for (auto it = map.cbegin(); it != map.cend(); ++it)
        out << it.key() + QLatin1Char('=') + it.value();
    out.sort();
    return out;
}

} // namespace

// The code under test writes to the process-wide AppContext, the environment and the working
// directory. Qt Test runs init() and cleanup() around each data row as well as each plain test,
// and these two isolate the rows from one another.
class TestLoadConfiguration : public QObject
{
    Q_OBJECT
private slots:
    void init();
    void cleanup();

    void load_data();
    void load();
    void unreadableFileAppliesDefaults();
    void fileOfAnotherUserIsNotApplied();

private:
    void resetContext();

    // Held by pointer so that every row gets a new directory; resetting it removes the directory
    // with the ini file and logs inside.
    std::unique_ptr<QTemporaryDir> m_home;
    QByteArray m_savedHome;
    QString m_savedCurrent;
    QtMessageHandler m_previousHandler = nullptr;
};

// Runs both before and after a test. The pointers are nulled after deletion, so the second run
// deletes nothing twice, and a non-null logger afterwards must have been created by
// loadConfiguration().
void TestLoadConfiguration::resetContext()
{
    AppContext& context = appContext();
    context.appLogFile.close();
    context.jsonLogFile.close();
    delete context.appLogger;
    context.appLogger = nullptr;
    delete context.jsonLogger;
    context.jsonLogger = nullptr;
    // Stale values: a record that was read replaces them, no record leaves them.
    context.useTestPattern = true;
    context.simulateStats = true;
    context.simulateProtocolHandler = QStringLiteral("stale");
}

void TestLoadConfiguration::init()
{
    m_home = std::make_unique<QTemporaryDir>();
    QVERIFY(m_home->isValid());
    m_savedHome = qgetenv("HOME");
    m_savedCurrent = QDir::currentPath();
    qputenv("HOME", m_home->path().toUtf8());
    // A value inherited from the caller's environment could otherwise name a different ini file
    // than the one the test writes.
    qunsetenv("NERLO_CONFIG_INI");
    // The working directory becomes an empty subdirectory, so a nerlo.ini lying where the tests
    // were started cannot be picked up, and the one in the home directory is not also in the
    // current one.
    QVERIFY(QDir(m_home->path()).mkpath(QStringLiteral("cwd")));
    QVERIFY(QDir::setCurrent(m_home->filePath(QStringLiteral("cwd"))));
    resetContext();
    capturedMessages.clear();
    // Installed last, so that nothing logged during the preparation lands in the captured list.
    m_previousHandler = qInstallMessageHandler(captureMessages);
}

void TestLoadConfiguration::cleanup()
{
    qInstallMessageHandler(m_previousHandler);
    resetContext();
    // Must come before the temporary directory is removed: the process would otherwise stand in a
    // deleted directory, and the next init() could not save a usable current path.
    QDir::setCurrent(m_savedCurrent);
    qputenv("HOME", m_savedHome);
    m_home.reset();
}

void TestLoadConfiguration::load_data()
{
    QTest::addColumn<QByteArray>("ini"); // null: no file
    QTest::addColumn<bool>("recordReturned");
    QTest::addColumn<bool>("appLogActive");
    QTest::addColumn<bool>("consoleEcho");
    QTest::addColumn<bool>("jsonLogOpen");
    QTest::addColumn<bool>("useTestPattern");
    QTest::addColumn<bool>("simulateStats");
    QTest::addColumn<QString>("simulateProtocolHandler");
    QTest::addColumn<QStringList>("windowSettings");
    QTest::addColumn<QStringList>("messages");

    // The entry load() puts into the map beforehand; finding it alone shows that nothing was added
    // and nothing was lost.
    const QStringList untouched{"note=kept"};
    QTest::newRow("no file: loggers only, nothing applied")
        << QByteArray() << false << false << false << false << true << true << "stale" << untouched
        << QStringList{"About to load ini file", "Did not find ini file",
                       "No config file found, skipping setup"};
    // Empty but not null, so load() does write a file. Unlike the row without a file, a record
    // comes back and the stale modes are replaced by false, false and an empty string.
    QTest::newRow("empty file: defaults applied")
        << QByteArray("") << true << false << false << false << false << false << "" << untouched
        << QStringList{"About to load ini file", "Found ini file", "Read ini file"};
    // The presence of the key is what counts: "appLog=false" still turns the log on. The console
    // line stands first in the file, yet takes effect after the application log has been started.
    QTest::newRow("appLog with writeToConsole")
        << QByteArray("writeToConsole\nappLog=false\n") << true << true << true << false << false
        << false << "" << untouched
        << QStringList{"Read ini file", "Turning on app logging from config",
                       "Nerlo app started at ", "Nerlo app path ",
                       "Writing also to console from config"};
    QTest::newRow("writeToConsole without appLog has no effect")
        << QByteArray("writeToConsole\n") << true << false << false << false << false << false << ""
        << untouched << QStringList{"Read ini file"};
    QTest::newRow("jsonLog") << QByteArray("jsonLog\n") << true << false << false << true << false
                             << false << "" << untouched
                             << QStringList{"Read ini file", "Turning on JSON log from config"};
    QTest::newRow("diagnostic modes")
        << QByteArray("useTestPattern\nsimulateStats\nsimulateProtocolHandler=nerlo://x?a=1\n")
        << true << false << false << false << true << true << "nerlo://x?a=1" << untouched
        << QStringList{"Read ini file"};
    // headerColor and qaUrl are empty and stay out of the map; qaUrlProd has a value but is not
    // passed on either. The space after "zoom" survives. The expected list is in sorted order to
    // match entries().
    QTest::newRow("window settings, empty ones left out")
        << QByteArray("qaUrlProd=https://qa\nlogo=acme\nheaderColor=\nignoreCertificateErrors=1\n"
                      "skin=zoom \nccUrl=https://cc\nqaUrl=\n")
        << true << false << false << false << false << false << ""
        << QStringList{"ccUrl=https://cc", "ignoreCertificateErrors=1", "logo=acme", "note=kept",
                       "skin=zoom "}
        << QStringList{"Read ini file"};
}

void TestLoadConfiguration::load()
{
    QFETCH(QByteArray, ini);
    QFETCH(bool, recordReturned);
    QFETCH(bool, appLogActive);
    QFETCH(bool, consoleEcho);
    QFETCH(bool, jsonLogOpen);
    QFETCH(bool, useTestPattern);
    QFETCH(bool, simulateStats);
    QFETCH(QString, simulateProtocolHandler);
    QFETCH(QStringList, windowSettings);
    QFETCH(QStringList, messages);

    const QDir home(m_home->path());
    // isNull() rather than isEmpty(): an empty array must still create an empty file.
    if (!ini.isNull()) {
        QFile file(home.filePath(QStringLiteral("nerlo.ini")));
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(ini);
    }

    QHash<QString, QString> map{{QStringLiteral("note"), QStringLiteral("kept")}};
    // The returned record belongs to the caller, hence the delete at the end; it is null when no
    // file was applied.
    ConfigSettings* record = loadConfiguration(map);

    QCOMPARE(record != nullptr, recordReturned);
    AppContext& context = appContext();
    QVERIFY(context.appLogger != nullptr);
    QVERIFY(context.jsonLogger != nullptr);
    // Both log paths are set even in rows where the logs stay off; the existence checks below show
    // that no file is created for them.
    QCOMPARE(context.appLogFile.fileName(), home.absoluteFilePath(QStringLiteral("nerlo-app.log")));
    QCOMPARE(context.jsonLogFile.fileName(),
             home.absoluteFilePath(QStringLiteral("nerlo-app.json")));
    QCOMPARE(context.appLogger->fileActive(), appLogActive);
    QCOMPARE(QFile::exists(context.appLogFile.fileName()), appLogActive);
    QCOMPARE(context.appLogger->alsoConsole(), consoleEcho);
    QCOMPARE(context.jsonLogger->isOpen(), jsonLogOpen);
    QCOMPARE(QFile::exists(context.jsonLogFile.fileName()), jsonLogOpen);
    QCOMPARE(context.useTestPattern, useTestPattern);
    QCOMPARE(context.simulateStats, simulateStats);
    QCOMPARE(context.simulateProtocolHandler, simulateProtocolHandler);
    QCOMPARE(entries(map), windowSettings);

    QString missing;
    QVERIFY2(containsInOrder(capturedMessages, messages, &missing),
             qPrintable(missing + QStringLiteral(" in:\n") + capturedMessages.join('\n')));
    // The console echo is switched on only with the application log.
    if (!appLogActive)
        QVERIFY(!capturedMessages.contains(QStringLiteral("Writing also to console from config")));
    delete record;
}

// A file that is found but cannot be opened is not treated like a missing one: a record with
// default values is returned and applied.
void TestLoadConfiguration::unreadableFileAppliesDefaults()
{
    const QString path = QDir(m_home->path()).filePath(QStringLiteral("nerlo.ini"));
    {
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write("appLog\njsonLog\nskin=zoom\nuseTestPattern\n");
    }
    // QTemporaryDir creates its directory for the owner alone. Others need read and search rights
    // here, or the identity used below could not even reach the file, and it would look missing
    // instead of unreadable.
    QVERIFY(QFile::setPermissions(
        m_home->path(), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner | QFile::ReadGroup |
                            QFile::ExeGroup | QFile::ReadOther | QFile::ExeOther));
    QVERIFY(QFile::setPermissions(path, QFile::Permissions()));

    QHash<QString, QString> map;
    ConfigSettings* record = nullptr;
    // Root reads every file; drop its file-system rights for the read.
    const bool root = geteuid() == 0;
    // Only the file-system identity changes. On Linux, moving it away from 0 also drops the
    // capability to bypass permission bits, so mode 0 now blocks the read, while geteuid() still
    // reports root, the owner of the file.
    if (root) {
        setfsgid(65534);
        setfsuid(65534);
    }
    record = loadConfiguration(map);
    // Restored before the first check, because a failing QVERIFY returns at once and would leave
    // the rest of the run without root's file rights.
    if (root) {
        setfsuid(0);
        setfsgid(0);
    }

    QVERIFY2(record != nullptr, qPrintable(capturedMessages.join('\n')));
    QVERIFY(!record->appLog);
    QVERIFY(!record->jsonLog);
    QVERIFY(record->skin.isEmpty());
    QVERIFY(!appContext().appLogger->fileActive());
    QVERIFY(!appContext().jsonLogger->isOpen());
    // init() had set this to true, so false proves that the defaults were copied over the stale
    // value, and not that the step was skipped.
    QVERIFY(!appContext().useTestPattern);
    QVERIFY(map.isEmpty());
    // The message is logged even though no content could be read, so it alone does not show that
    // settings were loaded.
    QVERIFY(capturedMessages.contains(QStringLiteral("Read ini file")));
    delete record;
}

void TestLoadConfiguration::fileOfAnotherUserIsNotApplied()
{
    if (geteuid() != 0)
        QSKIP("makes a file of another user: needs root");
    const QString path = QDir(m_home->path()).filePath(QStringLiteral("nerlo.ini"));
    {
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write("appLog\njsonLog\nskin=zoom\nuseTestPattern\n");
    }
    // Root can still read the file, so ownership is the only reason left for passing it over.
    QCOMPARE(::chown(QFile::encodeName(path).constData(), 65534, 65534), 0);

    QHash<QString, QString> map;
    ConfigSettings* record = loadConfiguration(map);
    // Null, in contrast to the unreadable file: the outcome is the same as with no file at all,
    // including the final "skipping setup" message, yet both loggers exist.
    QVERIFY(record == nullptr);
    QVERIFY(!appContext().appLogger->fileActive());
    QVERIFY(!appContext().jsonLogger->isOpen());
    // Nothing of it applied: the stale values stay, as when there is no file.
    QCOMPARE(appContext().simulateProtocolHandler, QStringLiteral("stale"));
    QVERIFY(map.isEmpty());
    QString missing;
    QVERIFY2(containsInOrder(capturedMessages,
                             {QStringLiteral("About to load ini file"),
                              QStringLiteral("Ignoring ini file \"%1\" because it belongs to "
                                             "another user")
                                  .arg(path),
                              QStringLiteral("No config file found, skipping setup")},
                             &missing),
             qPrintable(missing + QStringLiteral(" in:\n") + capturedMessages.join('\n')));
}

QTEST_GUILESS_MAIN(TestLoadConfiguration)
#include "tst_loadconfiguration.moc"
