// The main window's web panels with real pages served on loopback (the test runs in
// a private network namespace), and a screenshot of the window in every skin with
// the logo strip and both panels open.
#include "consolerecorder.h"
#include "pageserver.h"
#include "video/videoelement.h"

#include <QDesktopServices>

#include <QDir>
#include <QGuiApplication>
#include <QQmlApplicationEngine>
#include <QQuickWindow>
#include <QtQml>
#include <QtTest>
#include <QtWebEngine>
#include <algorithm>

// The tests share one window, one page server and one recorder. Qt Test runs the private slots in
// the order declared here, between initTestCase and cleanupTestCase, so a test meets the panels as
// the one before left them. Some checks rely on that order; look at them before moving a slot.
class TestWebPanels : public QObject
{
    Q_OBJECT
public:
    // Filled by openExternally. Tests clear it just before the step they examine, so it holds what
    // that step caused.
    QList<QUrl> externalUrls;

public slots:
    // The system browser, as far as the window can tell.
    void openExternally(const QUrl& url) { externalUrls.append(url); }

private slots:
    void initTestCase();
    void cleanupTestCase();
    void clickedExternalLinkGoesToTheSystemBrowser();
    void scriptRedirectLoadsInThePanel();
    void captionsPanelHasNoExternalRule();
    void skinScreenshot_data();
    void skinScreenshot();

private:
    QObject* child(const char* name) const;
    void call(const char* function, const QVariant& a);
    void call(const char* function, const QVariant& a, const QVariant& b);
    void openPanels();
    bool loadedAt(QObject* view, const QUrl& url, const QString& title) const;
    void clickAt(QObject* item, qreal x, qreal y);

    PageServer m_server;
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

QString outputDir()
{
    // The build directory is used when the variable is unset; mkpath then creates missing parents
    // and accepts a directory that already exists.
    const QString dir =
        qEnvironmentVariable("NERLO_TEST_OUTPUT", QStringLiteral(NERLO_BUILD_DIR "/test-output"));
    QDir().mkpath(dir);
    return dir;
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
    // The port must be known before a test builds an address with url.
    QVERIFY(m_server.listen());
    m_server.setPage(QStringLiteral("/questions"), questionsPage);
    m_server.setPage(QStringLiteral("/captions"), captionsPage);
    m_server.setPage(QStringLiteral("/link"), linkPage);
    m_server.setPage(QStringLiteral("/redirect"), redirectPage);
    m_server.setPage(QStringLiteral("/target"), targetPage);
    // The slot is found by its name at run time, so renaming openExternally breaks this without a
    // compile error. The handler takes over http links for the whole process, hence the unset in
    // cleanupTestCase.
    QDesktopServices::setUrlHandler(QStringLiteral("http"), this, "openExternally");

    m_engine = new QQmlApplicationEngine;
    m_engine->load(QUrl(QStringLiteral("qrc:/main.qml")));
    // Errors in the QML document do not make load return a failure; they show as an empty list of
    // root objects.
    QVERIFY(!m_engine->rootObjects().isEmpty());
    m_window = qobject_cast<QQuickWindow*>(m_engine->rootObjects().first());
    QVERIFY(m_window);
    // Mouse events and screenshots need a window that is really on screen.
    QVERIFY(QTest::qWaitForWindowExposed(m_window));
    call("nerlo_set_player", QStringLiteral("gst"));
}

void TestWebPanels::cleanupTestCase()
{
    QDesktopServices::unsetUrlHandler(QStringLiteral("http"));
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
