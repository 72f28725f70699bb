// Installs the build into a throw-away prefix and uses it the way a Linux desktop
// does: the desktop entry is registered in a temporary XDG data home with the
// xdg-utils tools, and nerlo:// links are opened with xdg-open. The machine's own
// associations are never touched; the last test function proves it.
//
// The links name no stream endpoint, so nothing joins a multicast group.
#include "commandresult.h"
#include "sessionprocess.h"

#include <QBuffer>
#include <QCryptographicHash>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QImage>
#include <QImageReader>
#include <QMap>
#include <QSettings>
#include <QTemporaryDir>
#include <QTest>
#include <QtEndian>

#include <memory>

namespace {

// The sizes the hicolor theme lists; a desktop looks for icons only there.
const QList<int> hicolorSizes{16, 22, 24, 32, 36, 48, 64, 72, 96, 128, 192, 256, 512};

// Each link carries its own webinar_id, so a log line can be traced to the link that caused it.
// The second also has a percent-encoded space, which shows that a value is decoded after the
// hand-over and not merely passed along.
const QString firstLink = QStringLiteral("nerlo://join?appLog=1&webinar_id=first-link&skin=zoom");
const QString secondLink = QStringLiteral("nerlo://join?appLog=1&webinar_id=second%20link");

// The artwork's frames by size: the window's PNG, then the .ico frames, then the
// PNG frames of the .icns (the first file with a size gives it).
QMap<int, QImage> artworkFrames()
{
    QMap<int, QImage> frames;
    // Null images, non-square ones and sizes outside the hicolor list are dropped silently, so the
    // callers need no checks of their own. Everything is stored as ARGB32 because the icon test
    // later compares pixels in that one format.
    auto take = [&frames](const QImage& image) {
        if (!image.isNull() && image.width() == image.height() &&
            hicolorSizes.contains(image.width()) && !frames.contains(image.width()))
            frames.insert(image.width(), image.convertToFormat(QImage::Format_ARGB32));
    };
    const QDir qml(QStringLiteral(NERLO_SOURCE_DIR "/src/qml"));
    take(QImage(qml.filePath(QStringLiteral("images/nerlo.png"))));

    QImageReader ico(qml.filePath(QStringLiteral("icon.ico")), "ico");
    for (int i = 0; i < ico.imageCount(); ++i) {
        // The reader has to be moved to each frame before read(). If the file can't be read as an
        // icon, imageCount() gives no frames and the loop adds nothing.
        ico.jumpToImage(i);
        take(ico.read());
    }

    QFile icns(qml.filePath(QStringLiteral("icon.icns")));
    if (icns.open(QIODevice::ReadOnly)) {
        const QByteArray data = icns.readAll();
        // An .icns file starts with an 8-byte header, followed by chunks of a 4-byte type, a
        // 4-byte big-endian length and the payload. The length includes those 8 bytes: a chunk at
        // 8 with length 1008 has 1000 payload bytes starting at 16, and the next chunk starts at
        // 1016.
        int position = 8;
        while (position + 8 <= data.size()) {
            const quint32 length = qFromBigEndian<quint32>(data.constData() + position + 4);
            // A length below 8 can't even cover the chunk's own header. Going on with a length of
            // 0 would leave position where it is and loop forever.
            if (length < 8)
                break;
            // Chunks that hold something other than a PNG decode to a null image, which take()
            // ignores, so the chunk type need not be examined.
            take(QImage::fromData(data.mid(position + 8, int(length) - 8), "PNG"));
            position += int(length);
        }
    }
    return frames;
}

// A file that can't be opened gives "absent", which no 64-digit hash can equal. A file that
// appears or vanishes between two calls therefore counts as a change, just like edited content,
// and an existing empty file still differs from a missing one.
QByteArray fingerprint(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return QByteArrayLiteral("absent");
    return QCryptographicHash::hash(file.readAll(), QCryptographicHash::Sha256).toHex();
}

// Every file through which this machine's own desktop could have learnt a handler
// for nerlo:// links, with what it holds now.
QMap<QString, QByteArray> machineAssociations(const QString& realHome)
{
    const QStringList paths{
        realHome + QStringLiteral("/.config/mimeapps.list"),
        realHome + QStringLiteral("/.local/share/applications/mimeapps.list"),
        realHome + QStringLiteral("/.local/share/applications/defaults.list"),
        realHome + QStringLiteral("/.local/share/applications/mimeinfo.cache"),
        realHome + QStringLiteral("/.local/share/applications/nerlo.desktop"),
        QStringLiteral("/etc/xdg/mimeapps.list"),
        QStringLiteral("/usr/share/applications/mimeapps.list"),
        QStringLiteral("/usr/share/applications/defaults.list"),
        QStringLiteral("/usr/share/applications/mimeinfo.cache"),
        QStringLiteral("/usr/share/applications/nerlo.desktop"),
        QStringLiteral("/usr/local/share/applications/mimeinfo.cache"),
        QStringLiteral("/usr/local/share/applications/nerlo.desktop"),
    };
    // Each path gets an entry whether or not the file exists, so two snapshots of the same home
    // have the same keys and can be compared key by key.
    QMap<QString, QByteArray> state;
    for (const QString& path : paths)
        state.insert(path, fingerprint(path));
    return state;
}

// Gives an empty string when the file can't be opened. The polling tests rely on this, as they ask
// for the viewer's log before it may exist.
QString readFile(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return QString();
    return QString::fromUtf8(file.readAll());
}

} // namespace

// Qt Test runs the private slots in the order of declaration, and here that order matters: the
// install feeds every later check, the handler must be registered before a link is opened, and the
// second link needs the viewer left running by the first. Moving a slot or running one alone can
// break these dependencies.
class DesktopIntegrationTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void installsProgramsEntryAndIconsOnly();
    void installsIconAtArtworkSize_data();
    void installsIconAtArtworkSize();
    void desktopEntryDeclaresLinkHandler_data();
    void desktopEntryDeclaresLinkHandler();
    void broadcasterExplainsItsUse();
    void desktopRegistersHandlerInTemporaryDataHome();
    void linkStartsViewerWithIt();
    void secondLinkHandsOverToRunningViewer();
    void machineAssociationsUntouched();
    void cleanupTestCase();

private:
    QString prefixPath(const QString& relative) const
    {
        return m_root.filePath("prefix/" + relative);
    }
    QString homePath(const QString& relative) const { return m_root.filePath("home/" + relative); }
    QString appLog() const { return readFile(homePath(QStringLiteral("nerlo-app.log"))); }
    QString installedViewer() const { return prefixPath(QStringLiteral("bin/Nerlo")); }

    // Holds both the install prefix and the temporary home, and is deleted with its contents on
    // destruction. As the first member it is destroyed last, after m_firstOpen.
    QTemporaryDir m_root;
    // The environment handed to the xdg tools and thus to the viewer they start. The test process
    // keeps its own environment, so its home directory is still the real one.
    QProcessEnvironment m_desktop;
    QMap<QString, QByteArray> m_associationsBefore;
    QMap<int, QImage> m_artwork;
    // A member and not a local, because the viewer it started must outlive
    // linkStartsViewerWithIt() to receive the second link. cleanupTestCase() ends it.
    std::unique_ptr<SessionProcess> m_firstOpen;
};

void DesktopIntegrationTest::initTestCase()
{
    QVERIFY(m_root.isValid());
    QVERIFY2(!qEnvironmentVariableIsEmpty("DISPLAY"), "needs an X server (DISPLAY)");
    const QString realHome = QDir::homePath();
    // Taken before anything is installed or registered, so it is a true picture of the state to
    // compare with at the end.
    m_associationsBefore = machineAssociations(realHome);

    m_artwork = artworkFrames();
    // Without frames the expected file list would name no icons and the icon test would have no
    // rows, so both would check nothing about icons.
    QVERIFY2(!m_artwork.isEmpty(), "no artwork frame of a hicolor size");

    const CommandResult install =
        CommandResult::run(QStringLiteral(CMAKE_COMMAND),
                           {QStringLiteral("--install"), QStringLiteral(NERLO_BUILD_DIR),
                            QStringLiteral("--prefix"), m_root.filePath(QStringLiteral("prefix"))});
    QVERIFY2(install.succeeded(), qPrintable(install.describe()));

    // A desktop session of its own: home, configuration and data homes in the
    // temporary root, the installed programs first on the path, no desktop
    // environment named (xdg-utils' generic handling, which reads the freedesktop
    // files), and no browser to fall back on should the handler not be found.
    QDir(m_root.path()).mkpath(QStringLiteral("home"));
    // Starts from the real environment so that DISPLAY and the rest survive; the lines below then
    // remove or replace what would lead back to the user's own desktop.
    m_desktop = QProcessEnvironment::systemEnvironment();
    for (const char* name :
         {"XDG_CURRENT_DESKTOP", "XDG_SESSION_DESKTOP", "DESKTOP_SESSION", "KDE_FULL_SESSION",
          "KDE_SESSION_VERSION", "GNOME_DESKTOP_SESSION_ID", "MATE_DESKTOP_SESSION_ID",
          "WAYLAND_DISPLAY", "LOCALAPPDATA", "NERLO_CONFIG_INI", "XDG_CONFIG_DIRS"})
        m_desktop.remove(QString::fromLatin1(name));
    m_desktop.insert(QStringLiteral("HOME"), homePath(QString()));
    m_desktop.insert(QStringLiteral("XDG_CONFIG_HOME"), homePath(QStringLiteral(".config")));
    m_desktop.insert(QStringLiteral("XDG_DATA_HOME"), homePath(QStringLiteral(".local/share")));
    m_desktop.insert(QStringLiteral("XDG_CACHE_HOME"), homePath(QStringLiteral(".cache")));
    // The prefix comes first, so its entry and icons are found ahead of those under /usr/share,
    // which remains for the system's own data.
    m_desktop.insert(QStringLiteral("XDG_DATA_DIRS"),
                     prefixPath(QStringLiteral("share")) + QStringLiteral(":/usr/share"));
    // The entry's Exec line names the program without a directory, so the search path decides
    // which Nerlo runs. With the prefix in front it is the one just installed.
    m_desktop.insert(QStringLiteral("PATH"), prefixPath(QStringLiteral("bin")) + QLatin1Char(':') +
                                                 m_desktop.value(QStringLiteral("PATH")));
    m_desktop.insert(QStringLiteral("BROWSER"), QStringLiteral("false"));
}

void DesktopIntegrationTest::installsProgramsEntryAndIconsOnly()
{
    QStringList expected{QStringLiteral("bin/Nerlo"), QStringLiteral("bin/nerlo-testcast"),
                         QStringLiteral("share/applications/nerlo.desktop")};
    // The launcher's shared floors and the viewer it loads when it is the first start.
    for (const char* library : {"nerlo-viewer", "nerlo_config", "nerlo_core", "nerlo_launch",
                                "nerlo_logging", "nerlo_singleinstance"})
        expected << QStringLiteral("lib/nerlo/lib%1.so").arg(QLatin1String(library));
    // arg() replaces both %1 markers with the one number, so 48 becomes 48x48. Only sizes found in
    // the artwork are expected, not the whole hicolor list.
    for (const int size : m_artwork.keys())
        expected << QStringLiteral("share/icons/hicolor/%1x%1/apps/nerlo.png").arg(size);
    expected.sort();

    QStringList installed;
    const QDir prefix(prefixPath(QString()));
    // Hidden files are included so that a stray dot file also fails the test. The iterator
    // promises no order, hence the sorting of both lists before they are compared.
    QDirIterator it(prefix.path(), QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
    while (it.hasNext())
        installed << prefix.relativeFilePath(it.next());
    installed.sort();
    QCOMPARE(installed, expected);

    for (const QString& program :
         {QStringLiteral("bin/Nerlo"), QStringLiteral("bin/nerlo-testcast")})
        QVERIFY2(QFileInfo(prefixPath(program)).isExecutable(), qPrintable(program));
}

void DesktopIntegrationTest::installsIconAtArtworkSize_data()
{
    QTest::addColumn<int>("size");
    // The frames are read again here to name the rows, one per size such as "16x16"; the test
    // function compares with the copies kept in m_artwork.
    for (const int size : artworkFrames().keys())
        QTest::newRow(qPrintable(QStringLiteral("%1x%1").arg(size))) << size;
}

void DesktopIntegrationTest::installsIconAtArtworkSize()
{
    QFETCH(int, size);
    const QString path =
        prefixPath(QStringLiteral("share/icons/hicolor/%1x%1/apps/nerlo.png").arg(size));
    const QImage installed(path, "PNG");
    QVERIFY2(!installed.isNull(), qPrintable(path));
    QCOMPARE(installed.size(), QSize(size, size));
    // Compares pixels and not file bytes, so the installed PNG may be compressed differently. Both
    // sides need the same format, since a PNG may load as something other than ARGB32.
    QVERIFY2(installed.convertToFormat(QImage::Format_ARGB32) == m_artwork.value(size),
             "the installed icon is not the artwork's frame of that size");
}

void DesktopIntegrationTest::desktopEntryDeclaresLinkHandler_data()
{
    QTest::addColumn<QString>("key");
    QTest::addColumn<QString>("value");
    QTest::newRow("type") << "Type"
                          << "Application";
    QTest::newRow("exec passes the link") << "Exec"
                                          << "Nerlo %u";
    QTest::newRow("scheme") << "MimeType"
                            << "x-scheme-handler/nerlo;";
    // A bare name is looked up in the icon theme, so it has to match the base name of the
    // installed apps/nerlo.png files.
    QTest::newRow("icon") << "Icon"
                          << "nerlo";
    QTest::newRow("no terminal") << "Terminal"
                                 << "false";
}

void DesktopIntegrationTest::desktopEntryDeclaresLinkHandler()
{
    QFETCH(QString, key);
    QFETCH(QString, value);
    const QString entry = prefixPath(QStringLiteral("share/applications/nerlo.desktop"));
    const CommandResult validation =
        CommandResult::run(QStringLiteral("desktop-file-validate"), {entry});
    // The validator can print warnings and still exit with success, so its output must be empty as
    // well.
    QVERIFY2(validation.succeeded() && validation.output.trimmed().isEmpty(),
             qPrintable(validation.describe()));

    // The entry's lines, read plainly: QSettings would take ';' and '%' apart.
    QMap<QString, QString> keys;
    // Keys count only inside the main group; any other group header switches collecting off, so an
    // equal key in another group can't overwrite the main one.
    bool inMainGroup = false;
    for (const QString& line : readFile(entry).split(QLatin1Char('\n'))) {
        if (line.startsWith(QLatin1Char('[')))
            inMainGroup = line == QLatin1String("[Desktop Entry]");
        // Splits at the first '=' only, so a value may contain more of them. "Exec=Nerlo %u" has
        // it at 4 and gives the key "Exec" and the value "Nerlo %u". Comments without '=' and
        // blank lines give -1 and are skipped.
        const int equals = line.indexOf(QLatin1Char('='));
        if (inMainGroup && equals > 0)
            keys.insert(line.left(equals), line.mid(equals + 1));
    }
    // A missing key yields an empty string, which differs from every expected value and so fails
    // its row.
    QCOMPARE(keys.value(key), value);
}

void DesktopIntegrationTest::broadcasterExplainsItsUse()
{
    const CommandResult help = CommandResult::run(prefixPath(QStringLiteral("bin/nerlo-testcast")),
                                                  {QStringLiteral("--help")});
    QVERIFY2(help.succeeded(), qPrintable(help.describe()));
    QVERIFY2(help.output.contains(QLatin1String("multicast"), Qt::CaseInsensitive),
             qPrintable(help.output));
}

void DesktopIntegrationTest::desktopRegistersHandlerInTemporaryDataHome()
{
    // User mode keeps the entry out of the system directories even when the test runs as root.
    // Without --novendor the tool would reject nerlo.desktop, whose name has no vendor prefix.
    const CommandResult install =
        CommandResult::run(QStringLiteral("xdg-desktop-menu"),
                           {QStringLiteral("install"), QStringLiteral("--mode"),
                            QStringLiteral("user"), QStringLiteral("--novendor"),
                            prefixPath(QStringLiteral("share/applications/nerlo.desktop"))},
                           m_desktop);
    QVERIFY2(install.succeeded(), qPrintable(install.describe()));
    QVERIFY(QFile::exists(homePath(QStringLiteral(".local/share/applications/nerlo.desktop"))));

    const CommandResult makeDefault =
        CommandResult::run(QStringLiteral("xdg-mime"),
                           {QStringLiteral("default"), QStringLiteral("nerlo.desktop"),
                            QStringLiteral("x-scheme-handler/nerlo")},
                           m_desktop);
    QVERIFY2(makeDefault.succeeded(), qPrintable(makeDefault.describe()));

    // Asks the tool itself for the handler and does not read its files, so the test doesn't depend
    // on where the association is stored.
    const CommandResult query =
        CommandResult::run(QStringLiteral("xdg-mime"),
                           {QStringLiteral("query"), QStringLiteral("default"),
                            QStringLiteral("x-scheme-handler/nerlo")},
                           m_desktop);
    QVERIFY2(query.succeeded(), qPrintable(query.describe()));
    QCOMPARE(query.output.trimmed(), QStringLiteral("nerlo.desktop"));
}

void DesktopIntegrationTest::linkStartsViewerWithIt()
{
    m_firstOpen = std::make_unique<SessionProcess>();
    // The environment and working directory must be set before start(); a process that is already
    // running would not see them.
    m_firstOpen->setProcessEnvironment(m_desktop);
    m_firstOpen->setWorkingDirectory(homePath(QString()));
    m_firstOpen->start(QStringLiteral("xdg-open"), {firstLink});
    QVERIFY(m_firstOpen->waitForStarted(10000));

    // The launcher runs the installed viewer, found through the entry, with the
    // link as its one argument.
    QTRY_COMPARE_WITH_TIMEOUT(m_firstOpen->membersStartedAs(installedViewer()).size(), 1, 30000);
    const qint64 viewer = m_firstOpen->membersStartedAs(installedViewer()).constFirst();
    QFile cmdline(QStringLiteral("/proc/%1/cmdline").arg(viewer));
    QVERIFY(cmdline.open(QIODevice::ReadOnly));
    // The kernel ends each argument with a NUL byte, so the split gives the program at 0, the link
    // at 1 and an empty last element.
    const QList<QByteArray> arguments = cmdline.readAll().split('\0');
    QVERIFY2(arguments.size() >= 2, "the viewer got no argument");
    QCOMPARE(QString::fromUtf8(arguments.at(1)), firstLink);

    // The viewer itself reads that link (appLog=1 in it opens the log in HOME).
    const QString parsed = QStringLiteral("NerloApp::parseUrlQuery( \"%1\" )").arg(firstLink);
    QTRY_VERIFY2_WITH_TIMEOUT(appLog().contains(parsed), qPrintable(appLog().right(3000)), 30000);
    QVERIFY(appLog().contains(QLatin1String("Processing:  \"webinar_id\"  ->  \"first-link\"")));
}

void DesktopIntegrationTest::secondLinkHandsOverToRunningViewer()
{
    // Stops with a clear message if the previous test left no viewer, before constFirst() is
    // called on an empty list.
    QVERIFY2(m_firstOpen && !m_firstOpen->membersStartedAs(installedViewer()).isEmpty(),
             "the first link's viewer is not running");
    const qint64 primary = m_firstOpen->membersStartedAs(installedViewer()).constFirst();

    // The second start hands the link over and ends, so its launcher ends too and
    // reports success.
    SessionProcess secondOpen;
    secondOpen.setProcessEnvironment(m_desktop);
    secondOpen.setWorkingDirectory(homePath(QString()));
    secondOpen.start(QStringLiteral("xdg-open"), {secondLink});
    // A second viewer that stayed open would keep its launcher waiting, and this would time out.
    QVERIFY(secondOpen.waitForFinished(30000));
    // Checked ahead of the exit code, which means something only after a normal exit.
    QCOMPARE(secondOpen.exitStatus(), QProcess::NormalExit);
    QCOMPARE(secondOpen.exitCode(), 0);

    const QString decoded = QStringLiteral("Processing:  \"webinar_id\"  ->  \"second link\"");
    // The log belongs to the first viewer, which handles the link in its own time, so the end of
    // the second launcher doesn't guarantee that the line is there yet.
    QTRY_VERIFY2_WITH_TIMEOUT(appLog().contains(decoded), qPrintable(appLog().right(3000)), 20000);
    QVERIFY(appLog().contains(QStringLiteral("Message received: ")));
    // The link is logged as it was sent, still encoded. Its "%20" survives arg(), since inserted
    // text is not searched for markers again.
    QVERIFY(appLog().contains(QStringLiteral("NerloApp::parseUrlQuery( \"%1\" )").arg(secondLink)));
    // The same process id as before must be the only viewer in the first session, and the second
    // session must have none left. Together they show that the link went to the running viewer and
    // not to a new one or a restarted one.
    QCOMPARE(m_firstOpen->membersStartedAs(installedViewer()), QList<qint64>{primary});
    QVERIFY(secondOpen.membersStartedAs(installedViewer()).isEmpty());
}

void DesktopIntegrationTest::machineAssociationsUntouched()
{
    // HOME was changed only in m_desktop, so homePath() still gives the real home and the keys
    // match the first snapshot.
    const QMap<QString, QByteArray> now = machineAssociations(QDir::homePath());
    for (auto it = now.cbegin(); it != now.cend(); ++it)
        QVERIFY2(it.value() == m_associationsBefore.value(it.key()), qPrintable(it.key()));
}

void DesktopIntegrationTest::cleanupTestCase()
{
    // Null when the link test never ran. Otherwise the viewer is still open at this point, even
    // after a failed test, and has to be ended before the temporary root goes away.
    if (m_firstOpen)
        m_firstOpen->endSession();
}

// The test shows no window itself and gets by without a GUI application object, as QImage needs
// none. The X server is there for the viewer it launches.
QTEST_GUILESS_MAIN(DesktopIntegrationTest)
#include "tst_desktopintegration.moc"
