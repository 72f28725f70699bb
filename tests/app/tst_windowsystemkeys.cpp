// The window's keys and double-click as a viewer gives them, through the window
// system: the real program plays a real broadcast on an X server of the test's
// own with a window manager on it, and xdotool types and clicks into its window.
// F11, F, Esc and a double-click on the picture really make the window cover the
// screen and give it back; M really mutes the pipeline's "volume" element and
// gives the sound back, as the element itself reports; and a program told to end
// while in full screen keeps the windowed size for its next start, not the
// screen's. Inside the test's private network namespace only.
#include "nerloprocess.h"
#include "privatedisplay.h"
#include "privatenamespace.h"
#include "sanitizerslowdown.h"
#include "testcastprocess.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRect>
#include <QTemporaryDir>
#include <QtTest>

namespace {

// Generous for a busy machine; an instrumented program takes longer still.
constexpr int eventBoundMs = 15000 * sanitizerSlowdown;
// The size PrivateDisplay gives its screen.
const QSize screenSize(1280, 1024);

} // namespace

class TestWindowSystemKeys : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void cleanupTestCase();
    void keysAndClicksReachTheWindow();

private:
    QString run(const QString& program, const QStringList& arguments);
    QString xdotool(const QStringList& arguments)
    {
        return run(QStringLiteral("xdotool"), arguments);
    }
    QString findWindow(qint64 pid, int timeoutMs);
    QRect geometry(const QString& window);
    // Full screen: the window covers the screen. Windowed: it does not, and has
    // the size given, if one is.
    bool waitForGeometry(const QString& window, bool fullScreen, QRect* seen,
                         const QSize& windowedSize = QSize());
    // Waits until the log, past the given length, holds the text.
    bool waitForLogAfter(NerloProcess& nerlo, int from, const QString& text);

    PrivateDisplay m_display;
    QProcess m_windowManager;
    // The window manager's home: its caches stay out of the user's.
    QTemporaryDir m_windowManagerHome;
};

QString TestWindowSystemKeys::run(const QString& program, const QStringList& arguments)
{
    QProcess process;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("DISPLAY"), m_display.name());
    process.setProcessEnvironment(environment);
    process.start(program, arguments);
    // These tools answer at once; one that waits on a busy server is asked again.
    if (!process.waitForFinished(5000)) {
        process.kill();
        process.waitForFinished(2000);
        return QString();
    }
    return QString::fromUtf8(process.readAllStandardOutput());
}

void TestWindowSystemKeys::initTestCase()
{
    if (!inPrivateNamespace())
        QSKIP("needs the private network namespace of tests/support/netns-run");
    QVERIFY(m_display.start());

    // Full screen is the window manager's to grant: Qt asks for it by the
    // desktop's window-state protocol, which a bare X server ignores.
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("DISPLAY"), m_display.name());
    environment.insert(QStringLiteral("HOME"), m_windowManagerHome.path());
    environment.remove(QStringLiteral("XDG_CONFIG_HOME"));
    environment.remove(QStringLiteral("XDG_CACHE_HOME"));
    m_windowManager.setProcessEnvironment(environment);
    m_windowManager.setProcessChannelMode(QProcess::MergedChannels);
    m_windowManager.start(QStringLiteral("openbox"), QStringList());
    QVERIFY2(m_windowManager.waitForStarted(10000), "openbox could not be started");
    QDeadlineTimer deadline(eventBoundMs);
    while (!run(QStringLiteral("xprop"),
                {QStringLiteral("-root"), QStringLiteral("_NET_SUPPORTING_WM_CHECK")})
                .contains(QStringLiteral("window id"))) {
        QVERIFY2(!deadline.hasExpired(), "openbox never took charge of the screen");
        if (m_windowManager.state() != QProcess::Running) {
            qWarning().noquote() << "openbox:" << m_windowManager.exitCode()
                                 << m_windowManager.readAll();
            QFAIL("openbox ended");
        }
        QTest::qWait(100);
    }
}

void TestWindowSystemKeys::cleanupTestCase()
{
    if (m_windowManager.state() == QProcess::NotRunning)
        return;
    m_windowManager.terminate();
    if (!m_windowManager.waitForFinished(5000)) {
        m_windowManager.kill();
        m_windowManager.waitForFinished(2000);
    }
}

QString TestWindowSystemKeys::findWindow(qint64 pid, int timeoutMs)
{
    QDeadlineTimer deadline(timeoutMs);
    while (!deadline.hasExpired()) {
        const QStringList windows =
            xdotool({QStringLiteral("search"), QStringLiteral("--onlyvisible"),
                     QStringLiteral("--pid"), QString::number(pid), QStringLiteral("--name"),
                     QStringLiteral("^Nerlo$")})
                .split(QLatin1Char('\n'), Qt::SkipEmptyParts);
        if (windows.size() == 1)
            return windows.first().trimmed();
        QTest::qWait(200);
    }
    return QString();
}

QRect TestWindowSystemKeys::geometry(const QString& window)
{
    // "X=.. Y=.. WIDTH=.. HEIGHT=.." of the window's inside, on the screen.
    const QString shell =
        xdotool({QStringLiteral("getwindowgeometry"), QStringLiteral("--shell"), window});
    QMap<QString, int> values;
    for (const QString& line : shell.split(QLatin1Char('\n'), Qt::SkipEmptyParts)) {
        const QStringList pair = line.split(QLatin1Char('='));
        if (pair.size() == 2)
            values.insert(pair.at(0), pair.at(1).toInt());
    }
    return QRect(values.value(QStringLiteral("X")), values.value(QStringLiteral("Y")),
                 values.value(QStringLiteral("WIDTH")), values.value(QStringLiteral("HEIGHT")));
}

bool TestWindowSystemKeys::waitForGeometry(const QString& window, bool fullScreen, QRect* seen,
                                           const QSize& windowedSize)
{
    QDeadlineTimer deadline(eventBoundMs);
    for (;;) {
        *seen = geometry(window);
        const bool coversScreen = *seen == QRect(QPoint(0, 0), screenSize);
        // Leaving full screen, the window manager may move the window before it
        // gives the size back.
        const bool sized = fullScreen || !windowedSize.isValid() || seen->size() == windowedSize;
        if (coversScreen == fullScreen && sized && seen->width() > 0)
            return true;
        if (deadline.hasExpired())
            return false;
        QTest::qWait(100);
    }
}

bool TestWindowSystemKeys::waitForLogAfter(NerloProcess& nerlo, int from, const QString& text)
{
    QDeadlineTimer deadline(eventBoundMs);
    for (;;) {
        if (nerlo.readLog().mid(from).contains(text))
            return true;
        if (deadline.hasExpired())
            return false;
        QTest::qWait(100);
    }
}

void TestWindowSystemKeys::keysAndClicksReachTheWindow()
{
    const QString group = QStringLiteral("239.255.76.1");
    const int port = 7600;
    TestcastProcess sender(
        TestcastProcess::smallStream(QStringLiteral("passthrough"), group, port));
    QVERIFY(sender.waitUntilSending());

    NerloProcess nerlo;
    nerlo.countShownFrames();
    nerlo.environment().insert(QStringLiteral("DISPLAY"), m_display.name());
    // The "volume" element's own state after every change, read back from it.
    nerlo.environment().insert(QStringLiteral("QT_LOGGING_RULES"),
                               QStringLiteral("nerlo.pipeline.volume.debug=true"));
    // The state file goes beside the registry cache, in this folder.
    QVERIFY(QDir(nerlo.home()).mkpath(QStringLiteral(".nerlo")));
    nerlo.start({QStringLiteral("nerlo://join?appLog=1&multicastIface=lo&globalUrl=") +
                 QString::fromLatin1(QUrl::toPercentEncoding(
                     QStringLiteral("passthrough://%1:%2").arg(group).arg(port)))});
    if (!nerlo.waitForFramesShown(10, 60000)) {
        qWarning().noquote() << nerlo.readLog();
        QFAIL("the stream never played");
    }

    const QString window = findWindow(nerlo.process().processId(), eventBoundMs);
    QVERIFY2(!window.isEmpty(), "no single window named Nerlo");
    QVERIFY(!xdotool({QStringLiteral("windowactivate"), QStringLiteral("--sync"), window})
                 .contains(QStringLiteral("failed")));
    QRect windowed;
    QVERIFY2(waitForGeometry(window, false, &windowed), "the window starts in full screen");

    // What a viewer does, one step after another, and whether the window then
    // covers the screen.
    const QStringList middle{QStringLiteral("mousemove"), QStringLiteral("--window"), window,
                             QStringLiteral("%1").arg(windowed.width() / 2),
                             QStringLiteral("%1").arg(windowed.height() / 2)};
    const QStringList doubleClick{QStringLiteral("click"), QStringLiteral("--repeat"),
                                  QStringLiteral("2"),     QStringLiteral("--delay"),
                                  QStringLiteral("80"),    QStringLiteral("1")};
    const struct
    {
        const char* what;
        QStringList command;
        bool fullScreen;
    } steps[] = {
        {"F11", {QStringLiteral("key"), QStringLiteral("F11")}, true},
        {"Esc", {QStringLiteral("key"), QStringLiteral("Escape")}, false},
        {"F", {QStringLiteral("key"), QStringLiteral("f")}, true},
        {"F again", {QStringLiteral("key"), QStringLiteral("f")}, false},
        {"double-click on the picture", middle + doubleClick, true},
        {"Esc after the double-click", {QStringLiteral("key"), QStringLiteral("Escape")}, false},
        {"double-click once more", middle + doubleClick, true},
        {"double-click in full screen", middle + doubleClick, false},
    };
    for (const auto& step : steps) {
        const int logged = nerlo.readLog().size();
        xdotool(step.command);
        QRect seen;
        QVERIFY2(waitForGeometry(window, step.fullScreen, &seen, windowed.size()),
                 qPrintable(QStringLiteral("%1: the window stands at %2,%3 %4x%5")
                                .arg(QLatin1String(step.what))
                                .arg(seen.x())
                                .arg(seen.y())
                                .arg(seen.width())
                                .arg(seen.height())));
        QVERIFY2(waitForLogAfter(
                     nerlo, logged,
                     QStringLiteral("Full screen: %1")
                         .arg(step.fullScreen ? QStringLiteral("true") : QStringLiteral("false"))),
                 step.what);
    }

    // M mutes the element itself and gives the sound back. (The level follows
    // through the window's volume line, whose handling logs nowhere but stderr.)
    const struct
    {
        const char* what;
        QString elementState;
    } toggles[] = {
        {"M mutes", QStringLiteral("Volume element now: mute true")},
        {"M unmutes", QStringLiteral("Volume element now: mute false")},
    };
    for (const auto& toggle : toggles) {
        const int logged = nerlo.readLog().size();
        xdotool({QStringLiteral("key"), QStringLiteral("m")});
        QVERIFY2(
            waitForLogAfter(nerlo, logged, QStringLiteral("Got toggleMute inside PipelineManager")),
            toggle.what);
        if (!waitForLogAfter(nerlo, logged, toggle.elementState)) {
            qWarning().noquote() << nerlo.readLog().mid(logged);
            QFAIL(toggle.what);
        }
    }

    // Told to end while in full screen, it keeps the windowed size for next time.
    const int logged = nerlo.readLog().size();
    xdotool({QStringLiteral("key"), QStringLiteral("F11")});
    QRect seen;
    QVERIFY(waitForGeometry(window, true, &seen));
    QVERIFY(waitForLogAfter(nerlo, logged, QStringLiteral("Full screen: true")));
    QVERIFY(nerlo.terminate());
    QCOMPARE(nerlo.process().exitStatus(), QProcess::NormalExit);
    QCOMPARE(nerlo.process().exitCode(), 0);

    QFile stateFile(QDir(nerlo.home()).filePath(QStringLiteral(".nerlo/nerlo-viewer.json")));
    QVERIFY(stateFile.open(QIODevice::ReadOnly));
    const QJsonObject state = QJsonDocument::fromJson(stateFile.readAll()).object();
    const QJsonObject kept = state.value(QStringLiteral("window")).toObject();
    QCOMPARE(QSize(kept.value(QStringLiteral("width")).toInt(),
                   kept.value(QStringLiteral("height")).toInt()),
             windowed.size());
    QCOMPARE(state.value(QStringLiteral("muted")).toBool(true), false);
    QCOMPARE(state.value(QStringLiteral("volume")).toInt(), 50);
}

QTEST_GUILESS_MAIN(TestWindowSystemKeys)
#include "tst_windowsystemkeys.moc"
