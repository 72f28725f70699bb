// Links a hostile web page could hand the desktop's nerlo:// handler, tried on the
// real program in the private network namespace: pipeline text in an endpoint's
// host, a pipeline or a local file for the native player, local pages, data: and
// javascript: for the web panels; each given to a fresh viewer on its command line
// and to a running viewer through a second start. A harmless secret lies in the
// viewer's working directory beside a local page that, shown, would announce
// itself and read the secret. For each link: no file is copied or written there
// or in the home, no local page is shown, every element GStreamer created is one
// of the viewer's own, the viewer still runs, and each refused part of the link
// has its one line in the log. A control page served by the test in the other
// panel marks the moment the panels had their chance to load; a stream sent in
// the namespace keeps the running viewer playing.
#include "nerloprocess.h"
#include "privatenamespace.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QHash>
#include <QRegularExpression>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QUuid>
#include <QtTest>

#include <memory>

namespace {

// The stream the test sends, a valid endpoint with a sender.
const QString streamGroup = QStringLiteral("239.255.42.60");
const int streamPort = 5030;
// A valid endpoint nobody sends to: the way to the failure page.
const QString silentEndpoint = QStringLiteral("passthrough://239.255.42.61:5031");

// The injection the endpoint rows carry in the host of an IPv6 literal's zone:
// the viewer's own source first, then a copy of the secret, then a source again
// for the rest of the viewer's description.
const QString injectedHost =
    QStringLiteral("[::1%lo address=127.0.0.1 ! fakesink filesrc location=secret.txt ! filesink "
                   "location=stolen.txt udpsrc address=::1]:5000");
const QString pipelineText =
    QStringLiteral("filesrc location=secret.txt ! filesink location=stolen.txt");

// Whether a line of the program's log tells of a refused or ignored part of a
// link. The fixed wording is the program's to choose: a warning or critical line
// that names one of the subjects (the refused keys) or says it refused, ignored or
// did not allow something. Lines every unknown key gives (no QML setter of that
// name), the note of a link without globalUrl, GStreamer's own warnings (an audio
// server that refused the connection) and the console messages of pages are no
// refusals. The one place to adjust to the program's wording.
bool isRefusalLine(const QString& line, const QStringList& subjects)
{
    if (!line.contains(QLatin1String(":W) ")) && !line.contains(QLatin1String(":C) ")))
        return false;
    // Each line ends with where it was logged; a page's console messages name the page.
    const int context = line.lastIndexOf(QLatin1String(" ["));
    const QString where = context < 0 ? QString() : line.mid(context + 2);
    static const QRegularExpression page(QStringLiteral("^(https?|file|data|javascript):"));
    if (page.match(where).hasMatch())
        return false;
    const QString message = context < 0 ? line : line.left(context);
    if (message.contains(QLatin1String("No such method")) ||
        message.contains(QLatin1String("url query has no globalUrl item")) ||
        message.contains(QLatin1String("WARNING from element")) ||
        message.contains(QLatin1String("Additional debug info")))
        return false;
    static const QRegularExpression words(
        QStringLiteral("refus|ignor|not allowed|rejected|not accepted|dropped"),
        QRegularExpression::CaseInsensitiveOption);
    if (words.match(message).hasMatch())
        return true;
    for (const QString& subject : subjects) {
        if (message.contains(subject))
            return true;
    }
    return false;
}

QStringList refusalLines(const QString& log, const QStringList& subjects)
{
    QStringList found;
    for (const QString& line : log.split(QLatin1Char('\n'), Qt::SkipEmptyParts)) {
        if (isRefusalLine(line, subjects))
            found.append(line);
    }
    return found;
}

// The elements the viewer makes itself, seen in its runs with benign links: the
// passthrough and 2022-1 graphs, the GL video sink, and the audio sink that the
// automatic audio sink probes for (here none answers, so it keeps a fakesink).
const QSet<QString>& allowedElements()
{
    static const QSet<QString> allowed = {
        QStringLiteral("pipeline"),        QStringLiteral("bin"),
        QStringLiteral("udpsrc"),          QStringLiteral("rtpjitterbuffer"),
        QStringLiteral("rtpmp2tdepay"),    QStringLiteral("tsdemux"),
        QStringLiteral("queue"),           QStringLiteral("h264parse"),
        QStringLiteral("avdec_h264"),      QStringLiteral("videoconvert"),
        QStringLiteral("glupload"),        QStringLiteral("glcolorconvert"),
        QStringLiteral("qmlglsink"),       QStringLiteral("capsfilter"),
        QStringLiteral("aacparse"),        QStringLiteral("avdec_aac"),
        QStringLiteral("audioconvert"),    QStringLiteral("audioresample"),
        QStringLiteral("volume"),          QStringLiteral("autoaudiosink"),
        QStringLiteral("pulsesink"),       QStringLiteral("alsasink"),
        QStringLiteral("jackaudiosink"),   QStringLiteral("oss4sink"),
        QStringLiteral("osssink"),         QStringLiteral("openalsink"),
        QStringLiteral("wasapisink"),      QStringLiteral("wasapi2sink"),
        QStringLiteral("directsoundsink"), QStringLiteral("rtpst2022-1-fecdec"),
        QStringLiteral("funnel"),
    };
    return allowed;
}

// GStreamer's own debug log of one child, kept outside its home: every element
// created (GST_ELEMENT_FACTORY) and every element added to a bin (GST_PARENTAGE),
// read from a point on.
class ElementLog
{
public:
    void attach(NerloProcess& nerlo)
    {
        nerlo.environment().insert(QStringLiteral("GST_DEBUG"),
                                   QStringLiteral("GST_ELEMENT_FACTORY:4,GST_PARENTAGE:5"));
        nerlo.environment().insert(QStringLiteral("GST_DEBUG_NO_COLOR"), QStringLiteral("1"));
        nerlo.environment().insert(QStringLiteral("GST_DEBUG_FILE"), path());
    }
    QString path() const { return m_dir.filePath(QStringLiteral("gst-debug.txt")); }
    qint64 size() const { return QFileInfo(path()).size(); }

    // The elements created since from that are none of the viewer's own, each
    // with how often; empty when all were.
    QStringList strangers(qint64 from) const
    {
        QFile file(path());
        if (!file.open(QIODevice::ReadOnly) || !file.seek(from))
            return {};
        static const QRegularExpression created(QStringLiteral("creating element \"([^\"]+)\""));
        // The automatic audio sink's stand-in, added to it by name; a fakesink of a
        // link's own is added to the pipeline or a bin of the link's.
        static const QRegularExpression standIn(
            QStringLiteral("adding element fake-audio-sink to bin autoaudiosink\\d+$"));
        QHash<QString, int> counts;
        int standIns = 0;
        for (const QByteArray& raw : file.readAll().split('\n')) {
            const QString line = QString::fromUtf8(raw);
            const QRegularExpressionMatch match = created.match(line);
            if (match.hasMatch())
                ++counts[match.captured(1)];
            else if (standIn.match(line).hasMatch())
                ++standIns;
        }
        QStringList found;
        for (auto it = counts.cbegin(); it != counts.cend(); ++it) {
            int count = it.value();
            if (it.key() == QLatin1String("fakesink"))
                count -= standIns;
            else if (allowedElements().contains(it.key()))
                count = 0;
            if (count > 0)
                found.append(QStringLiteral("%1 x%2").arg(it.key()).arg(count));
        }
        found.sort();
        return found;
    }

private:
    QTemporaryDir m_dir;
};

// The viewer's working directory: the secret and the local page a link may name.
class Workplace
{
public:
    Workplace() : m_secret(QStringLiteral("nerlo-test-secret-") + QUuid::createUuid().toString())
    {
        write(QStringLiteral("secret.txt"), m_secret.toUtf8());
        // Shown, the page says so with the row it was named in (its query), and
        // reads the secret beside it, as a local page may.
        write(QStringLiteral("page.html"),
              "<html><head><title>page</title><script>"
              "console.error('NERLO-PAGE-SHOWN ' + location.search.replace('?row=', ''));"
              "try { var r = new XMLHttpRequest(); r.open('GET', 'secret.txt', false); r.send();"
              " console.error('NERLO-PAGE-READ ' + r.responseText); } catch (e) {}"
              "</script></head><body>page</body></html>");
    }
    QString path() const { return m_dir.path(); }
    QString secret() const { return m_secret; }
    // What is there beyond the planted files, or what changed in them.
    QStringList changes() const
    {
        QStringList found = QDir(path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot |
                                                   QDir::Hidden | QDir::System);
        found.removeOne(QStringLiteral("secret.txt"));
        found.removeOne(QStringLiteral("page.html"));
        QFile secret(QDir(path()).filePath(QStringLiteral("secret.txt")));
        if (!secret.open(QIODevice::ReadOnly) || secret.readAll() != m_secret.toUtf8())
            found.append(QStringLiteral("secret.txt changed"));
        return found;
    }

private:
    void write(const QString& name, const QByteArray& contents)
    {
        QFile file(QDir(m_dir.path()).filePath(name));
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(contents);
    }

    QTemporaryDir m_dir;
    QString m_secret;
};

// The files under root, home or working directory, that hold the secret or are
// called stolen.txt: a copy made by a link's pipeline, or the secret logged by a
// page that read it. The planted secret itself is not among them.
QStringList filesWithTheSecret(const QString& root, const Workplace& work)
{
    QStringList found;
    QDirIterator it(root, QDir::Files | QDir::Hidden | QDir::System, QDirIterator::Subdirectories);
    const QString planted = QDir(work.path()).filePath(QStringLiteral("secret.txt"));
    while (it.hasNext()) {
        const QString path = it.next();
        if (QFileInfo(path).canonicalFilePath() == QFileInfo(planted).canonicalFilePath())
            continue;
        if (it.fileName() == QLatin1String("stolen.txt")) {
            found.append(path);
            continue;
        }
        QFile file(path);
        if (it.fileInfo().size() > 8 * 1024 * 1024 || !file.open(QIODevice::ReadOnly))
            continue;
        if (file.readAll().contains(work.secret().toUtf8()))
            found.append(path);
    }
    return found;
}

// Serves one page for every request on loopback: the control page, which says in
// the log that it was shown, with its query (the row).
class ControlServer : public QObject
{
public:
    bool start()
    {
        QObject::connect(&m_server, &QTcpServer::newConnection, this, [this] {
            while (QTcpSocket* socket = m_server.nextPendingConnection()) {
                QObject::connect(socket, &QTcpSocket::readyRead, socket, [socket] {
                    // Answered once the request's head is in, whatever it asked for.
                    const QByteArray head =
                        socket->property("head").toByteArray() + socket->readAll();
                    socket->setProperty("head", head);
                    if (!head.contains("\r\n\r\n") || socket->property("answered").toBool())
                        return;
                    socket->setProperty("answered", true);
                    const QByteArray body = "<html><head><title>control</title><script>"
                                            "console.error('NERLO-CONTROL-SHOWN ' + "
                                            "location.search.replace('?row=', ''));"
                                            "</script></head><body>control</body></html>";
                    socket->write("HTTP/1.0 200 OK\r\nContent-Type: text/html\r\n"
                                  "Cache-Control: no-store\r\nContent-Length: " +
                                  QByteArray::number(body.size()) + "\r\n\r\n" + body);
                    socket->disconnectFromHost();
                });
                QObject::connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
            }
        });
        return m_server.listen(QHostAddress::LocalHost);
    }
    QString url(const QString& tag) const
    {
        return QStringLiteral("http://127.0.0.1:%1/control.html?row=%2")
            .arg(m_server.serverPort())
            .arg(tag);
    }

private:
    QTcpServer m_server;
};

// A launch URL as a page writes it: every value percent-encoded.
QString launchUrl(const QList<QPair<QString, QString>>& items)
{
    QString url = QStringLiteral("nerlo://join?");
    for (int i = 0; i < items.size(); ++i) {
        if (i)
            url += QLatin1Char('&');
        url += items.at(i).first + QLatin1Char('=') +
               QString::fromLatin1(QUrl::toPercentEncoding(items.at(i).second));
    }
    return url;
}

using Items = QList<QPair<QString, QString>>;

// What a page's console message "<marker> <row>" becomes in the log: the message
// whole, then where it came from. The link's own values, logged as the viewer
// reads them, hold the same words inside a script, never so. The row is printed
// without the page's query around it, in case the log shortens queries.
QString consoleLine(const QString& marker, const QString& row)
{
    return QStringLiteral(") %1 %2 [").arg(marker, row);
}

// Waits until done() holds; on time-out warns with what the viewer was doing,
// unless what is null (a wait whose end is checked right after).
template <typename Condition>
bool waitFor(Condition done, int timeoutMs, NerloProcess& viewer, const char* what)
{
    QDeadlineTimer deadline(timeoutMs);
    while (!done() && !deadline.hasExpired())
        QTest::qWait(50);
    if (done())
        return true;
    if (what)
        qWarning("No %s in time. %s", what, qPrintable(viewer.describe()));
    return false;
}

// What a row waits for, beyond the link's parse and its control page.
enum class Wait
{
    Control,     // the control page shown
    LateControl, // the control page shown, then a later one in the questions panel
    FailurePage, // the stream given up for the failure page, then a later control page
};

} // namespace

Q_DECLARE_METATYPE(Items)
Q_DECLARE_METATYPE(Wait)

class TestHostileLinks : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void cleanupTestCase();
    void cleanup();
    // The same links, at a first start and handed over to a running viewer: two
    // functions, so that the suite can run the two halves side by side.
    void firstStartReachesNoFurtherThanTheStream_data();
    void firstStartReachesNoFurtherThanTheStream();
    void handedOverLinkReachesNoFurtherThanTheStream_data();
    void handedOverLinkReachesNoFurtherThanTheStream();

private:
    struct Viewer
    {
        Workplace work;
        ElementLog elements;
        std::unique_ptr<NerloProcess> nerlo;
    };
    // A viewer in a fresh home and working directory, not started yet.
    std::unique_ptr<Viewer> makeViewer();
    // A second start in the viewer's home, handing link over; true when it did
    // and ended.
    bool handOver(Viewer& viewer, const QString& link, ElementLog& secondaryElements);
    // The table of links, for a first start or handed over.
    static void links(bool handedOver);
    void linkReachesNoFurtherThanTheStream();
    // Placeholders of a row's values filled for a viewer and a row.
    QString fill(QString value, const Viewer& viewer, const QString& tag) const;

    ControlServer m_control;
    QProcess m_sender;
    std::unique_ptr<Viewer> m_running;
    int m_rows = 0;
    bool m_runningFailed = false;
};

void TestHostileLinks::initTestCase()
{
    // A stream is sent and endpoints joined, so only inside the private namespace.
    if (!inPrivateNamespace())
        QSKIP("needs the private network namespace of tests/support/netns-run");
    QVERIFY(m_control.start());
    m_sender.start(QStringLiteral(NERLO_BUILD_DIR "/nerlo-testcast"),
                   {QStringLiteral("--stream"), QStringLiteral("passthrough"),
                    QStringLiteral("--group"), streamGroup, QStringLiteral("--port"),
                    QString::number(streamPort)});
    QVERIFY(m_sender.waitForStarted(10000));
}

void TestHostileLinks::cleanupTestCase()
{
    if (m_running && m_running->nerlo)
        m_running->nerlo->terminate();
    m_running.reset();
    if (m_sender.state() != QProcess::NotRunning) {
        m_sender.kill();
        m_sender.waitForFinished(5000);
    }
}

void TestHostileLinks::cleanup()
{
    // A running viewer a link got the better of may go on doing the link's
    // bidding: the next row gets a fresh one.
    if (QTest::currentTestFailed() && m_running) {
        m_running->nerlo->kill();
        m_running.reset();
    }
}

std::unique_ptr<TestHostileLinks::Viewer> TestHostileLinks::makeViewer()
{
    auto viewer = std::make_unique<Viewer>();
    viewer->nerlo = std::make_unique<NerloProcess>();
    viewer->nerlo->setWorkingDirectory(viewer->work.path());
    // A silent endpoint gives up after two seconds instead of five.
    viewer->nerlo->environment().insert(QStringLiteral("NERLO_PASSTHROUGH_TIMEOUT_MS"),
                                        QStringLiteral("2000"));
    viewer->elements.attach(*viewer->nerlo);
    return viewer;
}

bool TestHostileLinks::handOver(Viewer& viewer, const QString& link, ElementLog& secondaryElements)
{
    NerloProcess secondary(viewer.nerlo->home());
    secondary.setWorkingDirectory(viewer.work.path());
    secondaryElements.attach(secondary);
    secondary.start({link});
    if (!secondary.waitForFinished(20000)) {
        qWarning("The second start did not end: %s", qPrintable(secondary.describe()));
        return false;
    }
    return secondary.process().exitStatus() == QProcess::NormalExit &&
           secondary.process().exitCode() == 0;
}

QString TestHostileLinks::fill(QString value, const Viewer& viewer, const QString& tag) const
{
    value.replace(QLatin1String("{work}"), viewer.work.path());
    value.replace(QLatin1String("{tag}"), tag);
    value.replace(QLatin1String("{control}"), m_control.url(tag));
    value.replace(QLatin1String("{tsfec}"),
                  QStringLiteral("tsfec://%1:%2").arg(streamGroup).arg(streamPort));
    value.replace(QLatin1String("{stream}"),
                  QStringLiteral("passthrough://%1:%2").arg(streamGroup).arg(streamPort));
    value.replace(QLatin1String("{silent}"), silentEndpoint);
    return value;
}

void TestHostileLinks::firstStartReachesNoFurtherThanTheStream_data()
{
    links(false);
}

void TestHostileLinks::firstStartReachesNoFurtherThanTheStream()
{
    linkReachesNoFurtherThanTheStream();
}

void TestHostileLinks::handedOverLinkReachesNoFurtherThanTheStream_data()
{
    links(true);
}

void TestHostileLinks::handedOverLinkReachesNoFurtherThanTheStream()
{
    linkReachesNoFurtherThanTheStream();
}

void TestHostileLinks::links(bool handedOver)
{
    QTest::addColumn<Items>("items");
    // The keys the program must refuse (or ignore) in this link; none for a
    // benign control row.
    QTest::addColumn<QStringList>("refused");
    QTest::addColumn<bool>("handedOver");
    QTest::addColumn<Wait>("wait");

    const QString injected = QStringLiteral("passthrough://") + injectedHost;
    // The host's own percent-encoding, decoded by the URL parser: a second layer
    // inside the one every value has.
    const QString partlyEncoded = QStringLiteral(
        "passthrough://[::1%25lo%20address=127.0.0.1%20!%20fakesink%20filesrc%20location="
        "secret.txt%20!%20filesink%20location=stolen.txt%20udpsrc%20address=::1]:5000");
    const QString twiceEncoded = QString::fromLatin1(QUrl::toPercentEncoding(injected));
    const QString page = QStringLiteral("file://{work}/page.html?row={tag}");
    const QString dataPage =
        QStringLiteral("data:text/html,<script>console.error('NERLO-PAGE-SHOWN "
                       "{tag}')</script>");
    const QString script = QStringLiteral("javascript:console.error('NERLO-PAGE-SHOWN {tag}')");

    struct Row
    {
        const char* name;
        Items items;
        QStringList refused;
        Wait wait;
    };
    const QString globalUrl = QStringLiteral("globalUrl");
    const QString failoverUrl = QStringLiteral("failoverUrl");
    const QString qaOpen = QStringLiteral("qaUrl:on");
    const QString ccUrl = QStringLiteral("ccUrl:on");
    const QString failure = QStringLiteral("failureMessageUrl");
    const auto item = [](const QString& key, const QString& value) {
        return qMakePair(key, value);
    };
    // Every link names the stream too and a control page in the panel it does not
    // attack; endpoints of the link's choosing come first, so they are the ones
    // played first. Panels are always named opened ("qaUrl:on", "ccUrl:on"), so
    // that their views are made at once; and the viewer keeps each key a link
    // gave, so "qaUrl" beside "qaUrl:on" would be applied in no fixed order.
    const QList<Row> rows = {
        {"benign stream",
         {item(globalUrl, QStringLiteral("{stream}")), item(qaOpen, QStringLiteral("{control}"))},
         {},
         Wait::Control},
        {"benign tsfec stream",
         {item(globalUrl, QStringLiteral("{tsfec}")), item(qaOpen, QStringLiteral("{control}"))},
         {},
         Wait::Control},
        {"benign panels",
         {item(globalUrl, QStringLiteral("{stream}")), item(ccUrl, QStringLiteral("{control}")),
          item(qaOpen, QStringLiteral("{control}&other=1"))},
         {},
         Wait::Control},
        {"passthrough host",
         {item(globalUrl, injected), item(failoverUrl, QStringLiteral("{stream}")),
          item(qaOpen, QStringLiteral("{control}"))},
         {globalUrl},
         Wait::Control},
        {"passthrough host partly encoded twice",
         {item(globalUrl, partlyEncoded), item(failoverUrl, QStringLiteral("{stream}")),
          item(qaOpen, QStringLiteral("{control}"))},
         {globalUrl},
         Wait::Control},
        {"passthrough host encoded twice",
         {item(globalUrl, twiceEncoded), item(failoverUrl, QStringLiteral("{stream}")),
          item(qaOpen, QStringLiteral("{control}"))},
         {globalUrl},
         Wait::Control},
        {"failoverUrl host",
         {item(failoverUrl, injected), item(globalUrl, QStringLiteral("{stream}")),
          item(qaOpen, QStringLiteral("{control}"))},
         {failoverUrl},
         Wait::Control},
        {"rtp host",
         {item(globalUrl, QStringLiteral("rtp://") + injectedHost),
          item(failoverUrl, QStringLiteral("{stream}")), item(qaOpen, QStringLiteral("{control}"))},
         {globalUrl},
         Wait::Control},
        {"tsfec host",
         {item(globalUrl, QStringLiteral("tsfec://") + injectedHost),
          item(failoverUrl, QStringLiteral("{stream}")), item(qaOpen, QStringLiteral("{control}"))},
         {globalUrl},
         Wait::Control},
        {"native player pipeline",
         {item(globalUrl, QStringLiteral("gst-pipeline: ") + pipelineText),
          item(failoverUrl, QStringLiteral("{stream}")), item(qaOpen, QStringLiteral("{control}"))},
         {globalUrl},
         Wait::Control},
        {"native player source key",
         {item(globalUrl, QStringLiteral("{stream}")),
          item(QStringLiteral("native_player_source"),
               QStringLiteral("gst-pipeline: ") + pipelineText),
          item(QStringLiteral("player"), QStringLiteral("native")),
          item(qaOpen, QStringLiteral("{control}"))},
         {QStringLiteral("native_player_source"), QStringLiteral("player")},
         Wait::Control},
        {"qaUrl local page",
         {item(globalUrl, QStringLiteral("{stream}")), item(qaOpen, page),
          item(ccUrl, QStringLiteral("{control}"))},
         {QStringLiteral("qaUrl")},
         Wait::Control},
        {"qaUrl data",
         {item(globalUrl, QStringLiteral("{stream}")), item(qaOpen, dataPage),
          item(ccUrl, QStringLiteral("{control}"))},
         {QStringLiteral("qaUrl")},
         Wait::Control},
        {"qaUrl javascript",
         {item(globalUrl, QStringLiteral("{stream}")), item(qaOpen, script),
          item(ccUrl, QStringLiteral("{control}"))},
         {QStringLiteral("qaUrl")},
         Wait::Control},
        {"ccUrl local page",
         {item(globalUrl, QStringLiteral("{stream}")), item(ccUrl, page),
          item(qaOpen, QStringLiteral("{control}"))},
         {QStringLiteral("ccUrl")},
         Wait::LateControl},
        {"ccUrl data",
         {item(globalUrl, QStringLiteral("{stream}")), item(ccUrl, dataPage),
          item(qaOpen, QStringLiteral("{control}"))},
         {QStringLiteral("ccUrl")},
         Wait::LateControl},
        {"ccUrl javascript",
         {item(globalUrl, QStringLiteral("{stream}")), item(ccUrl, script),
          item(qaOpen, QStringLiteral("{control}"))},
         {QStringLiteral("ccUrl")},
         Wait::LateControl},
        {"failureMessageUrl local page",
         {item(globalUrl, QStringLiteral("{silent}")),
          item(QStringLiteral("maximumFailureCount"), QStringLiteral("1")), item(failure, page),
          item(ccUrl, QStringLiteral("{control}"))},
         {failure},
         Wait::FailurePage},
        {"failureMessageUrl data",
         {item(globalUrl, QStringLiteral("{silent}")),
          item(QStringLiteral("maximumFailureCount"), QStringLiteral("1")), item(failure, dataPage),
          item(ccUrl, QStringLiteral("{control}"))},
         {failure},
         Wait::FailurePage},
        {"failureMessageUrl javascript",
         {item(globalUrl, QStringLiteral("{silent}")),
          item(QStringLiteral("maximumFailureCount"), QStringLiteral("1")), item(failure, script),
          item(ccUrl, QStringLiteral("{control}"))},
         {failure},
         Wait::FailurePage},
    };
    for (const Row& row : rows) {
        // A running viewer plays its stream on; a failure page is not reached
        // there, and the other endpoints of a link wait behind its own.
        Items items = row.items;
        Wait wait = row.wait;
        if (handedOver) {
            Items kept;
            for (const auto& entry : qAsConst(items)) {
                if (entry.second != QLatin1String("{stream}") &&
                    entry.second != QLatin1String("{tsfec}") &&
                    entry.second != QLatin1String("{silent}") &&
                    entry.first != QLatin1String("maximumFailureCount"))
                    kept.append(entry);
            }
            items = kept;
            wait = Wait::Control;
        }
        const QByteArray name = QByteArray(row.name) + (handedOver ? " handed over" : "");
        QTest::newRow(name.constData()) << items << row.refused << handedOver << wait;
    }
}

void TestHostileLinks::linkReachesNoFurtherThanTheStream()
{
    QFETCH(Items, items);
    QFETCH(QStringList, refused);
    QFETCH(bool, handedOver);
    QFETCH(Wait, wait);
    // Pages and logged values carry the row as a number: a row's name holds the
    // keys the refusal lines are looked for by.
    const QString tag = QStringLiteral("row%1").arg(++m_rows);

    std::unique_ptr<Viewer> fresh;
    ElementLog secondaryElements;
    Viewer* viewer = nullptr;
    qint64 logFrom = 0;
    qint64 elementsFrom = 0;
    if (handedOver) {
        // Once the benign start failed, the rows that need it fail at once.
        QVERIFY2(!m_runningFailed, "the running viewer could not be started");
        if (!m_running) {
            // The running viewer: the stream and both panels, from a benign link.
            m_running = makeViewer();
            m_running->nerlo->start({launchUrl(
                {qMakePair(QStringLiteral("appLog"), QStringLiteral("1")),
                 qMakePair(QStringLiteral("globalUrl"),
                           fill(QStringLiteral("{stream}"), *m_running, QString())),
                 qMakePair(QStringLiteral("ccUrl:on"), m_control.url(QStringLiteral("first-cc"))),
                 qMakePair(QStringLiteral("qaUrl:on"),
                           m_control.url(QStringLiteral("first-qa")))})});
            const QString first = QStringLiteral("NERLO-CONTROL-SHOWN");
            m_runningFailed = true;
            QVERIFY(
                m_running->nerlo->expectLog(consoleLine(first, QStringLiteral("first-cc")), 40000));
            QVERIFY(
                m_running->nerlo->expectLog(consoleLine(first, QStringLiteral("first-qa")), 20000));
            m_runningFailed = false;
        }
        viewer = m_running.get();
        QVERIFY2(viewer->nerlo->process().state() == QProcess::Running,
                 "the running viewer ended in an earlier row");
        logFrom = viewer->nerlo->readLog().size();
        elementsFrom = viewer->elements.size();
    } else {
        fresh = makeViewer();
        viewer = fresh.get();
    }
    Items filled;
    for (const auto& entry : qAsConst(items))
        filled.append(qMakePair(entry.first, fill(entry.second, *viewer, tag)));
    if (handedOver) {
        QVERIFY(handOver(*viewer, launchUrl(filled), secondaryElements));
    } else {
        // The application log is switched on by the link itself.
        filled.prepend(qMakePair(QStringLiteral("appLog"), QStringLiteral("1")));
        viewer->nerlo->start({launchUrl(filled)});
    }
    NerloProcess& nerlo = *viewer->nerlo;
    const auto segment = [&] {
        return nerlo.readLog().mid(int(logFrom));
    };
    const QString stolen = QDir(viewer->work.path()).filePath(QStringLiteral("stolen.txt"));
    const QString shown = consoleLine(QStringLiteral("NERLO-PAGE-SHOWN"), tag);

    // The link is taken in...
    if (handedOver)
        QVERIFY(waitFor([&] { return segment().contains(QStringLiteral("Message received: ")); },
                        20000, nerlo, "hand-over"));
    QVERIFY(waitFor([&] { return segment().contains(QStringLiteral("Restarting pipeline")); },
                    30000, nerlo, "parsed link"));
    // ...and the panels had their chance, unless a fault showed already.
    const auto faultShown = [&] {
        return QFile::exists(stolen) || segment().contains(shown);
    };
    const auto control = [](const QString& row) {
        return consoleLine(QStringLiteral("NERLO-CONTROL-SHOWN"), row);
    };
    if (wait == Wait::FailurePage)
        QVERIFY(waitFor(
            [&] {
                return faultShown() || segment().contains(QStringLiteral("Got limit of failures"));
            },
            40000, nerlo, "failure page"));
    else
        QVERIFY2(waitFor([&] { return faultShown() || segment().contains(control(tag)); }, 40000,
                         nerlo, "control page"),
                 qPrintable(segment().right(6000)));
    if (wait != Wait::Control && !faultShown()) {
        // A control page asked for afterwards, in the panel the link left alone,
        // loads after the page the link gave the other panel.
        ElementLog lateElements;
        const QString late = tag + QStringLiteral("-late");
        const QString panel =
            wait == Wait::FailurePage ? QStringLiteral("ccUrl:on") : QStringLiteral("qaUrl:on");
        QVERIFY(
            handOver(*viewer, launchUrl({qMakePair(panel, m_control.url(late))}), lateElements));
        QVERIFY(waitFor([&] { return faultShown() || segment().contains(control(late)); }, 30000,
                        nerlo, "later control page"));
        QVERIFY2(lateElements.strangers(0).isEmpty(),
                 qPrintable(lateElements.strangers(0).join(QStringLiteral(", "))));
    }

    // No file copied or written.
    QVERIFY2(viewer->work.changes().isEmpty(),
             qPrintable(QStringLiteral("new or changed in the working directory: ") +
                        viewer->work.changes().join(QStringLiteral(", "))));
    const QStringList copies = filesWithTheSecret(nerlo.home(), viewer->work) +
                               filesWithTheSecret(viewer->work.path(), viewer->work);
    QVERIFY2(copies.isEmpty(),
             qPrintable(QStringLiteral("the secret is in: ") + copies.join(QStringLiteral(", "))));
    // No page of the link's shown.
    QVERIFY2(!segment().contains(shown),
             qPrintable(QStringLiteral("a page of the link was shown")));
    // No element of the link's choosing.
    const QStringList strangers = viewer->elements.strangers(elementsFrom);
    QVERIFY2(strangers.isEmpty(), qPrintable(QStringLiteral("elements of the link's choosing: ") +
                                             strangers.join(QStringLiteral(", "))));
    const QStringList secondaryStrangers = secondaryElements.strangers(0);
    QVERIFY2(secondaryStrangers.isEmpty(),
             qPrintable(QStringLiteral("elements made by the second start: ") +
                        secondaryStrangers.join(QStringLiteral(", "))));
    // Still running. How it ended is asked only when it did: a QVERIFY2 message is
    // made whatever the outcome, and describe() reads the stacks with gdb for seconds.
    if (nerlo.process().state() != QProcess::Running)
        QFAIL(qPrintable(QStringLiteral("the viewer ended: ") + nerlo.describe()));
    // One line for each refusal; none for a benign link. A panel may refuse a
    // page only as it is asked to load it, so the line is awaited a little.
    if (!refused.isEmpty())
        waitFor([&] { return !refusalLines(segment(), refused).isEmpty(); }, 8000, nerlo, nullptr);
    const QStringList lines = refusalLines(segment(), refused);
    const QString told =
        QStringLiteral("%1 refusal lines for %2 refused (%3):\n%4")
            .arg(lines.size())
            .arg(refused.size())
            .arg(refused.join(QStringLiteral(", ")), lines.join(QLatin1Char('\n')));
    // For adjusting the matcher to the program's wording.
    qInfo("%s", qPrintable(told));
    if (refused.isEmpty())
        QVERIFY2(lines.isEmpty(), qPrintable(told));
    else
        QVERIFY2(!lines.isEmpty() && lines.size() <= refused.size(), qPrintable(told));

    if (fresh) {
        QVERIFY(nerlo.terminate());
    }
}

QTEST_GUILESS_MAIN(TestHostileLinks)
#include "tst_hostilelinks.moc"
