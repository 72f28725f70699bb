// Finding and reading nerlo.ini with real files in temporary directories: the
// discovery order (variable, current directory, home, home with ".txt"), every line
// form of the key syntax, files that are gone, unreadable or not text, and files
// that are not the user's own or that others may write, which are passed over.
#include "config/configfile.h"
#include "config/configsettings.h"

#include <QTemporaryDir>
#include <QtTest>

#include <algorithm>
#include <memory>

#include <sys/fsuid.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// A Qt message handler is a plain function without a context pointer, so what it collects has to
// live at namespace scope. init() empties the list, and tests that want only the messages of
// read() empty it again after locate().
QStringList capturedMessages;

// Type and context are dropped and nothing is passed on to the previous handler, so the tests
// compare wording alone, not whether a message was a warning or debug output.
void captureMessages(QtMsgType, const QMessageLogContext&, const QString& message)
{
    capturedMessages.append(message);
}

// The record as a list of what differs from the defaults: flags by name, texts as
// "name=value".
QStringList describe(const ConfigSettings& s)
{
    QStringList out;
    // An empty text counts as the default. A file line "skin=" therefore leaves no trace in the
    // list, just as if the key were absent; only the captured messages tell the two apart.
    const auto text = [&out](const char* name, const QString& value) {
        if (!value.isEmpty())
            out << QString::fromLatin1(name) + QLatin1Char('=') + value;
    };
    const auto flag = [&out](const char* name, bool on) {
        if (on)
            out << QString::fromLatin1(name);
    };
    // The calls below fix the order of the result, whatever the order in the file. "skin=zoom"
    // followed by "appLog" comes out as {"appLog", "skin=zoom"}, so expected lists in read_data()
    // must follow this sequence.
    text("trace", s.trace);
    flag("appLog", s.appLog);
    flag("jsonLog", s.jsonLog);
    flag("useTestPattern", s.useTestPattern);
    text("qaUrl", s.qaUrl);
    text("skin", s.skin);
    text("simulateProtocolHandler", s.simulateProtocolHandler);
    text("ccUrl", s.ccUrl);
    text("logo", s.logo);
    text("headerColor", s.headerColor);
    text("ignoreCertificateErrors", s.ignoreCertificateErrors);
    flag("simulateStats", s.simulateStats);
    flag("ignoreRemoteSessionDetection", s.ignoreRemoteSessionDetection);
    flag("writeToConsole", s.writeToConsole);
    return out;
}

// Drops the file-system rights of root for this thread, so that file permissions
// count as they do for an ordinary user; restores them when it goes out of scope.
class AsOrdinaryUser
{
public:
    AsOrdinaryUser() : m_wasRoot(geteuid() == 0)
    {
        // An ordinary user already meets the permission checks, and could not switch to another id
        // anyway, so nothing changes in that case.
        if (m_wasRoot) {
            setfsgid(65534);
            // Linux keeps a user id for file access apart from the effective one. Moving it from 0
            // to another id also takes away the capabilities that let root pass over permission
            // bits. The effective user stays root, which is what allows the destructor to switch
            // back.
            setfsuid(65534);
        }
    }
    ~AsOrdinaryUser()
    {
        if (m_wasRoot) {
            setfsuid(0);
            setfsgid(0);
        }
    }

private:
    bool m_wasRoot;
};

} // namespace

// Qt Test runs init() and cleanup() around each test function and each of its data rows, so every
// row starts with a new directory tree holding "home", "cwd" and "elsewhere". Environment, current
// directory, message handler and effective user belong to the whole process: init() and the tests
// change them, and cleanup() has to put them back. The _data() functions run before init(), so
// they cannot know the temporary path and write "{root}" or relative names instead.
class TestConfigFile : public QObject
{
    Q_OBJECT
private slots:
    void init();
    void cleanup();

    void constructionOnlyRemembersHome();
    void locate_data();
    void locate();
    void pipeOrDeviceIsNoConfiguration_data();
    void pipeOrDeviceIsNoConfiguration();
    void read_data();
    void read();
    void fileGoneBeforeReadGivesNoRecord();
    void unreadableFileGivesDefaultRecord();
    void untrustedFileIsPassedOver_data();
    void untrustedFileIsPassedOver();
    void fileGivenAwayBeforeReadIsNotRead();

private:
    QString makePath(const QString& relative) const;
    void writeFile(const QString& relative, const QByteArray& contents) const;

    // Held by pointer so that each row gets a new directory and cleanup() can delete it, with all
    // its files, at a chosen moment.
    std::unique_ptr<QTemporaryDir> m_root;
    QString m_rootPath;
    QByteArray m_savedHome;
    QString m_savedCurrent;
    QtMessageHandler m_previousHandler = nullptr;
    // Set once a test has given up root as effective user. The check macros return early on
    // failure, so the way back to root lies in cleanup(), which still runs then.
    bool m_effectiveUserChanged = false;
};

void TestConfigFile::init()
{
    m_root = std::make_unique<QTemporaryDir>();
    QVERIFY(m_root->isValid());
    m_rootPath = m_root->path();
    QDir root(m_rootPath);
    QVERIFY(root.mkpath(QStringLiteral("home")));
    QVERIFY(root.mkpath(QStringLiteral("cwd")));
    QVERIFY(root.mkpath(QStringLiteral("elsewhere")));
    // Both old values must be fetched before the lines below overwrite them.
    m_savedHome = qgetenv("HOME");
    m_savedCurrent = QDir::currentPath();
    // Has to happen before a test constructs its ConfigFile, because the object already holds the
    // home directory after construction.
    qputenv("HOME", makePath(QStringLiteral("home")).toUtf8());
    // A variable inherited from the shell that started the tests would otherwise decide the search
    // in rows that expect it to be unset.
    qunsetenv("NERLO_CONFIG_INI");
    QVERIFY(QDir::setCurrent(makePath(QStringLiteral("cwd"))));
    capturedMessages.clear();
    m_previousHandler = qInstallMessageHandler(captureMessages);
}

void TestConfigFile::cleanup()
{
    // Comes first because the steps below, above all deleting files that may belong to other users
    // in directories owned by root, need root's rights again. seteuid(0) can succeed because the
    // test changed only the effective id and left the real and saved ones alone.
    if (m_effectiveUserChanged) {
        QCOMPARE(::seteuid(0), 0);
        m_effectiveUserChanged = false;
    }
    qInstallMessageHandler(m_previousHandler);
    // The process leaves the temporary directory before m_root.reset() deletes it.
    QDir::setCurrent(m_savedCurrent);
    qputenv("HOME", m_savedHome);
    qunsetenv("NERLO_CONFIG_INI");
    m_root.reset();
}

QString TestConfigFile::makePath(const QString& relative) const
{
    return m_rootPath + QLatin1Char('/') + relative;
}

// Takes raw bytes rather than a QString, so that read_data() can supply broken UTF-8 and UTF-16.
// Missing parent directories are made on the way, as for "cwd/sub/my.ini". The data is on disk
// when the function returns, since the QFile closes as it goes out of scope.
void TestConfigFile::writeFile(const QString& relative, const QByteArray& contents) const
{
    const QString path = makePath(relative);
    QDir().mkpath(QFileInfo(path).path());
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write(contents);
}

// Construction alone must neither search nor log: no path, no record and no message, only the home
// directory taken from HOME.
void TestConfigFile::constructionOnlyRemembersHome()
{
    ConfigFile config;
    QVERIFY(config.settings == nullptr);
    QVERIFY(config.foundPath.isEmpty());
    QCOMPARE(config.homeDir.path(), makePath(QStringLiteral("home")));
    QVERIFY(capturedMessages.isEmpty());
}

void TestConfigFile::locate_data()
{
    QTest::addColumn<QString>("variable"); // null: unset; "{root}" stands for the temp root
    QTest::addColumn<QStringList>("files");
    QTest::addColumn<QStringList>("directories");
    QTest::addColumn<QString>("expectedPath"); // empty: nothing found
    QTest::addColumn<QString>("expectedMessage");
    QTest::addColumn<QString>("absentMessage");

    // QDebug puts a space between the items streamed to it and quotes a QString. A text that
    // already ends in a space is thus followed by two before the quoted path, which is why the
    // rows add another blank to this one.
    const QString varMsg = QStringLiteral("Using env var for ini file: ");
    QTest::newRow("variable names a file anywhere, beating the current directory")
        << "{root}/elsewhere/my.ini"
        << QStringList{"elsewhere/my.ini", "cwd/nerlo.ini", "home/nerlo.ini"} << QStringList{}
        << "{root}/elsewhere/my.ini" << varMsg + " \"{root}/elsewhere/my.ini\"" << QString();
    // The path is reported as the variable gives it, relative to the current directory and not
    // made absolute.
    QTest::newRow("variable relative to the current directory")
        << "sub/my.ini" << QStringList{"cwd/sub/my.ini", "home/nerlo.ini"} << QStringList{}
        << "sub/my.ini" << varMsg + " \"sub/my.ini\"" << QString();
    // The message about the variable stands in the absent column: a name that leads to no file is
    // not mentioned, and the search goes on as if the variable were unset.
    QTest::newRow("variable names a missing file: home, silently")
        << "{root}/missing.ini" << QStringList{"home/nerlo.ini"} << QStringList{}
        << "{root}/home/nerlo.ini"
        << "Found ini file:  \"{root}/home/nerlo.ini\"" << varMsg;
    QTest::newRow("variable names a directory: home")
        << "{root}/elsewhere" << QStringList{"home/nerlo.ini"} << QStringList{}
        << "{root}/home/nerlo.ini"
        << "Found ini file:  \"{root}/home/nerlo.ini\"" << varMsg;
    // The literal "" becomes an empty but not null QString, so locate() sets the variable to an
    // empty value. QString() in later rows is null and leaves it unset.
    QTest::newRow("variable empty: current directory")
        << "" << QStringList{"cwd/nerlo.ini"} << QStringList{} << "./nerlo.ini"
        << "Found ini file in current directory" << varMsg;
    QTest::newRow("no .txt for the variable's file")
        << "{root}/elsewhere/my.ini" << QStringList{"elsewhere/my.ini.txt", "home/nerlo.ini"}
        << QStringList{} << "{root}/home/nerlo.ini"
        << "Found ini file:  \"{root}/home/nerlo.ini\"" << varMsg;
    QTest::newRow("current directory beats home, relative path")
        << QString() << QStringList{"cwd/nerlo.ini", "home/nerlo.ini"} << QStringList{}
        << "./nerlo.ini"
        << "File path is :  \"./nerlo.ini\""
        << "Searching for ini in home";
    QTest::newRow("home") << QString() << QStringList{"home/nerlo.ini"} << QStringList{}
                          << "{root}/home/nerlo.ini"
                          << "Did not find ini file ( \"nerlo.ini\" ) in current directory, now "
                             "searching home:  \"{root}/home\""
                          << "Found ini file in current directory";
    QTest::newRow("home with .txt")
        << QString() << QStringList{"home/nerlo.ini.txt"} << QStringList{}
        << "{root}/home/nerlo.ini.txt"
        << "Found ini file (with .txt extension):  \"{root}/home/nerlo.ini.txt\"" << QString();
    // Both names exist, and the absent text shows that the search ends at the first without trying
    // the second.
    QTest::newRow("home file beats home .txt")
        << QString() << QStringList{"home/nerlo.ini", "home/nerlo.ini.txt"} << QStringList{}
        << "{root}/home/nerlo.ini"
        << "Searching for ini in home:  \"{root}/home/nerlo.ini\""
        << "with .txt extension";
    // The extension is tried in the home directory alone, so this file leads to the same result as
    // no file at all.
    QTest::newRow(".txt in the current directory is not found")
        << QString() << QStringList{"cwd/nerlo.ini.txt"} << QStringList{} << QString()
        << "Searching for ini in home:  \"{root}/home/nerlo.ini\""
        << "Found ini file";
    QTest::newRow("nowhere") << QString() << QStringList{} << QStringList{} << QString()
                             << "Searching for ini in home:  \"{root}/home/nerlo.ini\""
                             << "Found ini file";
    QTest::newRow("directory named nerlo.ini in the current directory")
        << QString() << QStringList{"home/nerlo.ini"} << QStringList{"cwd/nerlo.ini"}
        << "{root}/home/nerlo.ini"
        << "Found ini file:  \"{root}/home/nerlo.ini\""
        << "Found ini file in current directory";
    QTest::newRow("directory named nerlo.ini in home, file with .txt")
        << QString() << QStringList{"home/nerlo.ini.txt"} << QStringList{"home/nerlo.ini"}
        << "{root}/home/nerlo.ini.txt"
        << "Found ini file (with .txt extension):  \"{root}/home/nerlo.ini.txt\"" << QString();
}

void TestConfigFile::locate()
{
    QFETCH(QString, variable);
    QFETCH(QStringList, files);
    QFETCH(QStringList, directories);
    QFETCH(QString, expectedPath);
    QFETCH(QString, expectedMessage);
    QFETCH(QString, absentMessage);

    // Takes its argument by value because replace() changes the string in place. For example,
    // "{root}/home/nerlo.ini" becomes the path of that file in this row's own temporary directory.
    const auto expand = [this](QString text) {
        return text.replace(QStringLiteral("{root}"), m_rootPath);
    };
    // All files get the same contents, as only the path that locate() picks matters here.
    for (const QString& file : files)
        writeFile(file, "skin=zoom\n");
    for (const QString& dir : directories)
        QVERIFY(QDir().mkpath(makePath(dir)));
    if (!variable.isNull())
        qputenv("NERLO_CONFIG_INI", expand(variable).toUtf8());

    ConfigFile config;
    const bool found = config.locate();
    QCOMPARE(found, !expectedPath.isEmpty());
    QCOMPARE(config.foundPath, expand(expectedPath));
    // Finding and reading are separate steps: locate() fills foundPath and leaves the record to
    // read().
    QVERIFY(config.settings == nullptr);

    // Joined into one text, so a row can look for a fragment without knowing which message holds
    // it or how many others were logged.
    const QString all = capturedMessages.join(QLatin1Char('\n'));
    QVERIFY2(all.contains(expand(expectedMessage)), qPrintable(all));
    // Every string contains the empty string, so a row without an absent text must skip this check
    // or it would fail.
    if (!absentMessage.isEmpty())
        QVERIFY2(!all.contains(expand(absentMessage)), qPrintable(all));
    // Looking creates nothing.
    QCOMPARE(QDir(makePath(QStringLiteral("home")))
                 .entryList(QDir::AllEntries | QDir::NoDotAndDotDot)
                 .size(),
             int(std::count_if(files.cbegin(), files.cend(),
                               [](const QString& f) { return f.startsWith("home/"); }) +
                 std::count_if(directories.cbegin(), directories.cend(),
                               [](const QString& d) { return d.startsWith("home/"); })));
}

void TestConfigFile::pipeOrDeviceIsNoConfiguration_data()
{
    QTest::addColumn<bool>("viaVariable");
    QTest::newRow("variable names a pipe") << true;
    QTest::newRow("nerlo.ini in the current directory is a pipe") << false;
}

// Reading a pipe would block start-up until a writer comes; such names fall
// through to the home directory.
void TestConfigFile::pipeOrDeviceIsNoConfiguration()
{
    QFETCH(bool, viaVariable);
    const QString pipe = viaVariable ? makePath(QStringLiteral("elsewhere/pipe.ini"))
                                     : makePath(QStringLiteral("cwd/nerlo.ini"));
    // Mode 0600 and the current user as owner leave the file type as the only ground for passing
    // the pipe over.
    QCOMPARE(::mkfifo(QFile::encodeName(pipe).constData(), 0600), 0);
    writeFile(QStringLiteral("home/nerlo.ini"), "skin=zoom\n");
    // The second row covers two cases at once: the variable names a character device, which must
    // be skipped first, and then the pipe in the current directory must be skipped as well.
    if (viaVariable)
        qputenv("NERLO_CONFIG_INI", QFile::encodeName(pipe));
    else
        qputenv("NERLO_CONFIG_INI", "/dev/zero");

    ConfigFile config;
    QVERIFY(config.locate());
    QCOMPARE(config.foundPath, makePath(QStringLiteral("home/nerlo.ini")));
    config.read();
    // read() leaves the record behind a raw pointer. The test takes it over here, so it is deleted
    // even when a check below returns early.
    const std::unique_ptr<ConfigSettings> record(config.settings);
    QVERIFY(record != nullptr);
    QCOMPARE(record->skin, QStringLiteral("zoom"));
}

void TestConfigFile::read_data()
{
    QTest::addColumn<QByteArray>("contents");
    QTest::addColumn<QStringList>("expectedRecord");
    QTest::addColumn<QStringList>("expectedMessages");
    QTest::addColumn<QStringList>("expectedEnvironment"); // "NAME=value" as UTF-8

    // An existing but empty file still yields a record, with everything at its default; only a
    // file that is gone or refused gives none.
    QTest::newRow("empty file") << QByteArray() << QStringList{} << QStringList{} << QStringList{};
    // The messages cover three of the six flags, because appLog, jsonLog and writeToConsole are
    // switched on silently.
    QTest::newRow("flags switch on by presence, whatever the value")
        << QByteArray("appLog=0\njsonLog\nuseTestPattern=false\nsimulateStats=\n"
                      "ignoreRemoteSessionDetection=no\nwriteToConsole=off\n")
        << QStringList{"appLog",
                       "jsonLog",
                       "useTestPattern",
                       "simulateStats",
                       "ignoreRemoteSessionDetection",
                       "writeToConsole"}
        << QStringList{"Using test pattern by if pipeline not otherwise set",
                       "Simulating statistics", "Ignoring detection of remote sessions"}
        << QStringList{};
    // The record follows the order of describe(), the messages that of the file.
    // simulateProtocolHandler logs two messages, and trace and ignoreCertificateErrors are
    // announced without their values.
    QTest::newRow("text keys")
        << QByteArray("trace=239.1.1.1:5000\nskin=zoom\nlogo=acme\nheaderColor=#ff0000\n"
                      "ignoreCertificateErrors=true\nsimulateProtocolHandler=nerlo://j?a=b&c=d\n"
                      "qaUrl=https://qa.example/q\nccUrl=https://cc.example/c\n")
        << QStringList{"trace=239.1.1.1:5000",
                       "qaUrl=https://qa.example/q",
                       "skin=zoom",
                       "simulateProtocolHandler=nerlo://j?a=b&c=d",
                       "ccUrl=https://cc.example/c",
                       "logo=acme",
                       "headerColor=#ff0000",
                       "ignoreCertificateErrors=true"}
        << QStringList{"Trace mode on",
                       "Setting skin to \"zoom\"",
                       "Using  \"acme\"  for logo",
                       "Using  \"#ff0000\"  for headerColor",
                       "ignoreCertificateErrors found",
                       "Processing protocol handler simulator \"nerlo://j?a=b&c=d\"",
                       "Simulating protocol handler",
                       "Using  \"https://qa.example/q\"  for qaUrl",
                       "Using  \"https://cc.example/c\"  for ccUrl"}
        << QStringList{};
    // "qaUrlProd" fills qaUrl and "ccUrlTest" fills ccUrl because only the beginning of the key is
    // compared. Case counts, so "QAURL" is reported as unknown instead.
    QTest::newRow("page keys match by prefix, keys by case")
        << QByteArray("qaUrlProd=https://p\nccUrlTest=https://c\nQAURL=x\napplog\nSkin=zoom\n")
        << QStringList{"qaUrl=https://p", "ccUrl=https://c"}
        << QStringList{"Using  \"https://p\"  for qaUrl", "Using  \"https://c\"  for ccUrl",
                       "ini key not recognized, you might have a typo:  \"QAURL\"",
                       "ini key not recognized, you might have a typo:  \"applog\"",
                       "ini key not recognized, you might have a typo:  \"Skin\""}
        << QStringList{};
    // Nothing is trimmed: "logo = acme" has the key "logo " with a trailing blank, which is
    // unknown, while "skin=zoom " is accepted with the blank as part of its value.
    QTest::newRow("blanks belong to key and value")
        << QByteArray(" appLog=1\nskin=zoom \nlogo = acme\n") << QStringList{"skin=zoom "}
        << QStringList{"ini key not recognized, you might have a typo:  \" appLog\"",
                       "Setting skin to \"zoom \"",
                       "ini key not recognized, you might have a typo:  \"logo \""}
        << QStringList{};
    // The line is split at the first "=" only, so "a=1&b==2=" survives whole within the value.
    QTest::newRow("value keeps every further =")
        << QByteArray("simulateProtocolHandler=nerlo://join?a=1&b==2=\n")
        << QStringList{"simulateProtocolHandler=nerlo://join?a=1&b==2="}
        << QStringList{"Processing protocol handler simulator \"nerlo://join?a=1&b==2=\"",
                       "Simulating protocol handler"}
        << QStringList{};
    QTest::newRow("line without = is a key with an empty value")
        << QByteArray("appLog\nskin\nqaUrl=\n") << QStringList{"appLog"}
        << QStringList{"Setting skin to \"\"", "Using  \"\"  for qaUrl"} << QStringList{};
    // "=skin" has an empty key and is skipped like a blank line, but a line of three blanks has a
    // key of three blanks and is reported.
    QTest::newRow("empty keys and comments are silent, ; and sections are typos")
        << QByteArray("\n=skin\n#appLog\n# skin=zoom\n;appLog\n[general]\n   \n") << QStringList{}
        << QStringList{"ini key not recognized, you might have a typo:  \";appLog\"",
                       "ini key not recognized, you might have a typo:  \"[general]\"",
                       "ini key not recognized, you might have a typo:  \"   \""}
        << QStringList{};
    // Each skin line logs its message as it is read, and the second overwrites the first.
    // "appLog=false" cannot switch the flag off again, since presence alone counts.
    QTest::newRow("duplicated keys: the later text wins, flags stay on")
        << QByteArray("skin=zoom\nappLog\nskin=webex\nappLog=false\n")
        << QStringList{"appLog", "skin=webex"}
        << QStringList{"Setting skin to \"zoom\"", "Setting skin to \"webex\""} << QStringList{};
    QTest::newRow("CRLF line ends are not part of the line")
        << QByteArray("skin=zoom\r\nappLog\r\nlogo=acme\r\n")
        << QStringList{"appLog", "skin=zoom", "logo=acme"}
        << QStringList{"Setting skin to \"zoom\"", "Using  \"acme\"  for logo"} << QStringList{};
    QTest::newRow("last line without a line end")
        << QByteArray("appLog\nskin=zoom") << QStringList{"appLog", "skin=zoom"}
        << QStringList{"Setting skin to \"zoom\""} << QStringList{};
    // Matching is by the beginning of the key and by case: "Gamma_CFGTEST" passes with its capital
    // G, "gst_cfgtest" does not. The quotes inside the pipeline reach the environment unchanged;
    // the backslashes appear only in the message, where QDebug escapes them.
    QTest::newRow("environment variables: NERLO_ and any G")
        << QByteArray("GST_NERLO_CFGTEST_A=5\nNERLO_CFGTEST_PIPELINE=udpsrc port=5000 "
                      "caps=\"application/x-rtp\" ! fakesink\nGamma_CFGTEST=1\n"
                      "gst_cfgtest=1\nNERLO_CFGTEST_UTF8=j\xc3\xbcrgen\n")
        << QStringList{}
        << QStringList{"Setting environment variable:  \"5\"  for  \"GST_NERLO_CFGTEST_A\"",
                       "Setting environment variable:  \"udpsrc port=5000 "
                       "caps=\\\"application/x-rtp\\\" "
                       "! fakesink\"  for  \"NERLO_CFGTEST_PIPELINE\"",
                       "Setting environment variable:  \"1\"  for  \"Gamma_CFGTEST\"",
                       "ini key not recognized, you might have a typo:  \"gst_cfgtest\"",
                       QString::fromUtf8("Setting environment variable:  \"j\xc3\xbcrgen\"  for  "
                                         "\"NERLO_CFGTEST_UTF8\"")}
        << QStringList{"GST_NERLO_CFGTEST_A=5",
                       "NERLO_CFGTEST_PIPELINE=udpsrc port=5000 caps=\"application/x-rtp\" ! "
                       "fakesink",
                       "Gamma_CFGTEST=1", QString::fromUtf8("NERLO_CFGTEST_UTF8=j\xc3\xbcrgen")};
    // The leading G decides before the rest of the key is looked at, so this sets a variable and
    // leaves the appLog flag off.
    QTest::newRow("a key beginning with G is always a variable")
        << QByteArray("GappLog=1\n") << QStringList{}
        << QStringList{"Setting environment variable:  \"1\"  for  \"GappLog\""}
        << QStringList{"GappLog=1"};
    // Expected texts go through fromUtf8() as well, so they hold the same replacement characters
    // as the decoded line. The logo line shows that reading continues after the broken key.
    QTest::newRow("non-UTF-8 bytes do not stop reading")
        << QByteArray("skin=\xff\xfezoom\n\x80\x81=1\nlogo=acme\n")
        << QStringList{QString::fromUtf8("skin=\xff\xfezoom"), "logo=acme"}
        << QStringList{QStringLiteral("Setting skin to \"%1\"")
                           .arg(QString::fromUtf8("\xff\xfezoom")),
                       QStringLiteral("ini key not recognized, you might have a typo:  \"%1\"")
                           .arg(QString::fromUtf8("\x80\x81")),
                       "Using  \"acme\"  for logo"}
        << QStringList{};
    // The literal is split after the mark because a hex escape takes in every hex digit that
    // follows, and the "a" of "appLog" would become part of it. The mark must not end up in the
    // first key, or appLog would be unknown.
    QTest::newRow("UTF-8 with a byte order mark")
        << QByteArray("\xef\xbb\xbf"
                      "appLog\nskin=zoom\n")
        << QStringList{"appLog", "skin=zoom"} << QStringList{"Setting skin to \"zoom\""}
        << QStringList{};
    // utf16() yields the byte order of the machine, and the leading mark lets the reader tell
    // which one that is. The length is passed in bytes, here 20 code units times 2, or 40, since
    // the zero bytes within the text would end a plain C string early.
    const QString utf16Text = QStringLiteral("\ufeffappLog\r\nlogo=acme\r\n");
    QTest::newRow("UTF-16 with a byte order mark")
        << QByteArray(reinterpret_cast<const char*>(utf16Text.utf16()), utf16Text.size() * 2)
        << QStringList{"appLog", "logo=acme"} << QStringList{"Using  \"acme\"  for logo"}
        << QStringList{};
}

void TestConfigFile::read()
{
    QFETCH(QByteArray, contents);
    QFETCH(QStringList, expectedRecord);
    QFETCH(QStringList, expectedMessages);
    QFETCH(QStringList, expectedEnvironment);

    writeFile(QStringLiteral("home/nerlo.ini"), contents);
    ConfigFile config;
    QVERIFY(config.locate());
    // Drops what locate() logged, because the messages are compared below as a complete list in
    // order.
    capturedMessages.clear();
    config.read();
    const std::unique_ptr<ConfigSettings> record(config.settings);

    QVERIFY(record != nullptr);
    QCOMPARE(describe(*record), expectedRecord);
    QCOMPARE(capturedMessages, expectedMessages);
    for (const QString& entry : expectedEnvironment) {
        // Splits at the first "=" as the reader does, so "NERLO_CFGTEST_PIPELINE=udpsrc port=5000
        // ..." keeps "port=5000" in the value.
        const int split = entry.indexOf(QLatin1Char('='));
        const QByteArray name = entry.left(split).toUtf8();
        QCOMPARE(qgetenv(name.constData()), entry.mid(split + 1).toUtf8());
        // The environment outlasts the row, so the variable is removed before it can affect later
        // ones.
        qunsetenv(name.constData());
    }
}

// A file that vanishes between the two steps leaves settings null, unlike one that exists but
// cannot be opened, which gives a default record.
void TestConfigFile::fileGoneBeforeReadGivesNoRecord()
{
    writeFile(QStringLiteral("home/nerlo.ini"), "appLog\n");
    ConfigFile config;
    QVERIFY(config.locate());
    QVERIFY(QFile::remove(config.foundPath));
    capturedMessages.clear();
    config.read();
    QVERIFY(config.settings == nullptr);
    QCOMPARE(capturedMessages, QStringList{"Cannot find nerlo.ini file to load"});
}

void TestConfigFile::unreadableFileGivesDefaultRecord()
{
    writeFile(QStringLiteral("home/nerlo.ini"), "appLog\nskin=zoom\nNERLO_CFGTEST_UNREAD=1\n");
    const QString path = makePath(QStringLiteral("home/nerlo.ini"));
    // The directories stay searchable, only the file itself is closed.
    const auto searchable = QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner |
                            QFile::ReadOther | QFile::ExeOther | QFile::ReadGroup | QFile::ExeGroup;
    // QTemporaryDir creates its directory for the owner alone. Without these rights the switched
    // user could not even reach the file, and locate() would fail before the case under test.
    QVERIFY(QFile::setPermissions(m_rootPath, searchable));
    QVERIFY(QFile::setPermissions(makePath(QStringLiteral("home")), searchable));
    QVERIFY(QFile::setPermissions(path, QFile::Permissions()));

    ConfigFile config;
    {
        // Lives only for this block, so that rights are restored before the checks and before
        // cleanup() deletes the tree, even if QVERIFY returns early.
        AsOrdinaryUser ordinary;
        QVERIFY(config.locate());
        capturedMessages.clear();
        config.read();
    }
    const std::unique_ptr<ConfigSettings> record(config.settings);
    QVERIFY(record != nullptr);
    QCOMPARE(describe(*record), QStringList{});
    QVERIFY(!qEnvironmentVariableIsSet("NERLO_CFGTEST_UNREAD"));
    QCOMPARE(capturedMessages.size(), 1);
    // Only the beginning is compared; whatever follows the path in the message is left open.
    QVERIFY2(capturedMessages.first().startsWith(
                 QStringLiteral("Cannot open ini file, using defaults:  \"%1\"").arg(path)),
             qPrintable(capturedMessages.first()));
}

namespace {

constexpr int nobody = 65534;
// Needs only to differ from root and from the user the test runs as, to stand for a third party.
constexpr int someoneElse = 4242;

// Picks the warnings out of the ordinary search messages, so their number and wording can be
// compared exactly.
QStringList ignoredWarnings()
{
    return capturedMessages.filter(QRegularExpression(QStringLiteral("^Ignoring ini file ")));
}

} // namespace

void TestConfigFile::untrustedFileIsPassedOver_data()
{
    QTest::addColumn<QString>("where"); // the suspect file: "cwd", "home" or "variable"
    QTest::addColumn<int>("owner");     // of the suspect file
    QTest::addColumn<int>("mode");      // of the suspect file
    QTest::addColumn<bool>("viaLink");  // the name is a link (of root's) to the file
    QTest::addColumn<int>("runAs");     // the effective user while looking and reading
    QTest::addColumn<bool>("trusted");
    QTest::addColumn<QString>("reason"); // of the warning when not trusted

    const QString foreign = QStringLiteral("it belongs to another user");
    const QString writable = QStringLiteral("users other than its owner may write it");
    // An accepted file belongs to root or to the effective user, and its mode has neither write
    // bit of 0022. So 0644 & 0022 is 0 and passes, while 0664 leaves 0020 and 0646 leaves 0002. In
    // this row the user is root and the owner is not, which is enough to refuse it.
    QTest::newRow("another user's, in the current directory")
        << "cwd" << nobody << 0644 << false << 0 << false << foreign;
    QTest::newRow("another user's, in home")
        << "home" << nobody << 0644 << false << 0 << false << foreign;
    QTest::newRow("another user's, named by the variable")
        << "variable" << nobody << 0644 << false << 0 << false << foreign;
    // The link belongs to root, so the refusal shows that the owner of the target counts and not
    // that of the link.
    QTest::newRow("a link to another user's file")
        << "cwd" << nobody << 0644 << true << 0 << false << foreign;
    QTest::newRow("a link to another user's file, named by the variable")
        << "variable" << nobody << 0600 << true << 0 << false << foreign;
    QTest::newRow("group may write it") << "cwd" << 0 << 0664 << false << 0 << false << writable;
    QTest::newRow("everyone may write it")
        << "home" << 0 << 0646 << false << 0 << false << writable;
    QTest::newRow("everyone may write it, through a link")
        << "variable" << 0 << 0666 << true << 0 << false << writable;
    QTest::newRow("root's, only root may write it")
        << "cwd" << 0 << 0644 << false << 0 << true << QString();
    QTest::newRow("a link to root's own")
        << "variable" << 0 << 0600 << true << 0 << true << QString();
    QTest::newRow("an ordinary user's own")
        << "cwd" << nobody << 0600 << false << nobody << true << QString();
    // Root's files are accepted for everybody, while the next row shows that a third user's are
    // not, even with the same mode.
    QTest::newRow("root's, for an ordinary user")
        << "home" << 0 << 0644 << false << nobody << true << QString();
    QTest::newRow("a third user's, for an ordinary user")
        << "variable" << someoneElse << 0644 << false << nobody << false << foreign;
    QTest::newRow("an ordinary user's own that group may write")
        << "cwd" << nobody << 0620 << false << nobody << false << writable;
}

// Whoever else may write nerlo.ini may set NERLO_PIPELINE, and so run code as the
// user: such a file is passed over as if it were not there, with one warning, and
// the search goes on to the next place.
void TestConfigFile::untrustedFileIsPassedOver()
{
    QFETCH(QString, where);
    QFETCH(int, owner);
    QFETCH(int, mode);
    QFETCH(bool, viaLink);
    QFETCH(int, runAs);
    QFETCH(bool, trusted);
    QFETCH(QString, reason);

    if (geteuid() != 0)
        QSKIP("makes files of other users: needs root");
    const QString name = where == QLatin1String("cwd")    ? QStringLiteral("cwd/nerlo.ini")
                         : where == QLatin1String("home") ? QStringLiteral("home/nerlo.ini")
                                                          : QStringLiteral("elsewhere/my.ini");
    // With a link the contents go to a separate target, and the searched name stays free for the
    // link made below.
    const QString target = viaLink ? QStringLiteral("elsewhere/target.ini") : name;
    // The variable in the second line reveals whether the file was read at all, even in rows that
    // end with no record or with the one from the fallback file.
    writeFile(target, "skin=suspect\nNERLO_CFGTEST_SUSPECT=1\n");
    const QByteArray targetPath = QFile::encodeName(makePath(target));
    QCOMPARE(::chown(targetPath.constData(), uid_t(owner), gid_t(owner)), 0);
    // chmod() sets the mode exactly, whereas the mode of a newly created file depends on the
    // umask.
    QCOMPARE(::chmod(targetPath.constData(), mode_t(mode)), 0);
    if (viaLink)
        QVERIFY(QFile::link(makePath(target), makePath(name)));
    if (where == QLatin1String("variable"))
        qputenv("NERLO_CONFIG_INI", QFile::encodeName(makePath(name)));
    // The place searched after it, unless it is the last one.
    const bool fallback = where != QLatin1String("home");
    if (fallback)
        writeFile(QStringLiteral("home/nerlo.ini"), "skin=fallback\n");

    if (runAs != 0) {
        // An ordinary user must reach the directories to look in them.
        for (const QString& dir : {QString(), QStringLiteral("/cwd"), QStringLiteral("/home"),
                                   QStringLiteral("/elsewhere")})
            QCOMPARE(::chmod(QFile::encodeName(m_rootPath + dir).constData(), 0755), 0);
        // The last step of the preparation, since changing owners and writing into root's
        // directories is no longer possible afterwards.
        QCOMPARE(::seteuid(uid_t(runAs)), 0);
        m_effectiveUserChanged = true;
    }

    ConfigFile config;
    const bool found = config.locate();
    config.read();
    const std::unique_ptr<ConfigSettings> record(config.settings);

    if (trusted) {
        QVERIFY(found);
        QVERIFY(record);
        QCOMPARE(record->skin, QStringLiteral("suspect"));
        QVERIFY(ignoredWarnings().isEmpty());
        // Reading the accepted file has set this variable for the whole process; left there, it
        // would fail the check for its absence in a later row.
        qunsetenv("NERLO_CFGTEST_SUSPECT");
        return;
    }
    QVERIFY(!qEnvironmentVariableIsSet("NERLO_CFGTEST_SUSPECT"));
    // When the refused file is in the current directory or named by the variable, the search goes
    // on and finds the one in home. When it is the one in home, nothing is left and locate()
    // returns false.
    QCOMPARE(found, fallback);
    if (fallback) {
        QCOMPARE(config.foundPath, makePath(QStringLiteral("home/nerlo.ini")));
        QVERIFY(record);
        QCOMPARE(record->skin, QStringLiteral("fallback"));
    }
    // The warning names the path as it was searched: relative for the current directory, and the
    // link rather than its target.
    const QString shownPath =
        where == QLatin1String("cwd") ? QStringLiteral("./nerlo.ini") : makePath(name);
    // Comparing the whole list also proves that one refused file gives exactly one warning across
    // locate() and read().
    QCOMPARE(
        ignoredWarnings(),
        QStringList{QStringLiteral("Ignoring ini file \"%1\" because %2").arg(shownPath, reason)});
}

// The file is examined again when it is read: one that changed hands since it was
// found is not read either.
void TestConfigFile::fileGivenAwayBeforeReadIsNotRead()
{
    if (geteuid() != 0)
        QSKIP("makes files of other users: needs root");
    writeFile(QStringLiteral("home/nerlo.ini"), "appLog\nNERLO_CFGTEST_SUSPECT=1\n");
    ConfigFile config;
    QVERIFY(config.locate());
    const QByteArray path = QFile::encodeName(config.foundPath);
    // The file passes locate() as the user's own and changes owner only now, so the refusal can
    // come from read() alone. The path stays the same, so nothing but a new look at the file can
    // reveal the change.
    QCOMPARE(::chown(path.constData(), nobody, nobody), 0);
    capturedMessages.clear();
    config.read();
    // A refused file leaves no record at all, not one with defaults as an unreadable file does.
    QVERIFY(config.settings == nullptr);
    QVERIFY(!qEnvironmentVariableIsSet("NERLO_CFGTEST_SUSPECT"));
    QCOMPARE(
        capturedMessages,
        QStringList{QStringLiteral("Ignoring ini file \"%1\" because it belongs to another user")
                        .arg(config.foundPath)});
}

// Starts the tests with a QCoreApplication, so no display is needed. The moc file is included
// below because a class with Q_OBJECT is defined in this source file and not in a header.
QTEST_GUILESS_MAIN(TestConfigFile)
#include "tst_configfile.moc"
