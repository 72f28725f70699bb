// What common encoders send plays in the real viewer, picture and sound: for
// each pair of codecs in the table, Debian's ffmpeg sends its test pattern and a
// 440 Hz tone as an MPEG transport stream over RTP to a multicast group, the
// program joins it from a passthrough launch link as a user's would, and
//   - where the stream has a picture, the video sink shows frame after frame;
//   - where it has sound, the tone is heard at the speaker: recorded from the
//     test's own sound server, past every decoder, volume and sink of the
//     program, not read from an element.
// Inside the test's private network namespace only.
#include "ffmpegsender.h"
#include "nerloprocess.h"
#include "privatenamespace.h"
#include "sanitizerslowdown.h"
#include "soundserver.h"

#include <QDeadlineTimer>
#include <QUrl>
#include <QtTest>

#include <memory>

namespace {

// From the start of the program to the picture and the tone, on a busy machine.
constexpr int playBoundMs = 20000 * sanitizerSlowdown;
// Frames that make a moving picture: a second of the sender's 25.
constexpr qint64 movingFrames = 25;
constexpr double toneHz = 440;

QString passthroughLink(const QString& group, int port)
{
    return QStringLiteral("nerlo://join?appLog=1&multicastIface=lo&globalUrl=") +
           QString::fromLatin1(
               QUrl::toPercentEncoding(QStringLiteral("passthrough://%1:%2").arg(group).arg(port)));
}

// The program's log from where the row started, its last lines, for a failure.
QString logTail(const QString& log, int lines)
{
    const QStringList all = log.split(QLatin1Char('\n'));
    return all.mid(qMax(0, all.size() - lines)).join(QLatin1Char('\n'));
}

} // namespace

class TestCodecs : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void cleanupTestCase();
    void playsAndSounds_data();
    void playsAndSounds();

private:
    std::unique_ptr<SoundServer> m_sound;
};

void TestCodecs::initTestCase()
{
    if (!inPrivateNamespace())
        QSKIP("needs the private network namespace of tests/support/netns-run");
    if (qEnvironmentVariableIsEmpty("DISPLAY"))
        QSKIP("needs an X server in DISPLAY");
    // One server for the whole table: each row's program is a new client of it.
    m_sound = std::make_unique<SoundServer>();
    QVERIFY(m_sound->start());
}

void TestCodecs::cleanupTestCase()
{
    m_sound.reset();
}

void TestCodecs::playsAndSounds_data()
{
    QTest::addColumn<QString>("videoCodec");
    QTest::addColumn<QString>("audioCodec");
    QTest::addColumn<bool>("latm");

    const QString h264 = QStringLiteral("libx264");
    QTest::newRow("H.264 + AAC") << h264 << QStringLiteral("aac") << false;
    QTest::newRow("H.264 + AAC in LATM") << h264 << QStringLiteral("aac") << true;
    QTest::newRow("H.264 + AC-3") << h264 << QStringLiteral("ac3") << false;
    QTest::newRow("H.264 + E-AC-3") << h264 << QStringLiteral("eac3") << false;
    QTest::newRow("H.264 + MPEG-1 Layer II") << h264 << QStringLiteral("mp2") << false;
    QTest::newRow("H.264 + MPEG-1 Layer III") << h264 << QStringLiteral("libmp3lame") << false;
    QTest::newRow("HEVC + AAC") << QStringLiteral("libx265") << QStringLiteral("aac") << false;
    QTest::newRow("MPEG-2 video + Layer II")
        << QStringLiteral("mpeg2video") << QStringLiteral("mp2") << false;
    QTest::newRow("H.264 video only") << h264 << QString() << false;
    QTest::newRow("AAC sound only") << QString() << QStringLiteral("aac") << false;
}

void TestCodecs::playsAndSounds()
{
    QFETCH(QString, videoCodec);
    QFETCH(QString, audioCodec);
    QFETCH(bool, latm);
    const bool video = !videoCodec.isEmpty();
    const bool audio = !audioCodec.isEmpty();

    // A group and port of each row's own: nothing of the row before reaches it.
    static int row = 0;
    ++row;
    const QString group = QStringLiteral("239.255.32.%1").arg(row);
    const int port = 5200 + 2 * row;

    FfmpegSender::Stream stream;
    stream.videoCodec = videoCodec;
    stream.audioCodec = audioCodec;
    stream.latm = latm;
    stream.audioTracks = {FfmpegSender::AudioTrack{toneHz, QString()}};
    FfmpegSender sender;
    sender.start(stream, group, port);
    QVERIFY2(sender.waitUntilSending(),
             qPrintable(FfmpegSender::arguments(stream, group, port).join(QLatin1Char(' '))));

    NerloProcess nerlo;
    nerlo.countShownFrames();
    m_sound->applyTo(nerlo.environment());
    const qint64 mark = m_sound->mark();
    QElapsedTimer clock;
    clock.start();
    nerlo.start({passthroughLink(group, port)});

    // Picture and sound are waited for together, so that a row that fails one
    // still tells about the other.
    bool moving = false;
    bool heard = false;
    qint64 movingAfterMs = -1;
    qint64 heardAfterMs = -1;
    QDeadlineTimer deadline(playBoundMs);
    while ((video && !moving) || (audio && !heard)) {
        if (deadline.hasExpired() || nerlo.process().state() != QProcess::Running)
            break;
        if (video && !moving && nerlo.framesShown() > movingFrames) {
            moving = true;
            movingAfterMs = clock.elapsed();
        }
        if (audio && !heard && m_sound->hearsToneSince(toneHz, mark)) {
            heard = true;
            heardAfterMs = clock.elapsed();
        }
        QTest::qWait(100);
    }

    const QString verdict =
        QStringLiteral("picture: %1; sound: %2")
            .arg(!video   ? QStringLiteral("none sent")
                 : moving ? QStringLiteral("moving after %1 ms").arg(movingAfterMs)
                          : QStringLiteral("%1 frames shown").arg(nerlo.framesShown()),
                 !audio  ? QStringLiteral("none sent")
                 : heard ? QStringLiteral("tone heard after %1 ms").arg(heardAfterMs)
                         : QStringLiteral("no tone (level %1 dBFS, %2 Hz share %3)")
                               .arg(m_sound->levelDb(), 0, 'f', 1)
                               .arg(toneHz)
                               .arg(m_sound->toneShare(toneHz), 0, 'f', 2));
    qInfo().noquote() << QTest::currentDataTag() << "-" << verdict;
    if ((video && !moving) || (audio && !heard)) {
        qWarning().noquote() << "sender:" << sender.messages();
        qWarning().noquote() << "end of the program's log:\n" << logTail(nerlo.readLog(), 40);
        qWarning().noquote() << m_sound->describe();
    }
    QVERIFY(nerlo.terminate());
    sender.stop();
    QVERIFY2((!video || moving) && (!audio || heard), qPrintable(verdict));
}

QTEST_GUILESS_MAIN(TestCodecs)
#include "tst_codecs.moc"
