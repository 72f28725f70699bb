// Builds the Debian package with CPack and proves, without installing it on this
// machine, that it holds the install tree, that every package it names exists in
// Debian, that a fresh Debian system resolves them, and that they are exactly what
// the packaged programs load: the package is unpacked into a throw-away root, its
// viewer plays a FEC stream with the questions panel open, a passthrough stream,
// and a media file in the native player with the test pattern behind it, all sent
// by its own nerlo-testcast inside this test's private network namespace; every
// file those processes map must belong to a package that apt would install with
// nerlo on an empty system (or to an essential one), and every declared package
// must own at least one of them.
#include "commandresult.h"
#include "privatenamespace.h"
#include "sessionprocess.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QLibraryInfo>
#include <QMap>
#include <QProcess>
#include <QRegularExpression>
#include <QSet>
#include <QTemporaryDir>
#include <QTest>
#include <QUrl>

#include <memory>

namespace {

// Each group lists alternatives ("a | b"); versions are dropped.
QList<QStringList> dependencyGroups(const QString& field)
{
    // An empty field gives an empty list. For example "libc6 (>= 2.36), a | b" becomes the groups
    // {libc6} and {a, b}.
    QList<QStringList> groups;
    for (const QString& group : field.split(QLatin1Char(','), Qt::SkipEmptyParts)) {
        QStringList names;
        for (QString alternative : group.split(QLatin1Char('|'))) {
            alternative = alternative.trimmed();
            // The blank after a comma has to be trimmed before the cut, or " libc6 (>= 2.36)"
            // would be cut at its first character. Without a version indexOf() gives -1, and
            // left(-1) keeps the whole name.
            alternative = alternative.left(alternative.indexOf(QLatin1Char(' '))).trimmed();
            if (!alternative.isEmpty())
                names << alternative;
        }
        // An empty group could never be satisfied by the checks that look for one of its names, so
        // a stray comma must not produce one.
        if (!names.isEmpty())
            groups << names;
    }
    return groups;
}

// dpkg and apt may qualify a name, as in "libc6:amd64", while the names compared with it come
// without the qualifier. A name without a colon stays whole, because left(-1) returns the full
// string.
QString withoutArchitecture(const QString& package)
{
    return package.left(package.indexOf(QLatin1Char(':'))).trimmed();
}

// Files a process has mapped that come from the system (libraries, plug-ins, data).
QSet<QString> mappedSystemFiles(qint64 pid)
{
    QSet<QString> files;
    QFile maps(QStringLiteral("/proc/%1/maps").arg(pid));
    // A process may end between being listed and being read here. It then simply adds no files.
    if (!maps.open(QIODevice::ReadOnly))
        return files;
    for (const QByteArray& line : maps.readAll().split('\n')) {
        // The columns before the path (addresses, permissions, offset, device, inode) hold no
        // slash, so the first one starts the path. Anonymous memory and entries such as [heap]
        // have none and are passed over.
        const int slash = line.indexOf('/');
        if (slash < 0 || line.endsWith(" (deleted)"))
            continue;
        const QString path = QString::fromUtf8(line.mid(slash));
        // The prefix "/lib" has no closing slash, so that /lib64 is taken as well. Programs run
        // from the unpacked root are mapped under the temporary directory's path and so are not
        // counted as the system's.
        if (path.startsWith(QLatin1String("/usr/")) || path.startsWith(QLatin1String("/lib")))
            files.insert(path);
    }
    return files;
}

// The packages owning each path. Debian 12 merged /lib into /usr/lib but dpkg still
// records many files under /lib, so a path is also tried without its /usr.
QMap<QString, QStringList> owningPackages(const QStringList& paths)
{
    QMap<QString, QStringList> owners;
    // Asks dpkg about the paths as spelled in the first argument. The map leads from that spelling
    // back to the caller's path, so both passes file their answers under the path the caller
    // knows.
    auto query = [&owners](const QStringList& asked, const QMap<QString, QString>& original) {
        if (asked.isEmpty())
            return;
        // The exit code is not looked at: dpkg-query reports failure as soon as one path has no
        // owner, yet still prints the owners it found for the others.
        const CommandResult search = CommandResult::run(QStringLiteral("dpkg-query"),
                                                        QStringList{QStringLiteral("-S")} + asked);
        for (const QString& line : search.output.split(QLatin1Char('\n'))) {
            // In "libc6:amd64: /lib/x.so" the colon of the architecture is not followed by a blank
            // and a slash, so this finds the end of the owners. The path then starts two
            // characters further on.
            const int separator = line.indexOf(QLatin1String(": /"));
            if (separator < 0 || line.startsWith(QLatin1String("diversion")))
                continue;
            const QString path = line.mid(separator + 2);
            // An answer for a spelling that was not asked has no caller's path to be filed under.
            if (!original.contains(path))
                continue;
            QStringList packages;
            // A path shared by several packages is printed as "a, b: /path". The blank left after
            // the comma is trimmed by withoutArchitecture().
            for (const QString& package : line.left(separator).split(QLatin1Char(',')))
                packages << withoutArchitecture(package);
            owners.insert(original.value(path), packages);
        }
    };
    // In the first pass each path stands for itself.
    QMap<QString, QString> same;
    for (const QString& path : paths)
        same.insert(path, path);
    query(paths, same);

    QMap<QString, QString> unmerged;
    for (const QString& path : paths) {
        // The second pass asks again for what is still without an owner. Dropping four characters
        // turns "/usr/lib/x.so" into "/lib/x.so", and the answer is stored under "/usr/lib/x.so".
        // Paths found in neither pass are absent from the result.
        if (!owners.contains(path) && path.startsWith(QLatin1String("/usr/")))
            unmerged.insert(path.mid(4), path);
    }
    query(unmerged.keys(), unmerged);
    return owners;
}

// Returns -1 for a process that is gone. The command name may hold blanks and parentheses, so
// counting starts after the last one: "812 (a (b)) S 800 ..." leaves "S 800 ...", whose second
// field, 800, is the parent.
qint64 parentOf(qint64 pid)
{
    QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
    if (!stat.open(QIODevice::ReadOnly))
        return -1;
    const QByteArray text = stat.readAll();
    const QList<QByteArray> fields = text.mid(text.lastIndexOf(')') + 2).split(' ');
    return fields.size() > 1 ? fields.at(1).toLongLong() : -1;
}

// A file that cannot be opened reads as empty, so runScenario() can poll the log before the viewer
// has created it.
QString readFile(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return QString();
    return QString::fromUtf8(file.readAll());
}

} // namespace

// QtTest runs the private slots in the order they are declared, and the later tests live on what
// the earlier ones leave in the members: the scenarios fill the sets of loaded files, the resolver
// test fills the fresh install, and the last two tests compare them. A data function is called
// just before its own test, so it sees these results. Moving a slot can therefore break others.
class DebPackageTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void holdsTheInstallTreeUnderUsr();
    void controlField_data();
    void controlField();
    void namesOnlyPackagesDebianHas();
    void viewerPlays_data();
    void viewerPlays();
    // Has to stay ahead of loadedFilesComeWithPackage(), which fails while m_freshInstall is
    // empty.
    void freshSystemResolvesEverything();
    void loadedFilesComeWithPackage_data();
    void loadedFilesComeWithPackage();
    void everyDeclaredPackageIsLoaded_data();
    void everyDeclaredPackageIsLoaded();
    void cleanup();
    void cleanupTestCase();

private:
    QString field(const QString& name) const;
    QString rootPath(const QString& relative) const { return m_work.filePath("root/" + relative); }
    // Runs the unpacked viewer with a fresh home until its log holds every marker
    // and its mapped files stay the same for a while; returns false on time-out.
    bool runScenario(const QString& link, const QStringList& markers, bool needsPageRenderer,
                     const QString& ini);

    // Declared first and so destroyed last: the directory is removed after the process members
    // that work in it are gone.
    QTemporaryDir m_work;
    QString m_deb;
    QMap<QString, QString> m_fields;
    // Package names from the simulated installation, nerlo itself included. Filled by
    // freshSystemResolvesEverything().
    QSet<QString> m_freshInstall;
    // The union over the scenarios that succeeded, used to ask whether a declared package is
    // needed by any of them.
    QSet<QString> m_loaded;
    // Carries the result of runScenario() to viewerPlays(), which stores it under the row's name.
    QSet<QString> m_lastLoaded;
    // Keyed by the data tag of viewerPlays(), so that a failure can be told for the scenario it
    // belongs to.
    QMap<QString, QSet<QString>> m_scenarioLoaded;
    QProcess m_simulation;
    std::unique_ptr<SessionProcess> m_viewer;
    // Null in a scenario that plays a file instead of a stream.
    std::unique_ptr<SessionProcess> m_sender;
    // Serves m_work over HTTP on loopback: the panels show only web pages and the
    // native player plays only http and https, as a link from a web page must.
    QProcess m_pages;
    // Ends with a slash, so a file name inside m_work can be appended directly.
    QString m_pagesBase;
    // Counts the scenarios that ran to their end and also numbers their home directories.
    int m_scenariosRun = 0;
};

// Prepares what all tests share: the web server, the built package, its control fields, the
// unpacked root and the running apt simulation. If a check fails here, QtTest runs none of the
// test functions.
void DebPackageTest::initTestCase()
{
    QVERIFY(m_work.isValid());
    QVERIFY2(!qEnvironmentVariableIsEmpty("DISPLAY"), "needs an X server (DISPLAY)");

    // Port 0: the server picks a free one and says which.
    m_pages.setProcessChannelMode(QProcess::MergedChannels);
    // Python buffers its output when it writes to a pipe. With -u the line naming the port arrives
    // at once instead of waiting in that buffer.
    m_pages.start(QStringLiteral("python3"),
                  {QStringLiteral("-u"), QStringLiteral("-m"), QStringLiteral("http.server"),
                   QStringLiteral("--bind"), QStringLiteral("127.0.0.1"),
                   QStringLiteral("--directory"), m_work.path(), QStringLiteral("0")});
    QVERIFY(m_pages.waitForStarted(10000));
    const QRegularExpression serving(QStringLiteral("port (\\d+)"));
    QByteArray said;
    // The macro evaluates its expression repeatedly, and each turn appends what has arrived, so a
    // message split over two reads is still matched. A server that has exited ends the wait early,
    // and the next check then shows what it said.
    QTRY_VERIFY_WITH_TIMEOUT(
        serving.match(QString::fromUtf8(said += m_pages.readAll())).hasMatch() ||
            m_pages.state() == QProcess::NotRunning,
        20000);
    const QRegularExpressionMatch port = serving.match(QString::fromUtf8(said));
    QVERIFY2(port.hasMatch(), said.constData());
    m_pagesBase = QStringLiteral("http://127.0.0.1:%1/").arg(port.captured(1));

    const QString output = m_work.filePath(QStringLiteral("out"));
    // The staging area and the finished package both go below m_work, which keeps them out of the
    // build tree and lets the search below expect exactly one package.
    const CommandResult cpack = CommandResult::run(
        QStringLiteral(CPACK_COMMAND),
        {QStringLiteral("-G"), QStringLiteral("DEB"), QStringLiteral("--config"),
         QStringLiteral(NERLO_BUILD_DIR "/CPackConfig.cmake"), QStringLiteral("-B"),
         m_work.filePath(QStringLiteral("cpack")), QStringLiteral("-D"),
         QStringLiteral("CPACK_OUTPUT_FILE_PREFIX=") + output},
        QProcessEnvironment::systemEnvironment(), 120000, QStringLiteral(NERLO_BUILD_DIR));
    QVERIFY2(cpack.succeeded(), qPrintable(cpack.describe()));
    const QStringList debs = QDir(output).entryList({QStringLiteral("*.deb")}, QDir::Files);
    QCOMPARE(debs.size(), 1);
    m_deb = QDir(output).filePath(debs.constFirst());

    const CommandResult control =
        CommandResult::run(QStringLiteral("dpkg-deb"), {QStringLiteral("--field"), m_deb});
    QVERIFY2(control.succeeded(), qPrintable(control.describe()));
    QString current;
    for (const QString& line : control.output.split(QLatin1Char('\n'))) {
        // A control field continues on lines that begin with a blank. They are added to the field
        // read last, with their line breaks kept.
        if (line.startsWith(QLatin1Char(' ')) && !current.isEmpty()) {
            m_fields[current] += QLatin1Char('\n') + line;
            continue;
        }
        const int colon = line.indexOf(QLatin1Char(':'));
        // The empty piece after the last line break has no colon and is dropped here.
        if (colon > 0) {
            current = line.left(colon);
            m_fields.insert(current, line.mid(colon + 1).trimmed());
        }
    }

    // Extracting only unpacks the files: no maintainer script runs and dpkg's database is not
    // touched.
    const CommandResult extract =
        CommandResult::run(QStringLiteral("dpkg-deb"), {QStringLiteral("--extract"), m_deb,
                                                        m_work.filePath(QStringLiteral("root"))});
    QVERIFY2(extract.succeeded(), qPrintable(extract.describe()));

    // apt's own resolver, told that nothing at all is installed: what it would
    // install with the package (recommendations included, as apt does by default)
    // is what an empty Debian system gets. Simulation only: nothing is unpacked and
    // the machine's package database is not even locked. It takes a while, so it
    // works while the viewer plays.
    const QString status = m_work.filePath(QStringLiteral("empty-status"));
    QFile empty(status);
    QVERIFY(empty.open(QIODevice::WriteOnly));
    empty.close();
    m_simulation.start(QStringLiteral("apt-get"),
                       {QStringLiteral("install"), QStringLiteral("--simulate"),
                        QStringLiteral("--yes"), QStringLiteral("-o"),
                        QStringLiteral("Dir::State::status=") + status, QStringLiteral("-o"),
                        QStringLiteral("Debug::NoLocking=1"), m_deb});
    // Only the start is awaited. The outcome is collected in freshSystemResolvesEverything().
    QVERIFY(m_simulation.waitForStarted(10000));
}

// A field the package does not have reads as an empty string, which dependencyGroups() turns into
// no groups.
QString DebPackageTest::field(const QString& name) const
{
    return m_fields.value(name);
}

// Installs the same build a second time with CMake and compares the two trees by their relative
// file names. Contents are not compared.
void DebPackageTest::holdsTheInstallTreeUnderUsr()
{
    const QString prefix = m_work.filePath(QStringLiteral("install"));
    const CommandResult install =
        CommandResult::run(QStringLiteral(CMAKE_COMMAND),
                           {QStringLiteral("--install"), QStringLiteral(NERLO_BUILD_DIR),
                            QStringLiteral("--prefix"), prefix});
    QVERIFY2(install.succeeded(), qPrintable(install.describe()));

    auto filesUnder = [](const QString& top) {
        QStringList files;
        // Hidden files are listed too, so a dot file present in one tree alone is noticed. The
        // iterator promises no order, hence the sort before the lists are compared.
        QDirIterator it(top, QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
        while (it.hasNext())
            files << QDir(top).relativeFilePath(it.next());
        files.sort();
        return files;
    };
    const QStringList installed = filesUnder(prefix);
    // Without this, two empty trees would compare as equal.
    QVERIFY(installed.contains(QStringLiteral("bin/Nerlo")));
    QCOMPARE(filesUnder(rootPath(QStringLiteral("usr"))), installed);
    // Nothing may be packaged beside usr, for example below etc or opt.
    QCOMPARE(QDir(rootPath(QString())).entryList(QDir::AllEntries | QDir::NoDotAndDotDot),
             QStringList{QStringLiteral("usr")});
}

void DebPackageTest::controlField_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("expected");
    const CommandResult architecture =
        CommandResult::run(QStringLiteral("dpkg"), {QStringLiteral("--print-architecture")});
    QTest::newRow("package") << "Package"
                             << "nerlo";
    QTest::newRow("version") << "Version" << QStringLiteral(NERLO_VERSION);
    // Asked of dpkg because the expected value depends on the machine that builds the package.
    QTest::newRow("architecture") << "Architecture" << architecture.output.trimmed();
    QTest::newRow("section") << "Section"
                             << "video";
}

void DebPackageTest::controlField()
{
    QFETCH(QString, name);
    QFETCH(QString, expected);
    QCOMPARE(field(name), expected);
}

void DebPackageTest::namesOnlyPackagesDebianHas()
{
    QStringList names;
    for (const QString& kind : {QStringLiteral("Depends"), QStringLiteral("Recommends")}) {
        for (const QStringList& group : dependencyGroups(field(kind)))
            names << group;
    }
    // With no dependencies at all the loop over the names would have nothing to check and the test
    // would pass.
    QVERIFY2(!dependencyGroups(field(QStringLiteral("Depends"))).isEmpty(), "no Depends");

    // apt-cache policy prints a block per name it knows, with its candidate version.
    const CommandResult policy = CommandResult::run(QStringLiteral("apt-cache"),
                                                    QStringList{QStringLiteral("policy")} + names);
    QVERIFY2(policy.succeeded(), qPrintable(policy.describe()));
    QMap<QString, QString> candidates;
    QString current;
    for (const QString& line : policy.output.split(QLatin1Char('\n'))) {
        // A block starts at the left margin with "name:" and its details are indented. The
        // candidate is filed under the name read last. Taking everything after the first colon
        // keeps a version with an epoch whole: "Candidate: 2:1.4" gives "2:1.4".
        if (!line.startsWith(QLatin1Char(' ')) && line.endsWith(QLatin1Char(':')))
            current = withoutArchitecture(line.chopped(1));
        else if (line.trimmed().startsWith(QLatin1String("Candidate:")))
            candidates.insert(current, line.section(QLatin1Char(':'), 1).trimmed());
    }
    // Each alternative of a group is checked on its own, not just one per group.
    for (const QString& name : names) {
        QVERIFY2(candidates.contains(name),
                 qPrintable(
                     name +
                     QStringLiteral(" is unknown to apt (package lists fetched? apt-get update)")));
        // apt prints "(none)" for a name it has heard of but has no version to install.
        QVERIFY2(candidates.value(name) != QLatin1String("(none)"),
                 qPrintable(name + QStringLiteral(" has no installable version")));
    }
}

void DebPackageTest::viewerPlays_data()
{
    QTest::addColumn<QString>("sender");
    QTest::addColumn<QString>("link");
    QTest::addColumn<QStringList>("markers");
    QTest::addColumn<bool>("pageRenderer");
    QTest::addColumn<QString>("ini");

    // Written into m_work because that is the directory the web server serves.
    const QString questions = m_work.filePath(QStringLiteral("questions.html"));
    QFile page(questions);
    if (page.open(QIODevice::WriteOnly))
        page.write("<!doctype html><html><body><h2>Questions</h2></body></html>");
    page.close();

    // The inner addresses are percent-encoded so that their own colons and slashes are not read as
    // parts of the outer link. The group and port must agree with those viewerPlays() gives the
    // sender.
    QTest::newRow("fec stream, questions panel open")
        << "fec"
        << QStringLiteral(
               "nerlo://join?appLog=1&multicastIface=lo&globalUrl=fec%3A%2F%2F239.255.61."
               "1%3A5000&qaUrl:on=") +
               QString::fromUtf8(
                   QUrl::toPercentEncoding(m_pagesBase + QStringLiteral("questions.html")))
        << QStringList{QStringLiteral("pad_added_cb() - media type:  video"),
                       QStringLiteral("pad_added_cb() - media type:  audio")}
        << true << QString();
    QTest::newRow("passthrough stream")
        << "passthrough"
        << QStringLiteral("nerlo://join?appLog=1&globalUrl=passthrough%3A%2F%2F239.255.61.1%3A5000")
        << QStringList{QStringLiteral("PAUSED - PLAYING")} << false << QString();
    // The empty sender makes viewerPlays() create clip.webm before the viewer starts. The test
    // pattern is switched on through the ini file, not the link.
    QTest::newRow("native player over the test pattern")
        << QString()
        << QStringLiteral("nerlo://join?appLog=1&globalUrl=") +
               QString::fromUtf8(QUrl::toPercentEncoding(m_pagesBase + QStringLiteral("clip.webm")))
        << QStringList{QStringLiteral("Using native player with: "),
                       QStringLiteral("Running the test pattern"),
                       QStringLiteral("PAUSED - PLAYING")}
        << false << QStringLiteral("appLog\nuseTestPattern\n");
}

// Works in two stages: it polls until the viewer is ready, then samples the mapped files until
// they settle. One deadline of 60 seconds covers both. On success the files are left in
// m_lastLoaded; on failure none of the sets change. The caller must have started the sender, if
// the scenario needs one, and cleanup() ends the viewer.
bool DebPackageTest::runScenario(const QString& link, const QStringList& markers,
                                 bool needsPageRenderer, const QString& ini)
{
    // With a home of its own, the log can hold only this run's markers, not those of an earlier
    // scenario.
    const QString home = m_work.filePath(QStringLiteral("home-%1").arg(m_scenariosRun));
    QDir().mkpath(home);
    if (!ini.isEmpty()) {
        QFile file(QDir(home).filePath(QStringLiteral("nerlo.ini")));
        if (file.open(QIODevice::WriteOnly))
            file.write(ini.toUtf8());
    }
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("HOME"), home);
    // Values from the session that runs the test must not reach the viewer.
    environment.remove(QStringLiteral("LOCALAPPDATA"));
    environment.remove(QStringLiteral("NERLO_CONFIG_INI"));
    m_viewer = std::make_unique<SessionProcess>();
    m_viewer->setProcessEnvironment(environment);
    m_viewer->setWorkingDirectory(home);
    m_viewer->setProcessChannelMode(QProcess::ForwardedErrorChannel);
    m_viewer->start(rootPath(QStringLiteral("usr/bin/Nerlo")), {link});
    if (!m_viewer->waitForStarted(10000))
        return false;

    const QString log = QDir(home).filePath(QStringLiteral("nerlo-app.log"));
    // The web engine's helper comes from the Qt installed on the system, not from the unpacked
    // root.
    const QString webEngineProcess = QLibraryInfo::location(QLibraryInfo::LibraryExecutablesPath) +
                                     QStringLiteral("/QtWebEngineProcess");
    // The whole log is read again on each call, so the markers may appear in any order.
    auto ready = [&]() {
        const QString text = readFile(log);
        for (const QString& marker : markers) {
            if (!text.contains(marker))
                return false;
        }
        if (!needsPageRenderer)
            return true;
        // Chromium's zygote forks the page renderers, which keep the zygote's
        // command line: a web engine process whose parent is one is a renderer.
        const QList<qint64> engines = m_viewer->membersRunning(webEngineProcess);
        // With engines 410 and 415, where 415 was forked from 410, the parent of 415 is itself in
        // the list, so 415 is a renderer. The processes the viewer started directly do not match.
        for (const qint64 pid : engines) {
            if (engines.contains(parentOf(pid)))
                return true;
        }
        return false;
    };
    QDeadlineTimer deadline(60000);
    // qWait() runs the event loop between polls, which lets QProcess go on reading the viewer's
    // output, so its pipe does not fill up.
    while (!ready() && !deadline.hasExpired())
        QTest::qWait(200);
    if (!ready()) {
        qWarning("scenario did not reach its markers; log ends with:\n%s",
                 qPrintable(readFile(log).right(3000)));
        return false;
    }

    // Plug-ins and back ends keep loading for a moment after the markers (decoders
    // open on the first buffers, the media back end probes its sinks): the mapped
    // set is taken once it has stayed the same for three seconds.
    auto snapshot = [this]() {
        // The sender counts as well, since its program comes from the same package and what it
        // loads must be covered too. In the native player's scenario there is no sender and its
        // null pointer is skipped.
        QSet<QString> files;
        for (SessionProcess* session : {m_viewer.get(), m_sender.get()}) {
            if (!session)
                continue;
            for (const qint64 pid : session->members())
                files.unite(mappedSystemFiles(pid));
        }
        return files;
    };
    QSet<QString> seen = snapshot();
    QDeadlineTimer stable(3000);
    // A difference starts the three seconds afresh. The set only grows, so a file seen in one
    // sample counts even if it is unmapped later. Running into the overall deadline here is no
    // failure: what was seen until then is taken.
    while (!stable.hasExpired() && !deadline.hasExpired()) {
        QTest::qWait(250);
        const QSet<QString> now = snapshot();
        if (now != seen) {
            seen.unite(now);
            stable.setRemainingTime(3000);
        }
    }
    m_lastLoaded = seen;
    m_loaded.unite(seen);
    ++m_scenariosRun;
    return true;
}

// Brings up the source first, a running sender or a finished clip, so that the viewer finds
// something to play when it opens the link.
void DebPackageTest::viewerPlays()
{
    QFETCH(QString, sender);
    QFETCH(QString, link);
    QFETCH(QStringList, markers);
    QFETCH(bool, pageRenderer);
    QFETCH(QString, ini);
    QVERIFY2(inPrivateNamespace(), "streams may only be sent inside a private network namespace");

    if (!sender.isEmpty()) {
        m_sender = std::make_unique<SessionProcess>();
        m_sender->setProcessChannelMode(QProcess::ForwardedErrorChannel);
        m_sender->start(rootPath(QStringLiteral("usr/bin/nerlo-testcast")),
                        {QStringLiteral("--stream"), sender, QStringLiteral("--group"),
                         QStringLiteral("239.255.61.1"), QStringLiteral("--port"),
                         QStringLiteral("5000"), QStringLiteral("--duration"),
                         QStringLiteral("90")});
        QVERIFY(m_sender->waitForStarted(10000));
        QByteArray said;
        // Waits for the sender to say it is sending, collecting output over several reads. A
        // sender that dies ends the wait as well, so the check that follows tells the two cases
        // apart.
        QTRY_VERIFY_WITH_TIMEOUT((said += m_sender->readAllStandardOutput()).contains("sending") ||
                                     m_sender->state() == QProcess::NotRunning,
                                 30000);
        QVERIFY2(m_sender->state() == QProcess::Running, said.constData());
    } else {
        // A short clip for the native player, made with GStreamer's own tool.
        const QString clip = m_work.filePath(QStringLiteral("clip.webm"));
        // 75 frames at 25 per second make a clip of three seconds. The path is added as an
        // argument of its own after the split, so a blank in it cannot cut it in two.
        const CommandResult make = CommandResult::run(
            QStringLiteral("gst-launch-1.0"),
            QStringLiteral("-q videotestsrc num-buffers=75 ! video/x-raw,width=320,height=240,"
                           "framerate=25/1 ! vp8enc deadline=1 ! webmmux ! filesink location=")
                    .split(QLatin1Char(' ')) +
                QStringList{clip});
        QVERIFY2(make.succeeded(), qPrintable(make.describe()));
    }

    QVERIFY(runScenario(link, markers, pageRenderer, ini));
    // Reached only when the scenario succeeded, because a failed QVERIFY returns from the
    // function. The map thus never holds a scenario that was broken off.
    m_scenarioLoaded.insert(QString::fromUtf8(QTest::currentDataTag()), m_lastLoaded);
}

void DebPackageTest::freshSystemResolvesEverything()
{
    // waitForFinished() returns false for a process that has already ended, which is quite likely
    // after the scenarios, so it may be called only while apt still runs.
    if (m_simulation.state() != QProcess::NotRunning)
        QVERIFY(m_simulation.waitForFinished(120000));
    const QString output = QString::fromUtf8(m_simulation.readAllStandardOutput());
    QVERIFY2(m_simulation.exitStatus() == QProcess::NormalExit && m_simulation.exitCode() == 0,
             qPrintable(QString::fromUtf8(m_simulation.readAllStandardError()).right(3000)));
    // Takes "libfoo" from a line such as "Inst libfoo (1.2 ...)". The multiline option lets the
    // anchor match at the start of each line instead of only at the start of the output.
    const QRegularExpression installLine(QStringLiteral("^Inst (\\S+)"),
                                         QRegularExpression::MultilineOption);
    auto it = installLine.globalMatch(output);
    while (it.hasNext())
        m_freshInstall.insert(it.next().captured(1));
    QVERIFY2(m_freshInstall.contains(QStringLiteral("nerlo")), qPrintable(output.right(2000)));
    for (const QStringList& group : dependencyGroups(field(QStringLiteral("Depends")))) {
        // One installed alternative satisfies a group, as it does for apt.
        bool pulled = false;
        for (const QString& name : group)
            pulled = pulled || m_freshInstall.contains(name);
        QVERIFY2(pulled, qPrintable(group.join(QLatin1String(" | "))));
    }
}

void DebPackageTest::loadedFilesComeWithPackage_data()
{
    QTest::addColumn<QString>("scenario");
    for (const QString& scenario : m_scenarioLoaded.keys())
        QTest::newRow(qPrintable(scenario)) << scenario;
    // Without a scenario there would be no row and nothing to fail. This row makes the test run
    // and fail on its empty file list.
    if (m_scenarioLoaded.isEmpty())
        QTest::newRow("no scenario ran") << QString();
}

// Sorts each mapped file into one of three cases: owned by a package of the fresh install, owned
// by another package, which must then be essential, or owned by none, which is accepted only for
// files that are not libraries.
void DebPackageTest::loadedFilesComeWithPackage()
{
    QFETCH(QString, scenario);
    QVERIFY2(!m_freshInstall.isEmpty(), "the fresh-system resolution did not run");
    QStringList files = m_scenarioLoaded.value(scenario).values();
    QVERIFY2(!files.isEmpty(), "the viewer mapped nothing");
    files.sort();
    const QMap<QString, QStringList> owners = owningPackages(files);
    QSet<QString> missing;
    for (const QString& path : files) {
        // ALSA's plug-ins are loaded as the desk's own sound set-up says: a desk
        // with PulseAudio has its ALSA plug-in (libasound2-plugins) and routes
        // ALSA's default device through it; one without loads none.
        if (path.contains(QLatin1String("/alsa-lib/")))
            continue;
        if (!owners.contains(path)) {
            // A library from no package would be missing on a fresh system.
            QVERIFY2(!path.contains(QLatin1String(".so")),
                     qPrintable(path + " belongs to no package"));
            // Files that are not libraries may be made on the machine itself, such as caches, and
            // belong to no package.
            continue;
        }
        // If several packages own the path, it is enough that one of them is installed. Otherwise
        // the first owner stands for the file in the further check.
        bool present = false;
        for (const QString& package : owners.value(path))
            present = present || m_freshInstall.contains(package);
        if (!present)
            missing.insert(owners.value(path).constFirst());
    }
    // What an empty system would not get must be essential, that is on every system.
    QStringList notPulled;
    if (!missing.isEmpty()) {
        const QStringList names = missing.values();
        // Prints a line such as "dpkg yes" for an essential package. The doubled backslash passes
        // \n on to dpkg-query, which turns it into the line break looked for below.
        const CommandResult essential = CommandResult::run(
            QStringLiteral("dpkg-query"),
            QStringList{QStringLiteral("-W"), QStringLiteral("-f=${Package} ${Essential}\\n")} +
                names);
        for (const QString& name : names) {
            if (!essential.output.contains(name + QStringLiteral(" yes\n")))
                notPulled << name;
        }
    }
    notPulled.sort();
    QVERIFY2(notPulled.isEmpty(),
             qPrintable(QStringLiteral("loaded, but the package does not pull: ") +
                        notPulled.join(QLatin1String(", "))));
}

void DebPackageTest::everyDeclaredPackageIsLoaded_data()
{
    QTest::addColumn<QStringList>("alternatives");
    for (const QString& kind : {QStringLiteral("Depends"), QStringLiteral("Recommends")}) {
        for (const QStringList& group : dependencyGroups(field(kind)))
            QTest::newRow(qPrintable(kind + QLatin1Char(' ') + group.join(QLatin1String(" | "))))
                << group;
    }
}

// The counterpart of loadedFilesComeWithPackage(): a group passes when one of its alternatives
// owns at least one file that a scenario loaded.
void DebPackageTest::everyDeclaredPackageIsLoaded()
{
    QFETCH(QStringList, alternatives);
    // The number has to match the rows of viewerPlays_data(). After a scenario that failed,
    // packages only it needs would look unused.
    QVERIFY2(m_scenariosRun == 3, "the viewer did not run every scenario");
    // Kept between the rows, so dpkg is asked about all the files once and not for each declared
    // package. By the first row the scenarios are over and m_loaded no longer changes.
    static QMap<QString, QStringList> owners;
    if (owners.isEmpty())
        owners = owningPackages(m_loaded.values());
    QStringList used;
    for (auto it = owners.cbegin(); it != owners.cend(); ++it) {
        for (const QString& name : alternatives) {
            if (it.value().contains(name))
                used << it.key();
        }
    }
    QVERIFY2(!used.isEmpty(),
             qPrintable(alternatives.join(QLatin1String(" | ")) +
                        QStringLiteral(" is declared but nothing of it is loaded")));
}

// The simulation can still be running here if its test never got to wait for it. The web server
// runs until it is killed.
void DebPackageTest::cleanupTestCase()
{
    for (QProcess* process : {&m_simulation, &m_pages}) {
        if (process->state() != QProcess::NotRunning) {
            process->kill();
            process->waitForFinished(5000);
        }
    }
}

// QtTest calls this after each test function and each data row, also after a failed one, so no
// viewer or sender lives on into the next scenario. Outside viewerPlays() both pointers are null.
void DebPackageTest::cleanup()
{
    if (m_viewer)
        m_viewer->endSession();
    if (m_sender)
        m_sender->endSession();
    // Resetting matters for a later scenario without a sender, which would otherwise still find
    // the old one when it takes its snapshot.
    m_viewer.reset();
    m_sender.reset();
}

// The test process itself needs no GUI application. The window belongs to the viewer, which runs
// as a separate process.
QTEST_GUILESS_MAIN(DebPackageTest)
#include "tst_debpackage.moc"
