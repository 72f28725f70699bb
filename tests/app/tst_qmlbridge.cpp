// The bridge from the application object into the real main window: what is pushed
// before and after the window reports its creation, in which order, what the
// window makes of it, the failure page, statistics, the retry rule when the
// engine has no root object, and the window size it keeps for the next start.
#include "app/nerloapp.h"
#include "video/videoelement.h"

#include <QElapsedTimer>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMutex>
#include <QQmlApplicationEngine>
#include <QQuickWindow>
#include <QScreen>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QtQml>
#include <QtTest>
#include <QtWebEngine>

class TestQmlBridge : public QObject
{
    Q_OBJECT
public:
    explicit TestQmlBridge(NerloApp* app) : m_app(app) {}

private slots:
    void initTestCase();
    void cleanupTestCase();
    void init();
    void pushesBeforeCreationAreDroppedStatisticsAreNot();
    void creationPushesEverythingInOrder();
    void emptyValuesNeverOpenAPanel_data();
    void emptyValuesNeverOpenAPanel();
    void flagOnOpensAPanel();
    void defaultSkinIsZoom_data();
    void defaultSkinIsZoom();
    void failurePageOpensOnce();
    void linkChoosesNoPlayer();
    void laterLinkDropsTheCertificateFlag();
    void nativeSourceComesLast();
    void statisticsWithoutRootAreDropped();
    void missingEngineIsReported();
    void retriesAreLimitedWithoutRootObject();
    void fullScreenSizeIsNeverKept();

private:
    QObject* root() const { return m_engine->rootObjects().first(); }
    QObject* child(const char* name) const
    {
        return root()->findChild<QObject*>(QString::fromLatin1(name));
    }
    // The bridge's own record of each push: key and value, in order.
    QList<QPair<QString, QString>> pushes() const;
    int count(const QString& text) const;
    int count(QtMsgType type, const QString& text) const;

    NerloApp* m_app;
    QQmlApplicationEngine* m_engine = nullptr;
};

namespace {

struct Message
{
    QtMsgType type;
    QString text;
};

QMutex messagesMutex;
QList<Message> messages;
QtMessageHandler previousHandler = nullptr;

void recordMessage(QtMsgType type, const QMessageLogContext& context, const QString& text)
{
    {
        QMutexLocker lock(&messagesMutex);
        messages.append({type, text});
    }
    if (previousHandler)
        previousHandler(type, context, text);
}

void clearMessages()
{
    QMutexLocker lock(&messagesMutex);
    messages.clear();
}

const QString revision = QStringLiteral(" 19b88a1d ");

} // namespace

QList<QPair<QString, QString>> TestQmlBridge::pushes() const
{
    // "Updating QML with  "key"  information:  "value"  by calling QML function '...'"
    static const QRegularExpression line(
        QStringLiteral("^Updating QML with\\s+\"(.*)\"\\s+information:\\s+\"(.*)\"\\s+by calling "
                       "QML function 'nerlo_set_(.*)'$"));
    QList<QPair<QString, QString>> out;
    QMutexLocker lock(&messagesMutex);
    for (const Message& m : qAsConst(messages)) {
        const QRegularExpressionMatch match = line.match(m.text);
        if (match.hasMatch()) {
            out.append({match.captured(1), match.captured(2)});
            if (match.captured(1) != match.captured(3))
                out.append({QStringLiteral("<mismatched function>"), m.text});
        }
    }
    return out;
}

int TestQmlBridge::count(const QString& text) const
{
    QMutexLocker lock(&messagesMutex);
    return int(std::count_if(messages.cbegin(), messages.cend(),
                             [&](const Message& m) { return m.text.contains(text); }));
}

int TestQmlBridge::count(QtMsgType type, const QString& text) const
{
    QMutexLocker lock(&messagesMutex);
    return int(std::count_if(messages.cbegin(), messages.cend(), [&](const Message& m) {
        return m.type == type && m.text.contains(text);
    }));
}

void TestQmlBridge::initTestCase()
{
    qputenv("NERLO_QML_VERBOSE", "");
    qunsetenv("NERLO_PRINT_NETWORKING");
    previousHandler = qInstallMessageHandler(recordMessage);
    m_engine = new QQmlApplicationEngine;
    m_engine->load(QUrl(QStringLiteral("qrc:/main.qml")));
    QVERIFY(!m_engine->rootObjects().isEmpty());
    QVERIFY(QTest::qWaitForWindowExposed(qobject_cast<QQuickWindow*>(root())));
    m_app->setEngine(m_engine);
}

void TestQmlBridge::cleanupTestCase()
{
    m_app->setEngine(nullptr);
    delete m_engine;
    qInstallMessageHandler(previousHandler);
}

void TestQmlBridge::init()
{
    clearMessages();
}

// A launch URL parsed while the window loads: nothing reaches the window, but
// statistics do once the engine has a root object.
void TestQmlBridge::pushesBeforeCreationAreDroppedStatisticsAreNot()
{
    QVERIFY(!m_app->qmlReady());
    m_app->parseUrlQuery(QStringLiteral(
        "nerlo://launch?globalUrl=rtp%3A%2F%2F239.1.1.1%3A5000&qaUrl=about:blank%23qa"
        "&skin=google&ccUrl:on=about:blank%23cc&headerColor=%23336699&custom=value"));
    QVERIFY(pushes().isEmpty());
    QCOMPARE(root()->property("imagesPrefix").toString(), QStringLiteral("zoom"));
    QCOMPARE(child("qaContainer")->property("visible").toBool(), false);

    m_app->onStatistics(1, 2, 3000, 4);
    QCOMPARE(child("audioDataLabel")->property("text").toString(), QStringLiteral("Bitrate"));
    // 3000 bytes a second, scaled by six: 18000 bytes.
    QCOMPARE(child("audioDataValue")->property("text").toString(), QStringLiteral("17.58 KB"));
    // The repair counts take the same way, and their row goes again when cleared.
    QObject* popup = child("statisticsPopup");
    QVERIFY(!popup->property("repairsShown").toBool());
    m_app->onRepairStatistics(12, 3);
    QVERIFY(popup->property("repairsShown").toBool());
    QCOMPARE(child("repairValue")->property("text").toString(), QStringLiteral("12 fixed, 3 lost"));
    m_app->clearRepairStatistics();
    QVERIFY(!popup->property("repairsShown").toBool());
    // What plays, named while the window is being made, waits for it.
    m_app->onAudioTrack(QStringLiteral("deu (2 of 2)"));
    m_app->onAudioOnly(true);
    m_app->onMulticastSource(QStringLiteral("10.1.2.3"));
    QVERIFY(!popup->property("audioTrackShown").toBool());
    QVERIFY(!popup->property("sourceShown").toBool());
    QVERIFY(!child("videoArea")->property("audioOnly").toBool());
    QVERIFY(!m_app->qmlReady());
}

void TestQmlBridge::creationPushesEverythingInOrder()
{
    m_app->qmlObjectCreated(root(), QUrl(QStringLiteral("qrc:/main.qml")));
    QVERIFY(m_app->qmlReady());

    const QList<QPair<QString, QString>> seen = pushes();
    const QHash<QString, QString> settings = m_app->settings();
    // Six resets, protocol, sha, version, every setting but the skin, skin, player.
    QCOMPARE(seen.size(), 6 + 3 + (settings.size() - 1) + 2);
    const QStringList resets = {"ccUrl", "qaUrl",       "skin",
                                "logo",  "headerColor", "ignoreCertificateErrors"};
    for (int i = 0; i < resets.size(); ++i) {
        QCOMPARE(seen.at(i).first, resets.at(i));
        QCOMPARE(seen.at(i).second, QString());
    }
    QCOMPARE(seen.at(6), qMakePair(QStringLiteral("protocol"), QStringLiteral("rtp")));
    QCOMPARE(seen.at(7), qMakePair(QStringLiteral("sha"), revision));
    QCOMPARE(seen.at(8), qMakePair(QStringLiteral("version"), QStringLiteral("4.9.0")));

    QHash<QString, QString> expected;
    for (auto it = settings.cbegin(); it != settings.cend(); ++it)
        if (it.key() != QLatin1String("skin"))
            expected.insert(it.key().section(QLatin1Char(':'), 0, 0), it.value());
    QHash<QString, QString> middle;
    for (int i = 9; i < seen.size() - 2; ++i)
        middle.insert(seen.at(i).first, seen.at(i).second);
    QCOMPARE(middle, expected);

    QCOMPARE(seen.at(seen.size() - 2), qMakePair(QStringLiteral("skin"), QStringLiteral("google")));
    QCOMPARE(seen.last(), qMakePair(QStringLiteral("player"), QStringLiteral("gst")));

    // What the window made of it.
    QCOMPARE(root()->property("imagesPrefix").toString(), QStringLiteral("google"));
    QCOMPARE(root()->property("protocol").toString(), QStringLiteral("rtp"));
    QCOMPARE(root()->property("headerColor").toString(), QStringLiteral("#336699"));
    QCOMPARE(child("versionValue")->property("text").toString(), QStringLiteral("4.9.0"));
    QCOMPARE(child("shaValue")->property("text").toString(), revision);
    QCOMPARE(child("gstContainer")->property("visible").toBool(), true);
    QCOMPARE(child("qaContainer")->property("state").toString(), QStringLiteral("close"));
    // A closed panel keeps its page for a view that may not exist yet.
    QCOMPARE(child("qaContainer")->property("url").toUrl(), QUrl(QStringLiteral("about:blank#qa")));
    // "ccUrl:on" opens the captions panel with its value.
    QCOMPARE(child("ccContainer")->property("state").toString(), QStringLiteral("open"));
    QCOMPARE(child("nerloCcWebview")->property("url").toUrl(),
             QUrl(QStringLiteral("about:blank#cc")));
    QCOMPARE(count(QStringLiteral("Updating ccUrl")), 2);
    // What plays, named before, arrives with the settings.
    QVERIFY(child("statisticsPopup")->property("audioTrackShown").toBool());
    QCOMPARE(child("audioTrackValue")->property("text").toString(), QStringLiteral("deu (2 of 2)"));
    QVERIFY(child("videoArea")->property("audioOnly").toBool());
    QVERIFY(child("statisticsPopup")->property("sourceShown").toBool());
    QCOMPARE(child("sourceValue")->property("text").toString(), QStringLiteral("10.1.2.3"));
    // And later changes at once.
    m_app->onMulticastSource(QStringLiteral("10.1.2.4"));
    QCOMPARE(child("sourceValue")->property("text").toString(), QStringLiteral("10.1.2.4"));
    m_app->onMulticastSource(QString());
    QVERIFY(!child("statisticsPopup")->property("sourceShown").toBool());
    m_app->onAudioTrack(QStringLiteral("eng (1 of 2)"));
    QCOMPARE(child("audioTrackValue")->property("text").toString(), QStringLiteral("eng (1 of 2)"));
    m_app->onAudioOnly(false);
    QVERIFY(!child("videoArea")->property("audioOnly").toBool());
    m_app->onAudioTrack(QString());
    QVERIFY(!child("statisticsPopup")->property("audioTrackShown").toBool());
}

void TestQmlBridge::emptyValuesNeverOpenAPanel_data()
{
    QTest::addColumn<QString>("key");
    QTest::addColumn<QString>("panel");
    QTest::addColumn<QString>("button");
    QTest::newRow("qaUrl:on") << "qaUrl:on"
                              << "qaContainer"
                              << "qaButton";
    QTest::newRow("ccUrl:on") << "ccUrl:on"
                              << "ccContainer"
                              << "ccButton";
}

void TestQmlBridge::emptyValuesNeverOpenAPanel()
{
    QFETCH(QString, key);
    QFETCH(QString, panel);
    QFETCH(QString, button);
    QHash<QString, QString>& settings = m_app->settings();
    settings.clear();
    settings.insert(key, QString());
    m_app->applyQmlSettings();
    QObject* container = root()->findChild<QObject*>(panel);
    QCOMPARE(container->property("state").toString(), QStringLiteral("close"));
    QCOMPARE(container->property("visible").toBool(), true);
    QCOMPARE(root()->findChild<QObject*>(button)->property("visible").toBool(), false);

    // Straight through the setter as well.
    const QString name = key.section(QLatin1Char(':'), 0, 0);
    m_app->setQmlSetting(name, QString(), true);
    QCOMPARE(container->property("state").toString(), QStringLiteral("close"));
}

void TestQmlBridge::flagOnOpensAPanel()
{
    QHash<QString, QString>& settings = m_app->settings();
    settings.clear();
    settings.insert(QStringLiteral("qaUrl:on"), QStringLiteral("about:blank#opened"));
    settings.insert(QStringLiteral("ccUrl:off"), QStringLiteral("about:blank#closed"));
    m_app->applyQmlSettings();
    QCOMPARE(child("qaContainer")->property("state").toString(), QStringLiteral("open"));
    QCOMPARE(child("ccContainer")->property("state").toString(), QStringLiteral("close"));
    QCOMPARE(child("ccContainer")->property("url").toUrl(),
             QUrl(QStringLiteral("about:blank#closed")));
    QCOMPARE(child("nerloQaWebview")->property("url").toUrl(),
             QUrl(QStringLiteral("about:blank#opened")));
    QCOMPARE(child("qaButton")->property("visible").toBool(), true);
}

void TestQmlBridge::defaultSkinIsZoom_data()
{
    QTest::addColumn<bool>("emptySkinEntry");
    QTest::newRow("no skin setting") << false;
    QTest::newRow("empty skin setting") << true;
}

void TestQmlBridge::defaultSkinIsZoom()
{
    QFETCH(bool, emptySkinEntry);
    QHash<QString, QString>& settings = m_app->settings();
    settings.clear();
    settings.insert(QStringLiteral("skin"), QStringLiteral("microsoft"));
    m_app->applyQmlSettings();
    QCOMPARE(root()->property("imagesPrefix").toString(), QStringLiteral("msteams"));

    settings.clear();
    if (emptySkinEntry)
        settings.insert(QStringLiteral("skin"), QString());
    clearMessages();
    m_app->applyQmlSettings();
    QCOMPARE(count(QStringLiteral("Using default zoom skin")), 1);
    QCOMPARE(pushes().at(pushes().size() - 2),
             qMakePair(QStringLiteral("skin"), QStringLiteral("zoom")));
    QCOMPARE(root()->property("imagesPrefix").toString(), QStringLiteral("zoom"));
    QCOMPARE(root()->property("toolbarColor").toString(), QStringLiteral("#212121"));
}

void TestQmlBridge::failurePageOpensOnce()
{
    m_app->settings().clear();
    m_app->parseUrlQuery(QStringLiteral("nerlo://launch?failureMessageUrl=about:blank%23failure"));
    m_app->settings().clear();
    m_app->applyQmlSettings();
    QCOMPARE(child("qaContainer")->property("state").toString(), QStringLiteral("close"));

    clearMessages();
    m_app->openFailurePage();
    QCOMPARE(count(QStringLiteral("Failure max tolerance reached, opening user action URL: ")), 1);
    QCOMPARE(child("qaContainer")->property("state").toString(), QStringLiteral("open"));
    QCOMPARE(child("nerloQaWebview")->property("url").toUrl(),
             QUrl(QStringLiteral("about:blank#failure")));
    QCOMPARE(pushes(),
             (QList<QPair<QString, QString>>{{"qaUrl", QStringLiteral("about:blank#failure")}}));

    // The viewer closes the panel; the limit is reached again: nothing reopens it.
    QVERIFY(QMetaObject::invokeMethod(root(), "nerlo_set_qaUrl",
                                      Q_ARG(QVariant, QStringLiteral("about:blank#failure")),
                                      Q_ARG(QVariant, false)));
    clearMessages();
    m_app->openFailurePage();
    m_app->openFailurePage();
    QCOMPARE(count(QStringLiteral("Failure max tolerance reached")), 0);
    QVERIFY(pushes().isEmpty());
    QCOMPARE(child("qaContainer")->property("state").toString(), QStringLiteral("close"));
}

// The player and its source are the program's: a link naming them, or a source
// the native player must not play, leaves the window on the GStreamer video.
void TestQmlBridge::linkChoosesNoPlayer()
{
    m_app->settings().clear();
    clearMessages();
    m_app->parseUrlQuery(
        QStringLiteral("nerlo://launch?player=native&native_player_source=gst-pipeline:"
                       "%20videotestsrc%20!%20fakesink&globalUrl=gst-pipeline:%20videotestsrc"
                       "%20!%20fakesink"));
    const QList<QPair<QString, QString>> seen = pushes();
    QVERIFY(!seen.isEmpty());
    QCOMPARE(seen.last(), qMakePair(QStringLiteral("player"), QStringLiteral("gst")));
    for (const auto& push : seen)
        QVERIFY2(push.first != QLatin1String("native_player_source"), qPrintable(push.second));
    QCOMPARE(count(QtWarningMsg, QStringLiteral("the program sets it itself")), 2);
    QCOMPARE(count(QtWarningMsg, QStringLiteral("Native player source refused")), 1);
    QCOMPARE(root()->property("usingNativePlayer").toBool(), false);
    QCOMPARE(child("nativeContainer")->property("visible").toBool(), false);
    QCOMPARE(child("gstContainer")->property("visible").toBool(), true);
}

// A link that lets certificate errors pass does so for itself: the next one,
// handed over without the key, takes it back from the panels.
void TestQmlBridge::laterLinkDropsTheCertificateFlag()
{
    m_app->settings().clear();
    m_app->parseUrlQuery(QStringLiteral("nerlo://launch?ignoreCertificateErrors=true"));
    QCOMPARE(root()->property("ignore_certificate_errors").toBool(), true);
    m_app->handleInstanceMessage(1, "/opt/Nerlo nerlo://launch?skin=zoom");
    QCOMPARE(root()->property("ignore_certificate_errors").toBool(), false);
    QVERIFY(!m_app->settings().contains(QStringLiteral("ignoreCertificateErrors")));
}

void TestQmlBridge::nativeSourceComesLast()
{
    m_app->settings().clear();
    // A local server that takes the player's request and never answers it: the
    // player is pointed at it, not fed by it, and waits for the rest of the run.
    auto* silent = new QTcpServer(this);
    QVERIFY(silent->listen(QHostAddress::LocalHost));
    connect(silent, &QTcpServer::newConnection, silent, [silent] {
        while (QTcpSocket* connection = silent->nextPendingConnection())
            connection->setParent(silent);
    });
    const QString source =
        QStringLiteral("http://127.0.0.1:%1/nonexistent/talk.mp4").arg(silent->serverPort());
    m_app->parseUrlQuery(QStringLiteral("nerlo://launch?globalUrl=") + source);
    const QList<QPair<QString, QString>> seen = pushes();
    QVERIFY(seen.size() >= 3);
    QCOMPARE(seen.at(seen.size() - 3).first, QStringLiteral("skin"));
    QCOMPARE(seen.at(seen.size() - 2),
             qMakePair(QStringLiteral("player"), QStringLiteral("native")));
    QCOMPARE(seen.last(), qMakePair(QStringLiteral("native_player_source"), source));
    QCOMPARE(root()->property("usingNativePlayer").toBool(), true);
    QCOMPARE(child("nativeContainer")->property("visible").toBool(), true);
    QCOMPARE(child("gstContainer")->property("visible").toBool(), false);
}

void TestQmlBridge::statisticsWithoutRootAreDropped()
{
    QQmlApplicationEngine empty;
    m_app->setEngine(&empty);
    m_app->onStatistics(1, 2, 3, 4);
    m_app->onRepairStatistics(5, 6);
    m_app->clearRepairStatistics();
    m_app->setEngine(nullptr);
    m_app->onStatistics(1, 2, 3, 4);
    m_app->onRepairStatistics(5, 6);
    m_app->clearRepairStatistics();
    m_app->setEngine(m_engine);
    // Silently: no warning, and no retry is counted or scheduled.
    QCOMPARE(count(QtWarningMsg, QString()), 0);
    QCOMPARE(m_app->qmlRetryCount(), 0);
}

void TestQmlBridge::missingEngineIsReported()
{
    m_app->setEngine(nullptr);
    m_app->setQmlSetting(QStringLiteral("skin"), QStringLiteral("google"));
    m_app->setEngine(m_engine);
    QCOMPARE(count(QtWarningMsg, QStringLiteral("QML Engine invalid")), 1);
    QCOMPARE(m_app->qmlRetryCount(), 0);
}

// Runs last: the retry count lives as long as the process.
void TestQmlBridge::retriesAreLimitedWithoutRootObject()
{
    QCOMPARE(m_app->qmlRetryCount(), 0);
    m_app->settings().clear();
    QQmlApplicationEngine empty;
    m_app->setEngine(&empty);

    m_app->applyQmlSettings();
    // One pass: six resets, protocol, sha, version, skin, player, native source.
    const int perPass = 12;
    QCOMPARE(m_app->qmlRetryCount(), perPass);
    QCOMPARE(count(QtWarningMsg, QStringLiteral("QML is not fully loaded, no root object")),
             perPass);
    QCOMPARE(count(QtDebugMsg, QStringLiteral("Unable to load QML root objects.")), perPass);
    QCOMPARE(count(QStringLiteral("Delaying QML setting until QML fully loaded")), 4);
    QCOMPARE(
        count(QtCriticalMsg, QStringLiteral("Giving up loading QA URL into URL, retries exceeded")),
        perPass - 4);

    // The four scheduled re-applications run a second later, find no root either and
    // schedule nothing more.
    QTRY_COMPARE_WITH_TIMEOUT(count(QStringLiteral("All properties")), 5, 5000);
    QTest::qWait(1500);
    QCOMPARE(count(QStringLiteral("All properties")), 5);
    QCOMPARE(count(QStringLiteral("Delaying QML setting until QML fully loaded")), 4);
    QCOMPARE(m_app->qmlRetryCount(), 5 * perPass);
    QCOMPARE(
        count(QtCriticalMsg, QStringLiteral("Giving up loading QA URL into URL, retries exceeded")),
        5 * perPass - 4);
    m_app->setEngine(m_engine);
}

// A window system may report the full-screen size before the full-screen state
// that goes with it; the size kept for the next start is still the windowed one.
void TestQmlBridge::fullScreenSizeIsNeverKept()
{
    QTemporaryDir home;
    const QString path = home.filePath(QStringLiteral("nerlo-viewer.json"));
    m_app->rememberViewerState(path);
    m_app->qmlObjectCreated(root(), QUrl(QStringLiteral("qrc:/main.qml")));
    auto* window = qobject_cast<QQuickWindow*>(root());
    QVERIFY(window);
    QCOMPARE(window->visibility(), QWindow::Windowed);
    const QRect windowed = window->geometry();
    const QRect screen = window->screen()->geometry();
    QVERIFY(windowed.size() != screen.size());

    // The order of a window manager that resizes first. Without one on this
    // display the size is all that changes until the state is set by hand.
    QSignalSpy reported(window, &QWindow::heightChanged);
    QElapsedTimer sinceResize;
    sinceResize.start();
    window->setGeometry(screen);
    QVERIFY(reported.wait(10000));
    QTRY_COMPARE_WITH_TIMEOUT(window->geometry(), screen, 10000);
    // The saver takes what stands a second after the last change; a machine that
    // stalled that long saw the resize settle as windowed, which it was then.
    if (sinceResize.elapsed() > 800)
        QSKIP("the resize took longer than the state's settling time");
    window->setVisibility(QWindow::FullScreen);
    m_app->saveViewerState();
    window->setVisibility(QWindow::Windowed);
    window->setGeometry(windowed);

    QFile file(path);
    QVERIFY(file.open(QIODevice::ReadOnly));
    const QJsonObject kept =
        QJsonDocument::fromJson(file.readAll()).object().value(QStringLiteral("window")).toObject();
    QCOMPARE(QSize(kept.value(QStringLiteral("width")).toInt(),
                   kept.value(QStringLiteral("height")).toInt()),
             windowed.size());
}

int main(int argc, char** argv)
{
    // The web panels need a shared GL context set up before the application.
    QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts, true);
    QtWebEngine::initialize();
    NerloApp app(argc, argv);
    qmlRegisterType<VideoElement>("VideoElement", 1, 0, "VideoElement");
    TestQmlBridge test(&app);
    return QTest::qExec(&test, argc, argv);
}

#include "tst_qmlbridge.moc"
