// A web page's console, as Qt WebEngine hands it to the log handler, in a real
// web view: its "setVolume(" lines are ordinary lines of the log and steer
// nothing, even when the page names the window's own document as its script.
#include "core/appcontext.h"
#include "logging/logmessagehandler.h"

#include <QGuiApplication>
#include <QQmlApplicationEngine>
#include <QtTest>
#include <QtWebEngine>

#include <memory>
#include <mutex>

namespace {

struct Heard
{
    QByteArray category;
    QByteArray file;
    QString message;
};

std::mutex heardLock;
QVector<Heard> heard;

void recordingHandler(QtMsgType type, const QMessageLogContext& context, const QString& message)
{
    {
        std::lock_guard<std::mutex> lock(heardLock);
        heard.append({context.category, context.file, message});
    }
    logMessageHandler(type, context, message);
}

// What the handler was given with this message, once it came.
bool heardMessage(const QString& message, Heard* found)
{
    std::lock_guard<std::mutex> lock(heardLock);
    for (const Heard& entry : qAsConst(heard)) {
        if (entry.message == message) {
            *found = entry;
            return true;
        }
    }
    return false;
}

QStringList loggedLines(const QString& text)
{
    std::lock_guard<std::recursive_mutex> lock(logMutex());
    return appContext().earlyLines.filter(text);
}

} // namespace

class TestWebConsoleVolume : public QObject
{
    Q_OBJECT
private slots:
    void init();
    void cleanup();
    void pageConsoleSteersNothing_data();
    void pageConsoleSteersNothing();

private:
    QtMessageHandler m_previous = nullptr;
    QStringList m_volumes;
};

void TestWebConsoleVolume::init()
{
    {
        std::lock_guard<std::mutex> lock(heardLock);
        heard.clear();
    }
    {
        std::lock_guard<std::recursive_mutex> lock(logMutex());
        appContext().earlyLines.clear();
    }
    m_volumes.clear();
    setVolumeHandler([this](float, const QString& text) { m_volumes << text; });
    m_previous = qInstallMessageHandler(recordingHandler);
}

void TestWebConsoleVolume::cleanup()
{
    qInstallMessageHandler(m_previous);
    setVolumeHandler({});
}

void TestWebConsoleVolume::pageConsoleSteersNothing_data()
{
    QTest::addColumn<QString>("script");
    QTest::addColumn<QString>("message");

    // A page's warnings and errors reach the log as they are; its plain console
    // lines only with the "js" category's debug lines switched on, as main() does.
    QTest::newRow("a warning") << "console.warn('setVolume(0)')"
                               << "setVolume(0)";
    QTest::newRow("an error") << "console.error('setVolume(5)')"
                              << "setVolume(5)";
    QTest::newRow("a plain line") << "console.log('setVolume(7)')"
                                  << "setVolume(7)";
    // A script may name itself as it likes.
    QTest::newRow("a script that calls itself the window's document")
        << "eval(\"console.warn('setVolume(100)')\\n//# sourceURL=qrc:/main.qml\")"
        << "setVolume(100)";
}

void TestWebConsoleVolume::pageConsoleSteersNothing()
{
    QFETCH(QString, script);
    QFETCH(QString, message);

    QQmlApplicationEngine engine;
    engine.rootContext()->setContextProperty(
        QStringLiteral("pageHtml"),
        QStringLiteral("<html><body><script>%1</script></body></html>").arg(script));
    engine.loadData("import QtQuick 2.15\n"
                    "import QtQuick.Window 2.15\n"
                    "import QtWebEngine 1.10\n"
                    "Window {\n"
                    "    width: 320; height: 240; visible: true\n"
                    "    WebEngineView {\n"
                    "        anchors.fill: parent\n"
                    "        profile: WebEngineProfile { offTheRecord: true }\n"
                    "        Component.onCompleted: loadHtml(pageHtml, \"https://page.example/\")\n"
                    "    }\n"
                    "}\n",
                    QUrl(QStringLiteral("qrc:/tst_webconsolevolume.qml")));
    QVERIFY(!engine.rootObjects().isEmpty());

    Heard entry;
    QTRY_VERIFY_WITH_TIMEOUT(heardMessage(message, &entry), 30000);
    // What Qt WebEngine gives a page's console message.
    QCOMPARE(entry.category, QByteArray("js"));
    if (QTest::currentDataTag() ==
        QLatin1String("a script that calls itself the window's document"))
        QCOMPARE(entry.file, QByteArray("qrc:/main.qml"));
    QVERIFY(m_volumes.isEmpty());
    const QStringList lines = loggedLines(QStringLiteral(") %1 [").arg(message));
    QCOMPARE(lines.size(), 1);
}

int main(int argc, char** argv)
{
    // The web engine keeps its caches under the home; tests of other areas that
    // run at the same time use it too.
    QTemporaryDir home;
    qputenv("HOME", QFile::encodeName(home.path()));
    qputenv("XDG_DATA_HOME", QFile::encodeName(home.filePath(QStringLiteral("data"))));
    qputenv("XDG_CACHE_HOME", QFile::encodeName(home.filePath(QStringLiteral("cache"))));
    qputenv("XDG_CONFIG_HOME", QFile::encodeName(home.filePath(QStringLiteral("config"))));
    // What a user who wants to see a page's console switches on.
    QLoggingCategory::setFilterRules(QStringLiteral("js.debug=true\njs.info=true"));
    QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts, true);
    QtWebEngine::initialize();
    QGuiApplication app(argc, argv);
    TestWebConsoleVolume test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_webconsolevolume.moc"
