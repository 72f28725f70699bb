// One primary per user and executable, with real Nerlo processes: elections at
// the same moment (two and ten starts), hand-over of a later start's launch URL
// within a second and the primary playing it, a clean stop on SIGTERM, and
// recovery after the primary was killed outright.
#include "nerloprocess.h"
#include "privatenamespace.h"
#include "sanitizerslowdown.h"

#include <QDir>
#include <QElapsedTimer>
#include <QtTest>

#include <algorithm>
#include <limits>
#include <memory>
#include <vector>

#include <unistd.h>

class TestSingleInstance : public QObject
{
    Q_OBJECT
private slots:
    void twoStartsAtOnceGiveOnePrimary();
    void secondStartHandsItsUrlToThePrimary();
    void startAfterKilledPrimaryBecomesPrimary();
    void sigtermEndsThePrimaryCleanly();
    void tenStartsAtOnceHandAllUrlsToOnePrimary();
    void secondStartWithoutDisplayHandsOver_data();
    void secondStartWithoutDisplayHandsOver();
    void handOversDuringThePrimarysStartArriveInOrder();
    void secondStartLoadsOnlyWhatItNeeds_data();
    void secondStartLoadsOnlyWhatItNeeds();
    void guiOptionsBeforeTheUrlStayBehind_data();
    void guiOptionsBeforeTheUrlStayBehind();
};

namespace {

const QString logOnUrl = QStringLiteral("nerlo://join?appLog=1");

bool isRunning(NerloProcess& p)
{
    return p.process().state() == QProcess::Running;
}

// The primary's channel: the one entry of its temporary folder that is not one of
// the shared block's key files.
// The channel's socket lives in the user's own folder inside the temporary one.
bool channelListens(const QString& tempDir)
{
    const QString folder = tempDir + QStringLiteral("/nerlo-") + QString::number(geteuid());
    const QStringList entries = QDir(folder).entryList(QDir::System | QDir::Files);
    return std::any_of(entries.begin(), entries.end(), [](const QString& name) {
        return !name.startsWith(QLatin1String("qipc_"));
    });
}

} // namespace

void TestSingleInstance::twoStartsAtOnceGiveOnePrimary()
{
    NerloProcess first;
    NerloProcess second(first.home());
    first.start();
    second.start();

    QTRY_VERIFY_WITH_TIMEOUT(!isRunning(first) || !isRunning(second), 30000);
    NerloProcess& secondary = isRunning(first) ? second : first;
    NerloProcess& primary = isRunning(first) ? first : second;
    QCOMPARE(secondary.process().exitStatus(), QProcess::NormalExit);
    QCOMPARE(secondary.process().exitCode(), 0);

    // The primary's window stays until it is told to stop.
    QVERIFY(!primary.waitForFinished(1000));
    QVERIFY(primary.terminate());
    QCOMPARE(primary.process().exitStatus(), QProcess::NormalExit);
    QCOMPARE(primary.process().exitCode(), 0);
}

void TestSingleInstance::secondStartHandsItsUrlToThePrimary()
{
    // A stream is sent here, so only inside the private namespace.
    if (!inPrivateNamespace())
        QSKIP("needs the private network namespace of tests/support/netns-run");

    NerloProcess primary;
    // A silent stream shows as a time-out after two seconds instead of five.
    primary.environment().insert(QStringLiteral("NERLO_PASSTHROUGH_TIMEOUT_MS"),
                                 QStringLiteral("2000"));
    primary.start({logOnUrl});
    QVERIFY(primary.waitForLog(QStringLiteral("Nerlo app started at"), 30000));
    QVERIFY(primary.waitForLog(QStringLiteral("PipelineManager::qmlObjectCreated"), 30000));

    // A later start hands over and ends at once; it never lingers as a second
    // viewer. The bound is generous for a loaded machine: how fast the hand-over
    // really is belongs to scripts/bench. Every attempt must hand over and exit 0.
    const qint64 bound = 5000;
    qint64 fastest = std::numeric_limits<qint64>::max();
    for (int attempt = 1; attempt <= 3 && fastest >= bound; ++attempt) {
        NerloProcess quick(primary.home());
        const QString marker = QStringLiteral("quick-%1-end").arg(attempt);
        QElapsedTimer handOver;
        handOver.start();
        quick.start({QStringLiteral("nerlo://join?webinar_id=") + marker});
        QVERIFY(quick.waitForFinished(15000));
        fastest = qMin(fastest, handOver.elapsed());
        QCOMPARE(quick.process().exitStatus(), QProcess::NormalExit);
        QCOMPARE(quick.process().exitCode(), 0);
        QVERIFY(primary.waitForLog(QStringLiteral("Message received:  \"") + quick.binary() +
                                       QStringLiteral(" nerlo://join?webinar_id=") + marker,
                                   5000));
    }
    QVERIFY2(fastest < bound, qPrintable(QString::number(fastest)));

    QProcess sender;
    sender.start(QStringLiteral(NERLO_BUILD_DIR "/nerlo-testcast"),
                 {QStringLiteral("--stream"), QStringLiteral("passthrough"),
                  QStringLiteral("--group"), QStringLiteral("239.255.42.48"),
                  QStringLiteral("--port"), QStringLiteral("5014")});
    QVERIFY(sender.waitForStarted(10000));

    NerloProcess secondary(primary.home());
    const QString url = QStringLiteral("nerlo://join?webinar_id=w-42&skin=webex&globalUrl="
                                       "passthrough%3A%2F%2F239.255.42.48%3A5014");
    secondary.start({url, QStringLiteral("ignored-extra")});
    QVERIFY(secondary.waitForFinished(15000));
    QCOMPARE(secondary.process().exitStatus(), QProcess::NormalExit);
    QCOMPARE(secondary.process().exitCode(), 0);

    QVERIFY(primary.waitForLog(QStringLiteral("Processing:  \"webinar_id\"  ->  \"w-42\""), 5000));
    // The whole command line travels, program path first.
    QVERIFY(primary.readLog().contains(QStringLiteral("Message received:  \"") +
                                       secondary.binary() + QLatin1Char(' ') + url +
                                       QStringLiteral(" ignored-extra")));

    // The primary plays the handed-over endpoint: its pipeline runs and, while the
    // sender sends, no time-out comes; once the sender stops, it does.
    QVERIFY(primary.waitForLog(QStringLiteral("Creating passthrough pipeline"), 10000));
    QVERIFY(primary.waitForLog(QStringLiteral("PAUSED - PLAYING"), 10000));
    const QString timedOut = QStringLiteral("timed out. Try failover");
    QVERIFY(!primary.waitForLog(timedOut, 4000));
    sender.kill();
    sender.waitForFinished(5000);
    QVERIFY(primary.waitForLog(timedOut, 10000));

    QVERIFY(primary.terminate());
    QCOMPARE(primary.process().exitStatus(), QProcess::NormalExit);
    QCOMPARE(primary.process().exitCode(), 0);
}

void TestSingleInstance::startAfterKilledPrimaryBecomesPrimary()
{
    auto crashed = std::make_unique<NerloProcess>();
    crashed->start({logOnUrl});
    QVERIFY(crashed->waitForLog(QStringLiteral("Nerlo app started at"), 30000));
    crashed->kill(); // SIGKILL: no destructor clears the shared block
    const QString home = crashed->home();

    NerloProcess next(home);
    next.start({logOnUrl});
    // A secondary would have ended by now; the new start keeps running as primary.
    QVERIFY(!next.waitForFinished(4000));

    NerloProcess later(home);
    later.start({QStringLiteral("nerlo://join?webinar_id=after-crash")});
    QVERIFY(later.waitForFinished(15000));
    QCOMPARE(later.process().exitCode(), 0);
    QVERIFY(next.waitForLog(QStringLiteral("after-crash"), 15000));
    QVERIFY(next.terminate());
}

void TestSingleInstance::sigtermEndsThePrimaryCleanly()
{
    NerloProcess primary;
    primary.start({logOnUrl});
    QVERIFY(primary.waitForLog(QStringLiteral("Nerlo app started at"), 30000));
    QVERIFY(primary.terminate());
    QCOMPARE(primary.process().exitStatus(), QProcess::NormalExit);
    QCOMPARE(primary.process().exitCode(), 0);
    // The normal shutdown ran: the GLib thread was joined.
    QVERIFY(primary.readLog().contains(QStringLiteral("mainLoopThreadFunc: GMainLoop ended")));

    // The role was released, so the next start is primary again.
    NerloProcess next(primary.home());
    next.start();
    QVERIFY(!next.waitForFinished(4000));
    QVERIFY(next.terminate());
    QCOMPARE(next.process().exitCode(), 0);
}

void TestSingleInstance::tenStartsAtOnceHandAllUrlsToOnePrimary()
{
    const int count = 10;
    std::vector<std::unique_ptr<NerloProcess>> starts;
    starts.push_back(std::make_unique<NerloProcess>());
    for (int i = 1; i < count; ++i)
        starts.push_back(std::make_unique<NerloProcess>(starts.front()->home()));
    // Each start names an endpoint of its own; nothing sends there, the primary
    // only has to learn all ten.
    const auto endpointOf = [](int i) {
        return QStringLiteral("passthrough://239.255.44.%1:%2").arg(i + 1).arg(5200 + 2 * i);
    };
    const auto urlOf = [&endpointOf](int i) {
        return QStringLiteral("nerlo://join?appLog=1&webinar_id=ten-at-once-%1-end&globalUrl=")
                   .arg(i) +
               QString::fromLatin1(QUrl::toPercentEncoding(endpointOf(i)));
    };
    for (int i = 0; i < count; ++i) {
        starts[size_t(i)]->process().setProgram(starts[size_t(i)]->binary());
        starts[size_t(i)]->process().setArguments({urlOf(i)});
        starts[size_t(i)]->process().setProcessEnvironment(starts[size_t(i)]->environment());
        starts[size_t(i)]->process().setWorkingDirectory(starts[size_t(i)]->home());
    }
    // All ten are forked before any of them gets far.
    for (auto& start : starts)
        start->process().start();
    for (auto& start : starts)
        QVERIFY(start->process().waitForStarted(10000));

    const auto running = [&] {
        return int(std::count_if(starts.begin(), starts.end(),
                                 [](const auto& start) { return isRunning(*start); }));
    };
    QTRY_COMPARE_WITH_TIMEOUT(running(), 1, 60000);
    int primary = -1;
    for (int i = 0; i < count; ++i) {
        if (isRunning(*starts[size_t(i)])) {
            primary = i;
        } else {
            QProcess& ended = starts[size_t(i)]->process();
            QVERIFY2(ended.exitStatus() == QProcess::NormalExit && ended.exitCode() == 0,
                     qPrintable(QStringLiteral("start %1 ended with %2: %3")
                                    .arg(i)
                                    .arg(ended.exitCode())
                                    .arg(starts[size_t(i)]->describe().right(3000))));
        }
    }
    QVERIFY(primary >= 0);

    // The survivor is the primary; it stays until told to stop.
    NerloProcess& survivor = *starts[size_t(primary)];
    QVERIFY(!survivor.waitForFinished(1000));
    for (int i = 0; i < count; ++i) {
        if (i == primary)
            continue;
        QVERIFY2(survivor.waitForLog(QStringLiteral("Message received:  \"") + survivor.binary() +
                                         QLatin1Char(' ') + urlOf(i),
                                     15000),
                 qPrintable(urlOf(i)));
    }
    // All ten endpoints reached the primary: its own from its command line, the
    // other nine by hand-over.
    for (int i = 0; i < count; ++i)
        QVERIFY2(survivor.waitForLog(QStringLiteral("Processing:  \"globalUrl\"  ->  \"") +
                                         endpointOf(i) + QLatin1Char('"'),
                                     15000),
                 qPrintable(endpointOf(i)));
    QVERIFY(survivor.terminate());
    QCOMPARE(survivor.process().exitStatus(), QProcess::NormalExit);
    QCOMPARE(survivor.process().exitCode(), 0);
}

void TestSingleInstance::secondStartWithoutDisplayHandsOver_data()
{
    QTest::addColumn<QString>("display");
    QTest::addColumn<QString>("platform");
    QTest::newRow("no DISPLAY") << QString() << QStringLiteral("xcb");
    QTest::newRow("unusable platform plug-in") << QStringLiteral(":0") << QStringLiteral("nothing");
    QTest::newRow("display that does not exist") << QStringLiteral(":999") << QStringLiteral("xcb");
}

// A start that only forwards its URL never touches the window system, so it hands
// over even where no display can be opened.
void TestSingleInstance::secondStartWithoutDisplayHandsOver()
{
    QFETCH(QString, display);
    QFETCH(QString, platform);

    NerloProcess primary;
    primary.start({logOnUrl});
    QVERIFY(primary.waitForLog(QStringLiteral("Nerlo app started at"), 30000));

    NerloProcess secondary(primary.home());
    if (display.isEmpty())
        secondary.environment().remove(QStringLiteral("DISPLAY"));
    else
        secondary.environment().insert(QStringLiteral("DISPLAY"), display);
    secondary.environment().insert(QStringLiteral("QT_QPA_PLATFORM"), platform);
    const QString url = QStringLiteral("nerlo://join?webinar_id=headless-") +
                        QString::fromLatin1(QTest::currentDataTag()).replace(' ', '-');
    secondary.start({url});
    QVERIFY(secondary.waitForFinished(15000));
    QCOMPARE(secondary.process().exitStatus(), QProcess::NormalExit);
    QCOMPARE(secondary.process().exitCode(), 0);
    QVERIFY(primary.waitForLog(QStringLiteral("Message received:  \"") + secondary.binary() +
                                   QLatin1Char(' ') + url,
                               10000));
    QVERIFY(primary.terminate());
    QCOMPARE(primary.process().exitCode(), 0);
}

// Later starts that hand over while the primary is still making its window
// (its channel already listens) are neither refused nor dropped: the primary
// applies each, in the order they came.
void TestSingleInstance::handOversDuringThePrimarysStartArriveInOrder()
{
    // A home of the test's own, without the registry cache a fresh fixture home is
    // given: the primary lists GStreamer's plug-ins first, which holds its window
    // back while the later starts hand over.
    QTemporaryDir home;
    QVERIFY(home.isValid());
    NerloProcess primary(home.path());
    const QString tempDir = primary.home() + QStringLiteral("/tmp");
    QVERIFY(QDir().mkpath(tempDir));
    primary.environment().insert(QStringLiteral("TMPDIR"), tempDir);
    primary.environment().remove(QStringLiteral("XDG_RUNTIME_DIR"));
    primary.start({logOnUrl});
    QTRY_VERIFY_WITH_TIMEOUT(channelListens(tempDir), 30000);

    const int count = 3;
    const auto urlOf = [](int i) {
        return QStringLiteral("nerlo://join?webinar_id=early-%1-end").arg(i);
    };
    for (int i = 0; i < count; ++i) {
        NerloProcess secondary(primary.home());
        secondary.environment().insert(QStringLiteral("TMPDIR"), tempDir);
        secondary.environment().remove(QStringLiteral("XDG_RUNTIME_DIR"));
        secondary.start({urlOf(i)});
        QVERIFY(secondary.waitForFinished(15000));
        QCOMPARE(secondary.process().exitCode(), 0);
    }
    // All three were handed over before the primary's window existed.
    QVERIFY(!primary.readLog().contains(QStringLiteral("PipelineManager::qmlObjectCreated")));

    QVERIFY(primary.waitForLog(QStringLiteral("Message received:  \"") + primary.binary() +
                                   QLatin1Char(' ') + urlOf(count - 1),
                               30000));
    const QString log = primary.readLog();
    int previous = -1;
    for (int i = 0; i < count; ++i) {
        const int at = log.indexOf(QStringLiteral("Message received:  \"") + primary.binary() +
                                   QLatin1Char(' ') + urlOf(i));
        QVERIFY2(at > previous, qPrintable(urlOf(i)));
        previous = at;
    }
    QVERIFY(primary.terminate());
    QCOMPARE(primary.process().exitCode(), 0);
}

void TestSingleInstance::secondStartLoadsOnlyWhatItNeeds_data()
{
    QTest::addColumn<QString>("configuration");
    QTest::addColumn<bool>("loadsQt");
    QTest::newRow("no log") << QString() << false;
    QTest::newRow("application log in nerlo.ini") << QStringLiteral("appLog\n") << true;
}

// A start that only hands over never loads the viewer: no GUI, no Qt Quick, no web
// engine, no GStreamer. Where it writes no log it hands over without Qt at all;
// where a log is switched on, the launcher (Qt Core, Qt Network) writes its lines.
// The dynamic loader's own record of what it opened tells.
void TestSingleInstance::secondStartLoadsOnlyWhatItNeeds()
{
    QFETCH(QString, configuration);
    QFETCH(bool, loadsQt);

    NerloProcess primary;
    primary.start({logOnUrl});
    QVERIFY(primary.waitForLog(QStringLiteral("Nerlo app started at"), 30000));
    if (!configuration.isEmpty()) {
        QFile ini(primary.home() + QStringLiteral("/nerlo.ini"));
        QVERIFY(ini.open(QIODevice::WriteOnly));
        ini.write(configuration.toUtf8());
    }

    NerloProcess secondary(primary.home());
    const QString record = primary.home() + QStringLiteral("/loader");
    secondary.environment().insert(QStringLiteral("LD_DEBUG"), QStringLiteral("files"));
    secondary.environment().insert(QStringLiteral("LD_DEBUG_OUTPUT"), record);
    const QString url = QStringLiteral("nerlo://join?webinar_id=launcher-only");
    secondary.start({url});
    QVERIFY(secondary.waitForFinished(15000));
    QCOMPARE(secondary.process().exitCode(), 0);
    QVERIFY(primary.waitForLog(QStringLiteral("Message received:  \"") + secondary.binary() +
                                   QLatin1Char(' ') + url,
                               10000));
    // The secondary's own lines are in the log exactly when one is switched on.
    QCOMPARE(primary.readLog().contains(QStringLiteral("Secondary app is open, sending message")),
             loadsQt);

    // The loader writes <record>.<pid>, one file per process it ran in.
    QString opened;
    const QStringList files =
        QDir(primary.home()).entryList({QStringLiteral("loader.*")}, QDir::Files);
    for (const QString& name : files) {
        QFile file(QDir(primary.home()).filePath(name));
        QVERIFY(file.open(QIODevice::ReadOnly));
        opened += QString::fromLocal8Bit(file.readAll());
    }
    // What every start needs is there, so the record is complete.
    QVERIFY2(opened.contains(QStringLiteral("file=libglib-2.0.so")), qPrintable(opened));
    // The sanitizer build maps the launcher, with Qt Core and Network, at start.
    const bool qtMapped = loadsQt || sanitizerSlowdown > 1;
    QCOMPARE(opened.contains(QStringLiteral("file=libQt5Core.so")), qtMapped);
    QCOMPARE(opened.contains(QStringLiteral("file=libQt5Network.so")), qtMapped);
    for (const char* library : {"libQt5Gui.so", "libQt5Quick.so", "libQt5Qml.so",
                                "libQt5WebEngineCore.so", "libgstreamer-1.0.so", "nerlo-viewer"})
        QVERIFY2(!opened.contains(QLatin1String(library)), library);

    QVERIFY(primary.terminate());
    QCOMPARE(primary.process().exitCode(), 0);
}

void TestSingleInstance::guiOptionsBeforeTheUrlStayBehind_data()
{
    QTest::addColumn<QString>("configuration");
    QTest::addColumn<QStringList>("options");
    const QStringList platform{QStringLiteral("-platform"), QStringLiteral("xcb")};
    const QStringList several{QStringLiteral("-reverse"), QStringLiteral("-style"),
                              QStringLiteral("fusion"), QStringLiteral("-display"),
                              QString::fromLocal8Bit(qgetenv("DISPLAY"))};
    // Without a log the executable hands over without Qt; with one, the launcher.
    QTest::newRow("-platform xcb, no log") << QString() << platform;
    QTest::newRow("-platform xcb, with a log") << QStringLiteral("appLog\n") << platform;
    QTest::newRow("-reverse -style -display, no log") << QString() << several;
    QTest::newRow("-reverse -style -display, with a log") << QStringLiteral("appLog\n") << several;
}

// A later start's launch URL reaches the primary also when Qt's GUI options come
// before it, as when the guard ran inside the GUI application: the message is the
// command line as a QGuiApplication leaves it, and the primary applies its URL.
void TestSingleInstance::guiOptionsBeforeTheUrlStayBehind()
{
    QFETCH(QString, configuration);
    QFETCH(QStringList, options);

    NerloProcess primary;
    primary.start({logOnUrl});
    QVERIFY(primary.waitForLog(QStringLiteral("Nerlo app started at"), 30000));
    if (!configuration.isEmpty()) {
        QFile ini(primary.home() + QStringLiteral("/nerlo.ini"));
        QVERIFY(ini.open(QIODevice::WriteOnly));
        ini.write(configuration.toUtf8());
    }

    NerloProcess secondary(primary.home());
    static int run = 0;
    const QString marker = QStringLiteral("options-%1-end").arg(++run);
    const QString url = QStringLiteral("nerlo://join?webinar_id=") + marker;
    secondary.start(options + QStringList{url});
    QVERIFY(secondary.waitForFinished(15000));
    QCOMPARE(secondary.process().exitStatus(), QProcess::NormalExit);
    QCOMPARE(secondary.process().exitCode(), 0);
    QVERIFY(
        primary.expectLog(QStringLiteral("Processing:  \"webinar_id\"  ->  \"") + marker, 10000));
    const QString log = primary.readLog();
    QVERIFY2(log.contains(QStringLiteral("Message received:  \"") + secondary.binary() +
                          QLatin1Char(' ') + url + QLatin1Char('"')),
             qPrintable(log));
    QVERIFY(log.contains(QStringLiteral("Messages split:  \"") + url + QLatin1Char('"')));

    QVERIFY(primary.terminate());
    QCOMPARE(primary.process().exitCode(), 0);
}

QTEST_GUILESS_MAIN(TestSingleInstance)
#include "tst_singleinstance.moc"
