// The launch URL is outside input: a web page can start the program with any
// text. What its query turns into (endpoints, time-outs, failure policy, the
// interface, the settings for the window) is checked here case by case.
#include "app/nerloapp.h"
#include "core/hostportsetting.h"

#include <QElapsedTimer>
#include <QSignalSpy>
#include <QtTest>

class TestLaunchUrl : public QObject
{
    Q_OBJECT
public:
    explicit TestLaunchUrl(NerloApp* app) : m_app(app) {}

private slots:
    void init();
    void endpoints_data();
    void endpoints();
    void maximumFailureCount_data();
    void maximumFailureCount();
    void flagKeysAndEscapesReachTheSettings();
    void secondUrlKeepsTheFirstEndpoints();
    void instanceMessages_data();
    void instanceMessages();
    void selectInterface_data();
    void selectInterface();
    void hugeInputStaysBounded();
    void credentialsNeverLogged_data();
    void credentialsNeverLogged();

private:
    // Endpoints that one parse adds, as the manager receives them. Every parse
    // announces all endpoints known so far, earlier ones first.
    QStringList parseNew(const QString& url, int* restarts = nullptr);

    NerloApp* m_app;
    int m_known = 0;
};

namespace {
QString text(const QString& protocol, const QString& host, int port, double timeout)
{
    return QStringLiteral("%1|%2|%3|%4").arg(protocol, host).arg(port).arg(timeout);
}
QString enc(const QString& value)
{
    return QString::fromLatin1(QUrl::toPercentEncoding(value));
}
} // namespace

void TestLaunchUrl::init()
{
    // The application keeps what earlier URLs said; start each case from the
    // default time-out and no failure limit.
    parseNew(QStringLiteral("nerlo://reset?timeout=5&maximumFailureCount=0&globalUrl=none"));
}

QStringList TestLaunchUrl::parseNew(const QString& url, int* restarts)
{
    QStringList announced;
    const QMetaObject::Connection connection = connect(
        m_app, &NerloApp::addHostPortSettings, this,
        [&announced](const QString& host, int port, double timeout, const QString& protocol) {
            announced.append(text(protocol, host, port, timeout));
        });
    QSignalSpy restart(m_app, &NerloApp::restartPipeline);
    m_app->parseUrlQuery(url);
    disconnect(connection);
    if (restarts)
        *restarts = restart.count();
    const QStringList added = announced.mid(m_known);
    m_known = announced.size() > m_known ? announced.size() : m_known;
    return added;
}

void TestLaunchUrl::endpoints_data()
{
    QTest::addColumn<QString>("query");
    QTest::addColumn<QStringList>("expected");
    QTest::addColumn<int>("restarts");

    const QString fec = enc(QStringLiteral("fec://239.1.1.1:5000"));
    QTest::newRow("no query") << QString() << QStringList() << 0;
    QTest::newRow("empty query") << QStringLiteral("?") << QStringList() << 1;
    QTest::newRow("empty keys and values") << QStringLiteral("?=&=x&y=&&") << QStringList() << 1;
    QTest::newRow("fec") << "?globalUrl=" + fec << QStringList{text("fec", "239.1.1.1", 5000, 5)}
                         << 1;
    QTest::newRow("rtp and passthrough")
        << "?globalUrl=" + enc("rtp://239.1.1.2:5002") +
               "&globalUrl=" + enc("passthrough://239.1.1.3:5004")
        << QStringList{text("rtp", "239.1.1.2", 5002, 5), text("passthrough", "239.1.1.3", 5004, 5)}
        << 1;
    QTest::newRow("tsfec in globalUrl and failoverUrl")
        << "?globalUrl=" + enc("tsfec://239.1.1.4:5006") +
               "&failoverUrl=" + enc("tsfec://239.1.1.5:5008")
        << QStringList{text("tsfec", "239.1.1.4", 5006, 5), text("tsfec", "239.1.1.5", 5008, 5)}
        << 1;
    QTest::newRow("web page is the native player")
        << "?globalUrl=" + enc("https://example.org/v.mp4") << QStringList() << 1;
    QTest::newRow("no host kept as is")
        << "?globalUrl=" + enc("fec://:5000") << QStringList{text("fec", "", 5000, 5)} << 1;
    QTest::newRow("no port kept as is") << "?globalUrl=" + enc("fec://239.1.1.1")
                                        << QStringList{text("fec", "239.1.1.1", -1, 5)} << 1;
    QTest::newRow("port above 65535 is no port")
        << "?globalUrl=" + enc("fec://239.1.1.1:70000")
        << QStringList{text("fec", "239.1.1.1", -1, 5)} << 1;
    QTest::newRow("IPv6 group") << "?globalUrl=" + enc("fec://[ff15::1]:5000")
                                << QStringList{text("fec", "ff15::1", 5000, 5)} << 1;
    QTest::newRow("failoverUrl any scheme") << "?failoverUrl=" + enc("udp://239.1.1.9:6000")
                                            << QStringList{text("udp", "239.1.1.9", 6000, 5)} << 1;
    QTest::newRow("failoverUrl without port refused")
        << "?failoverUrl=" + enc("fec://239.1.1.9") << QStringList() << 1;
    QTest::newRow("failoverUrl without host refused")
        << "?failoverUrl=" + enc("fec://:6000") << QStringList() << 1;
    QTest::newRow("& and # inside an escaped endpoint")
        << "?globalUrl=" + enc("fec://239.1.1.1:5000/a&b#c")
        << QStringList{text("fec", "239.1.1.1", 5000, 5)} << 1;
    QTest::newRow("unescaped & ends the item")
        << QStringLiteral("?globalUrl=fec://239.1.1.1:5000&x=fec://9.9.9.9:1")
        << QStringList{text("fec", "239.1.1.1", 5000, 5)} << 1;
    QTest::newRow("timeout before")
        << "?timeout=2.5&globalUrl=" + fec << QStringList{text("fec", "239.1.1.1", 5000, 2.5)} << 1;
    QTest::newRow("timeout after rewrites")
        << "?globalUrl=" + fec + "&timeout=2.5" << QStringList{text("fec", "239.1.1.1", 5000, 2.5)}
        << 1;
    QTest::newRow("timeout 1e3") << "?timeout=1e3&globalUrl=" + fec
                                 << QStringList{text("fec", "239.1.1.1", 5000, 1000)} << 1;
    for (const char* bad : {"abc", "-1", "inf", "nan", ""}) {
        QTest::newRow(qPrintable(QStringLiteral("bad timeout '%1'").arg(bad)))
            << "?timeout=" + QString::fromLatin1(bad) + "&globalUrl=" + fec
            << QStringList{text("fec", "239.1.1.1", 5000, 0)} << 1;
    }
    QTest::newRow("bad timeout keeps earlier endpoints")
        << "?globalUrl=" + fec + "&timeout=-1" << QStringList{text("fec", "239.1.1.1", 5000, 5)}
        << 1;
    const QString playlist = QStringLiteral("https://media.example.com/live/town-hall/index.m3u8");
    QTest::newRow("https playlist in failoverUrl")
        << "?globalUrl=" + fec + "&failoverUrl=" + enc(playlist)
        << QStringList{text("fec", "239.1.1.1", 5000, 5), text("https", playlist, 443, 5)} << 1;
    const QString local = QStringLiteral("http://127.0.0.1:8080/hls/index.m3u8?token=a%26b");
    QTest::newRow("http playlist keeps port and query")
        << "?failoverUrl=" + enc(local) << QStringList{text("http", local, 8080, 5)} << 1;
    const QString secret = QStringLiteral("https://viewer:s3cret@media.example.com/live/x.m3u");
    QTest::newRow("playlist keeps its credentials")
        << "?failoverUrl=" + enc(secret) << QStringList{text("https", secret, 443, 5)} << 1;
    QTest::newRow("upper case scheme and extension")
        << "?failoverUrl=" + enc("HTTP://MEDIA.EXAMPLE/LIVE.M3U8")
        << QStringList{text("http", "HTTP://MEDIA.EXAMPLE/LIVE.M3U8", 80, 5)} << 1;
    QTest::newRow("playlist takes a later timeout")
        << "?failoverUrl=" + enc(playlist) + "&timeout=3"
        << QStringList{text("https", playlist, 443, 3)} << 1;
    QTest::newRow("http without playlist and port refused as before")
        << "?failoverUrl=" + enc("http://media.example.com/live/") << QStringList() << 1;
    QTest::newRow("http without playlist but with port as before")
        << "?failoverUrl=" + enc("http://239.1.1.9:6000/")
        << QStringList{text("http", "239.1.1.9", 6000, 5)} << 1;
    QTest::newRow("playlist without host refused")
        << "?failoverUrl=" + enc("https:///live/index.m3u8") << QStringList() << 1;
    QTest::newRow("https playlist in globalUrl is the native player")
        << "?globalUrl=" + enc(playlist) << QStringList() << 1;
    QTest::newRow("percent escapes everywhere")
        << QStringLiteral("?%67lobalUrl=%66ec%3A%2F%2F239%2E1%2E1%2E1%3A5000")
        << QStringList{text("fec", "239.1.1.1", 5000, 5)} << 1;
}

void TestLaunchUrl::endpoints()
{
    QFETCH(QString, query);
    QFETCH(QStringList, expected);
    QFETCH(int, restarts);
    int emitted = -1;
    QCOMPARE(parseNew(QStringLiteral("nerlo://join") + query, &emitted), expected);
    QCOMPARE(emitted, restarts);

    // Read ahead of the application (it names the plug-ins to load early), the
    // first endpoint is the one the parse made first.
    const HostPortSetting first = NerloApp::firstEndpointOf(QStringLiteral("nerlo://join") + query);
    const QString firstText =
        first.protocol.isEmpty()
            ? QString()
            : QStringLiteral("%1|%2|%3").arg(first.protocol, first.host).arg(first.port);
    QCOMPARE(firstText,
             expected.isEmpty() ? QString() : expected.first().section(QLatin1Char('|'), 0, 2));
}

void TestLaunchUrl::maximumFailureCount_data()
{
    QTest::addColumn<QString>("value");
    QTest::addColumn<int>("expected");
    QTest::newRow("number") << "3" << 3;
    QTest::newRow("not a number") << "x" << 0;
    QTest::newRow("negative") << "-3" << -3;
    QTest::newRow("empty") << "" << 0;
}

void TestLaunchUrl::maximumFailureCount()
{
    QFETCH(QString, value);
    QFETCH(int, expected);
    parseNew(QStringLiteral("nerlo://join?maximumFailureCount=") + value);
    QCOMPARE(m_app->maximumFailureCount(), expected);
}

void TestLaunchUrl::flagKeysAndEscapesReachTheSettings()
{
    QSignalSpy webinar(m_app, &NerloApp::webinarIdSignal);
    QSignalSpy gstLog(m_app, &NerloApp::gstLogSignal);
    parseNew(QStringLiteral("nerlo://join?qaUrl:on=") + enc("http://q.example/a?b=1&c=2") +
             QStringLiteral("&webinar_id=w%2042%26x&gstLog=%2A%3A3&skin=webex&skin=google"));
    QCOMPARE(m_app->settings().value(QStringLiteral("qaUrl:on")),
             QStringLiteral("http://q.example/a?b=1&c=2"));
    QCOMPARE(m_app->settings().value(QStringLiteral("skin")), QStringLiteral("google"));
    QCOMPARE(webinar.count(), 1);
    QCOMPARE(webinar.first().first().toString(), QStringLiteral("w 42&x"));
    QCOMPARE(gstLog.first().first().toString(), QStringLiteral("*:3"));
}

void TestLaunchUrl::secondUrlKeepsTheFirstEndpoints()
{
    QStringList announced;
    connect(m_app, &NerloApp::addHostPortSettings, this,
            [&announced](const QString& host, int port, double timeout, const QString& protocol) {
                announced.append(text(protocol, host, port, timeout));
            });
    const int before = m_app->hostPortSettings().size();
    m_app->parseUrlQuery("nerlo://a?globalUrl=" + enc("fec://239.2.2.1:7000"));
    m_app->parseUrlQuery("nerlo://b?globalUrl=" + enc("rtp://239.2.2.2:7002"));
    disconnect(m_app, &NerloApp::addHostPortSettings, this, nullptr);
    QCOMPARE(m_app->hostPortSettings().size(), before + 2);
    // The second parse announces the first URL's endpoint again, then its own.
    QCOMPARE(announced.mid(announced.size() - 2),
             (QStringList{text("fec", "239.2.2.1", 7000, 5), text("rtp", "239.2.2.2", 7002, 5)}));
    m_known = m_app->hostPortSettings().size();
}

void TestLaunchUrl::instanceMessages_data()
{
    QTest::addColumn<QByteArray>("message");
    QTest::addColumn<int>("parses");
    QTest::newRow("program and URL") << QByteArray("/opt/Nerlo nerlo://x?webinar_id=a") << 1;
    QTest::newRow("no blank") << QByteArray("/opt/Nerlo") << 0;
    QTest::newRow("two blanks") << QByteArray("/opt/Nerlo  nerlo://x?webinar_id=a") << 1;
    QTest::newRow("empty") << QByteArray() << 0;
    QTest::newRow("binary garbage") << QByteArray("\x00\xff \xfe\x00?", 6) << 1;
}

void TestLaunchUrl::instanceMessages()
{
    QFETCH(QByteArray, message);
    QFETCH(int, parses);
    QSignalSpy restart(m_app, &NerloApp::restartPipeline);
    m_app->handleInstanceMessage(1, message);
    // A parse that finds a query asks for a restart; one without stops early.
    QVERIFY(restart.count() <= parses);
    if (message.startsWith("/opt/Nerlo nerlo"))
        QCOMPARE(restart.count(), 1);
}

void TestLaunchUrl::selectInterface_data()
{
    QTest::addColumn<QString>("value");
    QTest::addColumn<QString>("platform");
    QTest::addColumn<QByteArray>("expected");
    QTest::newRow("plain") << "eth3"
                           << "Win" << QByteArray("eth3");
    QTest::newRow("list match") << "list:Win(eth1),OSX(en0)"
                                << "Win" << QByteArray("eth1");
    QTest::newRow("case matters") << "list:Win(eth1),OSX(en0)"
                                  << "win" << QByteArray("Win(eth1),OSX(en0)");
    QTest::newRow("tuple without (") << "list:Win,OSX(en0),Win(eth2)"
                                     << "Win" << QByteArray("eth2");
    QTest::newRow("empty list") << "list:"
                                << "Win" << QByteArray();
    QTest::newRow("nested parentheses") << "list:Win((a)(b))"
                                        << "Win" << QByteArray("Win((a)(b))");
}

void TestLaunchUrl::selectInterface()
{
    QFETCH(QString, value);
    QFETCH(QString, platform);
    QFETCH(QByteArray, expected);
    QCOMPARE(NerloApp::selectInterface(value, platform), expected);
}

void TestLaunchUrl::hugeInputStaysBounded()
{
    // 10,000 items, then a 1 MB URL: parsed in bounded time, nothing lost.
    QString many = QStringLiteral("nerlo://join?");
    for (int i = 0; i < 10000; ++i)
        many += QStringLiteral("k%1=v%1&").arg(i);
    many += QStringLiteral("globalUrl=") + enc(QStringLiteral("fec://239.3.3.3:5000"));
    QElapsedTimer timer;
    timer.start();
    const QtMessageHandler previous = qInstallMessageHandler(
        [](QtMsgType, const QMessageLogContext&, const QString&) {}); // 10,000 log lines
    const QStringList added = parseNew(many);
    const QString huge = QStringLiteral("nerlo://join?big=") + QString(1 << 20, QLatin1Char('a'));
    parseNew(huge);
    qInstallMessageHandler(previous);
    QCOMPARE(added, QStringList{text("fec", "239.3.3.3", 5000, 5)});
    QCOMPARE(m_app->settings().value(QStringLiteral("k9999")), QStringLiteral("v9999"));
    QCOMPARE(m_app->settings().value(QStringLiteral("big")).size(), 1 << 20);
    QVERIFY2(timer.elapsed() < 30000, qPrintable(QString::number(timer.elapsed())));
}

namespace {
QStringList* capturedLines = nullptr;
void captureLine(QtMsgType, const QMessageLogContext&, const QString& message)
{
    if (capturedLines)
        capturedLines->append(message);
}
} // namespace

void TestLaunchUrl::credentialsNeverLogged_data()
{
    QTest::addColumn<QString>("url");
    QTest::addColumn<bool>("viaInstance");
    const QString playlist = QStringLiteral("https://viewer:s3cret@media.example/live/index.m3u8");
    QTest::newRow("escaped playlist failoverUrl")
        << "nerlo://join?failoverUrl=" + enc(playlist) << false;
    QTest::newRow("unescaped playlist failoverUrl")
        << "nerlo://join?failoverUrl=" + playlist << false;
    QTest::newRow("escaped password characters")
        << "nerlo://join?failoverUrl=" + enc("http://v%40x:s3cret%3A@media.example/a.m3u8")
        << false;
    QTest::newRow("native player globalUrl") << "nerlo://join?globalUrl=" + enc(playlist) << false;
    QTest::newRow("refused failoverUrl")
        << "nerlo://join?failoverUrl=" + enc("http://viewer:s3cret@media.example/") << false;
    QTest::newRow("no query") << "https://viewer:s3cret@media.example/live/index.m3u8" << false;
    QTest::newRow("second start") << "nerlo://join?failoverUrl=" + enc(playlist) << true;
}

void TestLaunchUrl::credentialsNeverLogged()
{
    QFETCH(QString, url);
    QFETCH(bool, viaInstance);
    QStringList lines;
    capturedLines = &lines;
    const QtMessageHandler previous = qInstallMessageHandler(captureLine);
    if (viaInstance)
        m_app->handleInstanceMessage(1, "/opt/Nerlo " + url.toUtf8());
    else
        parseNew(url);
    qInstallMessageHandler(previous);
    capturedLines = nullptr;
    m_known = m_app->hostPortSettings().size();
    QVERIFY(!lines.isEmpty());
    for (const QString& line : qAsConst(lines))
        QVERIFY2(!line.contains(QLatin1String("s3cret")), qPrintable(line));
    // The line still names where it is about, without the secret.
    QVERIFY(lines.join(QLatin1Char('\n')).contains(QLatin1String("media.example")));
}

int main(int argc, char** argv)
{
    NerloApp app(argc, argv);
    TestLaunchUrl test(&app);
    return QTest::qExec(&test, argc, argv);
}

#include "tst_launchurl.moc"
