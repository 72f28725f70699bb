// The HTTP (HLS) endpoint at the end of the failover ring, end to end: the real
// program, a real broadcast written as a live HLS playlist by nerlo-testcast, and
// a real web server (Python's http.server) or a server that never answers, all
// bound to 127.0.0.1 inside this test's private network namespace.
#include "nerloprocess.h"
#include "privatenamespace.h"
#include "testcastprocess.h"

#include <QFile>
#include <QRegularExpression>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QtTest>

namespace {

QString encoded(const QString& value)
{
    return QString::fromLatin1(QUrl::toPercentEncoding(value));
}

// A web server's process, ended with the fixture.
class ChildProcess
{
public:
    void start(const QString& program, const QStringList& arguments)
    {
        m_process.setProcessChannelMode(QProcess::MergedChannels);
        m_process.start(program, arguments);
        m_process.waitForStarted(10000);
    }
    ~ChildProcess() { stop(); }
    void stop()
    {
        if (m_process.state() == QProcess::NotRunning)
            return;
        m_process.terminate();
        if (!m_process.waitForFinished(5000))
            m_process.kill();
        m_process.waitForFinished(2000);
    }
    bool running() const { return m_process.state() == QProcess::Running; }

private:
    QProcess m_process;
};

// Python's own web server on 127.0.0.1, serving one directory.
// Python's own web server, over TLS with a certificate and key given.
const char* const tlsServer =
    "import functools, http.server, ssl, sys\n"
    "port, directory, cert, key = int(sys.argv[1]), sys.argv[2], sys.argv[3], sys.argv[4]\n"
    "context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)\n"
    "context.load_cert_chain(cert, key)\n"
    "handler = functools.partial(http.server.SimpleHTTPRequestHandler, directory=directory)\n"
    "server = http.server.ThreadingHTTPServer(('127.0.0.1', port), handler)\n"
    "server.socket = context.wrap_socket(server.socket, server_side=True)\n"
    "server.serve_forever()\n";

class WebServer : public ChildProcess
{
public:
    WebServer(const QString& directory, quint16 port) : m_port(port)
    {
        start(QStringLiteral("python3"),
              {QStringLiteral("-m"), QStringLiteral("http.server"), QString::number(port),
               QStringLiteral("--bind"), QStringLiteral("127.0.0.1"), QStringLiteral("--directory"),
               directory});
    }
    // Over https, with a self-signed certificate no client trusts.
    WebServer(const QString& directory, quint16 port, const QString& cert, const QString& key)
        : m_port(port), m_scheme(QStringLiteral("https"))
    {
        start(QStringLiteral("python3"), {QStringLiteral("-c"), QString::fromLatin1(tlsServer),
                                          QString::number(port), directory, cert, key});
    }
    bool waitUntilListening()
    {
        QDeadlineTimer deadline(15000);
        while (!deadline.hasExpired() && running()) {
            QTcpSocket probe;
            probe.connectToHost(QStringLiteral("127.0.0.1"), m_port);
            if (probe.waitForConnected(500))
                return true;
            QTest::qWait(100);
        }
        return false;
    }
    QString url(const QString& path) const
    {
        return QStringLiteral("%1://127.0.0.1:%2/%3").arg(m_scheme).arg(m_port).arg(path);
    }

private:
    quint16 m_port;
    QString m_scheme = QStringLiteral("http");
};

// A broadcast whose playlist and segments go to the directory; its multicast goes
// to a group nobody joins. The broadcaster writes its playlist once its first
// segment is complete, a second or so after it starts sending; a viewer started
// before that would meet a 404, so this returns once the playlist is there.
bool startHlsBroadcast(TestcastProcess& broadcast, const QString& directory)
{
    broadcast.start(TestcastProcess::smallStream(QStringLiteral("passthrough"),
                                                 QStringLiteral("239.255.11.9"), 6590)
                    << QStringLiteral("--hls") << directory);
    if (!broadcast.waitUntilSending())
        return false;
    QDeadlineTimer deadline(20000);
    while (!QFile::exists(directory + QStringLiteral("/index.m3u8"))) {
        if (deadline.hasExpired())
            return false;
        QTest::qWait(50);
    }
    return true;
}

int findLine(const QStringList& lines, const QString& text, int from = 0)
{
    for (int i = qMax(0, from); i < lines.size(); ++i)
        if (lines.at(i).contains(text))
            return i;
    return -1;
}

int waitForLine(NerloProcess& nerlo, const QString& text, int from, int timeoutMs)
{
    QDeadlineTimer deadline(timeoutMs);
    do {
        const QStringList lines = nerlo.readLog().split(QLatin1Char('\n'), Qt::SkipEmptyParts);
        const int found = findLine(lines, text, from);
        if (found >= 0)
            return found;
        QTest::qWait(100);
    } while (!deadline.hasExpired());
    return -1;
}

void writeFile(const QString& path, const QByteArray& contents)
{
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    QCOMPARE(file.write(contents), qint64(contents.size()));
}

const char* const failedLine = "failed:";

// The program under test, with leak checks off in the sanitizer build (address
// checks stay on): LeakSanitizer reports two blocks here that belong to the
// system's libraries, and their stacks end at g_malloc (GLib keeps no frame
// pointers), so no suppression can name them without hiding ours. One is GLib's
// quark table of 4096 entries, dropped unfreed by design once a process has
// more quarks, as one does after loading the HLS plug-ins; the other is a 32-byte
// block GStreamer's soup source loses when it stops after a failed fetch, shown
// by valgrind with gst-launch-1.0 alone.
void prepare(NerloProcess& nerlo)
{
#if defined(__SANITIZE_ADDRESS__)
    const QString options = nerlo.environment().value(QStringLiteral("ASAN_OPTIONS"));
    nerlo.environment().insert(QStringLiteral("ASAN_OPTIONS"),
                               options + QStringLiteral(":detect_leaks=0"));
#else
    Q_UNUSED(nerlo);
#endif
}

} // namespace

class TestHttpFallback : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void silentMulticastFallsBackToHlsUntilTheServerStops();
    void multicastThatComesBackIsReturnedTo();
    void badCertificateFollowsTheLink_data();
    void badCertificateFollowsTheLink();
    void brokenHttpEndpointCountsAsAFailure_data();
    void brokenHttpEndpointCountsAsAFailure();
};

void TestHttpFallback::initTestCase()
{
    // Multicast is sent and joined, and servers listen: only in the private namespace.
    if (!inPrivateNamespace())
        QSKIP("needs the private network namespace of tests/support/netns-run");
}

void TestHttpFallback::silentMulticastFallsBackToHlsUntilTheServerStops()
{
    QTemporaryDir segments;
    QVERIFY(segments.isValid());
    TestcastProcess broadcast;
    QVERIFY2(startHlsBroadcast(broadcast, segments.path()), "the broadcaster wrote no playlist");
    WebServer server(segments.path(), 8711);
    QVERIFY(server.waitUntilListening());

    NerloProcess nerlo;
    prepare(nerlo);
    nerlo.environment().insert(QStringLiteral("NERLO_QML_VERBOSE"), QStringLiteral("1"));
    nerlo.environment().insert(QStringLiteral("NERLO_PASSTHROUGH_TIMEOUT_MS"),
                               QStringLiteral("2000"));
    nerlo.countShownFrames();
    nerlo.start({QStringLiteral("nerlo://join?appLog=1&timeout=3&globalUrl=") +
                 encoded(QStringLiteral("passthrough://239.255.11.1:6580")) +
                 QStringLiteral("&failoverUrl=") +
                 encoded(server.url(QStringLiteral("index.m3u8")))});

    int at = waitForLine(nerlo, QStringLiteral("Creating passthrough pipeline"), 0, 30000);
    QVERIFY2(at >= 0, "the multicast endpoint was never tried");
    at = waitForLine(nerlo, QStringLiteral("Creating HLS pipeline"), at, 30000);
    QVERIFY2(at >= 0, "no failover from the silent multicast endpoint to the playlist");
    QVERIFY2(nerlo.waitForFramesShown(30, 30000),
             "the playlist's pictures never reached the window");
    QCOMPARE(findLine(nerlo.readLog().split(QLatin1Char('\n')), QLatin1String(failedLine), at), -1);
    // The bytes that arrived reach the window's statistics.
    const QRegularExpression stats(QStringLiteral("Updating QML statistics: 0 0 (\\d+) 0"));
    bool counted = false;
    for (const QString& line : nerlo.readLog().split(QLatin1Char('\n')))
        counted = counted || stats.match(line).captured(1).toULongLong() > 10000;
    QVERIFY2(counted, "no bytes of the playlist's segments reached the statistics");

    server.stop();
    at = waitForLine(nerlo, QLatin1String(failedLine), at, 30000);
    QVERIFY2(at >= 0, "a server that stopped was not noticed");
    QVERIFY(waitForLine(nerlo, QStringLiteral("element  \"udpvideo\"  timed out"), at, 10000) >= 0);
    QVERIFY(waitForLine(nerlo, QStringLiteral("failureCount:  0  /  1"), at, 10000) >= 0);
    QVERIFY(nerlo.terminate());
    QCOMPARE(nerlo.process().exitCode(), 0);
}

void TestHttpFallback::multicastThatComesBackIsReturnedTo()
{
    QTemporaryDir segments;
    QVERIFY(segments.isValid());
    TestcastProcess broadcast;
    QVERIFY2(startHlsBroadcast(broadcast, segments.path()), "the broadcaster wrote no playlist");
    WebServer server(segments.path(), 8712);
    QVERIFY(server.waitUntilListening());

    NerloProcess nerlo;
    prepare(nerlo);
    nerlo.environment().insert(QStringLiteral("NERLO_PASSTHROUGH_TIMEOUT_MS"),
                               QStringLiteral("2000"));
    nerlo.countShownFrames();
    nerlo.start({QStringLiteral("nerlo://join?appLog=1&timeout=3&globalUrl=") +
                 encoded(QStringLiteral("passthrough://239.255.11.2:6582")) +
                 QStringLiteral("&failoverUrl=") +
                 encoded(server.url(QStringLiteral("index.m3u8")))});
    int at = waitForLine(nerlo, QStringLiteral("Creating HLS pipeline"), 0, 30000);
    QVERIFY2(at >= 0, "no failover from the silent multicast endpoint to the playlist");
    QVERIFY2(nerlo.waitForFramesShown(20, 30000), "the playlist's pictures never showed");
    at = waitForLine(nerlo, QStringLiteral("Listening for the multicast stream of"), at, 10000);
    QVERIFY2(at >= 0, "nobody listens for the multicast endpoint while HTTP plays");

    // The multicast sender starts: the viewer goes back to it.
    TestcastProcess multicast(TestcastProcess::smallStream(QStringLiteral("passthrough"),
                                                           QStringLiteral("239.255.11.2"), 6582));
    QVERIFY(multicast.waitUntilSending());
    at = waitForLine(nerlo, QStringLiteral("Heard a steady multicast stream on"), at, 30000);
    QVERIFY2(at >= 0, "the multicast stream was never heard");
    at = waitForLine(nerlo, QStringLiteral("Returning to multicast endpoint 0"), at, 30000);
    QVERIFY2(at >= 0, "no return to the multicast endpoint");
    at = waitForLine(nerlo, QStringLiteral("Switching to the standby pipeline of endpoint 0"), at,
                     10000);
    QVERIFY(at >= 0);
    // Its pictures play; the playlist's pipeline is gone.
    const qint64 shown = nerlo.framesShown();
    QVERIFY2(nerlo.waitForFramesShown(shown + 20, 30000), "no pictures after the return");
    QVERIFY(waitForLine(nerlo, QStringLiteral("Destroying the pipeline"), at, 10000) >= 0);

    // It stops again within the minute: back to the playlist, and the listens for
    // the multicast stream come less often.
    multicast.stop();
    at = waitForLine(nerlo, QStringLiteral("did not hold; listening for it every 10000 ms"), at,
                     30000);
    QVERIFY2(at >= 0, "a return that bounced did not slow the listening down");
    at = waitForLine(nerlo, QStringLiteral("Listening for the multicast stream of"), at, 30000);
    QVERIFY2(at >= 0, "no listening after the failover back to the playlist");
    const qint64 before = nerlo.framesShown();
    QVERIFY2(nerlo.waitForFramesShown(before + 20, 30000), "the playlist did not play again");
    QCOMPARE(findLine(nerlo.readLog().split(QLatin1Char('\n')), QLatin1String(failedLine), 0), -1);
    QVERIFY(nerlo.terminate());
    QCOMPARE(nerlo.process().exitCode(), 0);
}

void TestHttpFallback::badCertificateFollowsTheLink_data()
{
    QTest::addColumn<bool>("accepted");
    QTest::newRow("refused by default") << false;
    QTest::newRow("accepted when the link says so") << true;
}

void TestHttpFallback::badCertificateFollowsTheLink()
{
    QFETCH(bool, accepted);
    QTemporaryDir segments;
    QVERIFY(segments.isValid());
    QProcess openssl;
    openssl.start(QStringLiteral("openssl"),
                  {QStringLiteral("req"), QStringLiteral("-x509"), QStringLiteral("-newkey"),
                   QStringLiteral("rsa:2048"), QStringLiteral("-nodes"), QStringLiteral("-days"),
                   QStringLiteral("1"), QStringLiteral("-subj"), QStringLiteral("/CN=127.0.0.1"),
                   QStringLiteral("-keyout"), segments.filePath(QStringLiteral("key.pem")),
                   QStringLiteral("-out"), segments.filePath(QStringLiteral("cert.pem"))});
    QVERIFY(openssl.waitForFinished(30000));
    QCOMPARE(openssl.exitCode(), 0);
    TestcastProcess broadcast;
    QVERIFY2(startHlsBroadcast(broadcast, segments.path()), "the broadcaster wrote no playlist");
    WebServer server(segments.path(), 8713, segments.filePath(QStringLiteral("cert.pem")),
                     segments.filePath(QStringLiteral("key.pem")));
    QVERIFY(server.waitUntilListening());

    NerloProcess nerlo;
    prepare(nerlo);
    nerlo.countShownFrames();
    nerlo.start({QStringLiteral("nerlo://join?appLog=1&timeout=5") +
                 (accepted ? QStringLiteral("&ignoreCertificateErrors=true") : QString()) +
                 QStringLiteral("&failoverUrl=") +
                 encoded(server.url(QStringLiteral("index.m3u8")))});
    int at = waitForLine(nerlo, QStringLiteral("Creating HLS pipeline"), 0, 30000);
    QVERIFY2(at >= 0, "the HTTPS endpoint was never tried");
    if (!accepted) {
        QVERIFY2(waitForLine(nerlo, QLatin1String(failedLine), at, 30000) >= 0,
                 "a certificate nobody trusts was not refused");
        QCOMPARE(nerlo.framesShown(), 0);
    } else {
        // Ten seconds of a playlist that holds five: its refreshes were fetched too.
        if (!nerlo.waitForFramesShown(150, 60000)) {
            qWarning("%lld frames shown. %s", nerlo.framesShown(), qPrintable(nerlo.describe()));
            QFAIL("the playlist did not play on past its refreshes");
        }
        const QStringList lines = nerlo.readLog().split(QLatin1Char('\n'));
        const int failed = findLine(lines, QLatin1String(failedLine), at);
        QVERIFY2(failed < 0, qPrintable(lines.value(failed)));
    }
    QVERIFY(nerlo.terminate());
    QCOMPARE(nerlo.process().exitCode(), 0);
}

void TestHttpFallback::brokenHttpEndpointCountsAsAFailure_data()
{
    QTest::addColumn<QString>("kind");
    QTest::addColumn<QString>("reason"); // what the failure line says
    QTest::newRow("playlist 404") << "404"
                                  << "failed: File not found";
    QTest::newRow("garbage playlist") << "garbage"
                                      << "failed:";
    QTest::newRow("segment that is not video") << "segment"
                                               << "failed:";
    QTest::newRow("server accepts and never answers") << "silent"
                                                      << "failed: no data within the time-out";
}

void TestHttpFallback::brokenHttpEndpointCountsAsAFailure()
{
    QFETCH(QString, kind);
    QFETCH(QString, reason);
    QTemporaryDir site;
    QVERIFY(site.isValid());
    if (kind == QLatin1String("garbage"))
        writeFile(site.filePath(QStringLiteral("index.m3u8")),
                  QByteArray("<html>\x01\x02 this is no playlist \xff\xfe</html>\n").repeated(50));
    if (kind == QLatin1String("segment")) {
        QByteArray playlist("#EXTM3U\n#EXT-X-VERSION:3\n#EXT-X-TARGETDURATION:1\n"
                            "#EXT-X-MEDIA-SEQUENCE:0\n");
        for (int i = 0; i < 5; ++i) {
            playlist += "#EXTINF:1.0,\nsegment" + QByteArray::number(i) + ".ts\n";
            writeFile(site.filePath(QStringLiteral("segment%1.ts").arg(i)),
                      QByteArray("this is not a transport stream\n").repeated(2000));
        }
        writeFile(site.filePath(QStringLiteral("index.m3u8")), playlist);
    }

    const quint16 port = 8720;
    QTcpServer silent; // accepts, reads nothing, answers nothing
    QList<QTcpSocket*> held;
    std::unique_ptr<WebServer> server;
    if (kind == QLatin1String("silent")) {
        QVERIFY(silent.listen(QHostAddress::LocalHost, port));
        connect(&silent, &QTcpServer::newConnection, this, [&silent, &held] {
            while (QTcpSocket* socket = silent.nextPendingConnection())
                held.append(socket);
        });
    } else {
        server = std::make_unique<WebServer>(site.path(), port);
        QVERIFY(server->waitUntilListening());
    }

    NerloProcess nerlo;
    prepare(nerlo);
    // A time-out of two seconds: a silent server or a segment of nothing fails by
    // it, twice before the limit, as it would by five.
    nerlo.start({QStringLiteral("nerlo://join?appLog=1&timeout=2&maximumFailureCount=1") +
                 QStringLiteral("&failureMessageUrl=") +
                 encoded(QStringLiteral("http://127.0.0.1:9/failed.html")) +
                 QStringLiteral("&failoverUrl=") +
                 encoded(QStringLiteral("http://127.0.0.1:%1/index.m3u8").arg(port))});

    int at = waitForLine(nerlo, QStringLiteral("Creating HLS pipeline"), 0, 30000);
    QVERIFY2(at >= 0, "the HTTP endpoint was never tried");
    at = waitForLine(nerlo, QLatin1String(failedLine), at, 30000);
    QVERIFY2(at >= 0, "the broken endpoint was never reported");
    const QString failure = nerlo.readLog().split(QLatin1Char('\n')).at(at);
    qInfo().noquote() << failure;
    QVERIFY2(failure.contains(reason), qPrintable(failure));
    at = waitForLine(nerlo, QStringLiteral("failureCount:  1  /  0"), at, 10000);
    QVERIFY2(at >= 0, "the failure was not counted as a time-out");
    // The ring of one builds the same endpoint again; its failure reaches the limit.
    at = waitForLine(nerlo, QStringLiteral("Got limit of failures, notifying user"), at, 30000);
    QVERIFY2(at >= 0, "the failure limit was never reached");
    QVERIFY(nerlo.waitForLog(QStringLiteral("Failure max tolerance reached"), 10000));
    QCOMPARE(nerlo.readLog().count(QStringLiteral("Failure max tolerance reached")), 1);
    if (kind == QLatin1String("silent"))
        QVERIFY(!held.isEmpty());
    QVERIFY2(nerlo.terminate(), "the program did not end");
    QCOMPARE(nerlo.process().exitCode(), 0);
    qDeleteAll(held);
}

QTEST_GUILESS_MAIN(TestHttpFallback)
#include "tst_httpfallback.moc"
