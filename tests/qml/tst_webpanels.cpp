// The main window's web panels with real pages served on loopback (the test runs in
// a private network namespace), and a screenshot of the window in every skin with
// the logo strip and both panels open. The panels show web pages and nothing else:
// refused addresses by scheme, however they come (given by the application, set on
// the view, a page's own script, frame or redirect), checked by what the view
// showed; permissions denied as the page's script sees it; the external-link rule
// by query item; downloads refused; logos and markup values never fetched.
#include "consolerecorder.h"
#include "pageserver.h"
#include "video/videoelement.h"

#include <QDesktopServices>

#include <QDeadlineTimer>
#include <QDir>
#include <QGuiApplication>
#include <QQmlApplicationEngine>
#include <QQmlComponent>
#include <QQuickWindow>
#include <QTemporaryDir>
#include <QtQml>
#include <QtTest>
#include <QtWebEngine>
#include <algorithm>
#include <memory>

class TestWebPanels : public QObject
{
    Q_OBJECT
public:
    QList<QUrl> externalUrls;
    // The titles and addresses the Q&A view showed since showQuestions.
    QStringList seenTitles;
    QList<QUrl> seenUrls;

public slots:
    // The system browser, as far as the window can tell.
    void openExternally(const QUrl& url) { externalUrls.append(url); }
    void noteView();

private slots:
    void initTestCase();
    void cleanupTestCase();
    void clickedExternalLinkGoesToTheSystemBrowser();
    void scriptRedirectLoadsInThePanel();
    void captionsPanelHasNoExternalRule();
    void refusedPageIsNotShown_data();
    void refusedPageIsNotShown();
    void pageCannotLeaveTheWeb_data();
    void pageCannotLeaveTheWeb();
    void permissionIsDenied_data();
    void permissionIsDenied();
    void externalLinkRule_data();
    void externalLinkRule();
    void downloadIsRefused();
    void valuesFromALinkAreNeverFetched();
    void logoBySource_data();
    void logoBySource();
    void skinScreenshot_data();
    void skinScreenshot();

private:
    QObject* child(const char* name) const;
    void call(const char* function, const QVariant& a);
    void call(const char* function, const QVariant& a, const QVariant& b);
    void openPanels();
    bool loadedAt(QObject* view, const QUrl& url, const QString& title) const;
    void clickAt(QObject* item, qreal x, qreal y);
    bool showQuestions(const QUrl& page, const QString& title);
    bool showedOnlyWebPages() const;
    bool showLink(const QUrl& page);
    QUrl plantedUrl() const;

    PageServer m_server;
    // A local page a hostile link would like the panel to show.
    QTemporaryDir m_planted;
    ConsoleRecorder m_console;
    // Made in initTestCase and deleted in cleanupTestCase. The window is a root object of the
    // engine and goes with it, so m_window must not be used after that.
    QQmlApplicationEngine* m_engine = nullptr;
    QQuickWindow* m_window = nullptr;
};

namespace {

// The tests depend on two things in this page: its title, which loadedAt compares, and the body
// colour #f5f6f8, which skinScreenshot samples.
const QByteArray questionsPage = R"(<!doctype html><html><head><title>Questions</title><style>
body{margin:0;font-family:sans-serif;background:#f5f6f8;color:#222}
h1{font-size:17px;margin:0;padding:14px 16px;background:#fff;border-bottom:1px solid #ddd}
.q{background:#fff;margin:10px 12px;padding:10px 12px;border-radius:8px;font-size:13px;
box-shadow:0 1px 2px rgba(0,0,0,.12)}
.who{font-weight:bold;font-size:12px;color:#555;margin-bottom:4px}
.a{margin-top:6px;padding-left:8px;border-left:3px solid #2d8cff;color:#333}
.ask{position:fixed;left:12px;right:12px;bottom:12px;padding:10px;border:1px solid #bbb;
border-radius:18px;background:#fff;color:#888;font-size:13px}
</style></head><body><h1>Questions &amp; Answers</h1>
<div class="q"><div class="who">Maria L.</div>Will the slides be shared after the session?
<div class="a">Yes, with the recording link tomorrow.</div></div>
<div class="q"><div class="who">Tom K.</div>Is the Q3 roadmap covered today?</div>
<div class="q"><div class="who">Anonymous</div>How do I join the follow-up workshop?</div>
<div class="ask">Type your question&hellip;</div></body></html>)";

// The title and the #111 background are checked in the same way as those of the questions page.
const QByteArray captionsPage = R"(<!doctype html><html><head><title>Captions</title><style>
body{margin:0;background:#111;color:#fff;font-family:sans-serif;font-size:20px}
p{margin:10px 24px}.old{color:#aaa}</style></head><body>
<p class="old">&hellip;and that brings us to the second quarter.</p>
<p>Revenue grew eleven percent while costs stayed flat.</p>
<p>Next, let's look at the customer numbers.</p></body></html>)";

// The whole page is one link, so a click anywhere in the panel follows it.
const QByteArray linkPage = R"(<!doctype html><html><head><title>Link</title></head>
<body style="margin:0">
<a id="ext" href="/target?NERLO_EXTERNAL=1&amp;from=link"
style="display:block;position:fixed;top:0;left:0;right:0;bottom:0;background:#cde">
Open the event page in your browser</a></body></html>)";

// The same target as in the link page, but reached without a click. The from value tells the two
// apart in the server's log. Inside a script the & stands as it is, while the link's attribute
// needs the escaped form.
const QByteArray redirectPage = R"(<!doctype html><html><body>
<script>location.href = "/target?NERLO_EXTERNAL=1&from=script";</script></body></html>)";

const QByteArray targetPage =
    R"(<!doctype html><html><head><title>Event</title></head><body><h1>Event page</h1></body></html>)";

// Whatever a refused address would show: its title says it was shown.
const char plantedPage[] = "<!doctype html><html><head><title>Planted</title></head>"
                           "<body>A local page</body></html>";
const char plantedData[] = "data:text/html,<title>Planted</title>";

const QByteArray afterPage =
    R"(<!doctype html><html><head><title>After</title></head><body>After</body></html>)";

// A page that asks for one permission and shows the answer in its title.
QByteArray permissionPage(const QByteArray& script)
{
    return "<!doctype html><html><head><title>Asking</title></head><body><script>" + script +
           "</script></body></html>";
}

// A page that is one link, so a click anywhere in the panel follows it.
QByteArray linkPageTo(const QString& href, const QString& target)
{
    QString page = QStringLiteral(
        "<!doctype html><html><head><title>Link</title></head><body style=\"margin:0\">"
        "<a href=\"%1\" %2 style=\"display:block;position:fixed;top:0;left:0;right:0;"
        "bottom:0;background:#cde\">Follow</a></body></html>");
    page = page.arg(href.toHtmlEscaped(),
                    target.isEmpty() ? QString() : QStringLiteral("target=\"%1\"").arg(target));
    return page.toUtf8();
}

QString outputDir()
{
    // The build directory is used when the variable is unset; mkpath then creates missing parents
    // and accepts a directory that already exists.
    const QString dir =
        qEnvironmentVariable("NERLO_TEST_OUTPUT", QStringLiteral(NERLO_BUILD_DIR "/test-output"));
    QDir().mkpath(dir);
    return dir;
}

// Waits until done() holds, for at most timeoutMs. The event loop runs all the
// while: QTest::qWaitFor sleeps 10 ms between its passes over the events, and the
// web engine's browser side runs on this thread, so each of the many steps of a
// page load waited out a sleep (a simple page took two seconds to show).
template <typename Condition> bool waitUntil(Condition done, int timeoutMs)
{
    QDeadlineTimer deadline(timeoutMs);
    while (!done() && !deadline.hasExpired())
        QTest::qWait(10);
    return done();
}

bool nearColour(QRgb pixel, const QColor& colour, int tolerance)
{
    // The limit is inclusive and applies to each channel by itself; alpha is ignored. For #f5f6f8
    // with a tolerance of 3, red may lie between 242 and 248.
    return qAbs(qRed(pixel) - colour.red()) <= tolerance &&
           qAbs(qGreen(pixel) - colour.green()) <= tolerance &&
           qAbs(qBlue(pixel) - colour.blue()) <= tolerance;
}

} // namespace

QObject* TestWebPanels::child(const char* name) const
{
    // Searches the window's whole object tree by objectName. Tests look a view up after the call
    // that opens its panel, because it may not exist earlier.
    QObject* found = m_window->findChild<QObject*>(QString::fromLatin1(name));
    if (!found)
        qWarning() << "no child named" << name;
    return found;
}

void TestWebPanels::call(const char* function, const QVariant& a)
{
    // Functions written in QML take their arguments as QVariant, so the call matches only with
    // that type, and it fails if the name or the number of arguments is wrong. A failed QVERIFY
    // returns from this helper alone; the calling test is marked as failed but keeps running.
    QVERIFY(QMetaObject::invokeMethod(m_window, function, Q_ARG(QVariant, a)));
}

void TestWebPanels::call(const char* function, const QVariant& a, const QVariant& b)
{
    QVERIFY(QMetaObject::invokeMethod(m_window, function, Q_ARG(QVariant, a), Q_ARG(QVariant, b)));
}

// The page's own title arrives only once the document itself was loaded, unlike
// the url, which the view reports as soon as it was asked for.
bool TestWebPanels::loadedAt(QObject* view, const QUrl& url, const QString& title) const
{
    // A null view counts as not loaded, so a waiting test runs into its timeout instead of
    // crashing.
    return view && view->property("url").toUrl() == url &&
           view->property("title").toString() == title && !view->property("loading").toBool();
}

void TestWebPanels::clickAt(QObject* object, qreal x, qreal y)
{
    auto* item = qobject_cast<QQuickItem*>(object);
    QVERIFY(item);
    // The position is given in the item's own coordinates; mouse events need it relative to the
    // window, whose content the scene fills.
    const QPoint point = item->mapToScene(QPointF(x, y)).toPoint();
    // Moving first puts the pointer over the item before the press. The release comes 30 ms later,
    // as with a real click.
    QTest::mouseMove(m_window, point);
    QTest::mousePress(m_window, Qt::LeftButton, Qt::NoModifier, point);
    QTest::mouseRelease(m_window, Qt::LeftButton, Qt::NoModifier, point, 30);
}

void TestWebPanels::initTestCase()
{
    QVERIFY(m_planted.isValid());
    QFile planted(plantedUrl().toLocalFile());
    QVERIFY(planted.open(QIODevice::WriteOnly));
    QVERIFY(planted.write(plantedPage) > 0);
    planted.close();
    QVERIFY(m_server.listen());
    m_server.setPage(QStringLiteral("/questions"), questionsPage);
    m_server.setPage(QStringLiteral("/captions"), captionsPage);
    m_server.setPage(QStringLiteral("/link"), linkPage);
    m_server.setPage(QStringLiteral("/redirect"), redirectPage);
    m_server.setPage(QStringLiteral("/target"), targetPage);
    m_server.setPage(QStringLiteral("/NERLO_EXTERNAL=1/target"), targetPage);
    m_server.setPage(QStringLiteral("/after"), afterPage);
    m_server.setDownload(QStringLiteral("/download"), QByteArrayLiteral("not for the panel"));
    m_server.setRedirect(QStringLiteral("/redirect-to-file"), plantedUrl().toString());
    m_server.setRedirect(QStringLiteral("/redirect-to-data"), QString::fromLatin1(plantedData));
    m_server.setRedirect(QStringLiteral("/redirect-to-target"), QStringLiteral("/target"));
    for (const QString& scheme :
         {QStringLiteral("http"), QStringLiteral("https"), QStringLiteral("ftp"),
          QStringLiteral("file"), QStringLiteral("nerlo")})
        QDesktopServices::setUrlHandler(scheme, this, "openExternally");

    m_engine = new QQmlApplicationEngine;
    m_engine->load(QUrl(QStringLiteral("qrc:/main.qml")));
    QVERIFY(!m_engine->rootObjects().isEmpty());
    m_window = qobject_cast<QQuickWindow*>(m_engine->rootObjects().first());
    QVERIFY(m_window);
    QVERIFY(QTest::qWaitForWindowExposed(m_window));
    call("nerlo_set_player", QStringLiteral("gst"));
}

void TestWebPanels::cleanupTestCase()
{
    for (const QString& scheme :
         {QStringLiteral("http"), QStringLiteral("https"), QStringLiteral("ftp"),
          QStringLiteral("file"), QStringLiteral("nerlo")})
        QDesktopServices::unsetUrlHandler(scheme);
    delete m_engine;
    m_engine = nullptr;
}

void TestWebPanels::clickedExternalLinkGoesToTheSystemBrowser()
{
    const QUrl page = m_server.url(QStringLiteral("/link"));
    call("nerlo_set_qaUrl", page.toString(), true);
    // Opening the panel makes its view if the window has not yet.
    QObject* view = child("nerloQaWebview");
    QObject* panel = child("qaContainer");
    QVERIFY(view && panel);
    // The waiting macros keep the event loop running. That is essential here, because the page
    // server answers in this same thread; a plain sleep would block the page it waits for.
    QTRY_VERIFY_WITH_TIMEOUT(loadedAt(view, page, QStringLiteral("Link")), 20000);
    // At its full width of 300, a click at x = 150 hits the middle of the panel.
    QTRY_COMPARE_WITH_TIMEOUT(panel->property("width").toInt(), 300, 3000);

    externalUrls.clear();
    // Besides emptying the list, this puts the recorder back in front of handlers installed since,
    // so it has to come before the click whose message is counted.
    m_console.clear();
    clickAt(view, 150, 200);
    QTRY_COMPARE_WITH_TIMEOUT(externalUrls.size(), 1, 10000);
    // The page writes &amp;amp; in its link, which the browser decodes, so the expected address
    // has a plain &.
    QCOMPARE(externalUrls.first(),
             m_server.url(QStringLiteral("/target?NERLO_EXTERNAL=1&from=link")));
    QCOMPARE(m_console.count(QStringLiteral("Opening URL in external browser")), 1);

    // The panel stays on its page: give a wrongly accepted navigation the time to
    // reach the server, then check that none did.
    QTest::qWait(500);
    QCOMPARE(view->property("url").toUrl(), page);
    // The server's log is never cleared, and captionsPanelHasNoExternalRule fetches this very
    // target. The check holds because that test runs later.
    QVERIFY(!m_server.requests().contains(QStringLiteral("/target?NERLO_EXTERNAL=1&from=link")));
}

void TestWebPanels::scriptRedirectLoadsInThePanel()
{
    externalUrls.clear();
    m_console.clear();
    call("nerlo_set_qaUrl", m_server.url(QStringLiteral("/redirect")).toString(), true);
    QObject* view = child("nerloQaWebview");
    QVERIFY(view);
    const QUrl target = m_server.url(QStringLiteral("/target?NERLO_EXTERNAL=1&from=script"));
    // The view ends on the target, not on the address it was given. Title and address together
    // show that the redirect was followed and its page loaded.
    QTRY_VERIFY_WITH_TIMEOUT(loadedAt(view, target, QStringLiteral("Event")), 20000);
    QVERIFY(m_server.requests().contains(QStringLiteral("/target?NERLO_EXTERNAL=1&from=script")));
    // The target carries the same NERLO_EXTERNAL=1 as the clicked link, so the marker alone must
    // not send a navigation to the browser.
    QVERIFY(externalUrls.isEmpty());
    // Two addresses are loaded in turn, /redirect and then /target, hence at least two messages.
    QVERIFY(m_console.count(QStringLiteral("Handling URL navigation normally")) >= 2);
    QCOMPARE(m_console.count(QStringLiteral("Opening URL in external browser")), 0);
}

void TestWebPanels::captionsPanelHasNoExternalRule()
{
    const QUrl page = m_server.url(QStringLiteral("/link"));
    call("nerlo_set_ccUrl", page.toString(), true);
    QObject* view = child("nerloCcWebview");
    QObject* panel = child("ccContainer");
    QVERIFY(view && panel);
    QTRY_VERIFY_WITH_TIMEOUT(loadedAt(view, page, QStringLiteral("Link")), 20000);
    QTRY_COMPARE_WITH_TIMEOUT(panel->property("height").toInt(), 150, 3000);
    externalUrls.clear();
    // Half of the panel's height of 150, and the link covers the whole page.
    clickAt(view, 100, 75);
    const QUrl target = m_server.url(QStringLiteral("/target?NERLO_EXTERNAL=1&from=link"));
    // The same link that left the Q&A panel for the browser is followed inside this one.
    QTRY_VERIFY_WITH_TIMEOUT(loadedAt(view, target, QStringLiteral("Event")), 20000);
    QVERIFY(externalUrls.isEmpty());
}

QUrl TestWebPanels::plantedUrl() const
{
    return QUrl::fromLocalFile(m_planted.filePath(QStringLiteral("planted.html")));
}

void TestWebPanels::noteView()
{
    QObject* view = sender();
    seenTitles.append(view->property("title").toString());
    seenUrls.append(view->property("url").toUrl());
}

bool TestWebPanels::showQuestions(const QUrl& page, const QString& title)
{
    if (!QMetaObject::invokeMethod(m_window, "nerlo_set_qaUrl", Q_ARG(QVariant, page.toString()),
                                   Q_ARG(QVariant, true)))
        return false;
    QObject* view = m_window->findChild<QObject*>(QStringLiteral("nerloQaWebview"));
    QObject* panel = m_window->findChild<QObject*>(QStringLiteral("qaContainer"));
    if (!view || !panel)
        return false;
    // Everything the view shows from here on, to tell afterwards what it showed.
    disconnect(view, nullptr, this, nullptr);
    connect(view, SIGNAL(titleChanged()), this, SLOT(noteView()));
    connect(view, SIGNAL(urlChanged()), this, SLOT(noteView()));
    const bool shown = waitUntil([&] { return loadedAt(view, page, title); }, 20000) &&
                       waitUntil([&] { return panel->property("width").toInt() == 300; }, 3000);
    seenTitles.clear();
    seenUrls.clear();
    externalUrls.clear();
    m_console.clear();
    return shown;
}

// Shows a page that is one link, once it is painted: a click that arrives before
// the page's first picture would reach the page shown before it.
bool TestWebPanels::showLink(const QUrl& page)
{
    if (!showQuestions(m_server.url(QStringLiteral("/target")), QStringLiteral("Event")) ||
        !showQuestions(page, QStringLiteral("Link")))
        return false;
    auto* view = m_window->findChild<QQuickItem*>(QStringLiteral("nerloQaWebview"));
    const QPoint at = view->mapToScene(QPointF(150, 200)).toPoint();
    return waitUntil(
        [&] { return nearColour(m_window->grabWindow().pixel(at), QColor("#ccddee"), 3); }, 10000);
}

// Nothing the view showed since came from anywhere but the web. Its url is no
// proof: the view names an address it was asked for before the engine refuses it.
bool TestWebPanels::showedOnlyWebPages() const
{
    return !seenTitles.contains(QStringLiteral("Planted"));
}

void TestWebPanels::refusedPageIsNotShown_data()
{
    QTest::addColumn<QString>("address");
    // What the view writes when the address reaches the engine itself (as a page's
    // own navigation would); empty where only the panel's own check stands: the
    // engine drops an unknown scheme without a word, and runs a javascript:
    // address given to the view in its page, as the page's own script could.
    QTest::addColumn<QString>("engineRefusal");
    const QString filter = QStringLiteral("Panel navigation refused");
    QTest::newRow("local file") << plantedUrl().toString() << filter;
    QTest::newRow("data") << QString::fromLatin1(plantedData) << filter;
    QTest::newRow("javascript") << QStringLiteral("javascript:document.title='Planted'")
                                << QString();
    QTest::newRow("resource") << QStringLiteral("qrc:/main.qml") << filter;
    QTest::newRow("chrome") << QStringLiteral("chrome://version") << filter;
    QTest::newRow("view-source") << QStringLiteral("view-source:") +
                                        m_server.url(QStringLiteral("/questions")).toString()
                                 << QStringLiteral("Panel page refused");
    QTest::newRow("about, not blank") << QStringLiteral("about:version") << QString();
    QTest::newRow("blob") << QStringLiteral("blob:") +
                                 m_server.url(QStringLiteral("/0b9d")).toString()
                          << QString();
    QTest::newRow("unknown scheme") << QStringLiteral("nerlo-planted:page") << QString();
}

void TestWebPanels::refusedPageIsNotShown()
{
    QFETCH(QString, address);
    QFETCH(QString, engineRefusal);
    const QUrl page = m_server.url(QStringLiteral("/target"));
    QVERIFY(showQuestions(page, QStringLiteral("Event")));
    QObject* view = child("nerloQaWebview");

    // From the application: refused where it is set, the panel shut, its button gone.
    call("nerlo_set_qaUrl", address, true);
    QCOMPARE(m_console.count(QStringLiteral("Panel page refused")), 1);
    QCOMPARE(child("qaContainer")->property("state").toString(), QStringLiteral("close"));
    QVERIFY(!child("qaButton")->property("visible").toBool());
    QVERIFY(loadedAt(view, page, QStringLiteral("Event")));

    // Given to the view directly: the view's own checks or the engine refuse it.
    if (!engineRefusal.isEmpty()) {
        m_console.clear();
        view->setProperty("url", QUrl(address));
        QTRY_COMPARE_WITH_TIMEOUT(m_console.count(engineRefusal), 1, 10000);
        QCOMPARE(m_console.count(QStringLiteral("refused")), 1);
    }
    // The next page shows, and nothing but web pages came before it.
    const QUrl after = m_server.url(QStringLiteral("/after"));
    view->setProperty("url", after);
    QTRY_VERIFY_WITH_TIMEOUT(loadedAt(view, after, QStringLiteral("After")), 20000);
    QVERIFY2(showedOnlyWebPages(), qPrintable(seenTitles.join(QLatin1Char(','))));
}

void TestWebPanels::pageCannotLeaveTheWeb_data()
{
    // The page the panel is given, what it does, and what tells that the engine
    // or the view refused it.
    QTest::addColumn<QByteArray>("html");
    QTest::addColumn<QString>("path");
    QTest::addColumn<QString>("refusal");
    QTest::addColumn<QString>("arrivesAt");
    const QByteArray planted = plantedUrl().toEncoded();
    const QByteArray script = "<!doctype html><html><head><title>Leaving</title></head><body>";
    QTest::newRow("script to a local file")
        << script + "<script>location.href = '" + planted + "';</script></body></html>"
        << QStringLiteral("/go-file") << QStringLiteral("Not allowed to load local resource")
        << QString();
    QTest::newRow("script to data")
        << script + "<script>location.href = '" + plantedData + "';</script></body></html>"
        << QStringLiteral("/go-data") << QStringLiteral("Panel navigation refused") << QString();
    QTest::newRow("frame of a local file")
        << script + "<iframe src='" + planted + "'></iframe></body></html>"
        << QStringLiteral("/frame-file") << QStringLiteral("Not allowed to load local resource")
        << QString();
    QTest::newRow("frame of data")
        << script + "<script>onmessage = function () { document.title = 'Planted'; };</script>"
                    "<iframe src=\"data:text/html,<script>parent.postMessage('x', '*')</script>\">"
                    "</iframe></body></html>"
        << QStringLiteral("/frame-data") << QStringLiteral("Panel navigation refused") << QString();
    QTest::newRow("redirect to a local file")
        << QByteArray() << QStringLiteral("/redirect-to-file") << QString() << QString();
    QTest::newRow("redirect to data")
        << QByteArray() << QStringLiteral("/redirect-to-data") << QString() << QString();
    QTest::newRow("redirect to a page") << QByteArray() << QStringLiteral("/redirect-to-target")
                                        << QString() << QStringLiteral("/target");
}

void TestWebPanels::pageCannotLeaveTheWeb()
{
    QFETCH(QByteArray, html);
    QFETCH(QString, path);
    QFETCH(QString, refusal);
    QFETCH(QString, arrivesAt);
    if (!html.isEmpty())
        m_server.setPage(path, html);
    QVERIFY(showQuestions(m_server.url(QStringLiteral("/target")), QStringLiteral("Event")));
    QObject* view = child("nerloQaWebview");
    const QUrl page = m_server.url(path);
    call("nerlo_set_qaUrl", page.toString(), true);
    if (!arrivesAt.isEmpty()) {
        QTRY_VERIFY_WITH_TIMEOUT(loadedAt(view, m_server.url(arrivesAt), QStringLiteral("Event")),
                                 20000);
    } else if (!refusal.isEmpty()) {
        QTRY_VERIFY_WITH_TIMEOUT(m_console.count(refusal) >= 1, 20000);
    } else {
        // A refused redirect ends the load as failed, on the page that redirected.
        QTRY_VERIFY_WITH_TIMEOUT(view->property("url").toUrl() == page &&
                                     !view->property("loading").toBool() &&
                                     view->property("loadProgress").toInt() == 100,
                                 20000);
    }
    QTRY_VERIFY_WITH_TIMEOUT(!view->property("loading").toBool(), 20000);
    QVERIFY2(showedOnlyWebPages(), qPrintable(seenTitles.join(QLatin1Char(','))));
    QVERIFY(view->property("title").toString() != QLatin1String("Planted"));
    QVERIFY(externalUrls.isEmpty());
}

void TestWebPanels::permissionIsDenied_data()
{
    QTest::addColumn<QByteArray>("script");
    QTest::addColumn<QString>("answer");
    QTest::addColumn<QString>("logged");
    QTest::newRow("notifications")
        << QByteArray("Notification.requestPermission().then(function (p) {"
                      " document.title = 'answer ' + p; });")
        << QStringLiteral("answer denied")
        << QStringLiteral("Panel permission refused: notifications");
    QTest::newRow("geolocation")
        << QByteArray("navigator.geolocation.getCurrentPosition("
                      " function () { document.title = 'answer granted'; },"
                      " function (e) { document.title = 'answer ' +"
                      " (e.code === e.PERMISSION_DENIED ? 'denied' : e.code); });")
        << QStringLiteral("answer denied")
        << QStringLiteral("Panel permission refused: geolocation");
}

void TestWebPanels::permissionIsDenied()
{
    QFETCH(QByteArray, script);
    QFETCH(QString, answer);
    QFETCH(QString, logged);
    const QString path = QStringLiteral("/ask-") + QString::fromLatin1(QTest::currentDataTag());
    m_server.setPage(path, permissionPage(script));
    QVERIFY(showQuestions(m_server.url(QStringLiteral("/target")), QStringLiteral("Event")));
    QObject* view = child("nerloQaWebview");
    call("nerlo_set_qaUrl", m_server.url(path).toString(), true);
    // The page's own script sees the refusal.
    QTRY_COMPARE_WITH_TIMEOUT(view->property("title").toString(), answer, 20000);
    QCOMPARE(m_console.count(logged), 1);
}

void TestWebPanels::externalLinkRule_data()
{
    QTest::addColumn<QString>("href");
    QTest::addColumn<QString>("target");
    // "external": to the system's browser; "panel": loads in the panel; anything
    // else is the log line that refuses it.
    QTest::addColumn<QString>("outcome");
    const QString panel = QStringLiteral("panel");
    const QString external = QStringLiteral("external");
    QTest::newRow("query item") << "/target?NERLO_EXTERNAL=1&from=item" << QString() << external;
    QTest::newRow("query item among others")
        << "/target?from=others&NERLO_EXTERNAL=1" << QString() << external;
    QTest::newRow("in the path") << "/NERLO_EXTERNAL=1/target?from=path" << QString() << panel;
    QTest::newRow("in the fragment")
        << "/target?from=fragment#NERLO_EXTERNAL=1" << QString() << panel;
    QTest::newRow("inside a value") << "/target?from=NERLO_EXTERNAL=1" << QString() << panel;
    QTest::newRow("longer key") << "/target?xNERLO_EXTERNAL=1" << QString() << panel;
    QTest::newRow("other value") << "/target?NERLO_EXTERNAL=10" << QString() << panel;
    QTest::newRow("local file") << plantedUrl().toString() + "?NERLO_EXTERNAL=1" << QString()
                                << QStringLiteral("Not allowed to load local resource");
    QTest::newRow("new window, marked")
        << "/target?NERLO_EXTERNAL=1&from=window" << QStringLiteral("_blank") << external;
    QTest::newRow("new window, unmarked") << "/target?from=window" << QStringLiteral("_blank")
                                          << QStringLiteral("Panel window refused");
}

void TestWebPanels::externalLinkRule()
{
    QFETCH(QString, href);
    QFETCH(QString, target);
    QFETCH(QString, outcome);
    const QString path =
        QStringLiteral("/link-%1").arg(qHash(QString::fromLatin1(QTest::currentDataTag())));
    m_server.setPage(path, linkPageTo(href, target));
    const QUrl page = m_server.url(path);
    QVERIFY(showLink(page));
    QObject* view = child("nerloQaWebview");
    const QUrl followed = page.resolved(QUrl(href));
    clickAt(view, 150, 200);
    if (outcome == QLatin1String("external")) {
        QTRY_COMPARE_WITH_TIMEOUT(externalUrls.size(), 1, 10000);
        QCOMPARE(externalUrls.first(), followed);
        QCOMPARE(m_console.count(QStringLiteral("Opening URL in external browser")), 1);
        QCOMPARE(view->property("url").toUrl(), page);
    } else if (outcome == QLatin1String("panel")) {
        QTRY_VERIFY_WITH_TIMEOUT(loadedAt(view, followed, QStringLiteral("Event")), 20000);
        QVERIFY(externalUrls.isEmpty());
        QCOMPARE(m_console.count(QStringLiteral("Opening URL in external browser")), 0);
    } else {
        QTRY_VERIFY_WITH_TIMEOUT(m_console.count(outcome) >= 1, 10000);
        QVERIFY(externalUrls.isEmpty());
        QCOMPARE(view->property("url").toUrl(), page);
    }
    QVERIFY(showedOnlyWebPages());
}

void TestWebPanels::downloadIsRefused()
{
    m_server.setPage(QStringLiteral("/link-download"),
                     linkPageTo(QStringLiteral("/download"), QString()));
    const QUrl page = m_server.url(QStringLiteral("/link-download"));
    QVERIFY(showLink(page));
    QObject* view = child("nerloQaWebview");
    clickAt(view, 150, 200);
    QTRY_COMPARE_WITH_TIMEOUT(m_console.count(QStringLiteral("Panel download refused")), 1, 20000);
    QVERIFY(m_server.requests().contains(QStringLiteral("/download")));
    QCOMPARE(view->property("url").toUrl(), page);
    QVERIFY(externalUrls.isEmpty());
}

// A revision and a version that are markup show as characters: their images are
// never asked for, while the same markup as rich text asks for its image at once.
void TestWebPanels::valuesFromALinkAreNeverFetched()
{
    const QString sha =
        QStringLiteral("<img src=\"%1\">").arg(m_server.url(QStringLiteral("/sha.png")).toString());
    const QString version = QStringLiteral("<b>4.9</b><img src=\"%1\">")
                                .arg(m_server.url(QStringLiteral("/version.png")).toString());
    call("nerlo_set_sha", sha);
    call("nerlo_set_version", version);
    QObject* popup = child("statisticsPopup");
    QVERIFY(popup);
    QVERIFY(QMetaObject::invokeMethod(popup, "open"));
    QTRY_VERIFY_WITH_TIMEOUT(popup->property("opened").toBool(), 5000);
    QCOMPARE(child("shaValue")->property("text").toString(), sha);
    QCOMPARE(child("versionValue")->property("text").toString(), version);

    QQmlComponent component(m_engine);
    component.setData(QStringLiteral("import QtQuick 2.2; Text { textFormat: Text.RichText;"
                                     " text: '<img src=\"%1\">' }")
                          .arg(m_server.url(QStringLiteral("/control.png")).toString())
                          .toUtf8(),
                      QUrl());
    std::unique_ptr<QObject> control(component.create());
    QVERIFY2(control, qPrintable(component.errorString()));
    qobject_cast<QQuickItem*>(control.get())->setParentItem(m_window->contentItem());
    QTRY_VERIFY_WITH_TIMEOUT(m_server.requests().contains(QStringLiteral("/control.png")), 10000);
    QVERIFY(!m_server.requests().contains(QStringLiteral("/sha.png")));
    QVERIFY(!m_server.requests().contains(QStringLiteral("/version.png")));

    QVERIFY(QMetaObject::invokeMethod(popup, "close"));
    call("nerlo_set_sha", QStringLiteral(" 19b88a1d "));
    call("nerlo_set_version", QStringLiteral("4.9.0"));
}

void TestWebPanels::logoBySource_data()
{
    QTest::addColumn<QString>("logo");
    QTest::addColumn<bool>("shown");
    QTest::newRow("http from the page server")
        << m_server.url(QStringLiteral("/logo.png")).toString() << false;
    QTest::newRow("local file")
        << QUrl::fromLocalFile(m_planted.filePath(QStringLiteral("logo.png"))).toString() << false;
    QTest::newRow("built-in") << QStringLiteral("images/logo_cedarline_bank.png") << true;
}

void TestWebPanels::logoBySource()
{
    QFETCH(QString, logo);
    QFETCH(bool, shown);
    QObject* image = child("logoImage");
    QVERIFY(image);
    const QUrl before = image->property("source").toUrl();
    m_console.clear();
    call("nerlo_set_logo", logo);
    QCOMPARE(m_console.count(QStringLiteral("Logo refused")), shown ? 0 : 1);
    if (shown) {
        QCOMPARE(image->property("source").toUrl(),
                 QUrl(QStringLiteral("qrc:/images/logo_cedarline_bank.png")));
        QTRY_COMPARE_WITH_TIMEOUT(image->property("status").toInt(), 1, 10000); // Image.Ready
    } else {
        QCOMPARE(image->property("source").toUrl(), before);
    }
    QVERIFY(!m_server.requests().contains(QStringLiteral("/logo.png")));
}

// Brings the window to the state the screenshots need: logo set, both pages loaded and both panels
// at full size. A failed check returns from here alone, so the caller has to ask whether the test
// has failed.
void TestWebPanels::openPanels()
{
    const QUrl questions = m_server.url(QStringLiteral("/questions"));
    const QUrl captions = m_server.url(QStringLiteral("/captions"));
    call("nerlo_set_logo", QStringLiteral("./images/logo_aurora_health.png"));
    call("nerlo_set_qaUrl", questions.toString(), true);
    call("nerlo_set_ccUrl", captions.toString(), true);
    QObject* qa = child("nerloQaWebview");
    QObject* cc = child("nerloCcWebview");
    QTRY_VERIFY_WITH_TIMEOUT(loadedAt(qa, questions, QStringLiteral("Questions")), 20000);
    QTRY_VERIFY_WITH_TIMEOUT(loadedAt(cc, captions, QStringLiteral("Captions")), 20000);
    QTRY_COMPARE_WITH_TIMEOUT(child("qaContainer")->property("width").toInt(), 300, 3000);
    QTRY_COMPARE_WITH_TIMEOUT(child("ccContainer")->property("height").toInt(), 150, 3000);
}

// A row pairs a skin name with the exact colour its bare toolbar must have; webex and webcast
// expect the same one.
void TestWebPanels::skinScreenshot_data()
{
    QTest::addColumn<QString>("skin");
    QTest::addColumn<QColor>("toolbar");
    QTest::newRow("zoom") << "zoom" << QColor("#212121");
    QTest::newRow("microsoft") << "microsoft" << QColor("#1d1d1d");
    QTest::newRow("google") << "google" << QColor("#ffffff");
    QTest::newRow("webex") << "webex" << QColor("#E9E9E9");
    QTest::newRow("webcast") << "webcast" << QColor("#E9E9E9");
}

void TestWebPanels::skinScreenshot()
{
    QFETCH(QString, skin);
    QFETCH(QColor, toolbar);
    // Panels stay open from row to row. After the tests above, the Q&A view shows /target, so the
    // first row opens the panels anew and later rows can skip that. The logo is checked first
    // because it may not have been set yet.
    if (!child("logoStrip")->property("visible").toBool() ||
        child("qaContainer")->property("width").toInt() != 300 ||
        child("ccContainer")->property("height").toInt() != 150 ||
        !loadedAt(child("nerloQaWebview"), m_server.url(QStringLiteral("/questions")),
                  QStringLiteral("Questions"))) {
        openPanels();
        if (QTest::currentTestFailed())
            return;
    }
    // Nothing under the pointer, so no button shows its hover image.
    QTest::mouseMove(m_window, QPoint(400, 300));
    call("nerlo_set_skin", skin);

    auto* quit = qobject_cast<QQuickItem*>(child("quitButton"));
    QVERIFY(quit);
    const int quitWidth = int(quit->width());
    const QPoint quitAt = quit->mapToScene(QPointF(0, 0)).toPoint();
    // The division comes first: 51 / 2 is 25, so in a window 600 high this gives y = 575.
    const int toolbarMiddle = m_window->height() - 51 / 2;
    // Empty stretches of the toolbar: past the volume slider, and between the
    // centre buttons and the exit button.
    const QList<QPoint> bare = {QPoint(51 + 120 + 24, toolbarMiddle),
                                QPoint(quitAt.x() - 40, toolbarMiddle),
                                QPoint(m_window->width() / 2 + 51 + 40, m_window->height() - 4)};

    // Declared outside the wait, so the picture that met the conditions is also the one saved and
    // measured below.
    QImage shot;
    // Both pages painted: the Q&A page's grey ground and the captions' black one.
    const QPoint questionsAt(m_window->width() - 150, 300);
    // 71 pixels above the bottom edge: past the 51 of the toolbar and 20 into the captions panel,
    // which is 150 high.
    const QPoint captionsAt(600, m_window->height() - 51 - 20);
    // The comma expression takes a new picture on each try, since the new skin and the web pages
    // may reach the screen some frames later. The toolbar must match exactly; the pages, drawn by
    // the web engine, may be 3 off per channel.
    QTRY_VERIFY_WITH_TIMEOUT(
        (shot = m_window->grabWindow(),
         std::all_of(bare.cbegin(), bare.cend(),
                     [&](const QPoint& p) { return QColor(shot.pixel(p)) == toolbar; }) &&
             nearColour(shot.pixel(questionsAt), QColor("#f5f6f8"), 3) &&
             nearColour(shot.pixel(captionsAt), QColor("#111111"), 3)),
        10000);
    // The skin name is part of the file name, so rows do not overwrite each other.
    const QString file = QDir(outputDir()).filePath(QStringLiteral("mainwindow_%1.png").arg(skin));
    QVERIFY(shot.save(file));
    qInfo() << "screenshot" << file;

    // The grabbed picture is measured in device pixels and the window in logical ones, hence the
    // factor.
    QCOMPARE(shot.size(), m_window->size() * m_window->devicePixelRatio());
    // The exit button is red in every product.
    int red = 0;
    // Scans the exit button's area. The limits leave room for different reds: #c4314b is 196, 49,
    // 75 and counts.
    for (int y = quitAt.y(); y < quitAt.y() + 51; ++y)
        for (int x = quitAt.x(); x < quitAt.x() + quitWidth; ++x) {
            const QRgb p = shot.pixel(x, y);
            red += (qRed(p) > 180 && qGreen(p) < 110 && qBlue(p) < 110) ? 1 : 0;
        }
    // More than a fifth of the area must be red, which leaves room for the symbol and rounded
    // corners. A button 60 wide needs over 60 * 51 / 5 = 612 pixels.
    QVERIFY2(red > quitWidth * 51 / 5, qPrintable(QStringLiteral("%1 red pixels").arg(red)));
    // The logo strip: white beside the logo, coloured inside it.
    QVERIFY(nearColour(shot.pixel(600, 45), Qt::white, 2));
    // Counts the pixels in one row across the logo that are more than 30 away from white in some
    // channel, so faint edges do not count as ink.
    int inked = 0;
    for (int x = 0; x < 150; ++x)
        inked += nearColour(shot.pixel(x, 45), Qt::white, 30) ? 0 : 1;
    QVERIFY(inked > 10);
    // The video area keeps the toolbar's colour, left of the Q&A panel.
    QVERIFY(QColor(shot.pixel(20, 120)) == toolbar);
}

// Written by hand instead of using QTEST_MAIN, because the attribute and the web engine must be
// set up before the application object exists.
int main(int argc, char** argv)
{
    // The web panels need a shared GL context set up before the application.
    QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts, true);
    QtWebEngine::initialize();
    QGuiApplication app(argc, argv);
    // Must happen before initTestCase loads main.qml, or an import of this type would fail.
    qmlRegisterType<VideoElement>("VideoElement", 1, 0, "VideoElement");
    TestWebPanels test;
    // The result is the number of failed tests, so 0 reports success to the shell.
    return QTest::qExec(&test, argc, argv);
}

#include "tst_webpanels.moc"
