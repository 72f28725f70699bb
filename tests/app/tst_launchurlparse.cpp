// The reading of a launch URL on its own, without an application or a window:
// what each key of a link turns into (an endpoint, a value, a refusal), the
// bounds a link is held to, the log lines the reading leaves for the application
// to write, and that reading changes nothing.
#include "app/launchurl.h"
#include "pipeline/streamendpoint.h"

#include <QtTest>

class TestLaunchUrlParse : public QObject
{
    Q_OBJECT
private slots:
    void items_data();
    void items();
    void ignoredLinks_data();
    void ignoredLinks();
    void linesReadAsTheApplicationWritesThem_data();
    void linesReadAsTheApplicationWritesThem();
    void readingChangesNothing();
    void selectInterface_data();
    void selectInterface();
    void joiningLine_data();
    void joiningLine();
};

namespace {

QString enc(const QString& value)
{
    return QString::fromLatin1(QUrl::toPercentEncoding(value));
}

QString endpointText(const HostPortSetting& endpoint)
{
    const QString text =
        QStringLiteral("%1|%2|%3").arg(endpoint.protocol, endpoint.host).arg(endpoint.port);
    QString described =
        endpoint.source.isEmpty() ? text : text + QStringLiteral(" from ") + endpoint.source;
    if (!endpoint.redundantHost.isEmpty())
        described +=
            QStringLiteral(" + ") +
            StreamEndpoint::pathText(endpoint.redundantHost, endpoint.redundantPort,
                                     endpoint.redundantSource) +
            (endpoint.redundantIface.isEmpty() ? QString()
                                               : QStringLiteral(" on ") + endpoint.redundantIface);
    return described;
}

// One item as "key: what it does", "key: ignored" when it is no setting.
QString described(const LaunchUrl::Item& item)
{
    using Action = LaunchUrl::Action;
    QString what;
    switch (item.action) {
    case Action::None:
        what = item.setting ? QStringLiteral("setting") : QStringLiteral("ignored");
        break;
    case Action::Endpoint:
        what = QStringLiteral("endpoint ") + endpointText(item.endpoint);
        break;
    case Action::NativePlayerSource:
        what = QStringLiteral("native ") + item.text;
        break;
    case Action::Trace:
        what = QStringLiteral("trace ") + item.text;
        break;
    case Action::Timeout:
        what = QStringLiteral("timeout %1").arg(item.timeoutSeconds);
        break;
    case Action::RefusedTimeout:
        what = QStringLiteral("timeout refused");
        break;
    case Action::PerfLog:
        what = QStringLiteral("perfLog");
        break;
    case Action::MulticastInterface:
        what = QStringLiteral("interface ") + QString::fromUtf8(item.interfaceName);
        break;
    case Action::FailureMessageUrl:
        what = QStringLiteral("failure page ") + item.text;
        break;
    case Action::MaximumFailureCount:
        what = QStringLiteral("failures %1").arg(item.failureCount);
        break;
    case Action::AppLog:
        what = QStringLiteral("appLog");
        break;
    case Action::GstLog:
        what = QStringLiteral("gstLog ") + item.text;
        break;
    case Action::WebinarId:
        what = QStringLiteral("webinar ") + item.text;
        break;
    case Action::AudioLanguages:
        what = QStringLiteral("languages ") + item.languages.join(QLatin1Char(','));
        break;
    }
    return item.key + QStringLiteral(": ") + what;
}

// The warnings and critical lines of the whole reading, in order.
QStringList complaints(const LaunchUrl& link)
{
    QList<LaunchUrl::LogLine> lines = link.lines;
    for (const LaunchUrl::Item& item : link.items)
        lines += item.lines;
    QStringList out;
    for (const LaunchUrl::LogLine& line : lines) {
        if (line.type == QtWarningMsg || line.type == QtCriticalMsg)
            out.append(line.text);
    }
    return out;
}

// The zone id of an IPv6 host that Qt takes as part of the host, blanks and "!"
// included: in a pipeline's text it would be elements of the link's choosing.
const QString stealingZone = QStringLiteral("[::1%lo address=127.0.0.1 ! fakesink]:5000");

} // namespace

void TestLaunchUrlParse::items_data()
{
    QTest::addColumn<QString>("query");
    QTest::addColumn<QStringList>("items");
    // The start of each warning, in order.
    QTest::addColumn<QStringList>("warnings");

    const QString playlist = QStringLiteral("https://media.example/live/index.m3u8");
    QTest::newRow("pipeline endpoints")
        << "globalUrl=" + enc("fec://239.1.1.1:5000") +
               "&globalUrl=" + enc("rtp://239.1.1.2:5002") +
               "&globalUrl=" + enc("passthrough://239.1.1.3:5004") +
               "&globalUrl=" + enc("tsfec://239.1.1.4:5006")
        << QStringList{"globalUrl: endpoint fec|239.1.1.1|5000",
                       "globalUrl: endpoint rtp|239.1.1.2|5002",
                       "globalUrl: endpoint passthrough|239.1.1.3|5004",
                       "globalUrl: endpoint tsfec|239.1.1.4|5006"}
        << QStringList();
    QTest::newRow("IPv6 group in Qt's spelling")
        << "globalUrl=" + enc("fec://[FF15:0:0::3]:5000")
        << QStringList{"globalUrl: endpoint fec|ff15::3|5000"} << QStringList();
    QTest::newRow("zone with blanks and ! refused")
        << "globalUrl=" + enc("passthrough://" + stealingZone) << QStringList{"globalUrl: setting"}
        << QStringList{"globalUrl endpoint refused: "};
    QTest::newRow("host name refused")
        << "globalUrl=" + enc("rtp://media.example.com:5000") << QStringList{"globalUrl: setting"}
        << QStringList{"globalUrl endpoint refused: "};
    QTest::newRow("port 0 refused")
        << "globalUrl=" + enc("fec://239.4.4.4:0") << QStringList{"globalUrl: setting"}
        << QStringList{"globalUrl endpoint refused: "};
    QTest::newRow("no port refused")
        << "globalUrl=" + enc("fec://239.4.4.4") << QStringList{"globalUrl: setting"}
        << QStringList{"globalUrl endpoint refused: "};
    QTest::newRow("source-specific endpoints of every scheme")
        << "globalUrl=" + enc("fec://10.1.2.3@232.1.1.1:5000") +
               "&globalUrl=" + enc("rtp://10.1.2.4@232.1.1.2:5002") +
               "&globalUrl=" + enc("passthrough://10.1.2.5@232.1.1.3:5004") +
               "&failoverUrl=" + enc("tsfec://10.1.2.6@239.1.1.4:5006")
        << QStringList{"globalUrl: endpoint fec|232.1.1.1|5000 from 10.1.2.3",
                       "globalUrl: endpoint rtp|232.1.1.2|5002 from 10.1.2.4",
                       "globalUrl: endpoint passthrough|232.1.1.3|5004 from 10.1.2.5",
                       "failoverUrl: endpoint tsfec|239.1.1.4|5006 from 10.1.2.6"}
        << QStringList();
    QTest::newRow("IPv6 endpoint without a source as before")
        << "failoverUrl=" + enc("rtp://[ff15::3]:5000")
        << QStringList{"failoverUrl: endpoint rtp|ff15::3|5000"} << QStringList();
    QTest::newRow("second paths of the TS kinds")
        << "globalUrl=" + enc("passthrough://239.1.1.1:5000?redundant=239.2.1.1:5002") +
               "&globalUrl=" +
               enc("rtp://10.1.2.3@232.1.1.1:5000?redundant=10.1.2.4@232.2.1.1:5002"
                   "&redundantIface=eth1") +
               "&failoverUrl=" + enc("tsfec://239.1.1.4:5006?redundant=239.1.1.4:5016") +
               "&globalUrl=" + enc("rtp://[ff15::3]:5000?redundant=[FF15::4]:5000")
        << QStringList{"globalUrl: endpoint passthrough|239.1.1.1|5000 + 239.2.1.1:5002",
                       "globalUrl: endpoint rtp|232.1.1.1|5000 from 10.1.2.3 + "
                       "10.1.2.4@232.2.1.1:5002 on eth1",
                       "failoverUrl: endpoint tsfec|239.1.1.4|5006 + 239.1.1.4:5016",
                       "globalUrl: endpoint rtp|ff15::3|5000 + [ff15::4]:5000"}
        << QStringList();
    QTest::newRow("a fec endpoint plays its first path")
        << "globalUrl=" + enc("fec://239.1.1.1:5000?redundant=239.2.1.1:5002")
        << QStringList{"globalUrl: endpoint fec|239.1.1.1|5000"}
        << QStringList{"Endpoint plays its first path only"};
    const char* const badSecondPaths[][2] = {
        {"host name", "rtp://239.1.1.1:5000?redundant=media.example:5002"},
        {"no port", "rtp://239.1.1.1:5000?redundant=239.2.1.1"},
        {"port out of range", "rtp://239.1.1.1:5000?redundant=239.2.1.1:70000"},
        {"port 0", "passthrough://239.1.1.1:5000?redundant=239.2.1.1:0"},
        {"empty", "rtp://239.1.1.1:5000?redundant="},
        {"the first path again", "rtp://239.1.1.1:5000?redundant=239.1.1.1:5000"},
        {"named twice", "rtp://239.1.1.1:5000?redundant=239.2.1.1:5002&redundant=239.3.1.1:5002"},
        {"bad source", "rtp://239.1.1.1:5000?redundant=sender.example@232.2.1.1:5002"},
        {"source of a unicast group", "rtp://239.1.1.1:5000?redundant=10.1.2.3@10.9.9.9:5002"},
        {"several @", "rtp://239.1.1.1:5000?redundant=10.1.2.3@10.1.2.4@232.2.1.1:5002"},
        {"zone", "rtp://[ff15::3]:5000?redundant=[ff15::4%25lo]:5002"},
        {"a path after the port", "rtp://239.1.1.1:5000?redundant=239.2.1.1:5002/x"},
        {"blanks in the group", "rtp://239.1.1.1:5000?redundant=239.2.1.1 ! fakesink:5002"},
        {"interface with blanks", "rtp://239.1.1.1:5000?redundant=239.2.1.1:5002"
                                  "&redundantIface=eth1 ! fakesink"},
        {"interface alone", "rtp://239.1.1.1:5000?redundantIface=eth1"},
    };
    for (const auto& bad : badSecondPaths) {
        QTest::newRow(qPrintable(QStringLiteral("globalUrl second path refused: %1").arg(bad[0])))
            << "globalUrl=" + enc(QString::fromLatin1(bad[1])) << QStringList{"globalUrl: setting"}
            << QStringList{"globalUrl endpoint refused: ", "Second path refused:"};
        QTest::newRow(qPrintable(QStringLiteral("failoverUrl second path refused: %1").arg(bad[0])))
            << "failoverUrl=" + enc(QString::fromLatin1(bad[1]))
            << QStringList{"failoverUrl: setting"}
            << QStringList{"failoverUrl arg not recognized format: ", "Second path refused:"};
    }
    const char* const badSources[][2] = {
        {"host name", "fec://sender.example@232.1.1.1:5000"},
        {"octal source", "fec://010.001.002.003@232.1.1.1:5000"},
        {"short source", "fec://10.1@232.1.1.1:5000"},
        {"several @", "fec://10.1.2.3@10.1.2.4@232.1.1.1:5000"},
        {"empty source", "rtp://@232.1.1.1:5000"},
        {"user and password", "rtp://10.1.2.3:secret@232.1.1.1:5000"},
        {"IPv6 source", "passthrough://[::1]@232.1.1.1:5000"},
        {"IPv6 source and group", "fec://fe80::1@[ff3e::1]:5000"},
        {"source with a zone", "fec://10.1.2.3%eth0@232.1.1.1:5000"},
        {"unicast group", "tsfec://10.1.2.3@10.9.9.9:5000"},
        {"source with blanks", "fec://10.1.2.3 ! fakesink@232.1.1.1:5000"},
    };
    for (const auto& bad : badSources) {
        QTest::newRow(qPrintable(QStringLiteral("globalUrl source refused: %1").arg(bad[0])))
            << "globalUrl=" + enc(QString::fromLatin1(bad[1])) << QStringList{"globalUrl: setting"}
            << QStringList{"globalUrl endpoint refused: "};
        QTest::newRow(qPrintable(QStringLiteral("failoverUrl source refused: %1").arg(bad[0])))
            << "failoverUrl=" + enc(QString::fromLatin1(bad[1]))
            << QStringList{"failoverUrl: setting"}
            << QStringList{"failoverUrl arg not recognized format: "};
    }
    QTest::newRow("a refused source leaves the next endpoint")
        << "globalUrl=" + enc("fec://name@232.1.1.1:5000") +
               "&globalUrl=" + enc("fec://232.1.1.1:5000")
        << QStringList{"globalUrl: setting", "globalUrl: endpoint fec|232.1.1.1|5000"}
        << QStringList{"globalUrl endpoint refused: "};
    QTest::newRow("web media is the native player")
        << "globalUrl=" + enc("https://example.org/v.mp4")
        << QStringList{"globalUrl: native https://example.org/v.mp4"} << QStringList();
    for (const char* source : {"file:///etc/passwd", "gst-pipeline:videotestsrc ! fakesink",
                               "v4l2:///dev/video0", "https:///no-host"}) {
        QTest::newRow(qPrintable(QStringLiteral("native source %1 refused").arg(source)))
            << "globalUrl=" + enc(QString::fromLatin1(source)) << QStringList{"globalUrl: setting"}
            << QStringList{"Native player source refused, only http and https play: "};
    }
    QTest::newRow("failover playlist keeps the whole address")
        << "failoverUrl=" + enc(playlist)
        << QStringList{"failoverUrl: endpoint https|" + playlist + "|443"} << QStringList();
    QTest::newRow("failover of another scheme")
        << "failoverUrl=" + enc("udp://239.1.1.9:6000")
        << QStringList{"failoverUrl: endpoint udp|239.1.1.9|6000"} << QStringList();
    QTest::newRow("failover without port refused")
        << "failoverUrl=" + enc("fec://239.1.1.9") << QStringList{"failoverUrl: setting"}
        << QStringList{"failoverUrl arg not recognized format: "};
    QTest::newRow("failover with a zone refused")
        << "failoverUrl=" + enc("udp://" + stealingZone) << QStringList{"failoverUrl: setting"}
        << QStringList{"failoverUrl arg not recognized format: "};
    QTest::newRow("time-outs") << "timeout=2.5&timeout=1e3&timeout=0"
                               << QStringList{"timeout: timeout 2.5", "timeout: timeout 1000",
                                              "timeout: timeout 0"}
                               << QStringList();
    for (const char* bad : {"abc", "-1", "inf", "nan", ""}) {
        QTest::newRow(qPrintable(QStringLiteral("bad time-out '%1'").arg(bad)))
            << "timeout=" + QString::fromLatin1(bad) << QStringList{"timeout: timeout refused"}
            << QStringList{"Bad timeout parameter: "};
    }
    QTest::newRow("failure count")
        << "maximumFailureCount=3&maximumFailureCount=x&maximumFailureCount=-3"
        << QStringList{"maximumFailureCount: failures 3", "maximumFailureCount: failures 0",
                       "maximumFailureCount: failures -3"}
        << QStringList();
    QTest::newRow("failure pages")
        << "failureMessageUrl=" + enc("https://help.example/p") +
               "&failureMessageUrl=about:blank&failureMessageUrl=" + enc("javascript:alert(1)") +
               "&failureMessageUrl=" + enc("file:///etc/passwd")
        << QStringList{"failureMessageUrl: failure page https://help.example/p",
                       "failureMessageUrl: failure page about:blank", "failureMessageUrl: setting",
                       "failureMessageUrl: setting"}
        << QStringList{"failureMessageUrl refused, only http and https pages are shown: ",
                       "failureMessageUrl refused, only http and https pages are shown: "};
    QTest::newRow("switches and values")
        << QStringLiteral("perfLog=&appLog=1&gstLog=%2A%3A3&webinar_id=w%2042%26x&trace=239.0.0.1:"
                          "1234")
        << QStringList{"perfLog: perfLog", "appLog: appLog", "gstLog: gstLog *:3",
                       "webinar_id: webinar w 42&x", "trace: trace 239.0.0.1:1234"}
        << QStringList();
    QTest::newRow("interfaces") << "multicastIface=eth3&multicastIface=" +
                                       enc("list:OSX(en0),Win(eth1)")
                                << QStringList{"multicastIface: interface eth3",
                                               "multicastIface: interface eth1"}
                                << QStringList();
    QTest::newRow("audio languages")
        << "audioLanguage=" + enc(" DE ,e1,eng") + "&audioLanguage=german"
        << QStringList{"audioLanguage: languages de,eng", "audioLanguage: setting"}
        << QStringList{"audioLanguage items refused, each must be an ISO 639 code of 2 or 3 "
                       "letters (at most 16 ):  \"e1\"",
                       "audioLanguage items refused"};
    QTest::newRow("the program's own keys")
        << "player=native&native_player_source=" + enc("file:///x") + "&player:on=x"
        << QStringList{"player: ignored", "native_player_source: ignored", "player:on: ignored"}
        << QStringList{"Launch URL key ignored, the program sets it itself: ",
                       "Launch URL key ignored, the program sets it itself: ",
                       "Launch URL key ignored, the program sets it itself: "};
    QTest::newRow("certificate flag takes no open flag")
        << QStringLiteral("ignoreCertificateErrors=true&ignoreCertificateErrors:on=true")
        << QStringList{"ignoreCertificateErrors: setting", "ignoreCertificateErrors:on: ignored"}
        << QStringList{"Launch URL key ignored, ignoreCertificateErrors takes no flag: "};
    QTest::newRow("window settings and escapes")
        << "qaUrl:on=" + enc("http://q.example/a?b=1&c=2") + "&skin=webex&=x&y=&&"
        << QStringList{"qaUrl:on: setting", "skin: setting", ": setting", "y: setting", ": setting"}
        << QStringList();
    QString many = QStringLiteral("globalUrl=") + enc(QStringLiteral("fec://239.3.3.3:5000"));
    for (int i = 1; i < 70; ++i)
        many += QStringLiteral("&k%1=v").arg(i);
    QStringList first64{"globalUrl: endpoint fec|239.3.3.3|5000"};
    for (int i = 1; i < 64; ++i)
        first64.append(QStringLiteral("k%1: setting").arg(i));
    QTest::newRow("items past the 64th dropped")
        << many << first64 << QStringList{"Launch URL items dropped past the first 64 : 6"};
    QTest::newRow("key or value past 4096 dropped")
        << QString(4097, QLatin1Char('k')) + "=v&long=" + QString(4097, QLatin1Char('a')) +
               "&kept=" + QString(4096, QLatin1Char('a'))
        << QStringList{"kept: setting"}
        << QStringList{"Launch URL items dropped, key or value longer than 4096 characters: 2"};
}

void TestLaunchUrlParse::items()
{
    QFETCH(QString, query);
    QFETCH(QStringList, items);
    QFETCH(QStringList, warnings);
    const LaunchUrl link = LaunchUrl::parse(QStringLiteral("nerlo://join?") + query);
    QVERIFY(link.applies);
    QStringList seen;
    for (const LaunchUrl::Item& item : link.items)
        seen.append(described(item));
    QCOMPARE(seen, items);
    const QStringList said = complaints(link);
    // A link without globalUrl is not refused for it: the application says so.
    QCOMPARE(said.size(), warnings.size());
    for (int i = 0; i < said.size(); ++i)
        QVERIFY2(said.at(i).startsWith(warnings.at(i)), qPrintable(said.at(i).left(200)));
    QCOMPARE(link.namesGlobalUrl, query.contains(QLatin1String("globalUrl=")));
    // The endpoints are the items' own, with no time-out before the application's.
    QStringList named;
    for (const HostPortSetting& endpoint : link.endpoints()) {
        named.append(QStringLiteral("endpoint ") + endpointText(endpoint));
        QCOMPARE(endpoint.timeoutSeconds, 0.0);
    }
    QStringList fromItems = items.filter(QStringLiteral(": endpoint "));
    for (QString& item : fromItems)
        item = item.section(QStringLiteral(": "), 1);
    QCOMPARE(named, fromItems);
}

void TestLaunchUrlParse::ignoredLinks_data()
{
    QTest::addColumn<QString>("link");
    QTest::addColumn<QString>("complaint");

    QTest::newRow("no query") << "nerlo://join"
                              << "url has no query part: ";
    QTest::newRow("web address without query")
        << "https://viewer:s3cret@media.example/live/index.m3u8"
        << "url has no query part: ";
    QString huge = "nerlo://join?globalUrl=" + enc(QStringLiteral("fec://239.3.3.6:5000"));
    while (huge.size() <= 16 * 1024)
        huge += QStringLiteral("&h=") + QString(100, QLatin1Char('x'));
    QTest::newRow("over 16 KiB") << huge << "Launch URL ignored, longer than 16384 characters: ";
    QTest::newRow("over 16 KiB once encoded")
        << "nerlo://join?escaped=" + QString(6000, QLatin1Char(' '))
        << "Launch URL ignored, longer than 16384 characters: 18021";
}

void TestLaunchUrlParse::ignoredLinks()
{
    QFETCH(QString, link);
    QFETCH(QString, complaint);
    const LaunchUrl read = LaunchUrl::parse(link);
    QVERIFY(!read.applies);
    QVERIFY(read.items.isEmpty());
    QVERIFY(read.endpoints().isEmpty());
    const QStringList said = complaints(read);
    QCOMPARE(said.size(), 1);
    QVERIFY2(said.first().startsWith(complaint), qPrintable(said.first()));
    // What a link may make the viewer log is bounded with it.
    for (const LaunchUrl::LogLine& line : read.lines)
        QVERIFY2(line.text.size() < 20 * 1024, qPrintable(line.text.left(80)));
    QVERIFY(!said.join(QLatin1Char('\n')).contains(QLatin1String("s3cret")));
}

void TestLaunchUrlParse::linesReadAsTheApplicationWritesThem_data()
{
    QTest::addColumn<QString>("link");
    QTest::addColumn<QStringList>("lines");
    QTest::addColumn<QStringList>("itemLines");

    QTest::newRow("one item")
        << "nerlo://j?webinar_id=w1"
        << QStringList{"NerloApp::parseUrlQuery( \"nerlo://j?webinar_id=w1\" )",
                       "parseUrlQuery(url):  \"nerlo://j?webinar_id=w1\"",
                       "Query url items:  (QPair(\"webinar_id\",\"w1\"))"}
        << QStringList{"Processing:  \"webinar_id\"  ->  \"w1\""};
    QTest::newRow("refused endpoint, credentials redacted")
        << "nerlo://j?failoverUrl=" + enc("http://viewer:s3cret@media.example/")
        << QStringList{"NerloApp::parseUrlQuery( "
                       "\"nerlo://j?failoverUrl=http%3A%2F%2F***@media.example%2F\" )",
                       "parseUrlQuery(url):  "
                       "\"nerlo://j?failoverUrl=http%3A%2F%2F***@media.example%2F\"",
                       "Query url items:  (QPair(\"failoverUrl\",\"http://***@media.example/\"))"}
        << QStringList{"Processing:  \"failoverUrl\"  ->  \"http://***@media.example/\"",
                       "failoverUrl arg not recognized format:  \"http://***@media.example/\" "
                       "(the host must be an IPv4 or IPv6 address without a zone)"};
    QTest::newRow("interface list")
        << "nerlo://j?multicastIface=" + enc("list:OSX(en0),Win(eth1)")
        << QStringList{"NerloApp::parseUrlQuery( "
                       "\"nerlo://j?multicastIface=list%3AOSX%28en0%29%2CWin%28"
                       "eth1%29\" )",
                       "parseUrlQuery(url):  "
                       "\"nerlo://j?multicastIface=list%3AOSX%28en0%29%2CWin%28eth1%"
                       "29\"",
                       "Query url items:  (QPair(\"multicastIface\",\"list:OSX(en0),Win(eth1)\"))"}
        << QStringList{"Processing:  \"multicastIface\"  ->  \"list:OSX(en0),Win(eth1)\"",
                       "Checking interfaces/platform \"OSX(en0),Win(eth1)\"  /  \"Win\"",
                       "Tuple to process for interfaces:  \"OSX(en0)\"",
                       "Got two part pair, searching for OSX match:  \"OSX\"  and  \"en0\"",
                       "Tuple to process for interfaces:  \"Win(eth1)\"",
                       "Got two part pair, searching for OSX match:  \"Win\"  and  \"eth1\"",
                       "Found match, using:  \"eth1\"",
                       "Setting NERLO_MULTICAST_INTERFACE to  \"eth1\""};
}

// The lines are what the application once wrote with qDebug() itself, blanks
// and quotes as QDebug puts them: whoever reads the log sees what it always said.
void TestLaunchUrlParse::linesReadAsTheApplicationWritesThem()
{
    QFETCH(QString, link);
    QFETCH(QStringList, lines);
    QFETCH(QStringList, itemLines);
    const LaunchUrl read = LaunchUrl::parse(link);
    QStringList seen;
    for (const LaunchUrl::LogLine& line : read.lines)
        seen.append(line.text);
    QCOMPARE(seen, lines);
    QCOMPARE(read.items.size(), 1);
    seen.clear();
    for (const LaunchUrl::LogLine& line : read.items.first().lines)
        seen.append(line.text);
    QCOMPARE(seen, itemLines);
}

// Reading a link sets no environment and keeps nothing: the same text reads the
// same, however often and after whatever else.
void TestLaunchUrlParse::readingChangesNothing()
{
    qunsetenv("NERLO_MULTICAST_INTERFACE");
    const QString link =
        "nerlo://j?multicastIface=eth7&timeout=3&globalUrl=" + enc("fec://239.8.8.8:5000") +
        "&globalUrl=" + enc("fec://239.8.8.8:5000");
    const LaunchUrl first = LaunchUrl::parse(link);
    LaunchUrl::parse(QStringLiteral("nerlo://j?timeout=abc&maximumFailureCount=9"));
    const LaunchUrl second = LaunchUrl::parse(link);
    QVERIFY(!qEnvironmentVariableIsSet("NERLO_MULTICAST_INTERFACE"));
    QCOMPARE(first.items.size(), second.items.size());
    for (int i = 0; i < first.items.size(); ++i)
        QCOMPARE(described(first.items.at(i)), described(second.items.at(i)));
    // A repeat is named twice: whether an endpoint is listed already is the
    // application's to tell.
    QCOMPARE(first.endpoints().size(), 2);
}

void TestLaunchUrlParse::selectInterface_data()
{
    QTest::addColumn<QString>("value");
    QTest::addColumn<QString>("platform");
    QTest::addColumn<QByteArray>("expected");
    QTest::addColumn<int>("lines");
    QTest::newRow("plain") << "eth3"
                           << "Win" << QByteArray("eth3") << 1;
    QTest::newRow("list match") << "list:Win(eth1),OSX(en0)"
                                << "Win" << QByteArray("eth1") << 4;
    QTest::newRow("no match keeps the list") << "list:Win(eth1),OSX(en0)"
                                             << "win" << QByteArray("Win(eth1),OSX(en0)") << 5;
    QTest::newRow("empty list") << "list:"
                                << "Win" << QByteArray() << 2;
}

void TestLaunchUrlParse::selectInterface()
{
    QFETCH(QString, value);
    QFETCH(QString, platform);
    QFETCH(QByteArray, expected);
    QFETCH(int, lines);
    const LaunchUrl::InterfaceChoice choice = LaunchUrl::selectInterface(value, platform);
    QCOMPARE(choice.name, expected);
    QCOMPARE(choice.lines.size(), lines);
    for (const LaunchUrl::LogLine& line : choice.lines)
        QCOMPARE(line.type, QtDebugMsg);
}

// No application: the reading needs none.
QTEST_APPLESS_MAIN(TestLaunchUrlParse)

#include "tst_launchurlparse.moc"

void TestLaunchUrlParse::joiningLine_data()
{
    QTest::addColumn<QString>("source");
    QTest::addColumn<QByteArray>("interfaceName");
    QTest::addColumn<QString>("line");
    QTest::newRow("named interface")
        << "10.1.2.3" << QByteArray("eth1")
        << QStringLiteral("Joining 232.1.1.1:5000 from source 10.1.2.3 on eth1");
    QTest::newRow("the system's interface")
        << "10.1.2.3" << QByteArray()
        << QStringLiteral("Joining 232.1.1.1:5000 from source 10.1.2.3");
}

// The line a source-specific endpoint's join writes, for the one of its link.
void TestLaunchUrlParse::joiningLine()
{
    QFETCH(QString, source);
    QFETCH(QByteArray, interfaceName);
    QFETCH(QString, line);
    const LaunchUrl link = LaunchUrl::parse(QStringLiteral("nerlo://join?globalUrl=") +
                                            enc("fec://" + source + "@232.1.1.1:5000"));
    const QList<HostPortSetting> endpoints = link.endpoints();
    QCOMPARE(endpoints.size(), 1);
    const HostPortSetting& endpoint = endpoints.first();
    QCOMPARE(
        StreamEndpoint::joiningLine(endpoint.host, endpoint.port, endpoint.source, interfaceName),
        line);
}
