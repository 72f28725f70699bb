// Start-up pieces that depend on the environment: the GStreamer registry location
// and the GStreamer environment set-up for a runtime shipped beside the program.
#include "app/startup.h"
#include "pipeline/gstenvironment.h"

#include <QTemporaryDir>
#include <QtTest>

// Runs the start-up functions against environment values and temporary folders chosen here, then
// checks the returned path, the variables left behind and the messages logged. Environment
// variables belong to the whole process, so the tests share them: those that set up the GStreamer
// environment clear its variables first and again at the end. A failed check returns from the test
// at once and skips that last clearing, which is why the one at the start matters.
class TestStartup : public QObject
{
    Q_OBJECT
private slots:
    void registryPath_data();
    void registryPath();
    void environmentPointsAtTheApplicationDirectory();
    void environmentKeepsWhatIsAlreadySet();
    void missingPluginsFolderWarnsOnce();
    void noShippedRuntimeOffWindowsWithoutPluginsFolder();

private:
    void clearVariables();
};

namespace {
const char* const variables[] = {"GST_PLUGIN_SYSTEM_PATH", "GST_PLUGIN_SCANNER", "GTK_PATH",
                                 "GIO_EXTRA_MODULES"};
const QByteArray registryName = "nerlo-registry-4.9.0- 19b88a1d .bin";
} // namespace

void TestStartup::clearVariables()
{
    for (const char* name : variables)
        qunsetenv(name);
}

void TestStartup::registryPath_data()
{
    QTest::addColumn<QByteArray>("localAppData");
    QTest::addColumn<QByteArray>("home");
    QTest::addColumn<QByteArray>("expected");

    // Both variables are set here, so the row fails if HOME is ever preferred.
    QTest::newRow("LOCALAPPDATA wins")
        << QByteArray("/data/local") << QByteArray("/home/u") << "/data/local/" + registryName;
    // Only the separator added before the file name is a forward slash; those inside the value are
    // not converted.
    QTest::newRow("backslashes stay mixed")
        << QByteArray("C:\\Users\\u\\AppData\\Local") << QByteArray()
        << "C:\\Users\\u\\AppData\\Local/" + registryName;
    QTest::newRow("HOME with .nerlo")
        << QByteArray() << QByteArray("/home/u") << "/home/u/.nerlo/" + registryName;
    // The two escaped bytes are one UTF-8 character and must come through byte for byte, with no
    // detour through a local encoding.
    QTest::newRow("UTF-8 home") << QByteArray() << QByteArray("/home/j\xc3\xbcrgen")
                                << "/home/j\xc3\xbcrgen/.nerlo/" + registryName;
    // With no base folder the result is empty, not a bare file name that would land in the working
    // directory.
    QTest::newRow("neither") << QByteArray() << QByteArray() << QByteArray();
}

void TestStartup::registryPath()
{
    QFETCH(QByteArray, localAppData);
    QFETCH(QByteArray, home);
    QFETCH(QByteArray, expected);
    const QByteArray savedHome = qgetenv("HOME");
    // A null column removes the variable, which differs from setting it to an empty value.
    localAppData.isNull() ? qunsetenv("LOCALAPPDATA") : qputenv("LOCALAPPDATA", localAppData);
    home.isNull() ? qunsetenv("HOME") : qputenv("HOME", home);
    // The leading colons reach the free function; without them the name would mean this test
    // method.
    const QByteArray path = ::registryPath();
    // The environment is put back before the comparison, because a failing QCOMPARE returns and
    // would leave the row's values to later tests.
    qunsetenv("LOCALAPPDATA");
    qputenv("HOME", savedHome);
    QCOMPARE(path, expected);
}

void TestStartup::environmentPointsAtTheApplicationDirectory()
{
    clearVariables();
    QTemporaryDir dir;
    QVERIFY(QDir(dir.path()).mkdir(QStringLiteral("plugins")));
    // The extra "/./" shows that the paths are cleaned: the values expected below do not contain
    // it.
    setupGStreamerEnvironment(QDir(dir.path() + QStringLiteral("/./")));
    const QString appDir = QDir::cleanPath(dir.path());
    QCOMPARE(qEnvironmentVariable("GST_PLUGIN_SYSTEM_PATH"), appDir + QStringLiteral("/plugins"));
    QCOMPARE(qEnvironmentVariable("GST_PLUGIN_SCANNER"), appDir);
    QCOMPARE(qEnvironmentVariable("GTK_PATH"), appDir);
    QCOMPARE(qEnvironmentVariable("GIO_EXTRA_MODULES"), appDir);
    clearVariables();
}

void TestStartup::environmentKeepsWhatIsAlreadySet()
{
    clearVariables();
    QTemporaryDir dir;
    QVERIFY(QDir(dir.path()).mkdir(QStringLiteral("plugins")));
    qputenv("GST_PLUGIN_SYSTEM_PATH", "/opt/gst");
    qputenv("GTK_PATH", ""); // set but empty counts as not set
    // Each call expects one message, and one that never arrives fails the test. Four variables
    // less the one already set leave three "Setting" lines, GTK_PATH among them.
    QTest::ignoreMessage(QtDebugMsg,
                         QRegularExpression("^Skipping set of .*GST_PLUGIN_SYSTEM_PATH"));
    QTest::ignoreMessage(QtDebugMsg, QRegularExpression("^Setting .*"));
    QTest::ignoreMessage(QtDebugMsg, QRegularExpression("^Setting .*"));
    QTest::ignoreMessage(QtDebugMsg, QRegularExpression("^Setting .*"));
    setupGStreamerEnvironment(QDir(dir.path()));
    QCOMPARE(qgetenv("GST_PLUGIN_SYSTEM_PATH"), QByteArray("/opt/gst"));
    QCOMPARE(qEnvironmentVariable("GTK_PATH"), QDir::cleanPath(dir.path()));
    clearVariables();
}

namespace {
QStringList capturedWarnings;
void captureWarnings(QtMsgType type, const QMessageLogContext&, const QString& message)
{
    if (type == QtWarningMsg)
        capturedWarnings.append(message);
}
} // namespace

void TestStartup::missingPluginsFolderWarnsOnce()
{
    clearVariables();
    QTemporaryDir dir;
    capturedWarnings.clear();
    const QtMessageHandler previous = qInstallMessageHandler(captureWarnings);
    setupGStreamerEnvironment(QDir(dir.path()));
    // The old handler returns before any check, so a failure below is still reported through the
    // normal output.
    qInstallMessageHandler(previous);
    // Four variables are set but only the plugins path is missing; the other three name the
    // temporary folder itself, which exists.
    QCOMPARE(capturedWarnings.size(), 1);
    QVERIFY(capturedWarnings.first().startsWith(
        QStringLiteral("Invalid path to file or directory for G* variable")));
    QVERIFY(capturedWarnings.first().contains(QStringLiteral("GST_PLUGIN_SYSTEM_PATH")));
    // The variable is set all the same, and the result says the path was bad.
    QVERIFY(qEnvironmentVariableIsSet("GST_PLUGIN_SYSTEM_PATH"));
    qunsetenv("NERLO_TEST_VAR");
    QVERIFY(!setEnvironmentPath(QStringLiteral("NERLO_TEST_VAR"), dir.path() + "/missing"));
    // Same missing path, opposite result: the call above has already set the variable, so this one
    // leaves it alone and has no bad path to report. The order of the two calls matters.
    QVERIFY(setEnvironmentPath(QStringLiteral("NERLO_TEST_VAR"), dir.path() + "/missing"));
    clearVariables();
}

void TestStartup::noShippedRuntimeOffWindowsWithoutPluginsFolder()
{
    QTemporaryDir dir;
    QVERIFY(!hasShippedGStreamerRuntime(QDir(dir.path())));
    // An empty folder of this name is enough to turn the answer to true.
    QVERIFY(QDir(dir.path()).mkdir(QStringLiteral("plugins")));
    QVERIFY(hasShippedGStreamerRuntime(QDir(dir.path())));
}

QTEST_GUILESS_MAIN(TestStartup)
#include "tst_startup.moc"
