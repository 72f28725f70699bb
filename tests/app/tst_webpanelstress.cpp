// The real viewer with both web panels open on busy pages (animations, frames, pages
// that move on by themselves and now and then try a refused address), while second
// starts hand it links quickly, one after the other: each opens or shuts a panel,
// gives it a new page or one it refuses, and restarts the picture. Every link must
// be handled by the window: a window whose render loop and the web engine's
// compositor wait on each other for good handles none after that, and the stacks
// of its threads are shown.
#include "nerloprocess.h"
#include "pageserver.h"

#include <QDeadlineTimer>
#include <QtTest>

#ifdef Q_OS_LINUX
#include <sched.h>
#endif

namespace {

const int pageCount = 8;

QString pagePath(int n)
{
    return QStringLiteral("/p%1.html").arg(n % pageCount);
}

// A page that keeps the compositor busy and moves on after a moment, sometimes by
// an address the panel refuses (view-source:, file:, a window of its own).
QByteArray busyPage(int n)
{
    QByteArray next = pagePath(n + 1).toLatin1();
    QByteArray hop;
    switch (n % 4) {
    case 1:
        hop = "location.href = 'view-source:' + location.origin + '" + next + "';";
        break;
    case 2:
        hop = "location.href = 'file:///etc/hostname';";
        break;
    case 3:
        hop = "window.open('" + next + "', '_blank');";
        break;
    default:
        break;
    }
    return "<!doctype html><html><head><style>"
           "@keyframes s { from { transform: rotate(0deg) } to { transform: rotate(360deg) } }"
           ".b { width: 80px; height: 80px; background: hsl(" +
           QByteArray::number(n * 40) +
           ",80%,50%); animation: s 0.3s linear infinite; will-change: transform; }"
           "</style></head><body><div class=b></div><div class=b style='opacity:.5'></div>"
           "<canvas id=c width=200 height=100></canvas>"
           "<iframe src='/frame.html' width=100 height=50></iframe><script>"
           "var x = document.getElementById('c').getContext('2d');"
           "function draw(t) { x.fillStyle = 'hsl(' + (t % 360) + ',80%,50%)';"
           " x.fillRect(0, 0, 200, 100); requestAnimationFrame(draw); }"
           "requestAnimationFrame(draw);"
           "setTimeout(function() {" +
           hop + " setTimeout(function() { location.href = '" + next + "'; }, 120); }, " +
           QByteArray::number(150 + (n % 3) * 40) + ");</script></body></html>";
}

QString launchUrl(const QList<QPair<QString, QString>>& items)
{
    QString url = QStringLiteral("nerlo://join?");
    for (int i = 0; i < items.size(); ++i) {
        if (i > 0)
            url += QLatin1Char('&');
        url += items.at(i).first + QLatin1Char('=') +
               QString::fromLatin1(QUrl::toPercentEncoding(items.at(i).second));
    }
    return url;
}

} // namespace

class TestWebPanelStress : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void everyLinkIsHandledWhilePanelsChurn();

private:
    // The link of the round: panels opened and shut in turn, new pages and refused ones.
    QString link(int round) const;

    PageServer m_pages;
};

void TestWebPanelStress::initTestCase()
{
#ifdef Q_OS_LINUX
    // The viewers inherit two processors: with sixty threads on them, a thread
    // that holds a lock is often put aside, and two threads that wait on each
    // other meet far sooner than on a machine of their own.
    cpu_set_t allowed;
    if (sched_getaffinity(0, sizeof(allowed), &allowed) == 0 && CPU_COUNT(&allowed) > 2) {
        cpu_set_t two;
        CPU_ZERO(&two);
        for (int cpu = 0, taken = 0; cpu < CPU_SETSIZE && taken < 2; ++cpu) {
            if (CPU_ISSET(cpu, &allowed)) {
                CPU_SET(cpu, &two);
                ++taken;
            }
        }
        QVERIFY(sched_setaffinity(0, sizeof(two), &two) == 0);
    }
#endif
    for (int n = 0; n < pageCount; ++n)
        m_pages.setPage(pagePath(n), busyPage(n));
    m_pages.setPage(QStringLiteral("/frame.html"),
                    "<body style='background:red'>f<script>"
                    "setTimeout(function() { location.reload() }, 200)</script></body>");
    QVERIFY(m_pages.listen());
}

QString TestWebPanelStress::link(int round) const
{
    const QString qa = m_pages.url(pagePath(round)).toString();
    const QString cc = m_pages.url(pagePath(round + 3)).toString();
    const QString qaOpen = QStringLiteral("qaUrl:on");
    const QString ccOpen = QStringLiteral("ccUrl:on");
    switch (round % 6) {
    case 0:
        return launchUrl({{QStringLiteral("qaUrl"), qa}, {QStringLiteral("ccUrl"), cc}});
    case 1:
        return launchUrl({{qaOpen, QStringLiteral("data:text/html,x%1").arg(round)}, {ccOpen, cc}});
    case 2:
        return launchUrl({{qaOpen, qa}, {ccOpen, QStringLiteral("view-source:") + cc}});
    case 3:
        return launchUrl({{QStringLiteral("qaUrl"), qa}, {ccOpen, cc}});
    case 4:
        return launchUrl({{qaOpen, qa}, {QStringLiteral("ccUrl"), cc}});
    default:
        return launchUrl({{qaOpen, qa}, {ccOpen, cc}});
    }
}

void TestWebPanelStress::everyLinkIsHandledWhilePanelsChurn()
{
    // The views' first seconds (created, first pages, first slide) are when the
    // window froze, so the viewer starts again and again within the bound.
    const QString qaHandled = QStringLiteral("Final state for qa webview");
    const QString qaNavigated = QStringLiteral("QA request onNavigationRequested");
    QDeadlineTimer budget(45000);
    int viewers = 0;
    int links = 0;
    int moved = 0;
    while (!budget.hasExpired()) {
        ++viewers;
        NerloProcess viewer;
        viewer.writeIni(QStringLiteral("appLog\nuseTestPattern\n"));
        viewer.start({launchUrl(
            {{QStringLiteral("qaUrl:on"), m_pages.url(pagePath(viewers)).toString()},
             {QStringLiteral("ccUrl:on"), m_pages.url(pagePath(viewers + 5)).toString()}})});
        QVERIFY(viewer.expectLog(QStringLiteral("Final state for qa webview open"), 40000));
        for (int round = 1; round <= 8; ++round) {
            const QString log = viewer.readLog();
            const int handledBefore = log.count(qaHandled);
            const int navigatedBefore = log.count(qaNavigated);
            // A window that ended meanwhile would leave the channel to the next
            // start, which is then rightly elected primary: said as what it is.
            if (viewer.process().state() != QProcess::Running)
                qWarning("The window ended before link %d: %s", round,
                         qPrintable(viewer.describe()));
            QVERIFY(viewer.process().state() == QProcess::Running);
            NerloProcess second(viewer.home());
            second.start({link(round + viewers)});
            // Said in a warning of its own: a failure's message is cut short.
            const bool ended = second.waitForFinished(20000);
            if (!ended || second.process().exitStatus() != QProcess::NormalExit ||
                second.process().exitCode() != 0) {
                // The shared log's lines of the elections, which the tail of the
                // window's own lines would hide.
                QStringList election;
                for (const QString& line : viewer.readLog().split(QLatin1Char('\n')))
                    if (line.contains(QLatin1String("Guarded")) ||
                        line.contains(QLatin1String("Secondary")) ||
                        line.contains(QLatin1String("nerlo app")))
                        election << line;
                qWarning("A later start did not end cleanly: %s\n--- the elections:\n%s",
                         qPrintable(second.describe()), qPrintable(election.join('\n')));
            }
            QVERIFY(ended);
            QCOMPARE(second.process().exitStatus(), QProcess::NormalExit);
            QCOMPARE(second.process().exitCode(), 0);
            // Handled on the window's thread, once the link's panels are set.
            const bool handled = QTest::qWaitFor(
                [&] { return viewer.readLog().count(qaHandled) > handledBefore; }, 15000);
            if (!handled)
                qWarning("Link %d of viewer %d was not handled: %s", round, viewers,
                         qPrintable(viewer.describe()));
            QVERIFY2(handled, qPrintable(link(round + viewers)));
            ++links;
            // The next link comes once the questions panel moves on to another page.
            moved += QTest::qWaitFor(
                [&] { return viewer.readLog().count(qaNavigated) > navigatedBefore + 1; }, 5000);
        }
        QVERIFY(viewer.terminate(20000));
        QCOMPARE(viewer.process().exitStatus(), QProcess::NormalExit);
    }
    qInfo("%d links handled by %d viewers, the page moved on after %d", links, viewers, moved);
    QVERIFY2(links >= 16, "too few links handed over to tell anything");
}

QTEST_GUILESS_MAIN(TestWebPanelStress)
#include "tst_webpanelstress.moc"
