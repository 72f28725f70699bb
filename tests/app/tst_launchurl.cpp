// The launch URL is outside input: a web page can start the program with any
// text. What its query turns into (endpoints, time-outs, failure policy, the
// interface, the settings for the window) is checked here case by case.
#include "app/nerloapp.h"
#include "core/hostportsetting.h"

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
    void hostileEndpointsAreDropped_data();
    void hostileEndpointsAreDropped();
    void nativePlayerPlaysOnlyWebMedia_data();
    void nativePlayerPlaysOnlyWebMedia();
    void programKeysAreIgnored_data();
    void programKeysAreIgnored();
    void certificateFlagBelongsToItsLink();
    void repeatedLinksAddNoEndpointTwice();
    void instanceMessages_data();
    void instanceMessages();
    void selectInterface_data();
    void selectInterface();
    void oversizedLinksAreBounded_data();
    void oversizedLinksAreBounded();
    void credentialsNeverLogged_data();
    void credentialsNeverLogged();
    void audioLanguage_data();
    void audioLanguage();

private:
    // Endpoints that one parse adds, as the manager receives them: a parse
    // announces only the endpoints new to the application's list. With
    // viaInstance the link is handed over as a second start's message.
    QStringList parseNew(const QString& url, int* restarts = nullptr, bool viaInstance = false);

    NerloApp* m_app;
    // Each row of endpoints() names groups and hosts of its own, so that what an
    // earlier row added (and is never announced again) does not hide its own.
    int m_row = 0;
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

// Every message of a stretch of the test, with its type.
struct Captured
{
    QtMsgType type;
    QString text;
};
QList<Captured>* capturedMessages = nullptr;
void captureMessage(QtMsgType type, const QMessageLogContext&, const QString& message)
{
    if (capturedMessages)
        capturedMessages->append({type, message});
}

class MessageCapture
{
public:
    MessageCapture() : m_previous(qInstallMessageHandler(captureMessage))
    {
        capturedMessages = &m_messages;
    }
    ~MessageCapture() { stop(); }
    void stop()
    {
        if (capturedMessages == &m_messages) {
            qInstallMessageHandler(m_previous);
            capturedMessages = nullptr;
        }
    }
    QStringList lines(QtMsgType type) const
    {
        QStringList out;
        for (const Captured& m : m_messages)
            if (m.type == type)
                out.append(m.text);
        return out;
    }
    int count(const QString& text) const
    {
        int n = 0;
        for (const Captured& m : m_messages)
            n += m.text.contains(text) ? 1 : 0;
        return n;
    }
    const QList<Captured>& all() const { return m_messages; }

private:
    QList<Captured> m_messages;
    QtMessageHandler m_previous;
};

// The zone id of an IPv6 host that Qt takes as part of the host, blanks and "!"
// included: in a pipeline's text it would be elements of the link's choosing.
const QString stealingZone =
    QStringLiteral("[::1%lo address=127.0.0.1 ! fakesink filesrc location=secret.txt ! "
                   "filesink location=stolen.txt udpsrc address=::1]:5000");
} // namespace

void TestLaunchUrl::init()
{
    // The application keeps what earlier URLs said; start each case from the
    // default time-out and no failure limit.
    parseNew(QStringLiteral("nerlo://reset?timeout=5&maximumFailureCount=0"));
}

QStringList TestLaunchUrl::parseNew(const QString& url, int* restarts, bool viaInstance)
{
    QStringList announced;
    const QMetaObject::Connection connection = connect(
        m_app, &NerloApp::addHostPortSettings, this,
        [&announced](const QString& host, int port, double timeout, const QString& protocol) {
            announced.append(text(protocol, host, port, timeout));
        });
    QSignalSpy restart(m_app, &NerloApp::restartPipeline);
    if (viaInstance)
        m_app->handleInstanceMessage(1, "/opt/Nerlo " + url.toUtf8());
    else
        m_app->parseUrlQuery(url);
    disconnect(connection);
    if (restarts)
        *restarts = restart.count();
    return announced;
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
    // A stream endpoint without host or port reaches no pipeline: dropped.
    QTest::newRow("no host dropped") << "?globalUrl=" + enc("fec://:5000") << QStringList() << 1;
    QTest::newRow("no port dropped")
        << "?globalUrl=" + enc("fec://239.1.1.1") << QStringList() << 1;
    QTest::newRow("port above 65535 dropped")
        << "?globalUrl=" + enc("fec://239.1.1.1:70000") << QStringList() << 1;
    QTest::newRow("IPv6 group in Qt's spelling")
        << "?globalUrl=" + enc("fec://[FF15:0:0::3]:5000")
        << QStringList{text("fec", "ff15::3", 5000, 5)} << 1;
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
        << QStringLiteral("?%67lobalUrl=%66ec%3A%2F%2F239%2E9%2E9%2E8%3A5000")
        << QStringList{text("fec", "239.9.9.8", 5000, 5)} << 1;
}

void TestLaunchUrl::endpoints()
{
    QFETCH(QString, query);
    QFETCH(QStringList, expected);
    QFETCH(int, restarts);
    ++m_row;
    const QString group = QStringLiteral("239.1.%1.").arg(m_row);
    const QString site = QStringLiteral("media%1.example").arg(m_row);
    query.replace(QLatin1String("239.1.1."), group).replace(QLatin1String("media.example"), site);
    for (QString& t : expected)
        t.replace(QLatin1String("239.1.1."), group).replace(QLatin1String("media.example"), site);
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

void TestLaunchUrl::hostileEndpointsAreDropped_data()
{
    QTest::addColumn<QString>("key");
    QTest::addColumn<QString>("value");
    QTest::addColumn<bool>("viaInstance");
    const QStringList schemes = {"passthrough", "rtp", "fec", "tsfec"};
    for (const QString& scheme : schemes) {
        for (const char* key : {"globalUrl", "failoverUrl"}) {
            QTest::newRow(
                qPrintable(QStringLiteral("%1 %2 zone with blanks and !").arg(key, scheme)))
                << QString::fromLatin1(key) << scheme + "://" + stealingZone << false;
        }
    }
    QTest::newRow("handed over") << "globalUrl"
                                 << "passthrough://" + stealingZone << true;
    QTest::newRow("failoverUrl handed over") << "failoverUrl"
                                             << "rtp://" + stealingZone << true;
    // The value of the item decodes to the zone's own percent form.
    QTest::newRow("percent-encoded zone")
        << "globalUrl"
        << "passthrough://[::1%25lo%20!%20filesrc%20location=secret.txt%20!%20fakesink]:5000"
        << false;
    QTest::newRow("plain zone id") << "globalUrl"
                                   << "fec://[ff15::1%lo]:5000" << false;
    QTest::newRow("failoverUrl of another scheme with a zone") << "failoverUrl"
                                                               << "udp://" + stealingZone << false;
    QTest::newRow("host name") << "globalUrl"
                               << "rtp://media.example.com:5000" << false;
    QTest::newRow("failoverUrl host name") << "failoverUrl"
                                           << "fec://media.example.com:5000" << false;
    QTest::newRow("blank in an IPv4 host") << "globalUrl"
                                           << "rtp://239.1.1.1 ! fakesink:5000" << false;
    QTest::newRow("port 0") << "globalUrl"
                            << "fec://239.4.4.4:0" << false;
    QTest::newRow("failoverUrl port 0") << "failoverUrl"
                                        << "fec://239.4.4.4:0" << false;
    QTest::newRow("port 70000") << "globalUrl"
                                << "rtp://239.4.4.4:70000" << false;
    QTest::newRow("failoverUrl port 70000") << "failoverUrl"
                                            << "rtp://239.4.4.4:70000" << false;
    QTest::newRow("port missing") << "globalUrl"
                                  << "tsfec://239.4.4.4" << false;
    QTest::newRow("host missing") << "globalUrl"
                                  << "passthrough://:5000" << false;
}

// A stream endpoint's host reaches a pipeline: anything but an IP address and a
// port of 1 to 65535 is dropped with one warning that names it, and nothing of
// it is announced, played natively or read ahead.
void TestLaunchUrl::hostileEndpointsAreDropped()
{
    QFETCH(QString, key);
    QFETCH(QString, value);
    QFETCH(bool, viaInstance);
    const QString link = "nerlo://join?" + key + "=" + enc(value);
    const QString nativeBefore = m_app->nativePlayerSource();
    const int listed = m_app->hostPortSettings().size();
    MessageCapture capture;
    int restarts = 0;
    const QStringList added = parseNew(link, &restarts, viaInstance);
    capture.stop();

    QCOMPARE(added, QStringList());
    QCOMPARE(m_app->hostPortSettings().size(), listed);
    QCOMPARE(m_app->nativePlayerSource(), nativeBefore);
    QCOMPARE(restarts, 1);
    const QStringList warnings = capture.lines(QtWarningMsg);
    QCOMPARE(warnings.size(), 1);
    QVERIFY2(warnings.first().contains(key), qPrintable(warnings.first()));
    QVERIFY2(warnings.first().contains(value), qPrintable(warnings.first()));
    QVERIFY2(warnings.first().contains(QLatin1String("must be")), qPrintable(warnings.first()));
    QCOMPARE(NerloApp::firstEndpointOf(link).host, QString());
}

void TestLaunchUrl::nativePlayerPlaysOnlyWebMedia_data()
{
    QTest::addColumn<QString>("value");
    QTest::addColumn<bool>("accepted");
    QTest::addColumn<bool>("viaInstance");
    QTest::newRow("http") << "http://127.0.0.1:8080/talk.mp4" << true << false;
    QTest::newRow("https") << "https://media.example.org/v.mp4?token=1" << true << false;
    QTest::newRow("https upper case") << "HTTPS://MEDIA.EXAMPLE.ORG/TOWN.MP4" << true << false;
    QTest::newRow("https handed over") << "https://media.example.org/handed.mp4" << true << true;
    QTest::newRow("gst-pipeline")
        << "gst-pipeline: filesrc location=secret.txt ! filesink location=stolen.txt" << false
        << false;
    QTest::newRow("gst-pipeline handed over")
        << "gst-pipeline: videotestsrc ! fakesink" << false << true;
    QTest::newRow("file") << "file:///etc/passwd" << false << false;
    QTest::newRow("v4l2") << "v4l2:///dev/video0" << false << false;
    QTest::newRow("fd") << "fd://0" << false << false;
    QTest::newRow("udp") << "udp://239.1.1.1:5000" << false << false;
    QTest::newRow("data") << "data:video/mp4;base64,AAAAIGZ0eXA=" << false << false;
    QTest::newRow("qrc") << "qrc:/images/nerlo.png" << false << false;
    QTest::newRow("http without host") << "http:///talk.mp4" << false << false;
    QTest::newRow("no scheme") << "talk.mp4" << false << false;
}

// The native player plays media over http or https and nothing else; every
// other value is refused with one warning and leaves the source as it was.
void TestLaunchUrl::nativePlayerPlaysOnlyWebMedia()
{
    QFETCH(QString, value);
    QFETCH(bool, accepted);
    QFETCH(bool, viaInstance);
    const QString before = m_app->nativePlayerSource();
    MessageCapture capture;
    int restarts = 0;
    const QStringList added =
        parseNew("nerlo://join?globalUrl=" + enc(value), &restarts, viaInstance);
    capture.stop();
    QCOMPARE(added, QStringList());
    QCOMPARE(restarts, 1);
    const QStringList warnings = capture.lines(QtWarningMsg);
    if (accepted) {
        QCOMPARE(m_app->nativePlayerSource(), QUrl(value).toString(QUrl::FullyEncoded));
        QCOMPARE(warnings, QStringList());
        QCOMPARE(capture.count(QStringLiteral("Using native player with: ")), 1);
    } else {
        QCOMPARE(m_app->nativePlayerSource(), before);
        QCOMPARE(warnings.size(), 1);
        QVERIFY2(warnings.first().contains(QLatin1String("Native player source refused")),
                 qPrintable(warnings.first()));
        QVERIFY2(warnings.first().contains(value), qPrintable(warnings.first()));
        QCOMPARE(capture.count(QStringLiteral("Using native player with: ")), 0);
    }
}

void TestLaunchUrl::programKeysAreIgnored_data()
{
    QTest::addColumn<QString>("key");
    QTest::addColumn<bool>("viaInstance");
    for (const char* key :
         {"player", "native_player_source", "player:on", "native_player_source:x"}) {
        QTest::newRow(key) << QString::fromLatin1(key) << false;
        QTest::newRow(qPrintable(QStringLiteral("%1 handed over").arg(key)))
            << QString::fromLatin1(key) << true;
    }
}

// The player and its source are the program's to choose: a link that names them
// is logged and changes nothing, so the window never receives its value.
void TestLaunchUrl::programKeysAreIgnored()
{
    QFETCH(QString, key);
    QFETCH(bool, viaInstance);
    const QString before = m_app->nativePlayerSource();
    MessageCapture capture;
    parseNew("nerlo://join?" + enc(key) + "=" +
                 enc(QStringLiteral("gst-pipeline: videotestsrc ! fakesink")) + "&custom=kept",
             nullptr, viaInstance);
    capture.stop();
    QVERIFY(!m_app->settings().contains(key));
    QCOMPARE(m_app->settings().value(QStringLiteral("custom")), QStringLiteral("kept"));
    QCOMPARE(m_app->nativePlayerSource(), before);
    const QStringList warnings = capture.lines(QtWarningMsg);
    QCOMPARE(warnings.size(), 1);
    QVERIFY2(warnings.first().contains(key), qPrintable(warnings.first()));
}

// A later link cannot carry an earlier one's ignoreCertificateErrors: it starts
// from the configuration's value (here "false", set in main), while the HTTP
// endpoint of the link that said it keeps its own flag.
void TestLaunchUrl::certificateFlagBelongsToItsLink()
{
    QList<QPair<QString, bool>> announced;
    connect(m_app, &NerloApp::addHostPortSettings, this,
            [&announced](const QString& host, int, double, const QString&, bool ignore) {
                announced.append({host, ignore});
            });
    const QString first = QStringLiteral("https://cert-a.example/live/index.m3u8");
    const QString second = QStringLiteral("https://cert-b.example/live/index.m3u8");
    m_app->parseUrlQuery("nerlo://a?failoverUrl=" + enc(first) + "&globalUrl=" +
                         enc("fec://239.6.6.1:5000") + "&ignoreCertificateErrors=true");
    QVERIFY(m_app->ignoreCertificateErrors());
    QCOMPARE(m_app->settings().value(QStringLiteral("ignoreCertificateErrors")),
             QStringLiteral("true"));
    m_app->handleInstanceMessage(1, "/opt/Nerlo nerlo://b?failoverUrl=" + enc(second).toUtf8());
    // A flag with an open suffix is no way around it.
    MessageCapture capture;
    m_app->parseUrlQuery(QStringLiteral("nerlo://c?ignoreCertificateErrors:on=true"));
    capture.stop();
    disconnect(m_app, &NerloApp::addHostPortSettings, this, nullptr);

    QCOMPARE(announced,
             (QList<QPair<QString, bool>>{{first, true}, {"239.6.6.1", false}, {second, false}}));
    QVERIFY(!m_app->ignoreCertificateErrors());
    QCOMPARE(m_app->settings().value(QStringLiteral("ignoreCertificateErrors")),
             QStringLiteral("false"));
    QVERIFY(!m_app->settings().contains(QStringLiteral("ignoreCertificateErrors:on")));
    QCOMPARE(capture.lines(QtWarningMsg).size(), 1);
    bool sawFirst = false;
    for (const HostPortSetting& endpoint : m_app->hostPortSettings()) {
        if (endpoint.host == first) {
            sawFirst = true;
            QVERIFY(endpoint.ignoreCertificateErrors);
        }
        if (endpoint.host == second)
            QVERIFY(!endpoint.ignoreCertificateErrors);
    }
    QVERIFY(sawFirst);
}

// A link handed over again, or one that repeats an endpoint, adds only what the
// ring does not hold yet (same protocol, host and port); each repeat is one
// debug line.
void TestLaunchUrl::repeatedLinksAddNoEndpointTwice()
{
    const QString playlist = QStringLiteral("https://repeat.example/live/index.m3u8");
    const QString link = "nerlo://a?globalUrl=" + enc("fec://239.2.2.1:7000") +
                         "&globalUrl=" + enc("fec://[ff15::2]:7004") +
                         "&failoverUrl=" + enc(playlist);
    QCOMPARE(parseNew(link),
             (QStringList{text("fec", "239.2.2.1", 7000, 5), text("fec", "ff15::2", 7004, 5),
                          text("https", playlist, 443, 5)}));
    const int listed = m_app->hostPortSettings().size();

    MessageCapture capture;
    QCOMPARE(parseNew(link, nullptr, true), QStringList());
    QCOMPARE(capture.count(QStringLiteral("Endpoint already listed, not added again: ")), 3);
    // Earlier ones again (one spelled otherwise) beside a new one named twice.
    QCOMPARE(parseNew("nerlo://b?globalUrl=" + enc("fec://[FF15:0:0::2]:7004") + "&globalUrl=" +
                      enc("fec://239.2.2.1:7000") + "&globalUrl=" + enc("rtp://239.2.2.2:7002") +
                      "&failoverUrl=" + enc("rtp://239.2.2.2:7002")),
             QStringList{text("rtp", "239.2.2.2", 7002, 5)});
    capture.stop();
    QCOMPARE(m_app->hostPortSettings().size(), listed + 1);
    QCOMPARE(capture.count(QStringLiteral("Endpoint already listed, not added again: ")), 6);
    QCOMPARE(capture.lines(QtWarningMsg), QStringList());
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

void TestLaunchUrl::oversizedLinksAreBounded_data()
{
    QTest::addColumn<QString>("link");
    QTest::addColumn<bool>("viaInstance");
    QTest::addColumn<QStringList>("kept");
    QTest::addColumn<QStringList>("dropped");
    QTest::addColumn<QStringList>("endpoints");
    QTest::addColumn<int>("warnings");

    const QString stream = enc(QStringLiteral("fec://239.3.3.3:5000"));
    // 70 items: the first 64 count, the endpoint among them.
    QString many = QStringLiteral("nerlo://join?globalUrl=") + stream;
    for (int i = 1; i < 70; ++i)
        many += QStringLiteral("&k%1=v").arg(i);
    QTest::newRow("70 items") << many << false << QStringList{"k1", "k63"}
                              << QStringList{"k64", "k69"}
                              << QStringList{text("fec", "239.3.3.3", 5000, 5)} << 1;
    // An endpoint past the 64th item is dropped with the rest.
    QString late = QStringLiteral("nerlo://join?");
    for (int i = 0; i < 64; ++i)
        late += QStringLiteral("late%1=v&").arg(i);
    late += QStringLiteral("globalUrl=") + enc(QStringLiteral("fec://239.3.3.4:5000")) +
            QStringLiteral("&late64=v");
    QTest::newRow("endpoint past the bound")
        << late << true << QStringList{"late63"} << QStringList{"late64"} << QStringList() << 1;
    QTest::newRow("value of 4096 kept")
        << "nerlo://join?long4096=" + QString(4096, QLatin1Char('a')) + "&after=1" << false
        << QStringList{"long4096", "after"} << QStringList() << QStringList() << 0;
    QTest::newRow("value of 4097 dropped")
        << "nerlo://join?long4097=" + QString(4097, QLatin1Char('a')) +
               "&after=1&globalUrl=" + enc(QStringLiteral("fec://239.3.3.5:5000"))
        << false << QStringList{"after"} << QStringList{"long4097"}
        << QStringList{text("fec", "239.3.3.5", 5000, 5)} << 1;
    QTest::newRow("key of 4097 dropped")
        << "nerlo://join?" + QString(4097, QLatin1Char('k')) + "=v&after=2" << false
        << QStringList{"after"} << QStringList{QString(4097, QLatin1Char('k'))} << QStringList()
        << 1;
    // Past 16 KiB the whole link is ignored, and not written to the log.
    QString huge = "nerlo://join?globalUrl=" + enc(QStringLiteral("fec://239.3.3.6:5000"));
    for (int i = 0; huge.size() <= 16 * 1024; ++i)
        huge += QStringLiteral("&h%1=").arg(i) + QString(100, QLatin1Char('x'));
    QTest::newRow("link over 16 KiB")
        << huge << false << QStringList() << QStringList{"h0"} << QStringList() << 1;
    QTest::newRow("link over 16 KiB handed over")
        << huge << true << QStringList() << QStringList{"h0"} << QStringList() << 1;
    QString vast = huge;
    while (vast.size() < 100 * 1024)
        vast += vast.mid(huge.indexOf(QLatin1Char('&')));
    QTest::newRow("link of 100 KiB handed over")
        << vast << true << QStringList() << QStringList{"h0"} << QStringList() << 1;
    // Escaping counts: the link is measured as the percent-encoded text.
    QTest::newRow("link over 16 KiB once encoded")
        << "nerlo://join?escaped=" + QString(6000, QLatin1Char(' ')) << false << QStringList()
        << QStringList{"escaped"} << QStringList() << 1;
}

void TestLaunchUrl::oversizedLinksAreBounded()
{
    QFETCH(QString, link);
    QFETCH(bool, viaInstance);
    QFETCH(QStringList, kept);
    QFETCH(QStringList, dropped);
    QFETCH(QStringList, endpoints);
    QFETCH(int, warnings);
    MessageCapture capture;
    int restarts = 0;
    const QStringList added = parseNew(link, &restarts, viaInstance);
    capture.stop();
    QCOMPARE(added, endpoints);
    QCOMPARE(capture.lines(QtWarningMsg).size(), warnings);
    for (const QString& key : kept)
        QVERIFY2(m_app->settings().contains(key), qPrintable(key.left(40)));
    for (const QString& key : dropped)
        QVERIFY2(!m_app->settings().contains(key), qPrintable(key.left(40)));
    // What a link may make the viewer log is bounded with it.
    for (const Captured& message : capture.all())
        QVERIFY2(message.text.size() < 20 * 1024, qPrintable(message.text.left(80)));
    QCOMPARE(NerloApp::firstEndpointOf(link).host,
             endpoints.isEmpty() ? QString() : endpoints.first().section(QLatin1Char('|'), 1, 1));
    if (link.size() > 16 * 1024)
        QCOMPARE(restarts, 0);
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
    QVERIFY(!lines.isEmpty());
    for (const QString& line : qAsConst(lines))
        QVERIFY2(!line.contains(QLatin1String("s3cret")), qPrintable(line));
    // The line still names where it is about, without the secret.
    QVERIFY(lines.join(QLatin1Char('\n')).contains(QLatin1String("media.example")));
}

void TestLaunchUrl::audioLanguage_data()
{
    QTest::addColumn<QString>("value");
    QTest::addColumn<QStringList>("languages"); // empty: nothing reaches the manager
    QTest::addColumn<QString>("refused");       // empty: no warning

    QTest::newRow("two, in order") << "de,en" << QStringList{"de", "en"} << QString();
    QTest::newRow("ISO 639-2, both forms")
        << "deu,ger,eng" << QStringList{"deu", "ger", "eng"} << QString();
    QTest::newRow("one") << "fr" << QStringList{"fr"} << QString();
    QTest::newRow("upper case and blanks") << " DE , En " << QStringList{"de", "en"} << QString();
    QTest::newRow("a bad item among good ones")
        << "de,e1,en" << QStringList{"de", "en"} << QStringLiteral("e1");
    QTest::newRow("too long") << "german,en" << QStringList{"en"} << QStringLiteral("german");
    QTest::newRow("one letter") << "d" << QStringList() << QStringLiteral("d");
    QTest::newRow("region") << "de-CH,en" << QStringList{"en"} << QStringLiteral("de-CH");
    QTest::newRow("not ASCII") << QString::fromUtf8("dé,en") << QStringList{"en"}
                               << QString::fromUtf8("dé");
    QTest::newRow("pipeline text")
        << "en ! fakesink" << QStringList() << QStringLiteral("en ! fakesink");
    QTest::newRow("empty items") << "de,,en," << QStringList{"de", "en"} << QStringLiteral(",");
    QTest::newRow("empty value") << "" << QStringList() << QString(" ");
    QString many;
    for (int i = 0; i < 20; ++i)
        many += QStringLiteral("a%1,").arg(QChar('a' + i));
    many.chop(1);
    QStringList first16;
    for (int i = 0; i < 16; ++i)
        first16 << QStringLiteral("a%1").arg(QChar('a' + i));
    QTest::newRow("more than sixteen") << many << first16 << QStringLiteral("aq,ar,as,at");
}

// Each item of the list is an ISO 639 code or is refused (one warning line for
// the link, naming what was refused); the manager hears the good ones in order.
void TestLaunchUrl::audioLanguage()
{
    QFETCH(QString, value);
    QFETCH(QStringList, languages);
    QFETCH(QString, refused);
    QSignalSpy spy(m_app, &NerloApp::audioLanguageSignal);
    MessageCapture capture;
    parseNew("nerlo://join?audioLanguage=" + enc(value));
    capture.stop();
    if (languages.isEmpty()) {
        QCOMPARE(spy.count(), 0);
    } else {
        QCOMPARE(spy.count(), 1);
        QCOMPARE(spy.at(0).at(0).toStringList(), languages);
    }
    const QStringList warnings =
        capture.lines(QtWarningMsg).filter(QStringLiteral("audioLanguage items refused"));
    if (refused.isEmpty()) {
        QCOMPARE(warnings.size(), 0);
    } else {
        QCOMPARE(warnings.size(), 1);
        QVERIFY2(warnings.first().contains(refused.trimmed()), qPrintable(warnings.first()));
    }
}

int main(int argc, char** argv)
{
    NerloApp app(argc, argv);
    // The desk's own configuration says it, as loadConfiguration would put it: each
    // link starts from this value.
    app.settings().insert(QStringLiteral("ignoreCertificateErrors"), QStringLiteral("false"));
    TestLaunchUrl test(&app);
    return QTest::qExec(&test, argc, argv);
}

#include "tst_launchurl.moc"
