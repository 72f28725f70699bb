// The viewer's language end to end: the real program plays a transport stream of
// two languages (German, then English) that ffmpeg sends in the test's private
// network namespace, on an X server of the test's own. The launch URL's
// audioLanguage picks the track; L, typed into the window through the window
// system, steps to the other one; the language chosen so comes back at the next
// start from the viewer state, and a link's own audioLanguage still wins over it.
#include "nerloprocess.h"
#include "privatedisplay.h"
#include "privatenamespace.h"
#include "sanitizerslowdown.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>
#include <QtTest>

namespace {

constexpr int eventBoundMs = 30000 * sanitizerSlowdown;
const QString group = QStringLiteral("239.6.8.9");
constexpr int port = 5700;

// ffmpeg muxing German (440 Hz) and English (880 Hz) with a picture; GStreamer's
// payloader puts it into RTP with the program map's languages kept; TTL 0.
class TwoLanguageSender
{
public:
    TwoLanguageSender()
    {
        m_encoder.setStandardOutputProcess(&m_payloader);
        m_payloader.start(QStringLiteral("gst-launch-1.0"),
                          {QStringLiteral("-q"), QStringLiteral("fdsrc"), QStringLiteral("fd=0"),
                           QStringLiteral("!"), QStringLiteral("tsparse"),
                           QStringLiteral("set-timestamps=true"), QStringLiteral("!"),
                           QStringLiteral("rtpmp2tpay"), QStringLiteral("!"),
                           QStringLiteral("udpsink"), QStringLiteral("host=") + group,
                           QStringLiteral("port=%1").arg(port), QStringLiteral("ttl-mc=0"),
                           QStringLiteral("auto-multicast=true"), QStringLiteral("sync=false")});
        m_encoder.start(QStringLiteral("ffmpeg"),
                        {QStringLiteral("-hide_banner"),
                         QStringLiteral("-loglevel"),
                         QStringLiteral("error"),
                         QStringLiteral("-re"),
                         QStringLiteral("-f"),
                         QStringLiteral("lavfi"),
                         QStringLiteral("-i"),
                         QStringLiteral("testsrc2=size=320x240:rate=15"),
                         QStringLiteral("-f"),
                         QStringLiteral("lavfi"),
                         QStringLiteral("-i"),
                         QStringLiteral("sine=frequency=440:sample_rate=48000"),
                         QStringLiteral("-f"),
                         QStringLiteral("lavfi"),
                         QStringLiteral("-i"),
                         QStringLiteral("sine=frequency=880:sample_rate=48000"),
                         QStringLiteral("-map"),
                         QStringLiteral("0"),
                         QStringLiteral("-map"),
                         QStringLiteral("1"),
                         QStringLiteral("-map"),
                         QStringLiteral("2"),
                         QStringLiteral("-c:v"),
                         QStringLiteral("libx264"),
                         QStringLiteral("-preset"),
                         QStringLiteral("ultrafast"),
                         QStringLiteral("-tune"),
                         QStringLiteral("zerolatency"),
                         QStringLiteral("-g"),
                         QStringLiteral("15"),
                         QStringLiteral("-c:a"),
                         QStringLiteral("aac"),
                         QStringLiteral("-ac"),
                         QStringLiteral("2"),
                         QStringLiteral("-metadata:s:a:0"),
                         QStringLiteral("language=deu"),
                         QStringLiteral("-metadata:s:a:1"),
                         QStringLiteral("language=eng"),
                         QStringLiteral("-f"),
                         QStringLiteral("mpegts"),
                         QStringLiteral("-")});
    }
    ~TwoLanguageSender()
    {
        for (QProcess* process : {&m_encoder, &m_payloader}) {
            if (process->state() == QProcess::NotRunning)
                continue;
            process->terminate();
            if (!process->waitForFinished(5000))
                process->kill();
            process->waitForFinished(5000);
        }
    }
    bool started() { return m_encoder.waitForStarted(10000) && m_payloader.waitForStarted(10000); }

private:
    QProcess m_payloader; // declared first: it outlives the encoder writing into it
    QProcess m_encoder;
};

QString encoded(const QString& value)
{
    return QString::fromLatin1(QUrl::toPercentEncoding(value));
}

} // namespace

class TestAudioLanguageProcess : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void linkKeyAndStateChooseTheTrack();

private:
    QString xdotool(const QStringList& arguments);
    QString findWindow(qint64 pid);
    // Starts the viewer on the stream, with audioLanguage when given, and waits
    // until it names the track that plays.
    bool play(NerloProcess& nerlo, const QString& audioLanguage, const QString& track);

    PrivateDisplay m_display;
    std::unique_ptr<TwoLanguageSender> m_sender;
};

QString TestAudioLanguageProcess::xdotool(const QStringList& arguments)
{
    QProcess process;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("DISPLAY"), m_display.name());
    process.setProcessEnvironment(environment);
    process.start(QStringLiteral("xdotool"), arguments);
    if (!process.waitForFinished(5000)) {
        process.kill();
        process.waitForFinished(2000);
        return QString();
    }
    return QString::fromUtf8(process.readAllStandardOutput());
}

QString TestAudioLanguageProcess::findWindow(qint64 pid)
{
    QDeadlineTimer deadline(eventBoundMs);
    while (!deadline.hasExpired()) {
        const QStringList windows =
            xdotool({QStringLiteral("search"), QStringLiteral("--onlyvisible"),
                     QStringLiteral("--pid"), QString::number(pid), QStringLiteral("--name"),
                     QStringLiteral("^Nerlo$")})
                .split(QLatin1Char('\n'), Qt::SkipEmptyParts);
        if (windows.size() == 1)
            return windows.first().trimmed();
        QTest::qWait(200);
    }
    return QString();
}

void TestAudioLanguageProcess::initTestCase()
{
    if (!inPrivateNamespace())
        QSKIP("needs the private network namespace of tests/support/netns-run");
    if (QStandardPaths::findExecutable(QStringLiteral("ffmpeg")).isEmpty())
        QSKIP("needs Debian's ffmpeg");
    QVERIFY(m_display.start());
    m_sender = std::make_unique<TwoLanguageSender>();
    QVERIFY(m_sender->started());
}

namespace {

// The track the window said last that it plays, as the log line goes on.
QString lastTrackPlaying(NerloProcess& nerlo)
{
    const QString said = QStringLiteral("Audio track playing: ");
    const QStringList playing = nerlo.readLog().split(QLatin1Char('\n')).filter(said);
    return playing.isEmpty()
               ? QString()
               : playing.last().mid(playing.last().indexOf(said) + said.size()).trimmed();
}

} // namespace

bool TestAudioLanguageProcess::play(NerloProcess& nerlo, const QString& audioLanguage,
                                    const QString& track)
{
    nerlo.environment().insert(QStringLiteral("DISPLAY"), m_display.name());
    // The runs share one home: each starts with a log of its own.
    QFile::remove(nerlo.logPath());
    QString url = QStringLiteral("nerlo://join?appLog=1&multicastIface=lo&globalUrl=") +
                  encoded(QStringLiteral("rtp://%1:%2").arg(group).arg(port));
    if (!audioLanguage.isEmpty())
        url += QStringLiteral("&audioLanguage=") + encoded(audioLanguage);
    nerlo.start({url});
    const bool named =
        nerlo.expectLog(QStringLiteral("Audio track playing: ") + track, eventBoundMs);
    if (!named)
        return false;
    // The languages of the tracks may come one by one: what plays in the end, a
    // second on (a check that nothing changes, not a wait for something).
    QTest::qWait(1000);
    const QStringList playing =
        nerlo.readLog().split(QLatin1Char('\n')).filter(QStringLiteral("Audio track playing: "));
    if (playing.isEmpty() ||
        !playing.last().contains(QStringLiteral("Audio track playing: ") + track)) {
        qWarning().noquote() << "the track changed afterwards:" << playing.join(QLatin1Char('\n'));
        return false;
    }
    return true;
}

void TestAudioLanguageProcess::linkKeyAndStateChooseTheTrack()
{
    QTemporaryDir home;
    // The registry cache's folder, beside which the viewer keeps its state.
    QVERIFY(QDir(home.path()).mkpath(QStringLiteral(".nerlo")));
    const QString statePath =
        QDir(home.path()).filePath(QStringLiteral(".nerlo/nerlo-viewer.json"));
    {
        // English is the second track: only the link can have chosen it.
        NerloProcess nerlo(home.path());
        QVERIFY(play(nerlo, QStringLiteral("en"), QStringLiteral("en (2 of 2)")));
        QVERIFY(nerlo.readLog().contains(QStringLiteral("Audio track 2 of 2 plays: en")));

        // L steps to German, as the window system delivers it.
        const QString window = findWindow(nerlo.process().processId());
        QVERIFY2(!window.isEmpty(), "no window of the viewer");
        xdotool({QStringLiteral("windowfocus"), QStringLiteral("--sync"), window});
        xdotool({QStringLiteral("key"), QStringLiteral("--window"), window, QStringLiteral("l")});
        // Before the tracks' languages were known German may have played a moment,
        // so the key's own line comes first and the window's last word then counts.
        QVERIFY(nerlo.expectLog(QStringLiteral("Viewer chose audio track 1 of 2"), eventBoundMs));
        QTRY_VERIFY_WITH_TIMEOUT(lastTrackPlaying(nerlo).startsWith(QStringLiteral("de (1 of 2)")),
                                 eventBoundMs);
        xdotool({QStringLiteral("key"), QStringLiteral("--window"), window, QStringLiteral("l")});
        QVERIFY(nerlo.expectLog(QStringLiteral("Viewer chose audio track 2 of 2"), eventBoundMs));
        QVERIFY(nerlo.terminate());
        QCOMPARE(nerlo.process().exitCode(), 0);
    }
    QFile stateFile(statePath);
    QVERIFY(stateFile.open(QIODevice::ReadOnly));
    const QJsonObject state = QJsonDocument::fromJson(stateFile.readAll()).object();
    stateFile.close();
    QCOMPARE(state.value(QStringLiteral("audioLanguage")).toString(), QStringLiteral("en"));
    {
        // No key in the link: the language chosen last time.
        NerloProcess nerlo(home.path());
        QVERIFY(play(nerlo, QString(), QStringLiteral("en (2 of 2)")));
        QVERIFY(nerlo.terminate());
    }
    {
        // The link's own list wins over the remembered language.
        NerloProcess nerlo(home.path());
        QVERIFY(play(nerlo, QStringLiteral("de,en"), QStringLiteral("de (1 of 2)")));
        QVERIFY(nerlo.terminate());
    }
}

QTEST_GUILESS_MAIN(TestAudioLanguageProcess)
#include "tst_audiolanguageprocess.moc"
