// A start whose launcher library or viewer library cannot be loaded, with a real
// installed copy of the program (its libraries found beside it, through its run
// path) whose library file is missing or broken: it says why on standard error
// and, when the start asks for the application log (the link's appLog item or
// nerlo.ini), in the log too, and it ends with the code the README names for it.
#include "sanitizerslowdown.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>

namespace {

// The library a row damages. It also decides the expected exit code, 3 for the launcher and 4 for
// the viewer.
enum class Library
{
    Launcher,
    Viewer,
};

// Missing leaves nothing at the library's path; Broken leaves a text file there, which can be
// found but not loaded.
enum class Damage
{
    Missing,
    Broken,
};

// Where the request for a log comes from. With No, the log file must not exist after the run.
enum class LogAsked
{
    No,
    ByTheLink,
    ByNerloIni,
};

} // namespace

// QtTest hands row values over as metatypes, so addColumn and QFETCH need these enums declared.
// The macro must stand at global scope, outside the namespace above.
Q_DECLARE_METATYPE(Library)
Q_DECLARE_METATYPE(Damage)
Q_DECLARE_METATYPE(LogAsked)

class TestUnloadableLibraries : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void cleanup();
    void saysWhyAndEndsWithItsCode_data();
    void saysWhyAndEndsWithItsCode();

private:
    QString libraryFile(Library library) const;

    QTemporaryDir m_root;
    QString m_prefix;
    // Path of the library now moved aside, empty when there is nothing to put back. The test sets
    // it and cleanup clears it.
    QString m_damaged;
};

void TestUnloadableLibraries::initTestCase()
{
    QVERIFY(m_root.isValid());
    m_prefix = m_root.filePath(QStringLiteral("prefix"));
    QProcess install;
    install.setProcessChannelMode(QProcess::MergedChannels);
    install.start(QStringLiteral(CMAKE_COMMAND),
                  {QStringLiteral("--install"), QStringLiteral(NERLO_BUILD_DIR),
                   QStringLiteral("--prefix"), m_prefix});
    QVERIFY(install.waitForFinished(120000));
    QVERIFY2(install.exitCode() == 0, install.readAll().constData());
    QVERIFY(QFile::exists(libraryFile(Library::Launcher)));
    QVERIFY(QFile::exists(libraryFile(Library::Viewer)));
}

// The star also accepts a version suffix after ".so". Without a match the result is the plain
// name, such as lib/nerlo/libnerlo_launch.so, so the existence checks in initTestCase fail there,
// before any row runs.
QString TestUnloadableLibraries::libraryFile(Library library) const
{
    const QDir libraries(m_prefix + QStringLiteral("/lib/nerlo"));
    const QString pattern = library == Library::Launcher ? QStringLiteral("libnerlo_launch.so*")
                                                         : QStringLiteral("libnerlo-viewer.so*");
    const QStringList found = libraries.entryList({pattern}, QDir::Files);
    return found.isEmpty() ? libraries.filePath(pattern.chopped(1))
                           : libraries.filePath(found.first());
}

void TestUnloadableLibraries::cleanup()
{
    // The library as installed again, for the next row.
    if (!m_damaged.isEmpty()) {
        // QFile::rename does not overwrite, so the text file of a Broken row has to go first.
        // After a Missing row there is nothing to remove, and the failed removal does not matter.
        QFile::remove(m_damaged);
        QFile::rename(m_damaged + QStringLiteral(".kept"), m_damaged);
        m_damaged.clear();
    }
}

void TestUnloadableLibraries::saysWhyAndEndsWithItsCode_data()
{
    QTest::addColumn<Library>("library");
    QTest::addColumn<Damage>("damage");
    QTest::addColumn<LogAsked>("logAsked");
    QTest::addColumn<int>("exitCode");
    QTest::addColumn<QString>("reason");

    // The launcher's text serves both kinds of damage, since what follows the colon is not
    // compared. The viewer has a different message for each kind, so its rows also tell missing
    // from broken.
    const QString launcher = QStringLiteral("cannot load libnerlo_launch.so: ");
    const QString notFound = QStringLiteral("Cannot find the viewer library in");
    const QString notLoaded = QStringLiteral("Cannot load the viewer library:");
    QTest::newRow("launcher missing, log by the link")
        << Library::Launcher << Damage::Missing << LogAsked::ByTheLink << 3 << launcher;
    QTest::newRow("launcher broken, log by nerlo.ini")
        << Library::Launcher << Damage::Broken << LogAsked::ByNerloIni << 3 << launcher;
    QTest::newRow("launcher missing, no log")
        << Library::Launcher << Damage::Missing << LogAsked::No << 3 << launcher;
    QTest::newRow("viewer missing, log by the link")
        << Library::Viewer << Damage::Missing << LogAsked::ByTheLink << 4 << notFound;
    QTest::newRow("viewer broken, log by nerlo.ini")
        << Library::Viewer << Damage::Broken << LogAsked::ByNerloIni << 4 << notLoaded;
    QTest::newRow("viewer missing, no log")
        << Library::Viewer << Damage::Missing << LogAsked::No << 4 << notFound;
}

void TestUnloadableLibraries::saysWhyAndEndsWithItsCode()
{
    QFETCH(Library, library);
    QFETCH(Damage, damage);
    QFETCH(LogAsked, logAsked);
    QFETCH(int, exitCode);
    QFETCH(QString, reason);
    // Skipping before anything is renamed leaves m_damaged empty, so cleanup has nothing to undo.
    if (library == Library::Launcher && sanitizerSlowdown > 1)
        QSKIP("the sanitizer build links the launcher into the executable");

    m_damaged = libraryFile(library);
    // The new name, for example libnerlo_launch.so.kept, still matches the pattern in libraryFile,
    // so that method must not be called again until cleanup has put the file back.
    QVERIFY(QFile::rename(m_damaged, m_damaged + QStringLiteral(".kept")));
    if (damage == Damage::Broken) {
        QFile broken(m_damaged);
        QVERIFY(broken.open(QIODevice::WriteOnly));
        broken.write("not a shared library\n");
    }

    // A new home for each row, so that a log left by one row cannot be taken for the next one's,
    // above all where no log may exist.
    QTemporaryDir home;
    QVERIFY(home.isValid());
    QString url = QStringLiteral("nerlo://join?webinar_id=unloadable");
    if (logAsked == LogAsked::ByTheLink)
        url += QStringLiteral("&appLog=1");
    if (logAsked == LogAsked::ByNerloIni) {
        QFile ini(QDir(home.path()).filePath(QStringLiteral("nerlo.ini")));
        QVERIFY(ini.open(QIODevice::WriteOnly));
        ini.write("skin=webex\nappLog\n");
        QVERIFY(ini.setPermissions(QFile::ReadOwner | QFile::WriteOwner));
    }
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("HOME"), home.path());
    // Values inherited from the tester's own session must not reach the program. With
    // LD_LIBRARY_PATH set, the loader could find an intact copy elsewhere and the damage would go
    // unnoticed.
    for (const char* name : {"LOCALAPPDATA", "NERLO_CONFIG_INI", "LD_LIBRARY_PATH"})
        environment.remove(QString::fromLatin1(name));
    QProcess nerlo;
    nerlo.setProcessEnvironment(environment);
    nerlo.setWorkingDirectory(home.path());
    nerlo.start(m_prefix + QStringLiteral("/bin/Nerlo"), {url});
    QVERIFY(nerlo.waitForFinished(30000 * sanitizerSlowdown));
    const QString standardError = QString::fromLocal8Bit(nerlo.readAllStandardError());

    // An exit code means something only after a normal exit, so a crash is ruled out first.
    QCOMPARE(nerlo.exitStatus(), QProcess::NormalExit);
    QCOMPARE(nerlo.exitCode(), exitCode);
    QVERIFY2(standardError.contains(reason), qPrintable(standardError));
    if (library == Library::Launcher)
        QVERIFY2(standardError.contains(QStringLiteral("Nerlo: ") + reason),
                 qPrintable(standardError));

    QFile log(QDir(home.path()).filePath(QStringLiteral("nerlo-app.log")));
    if (logAsked == LogAsked::No) {
        QVERIFY2(!log.exists(), "a log nobody asked for");
        return;
    }
    QVERIFY2(log.open(QIODevice::ReadOnly), "no log");
    // The mask keeps only the read and write bits of group and others, and none may be set: mode
    // 0600 passes, 0640 fails.
    QCOMPARE(log.permissions() &
                 (QFile::ReadGroup | QFile::ReadOther | QFile::WriteGroup | QFile::WriteOther),
             QFile::Permissions());
    const QStringList lines =
        QString::fromUtf8(log.readAll()).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    // A critical line, in the log's format, stamped with the program's revision.
    const QStringList said = lines.filter(reason);
    // Exactly one line may carry the reason: none means it never reached the log, two that it was
    // reported twice.
    QVERIFY2(said.size() == 1, qPrintable(lines.join(QLatin1Char('\n'))));
    QVERIFY2(said.first().contains(QStringLiteral("( 19b88a1d :C) ")), qPrintable(said.first()));
    if (library == Library::Viewer) {
        // The lines held until a log existed come first, in order; then the end.
        const int first =
            lines.indexOf(QRegularExpression(QStringLiteral(".*Setup logging handler.*")));
        const int why = lines.indexOf(said.first());
        // For a regular expression, indexOf wants the whole line to match, hence the ".*" at both
        // ends. A line that is not found gives -1, which fails the comparison below, as "first >=
        // 0" or as "why < end".
        const int end = lines.indexOf(QRegularExpression(
            QStringLiteral(".*Nerlo cannot run without the viewer library, exit code 4.*")));
        QVERIFY2(first >= 0 && first < why && why < end, qPrintable(lines.join(QLatin1Char('\n'))));
    }
}

QTEST_GUILESS_MAIN(TestUnloadableLibraries)
#include "tst_unloadablelibraries.moc"
