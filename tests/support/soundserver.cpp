/*
 * Runs a private PulseAudio daemon and a parec recorder as child processes, and measures the sound
 * recorded from the null sink's monitor. start() brings up the daemon first, then the recorder,
 * which needs the daemon's socket. Every measurement goes through readRecording(), which turns the
 * recorder's bytes into samples in m_samples and counts the discarded ones in m_dropped. Positions
 * in the recording therefore count from its start and survive trimming. The wait methods poll
 * these measurements while the event loop runs, so a program under test can go on playing.
 */
#include "soundserver.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QTest>

#include <algorithm>
#include <cmath>

namespace {

// The recording kept for the windows looked at; older sound is let go.
constexpr qint64 keptSamples = 20 * SoundServer::sampleRate;
// The log is cut back to this many bytes once it passes twice as many, so its end stays available
// for describe() while a long test cannot grow it without bound.
constexpr int logKept = 64 * 1024;

// At 48000 samples a second a millisecond is exactly 48 samples, so the division loses nothing:
// 500 ms gives 24000.
qint64 samplesOf(qint64 ms)
{
    return ms * SoundServer::sampleRate / 1000;
}

// |X(f)|^2 of the samples at frequency hz: the Goertzel recurrence.
double goertzelPower(const std::vector<double>& samples, double hz)
{
    // The phase step per sample, in radians. The frequency need not fall on a whole bin, so a
    // caller can ask for exactly the tone it expects.
    const double omega = 2.0 * M_PI * hz / SoundServer::sampleRate;
    const double coefficient = 2.0 * std::cos(omega);
    double previous = 0;
    double beforePrevious = 0;
    for (double sample : samples) {
        const double current = sample + coefficient * previous - beforePrevious;
        beforePrevious = previous;
        previous = current;
    }
    // The power comes from the last two states alone, so no complex arithmetic is needed and the
    // phase is lost. It is not normalised: it grows with the number of samples, and pieceShare()
    // divides that out.
    return previous * previous + beforePrevious * beforePrevious -
           coefficient * previous * beforePrevious;
}

} // namespace

SoundServer::SoundServer() = default;

SoundServer::~SoundServer()
{
    stop();
}

QString SoundServer::sinkName()
{
    return QStringLiteral("nerlo_test");
}

// The daemon's socket argument and the clients' PULSE_SERVER are both built from this path, so the
// two cannot drift apart.
QString SoundServer::socketPath() const
{
    return QDir(m_folder.path()).filePath(QStringLiteral("native"));
}

void SoundServer::applyTo(QProcessEnvironment& environment) const
{
    environment.insert(QStringLiteral("PULSE_SERVER"), QStringLiteral("unix:") + socketPath());
    environment.insert(QStringLiteral("PULSE_SINK"), sinkName());
    // A client that finds no server would start one of its own, outside the test.
    environment.insert(QStringLiteral("PULSE_CLIENTCONFIG"),
                       QDir(m_folder.path()).filePath(QStringLiteral("client.conf")));
}

void SoundServer::applyToThisProcess() const
{
    // Starts empty rather than from the system's environment, so the loop below sets just the
    // variables that applyTo() inserts and leaves the others of this process alone.
    QProcessEnvironment environment;
    applyTo(environment);
    for (const QString& name : environment.keys())
        qputenv(name.toLatin1().constData(), environment.value(name).toLocal8Bit());
}

// Both processes must run and sound must arrive before this returns true. A failure after the
// daemon has started leaves it running; the next start(), stop() or the destructor ends it.
bool SoundServer::start()
{
    stop();
    if (!m_folder.isValid()) {
        qWarning() << "sound server: no temporary folder";
        return false;
    }
    const QDir folder(m_folder.path());
    QFile clientConfig(folder.filePath(QStringLiteral("client.conf")));
    if (!clientConfig.open(QIODevice::WriteOnly | QIODevice::Truncate) ||
        clientConfig.write("autospawn = no\n") < 0) {
        qWarning() << "sound server: cannot write" << clientConfig.fileName();
        return false;
    }
    // Closing flushes the buffered text to disk before a client is pointed at the file.
    clientConfig.close();

    // Everything the daemon keeps goes into the folder. It runs as whoever runs the
    // test, root included (it warns that it is meant for users, and goes on); it
    // finds no session bus (and may not start one, which would outlive the test)
    // and no X server to announce itself on.
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    for (const char* name : {"HOME", "XDG_RUNTIME_DIR", "PULSE_RUNTIME_PATH", "PULSE_STATE_PATH"})
        environment.insert(QLatin1String(name), folder.path());
    environment.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"),
                       QStringLiteral("unix:path=") + folder.filePath(QStringLiteral("no-bus")));
    environment.remove(QStringLiteral("DISPLAY"));
    environment.remove(QStringLiteral("PULSE_SERVER"));
    m_server.setProcessEnvironment(environment);
    // The daemon logs to standard error; merging the channels lets a plain readAll() collect that
    // log.
    m_server.setProcessChannelMode(QProcess::MergedChannels);
    // No start-up script (-n): one null sink of the rate the tests send, and the
    // native protocol on a socket in the folder, open to the test's own clients.
    m_server.start(
        QStringLiteral("pulseaudio"),
        {QStringLiteral("-n"), QStringLiteral("--daemonize=no"), QStringLiteral("--system=false"),
         QStringLiteral("--exit-idle-time=-1"), QStringLiteral("--disallow-exit"),
         QStringLiteral("--use-pid-file=no"), QStringLiteral("--realtime=no"),
         QStringLiteral("--high-priority=no"), QStringLiteral("--log-target=stderr"),
         QStringLiteral("--log-level=info"), QStringLiteral("-L"),
         QStringLiteral("module-null-sink sink_name=%1 rate=%2 channels=2")
             .arg(sinkName())
             .arg(sampleRate),
         QStringLiteral("-L"),
         QStringLiteral("module-native-protocol-unix auth-anonymous=1 socket=") + socketPath()});
    if (!m_server.waitForStarted(10000)) {
        qWarning() << "sound server: pulseaudio could not be started:" << m_server.errorString()
                   << "(Debian package pulseaudio, in scripts/packages.txt)";
        return false;
    }
    QDeadlineTimer deadline(15000);
    while (!m_serverLog.contains("Daemon startup complete")) {
        if (m_server.state() != QProcess::Running || deadline.hasExpired()) {
            // One last read, so that the warning includes what the daemon printed just before it
            // ended.
            m_serverLog += m_server.readAll();
            qWarning().noquote() << "sound server: pulseaudio did not come up:"
                                 << QString::fromLocal8Bit(m_serverLog);
            return false;
        }
        // The short wait keeps each turn of the loop near 100 ms at most, so an ended daemon or a
        // passed deadline is noticed soon.
        m_server.waitForReadyRead(100);
        m_serverLog += m_server.readAll();
    }

    // Built afresh, because the daemon's environment lacks PULSE_SERVER, which the recorder needs
    // to find the socket.
    environment = QProcessEnvironment::systemEnvironment();
    applyTo(environment);
    m_recorder.setProcessEnvironment(environment);
    // Standard output carries raw samples. Error text mixed into it would be decoded as sound, and
    // an odd number of its bytes would shift all samples after it.
    m_recorder.setProcessChannelMode(QProcess::SeparateChannels);
    // Mono, the server mixing the sink's two channels down; a short latency, so
    // what is played is heard within a fraction of a second.
    m_recorder.start(QStringLiteral("parec"),
                     {QStringLiteral("--device=") + sinkName() + QStringLiteral(".monitor"),
                      QStringLiteral("--format=s16le"), QStringLiteral("--rate=%1").arg(sampleRate),
                      QStringLiteral("--channels=1"), QStringLiteral("--latency-msec=20"),
                      QStringLiteral("--client-name=nerlo-test-ear")});
    if (!m_recorder.waitForStarted(10000)) {
        qWarning() << "sound server: parec could not be started:" << m_recorder.errorString()
                   << "(Debian package pulseaudio-utils, in scripts/packages.txt)";
        return false;
    }
    // The monitor of a null sink delivers silence even when nobody plays, so 200 ms of recording
    // proves the path from daemon to buffer without needing a player.
    if (!waitForRecording(200, 10000)) {
        qWarning().noquote() << "sound server: nothing recorded from the monitor:"
                             << QString::fromLocal8Bit(m_recorder.readAllStandardError())
                             << describe();
        return false;
    }
    return true;
}

// Blocks for up to 5 s after the polite signal and up to 5 s more after the kill, without running
// the test's event loop.
void SoundServer::stopProcess(QProcess& process)
{
    if (process.state() == QProcess::NotRunning)
        return;
    process.terminate();
    if (!process.waitForFinished(5000)) {
        process.kill();
        process.waitForFinished(5000);
    }
}

// The recorder goes first, while its server is still there. Positions start again from zero
// afterwards, so a mark() taken earlier means nothing in the next recording. Clearing m_pending
// matters too: a left-over half sample would misalign the next stream.
void SoundServer::stop()
{
    stopProcess(m_recorder);
    stopProcess(m_server);
    m_samples.clear();
    m_pending.clear();
    m_dropped = 0;
}

void SoundServer::readRecording()
{
    const QByteArray log = m_server.readAll();
    if (!log.isEmpty()) {
        m_serverLog += log;
        if (m_serverLog.size() > 2 * logKept)
            m_serverLog = m_serverLog.right(logKept);
    }
    // A read may end in the middle of a sample. With 4801 bytes pending, 2400 samples are taken
    // and the odd byte waits here for its other half.
    m_pending += m_recorder.readAllStandardOutput();
    const int count = m_pending.size() / 2;
    if (count == 0)
        return;
    const auto* bytes = reinterpret_cast<const unsigned char*>(m_pending.constData());
    m_samples.reserve(m_samples.size() + count);
    // Samples are little-endian whatever the machine: bytes 0x00 0x80 form 0x8000, which as a
    // signed value is -32768.
    for (int i = 0; i < count; ++i)
        m_samples.push_back(qint16(quint16(bytes[2 * i] | (bytes[2 * i + 1] << 8))));
    m_pending.remove(0, count * 2);
    // Trimming only at twice the kept length, from 40 s down to 20 s, avoids moving the whole
    // buffer on each read. Adding the excess to m_dropped keeps samplesRecorded() unchanged by the
    // cut.
    if (qint64(m_samples.size()) > 2 * keptSamples) {
        const qint64 excess = qint64(m_samples.size()) - keptSamples;
        m_samples.erase(m_samples.begin(), m_samples.begin() + excess);
        m_dropped += excess;
    }
}

qint64 SoundServer::recordedMs()
{
    readRecording();
    return samplesRecorded() * 1000 / sampleRate;
}

// Counts from the moment of the call. It gives up early when the recorder has ended, since no more
// sound can come then.
bool SoundServer::waitForRecording(qint64 ms, int timeoutMs)
{
    const qint64 wanted = recordedMs() + ms;
    QDeadlineTimer deadline(timeoutMs);
    while (recordedMs() < wanted) {
        if (deadline.hasExpired() || m_recorder.state() != QProcess::Running)
            return false;
        QTest::qWait(20);
    }
    return true;
}

// With from at 48000 and count 24000, this succeeds once 72000 samples were recorded. The pointer
// leads into m_samples, so it holds only until the next readRecording(), which may grow or trim
// the buffer.
bool SoundServer::window(qint64 count, qint64 from, const qint16** begin)
{
    readRecording();
    if (count <= 0 || qint64(m_samples.size()) < count || samplesRecorded() - count < from)
        return false;
    *begin = m_samples.data() + (m_samples.size() - count);
    return true;
}

// Too short a recording gives -200 just as silence does. An RMS of a tenth of full scale gives -20
// dB, and silenceFloorDb corresponds to an RMS of about 58 in sample units.
double SoundServer::levelDb(int windowMs)
{
    const qint64 count = samplesOf(windowMs);
    const qint16* begin = nullptr;
    if (!window(count, 0, &begin))
        return -200;
    double sum = 0;
    for (qint64 i = 0; i < count; ++i)
        sum += double(begin[i]) * begin[i];
    const double rms = std::sqrt(sum / count) / 32768.0;
    return rms > 0 ? std::max(-200.0, 20.0 * std::log10(rms)) : -200.0;
}

double SoundServer::toneShare(double hz, int windowMs)
{
    const qint64 count = samplesOf(windowMs);
    const qint16* begin = nullptr;
    if (!window(count, 0, &begin))
        return 0;
    // Piece by piece, and the middle value of them: a sample lost by the player
    // or the recorder breaks the tone's phase, which spreads the power of the
    // piece it falls into, not of the window.
    const qint64 piece = std::min(count, samplesOf(pieceMs));
    std::vector<double> shares;
    // Pieces are cut from the newest end backwards. A 500 ms window gives five; 250 ms gives two,
    // and its oldest 50 ms are left out.
    for (qint64 at = count - piece; at >= 0; at -= piece)
        shares.push_back(pieceShare(begin + at, piece, hz));
    // A partial sort is enough for the middle value. Of five shares it is the third, so two
    // spoiled pieces do not change the verdict; of two shares it is the larger.
    std::nth_element(shares.begin(), shares.begin() + shares.size() / 2, shares.end());
    return shares[shares.size() / 2];
}

double SoundServer::pieceShare(const qint16* begin, qint64 count, double hz)
{
    // A Hann window keeps a tone's power within a bin of its frequency either
    // side, whatever the tone's phase at the piece's edges.
    std::vector<double> samples(count);
    double energy = 0;
    for (qint64 i = 0; i < count; ++i) {
        const double weight = 0.5 - 0.5 * std::cos(2.0 * M_PI * i / (count - 1));
        samples[i] = weight * begin[i] / 32768.0;
        energy += samples[i] * samples[i];
    }
    // Digital silence has no energy, and the share below would divide zero by zero.
    if (energy <= 0)
        return 0;
    // Frequencies a whole bin apart are orthogonal over the piece: the three
    // bins together hold at most the power of the positive frequencies, half the
    // signal's (Parseval), all of it for a clean tone.
    const double bin = double(sampleRate) / count;
    double power = 0;
    for (int step = -1; step <= 1; ++step)
        power += goertzelPower(samples, hz + step * bin);
    // The factor 2 makes up for the negative frequencies, which hold the other half of a real
    // signal's power. The cap absorbs what leaks past 1.
    return std::min(1.0, 2.0 * power / (double(count) * energy));
}

// The share is a ratio and says nothing of loudness: a barely audible tone could reach 1. The
// level check keeps such remains from counting as heard.
bool SoundServer::hearsTone(double hz, int windowMs)
{
    return levelDb(windowMs) >= silenceFloorDb && toneShare(hz, windowMs) >= toneShareHeard;
}

qint64 SoundServer::mark()
{
    readRecording();
    return samplesRecorded();
}

bool SoundServer::hearsToneSince(double hz, qint64 mark)
{
    const qint16* begin = nullptr;
    // window() serves only as a check here that enough new sound exists. hearsTone() reads again
    // and may look at a later window, which still lies wholly after the mark.
    return window(samplesOf(defaultWindowMs), mark, &begin) && hearsTone(hz);
}

// A full default window must first fill with sound recorded after the call, so the timeout has to
// leave room for those 500 ms. The tone is tested before the deadline, so at least one look is
// taken.
bool SoundServer::waitForTone(double hz, int timeoutMs)
{
    const qint64 from = mark();
    QDeadlineTimer deadline(timeoutMs);
    for (;;) {
        if (hearsToneSince(hz, from))
            return true;
        if (deadline.hasExpired() || m_recorder.state() != QProcess::Running)
            return false;
        QTest::qWait(50);
    }
}

bool SoundServer::waitForSound(int timeoutMs)
{
    readRecording();
    const qint64 from = samplesRecorded();
    const qint64 count = samplesOf(defaultWindowMs);
    QDeadlineTimer deadline(timeoutMs);
    for (;;) {
        const qint16* begin = nullptr;
        // The window check comes first, so sound from before the call cannot satisfy the level
        // test.
        if (window(count, from, &begin) && levelDb() >= silenceFloorDb)
            return true;
        if (deadline.hasExpired() || m_recorder.state() != QProcess::Running)
            return false;
        QTest::qWait(50);
    }
}

QString SoundServer::pactl(const QStringList& arguments)
{
    QProcess process;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    applyTo(environment);
    process.setProcessEnvironment(environment);
    process.setProcessChannelMode(QProcess::MergedChannels);
    process.start(QStringLiteral("pactl"), arguments);
    // This also fails when pactl could not be started, so the same text stands for both cases.
    if (!process.waitForFinished(5000)) {
        process.kill();
        process.waitForFinished(2000);
        return QStringLiteral("(pactl did not answer)");
    }
    return QString::fromLocal8Bit(process.readAll());
}

QString SoundServer::describe()
{
    readRecording();
    QString text;
    text += QStringLiteral("sound server %1, recorder %2, %3 ms recorded, level %4 dBFS\n")
                .arg(m_server.state() == QProcess::Running ? QStringLiteral("running")
                                                           : QStringLiteral("ended"))
                .arg(m_recorder.state() == QProcess::Running ? QStringLiteral("running")
                                                             : QStringLiteral("ended"))
                .arg(samplesRecorded() * 1000 / sampleRate)
                .arg(levelDb(), 0, 'f', 1);
    // With the daemon gone pactl would have nobody to ask, so only the state and the log are
    // reported.
    if (m_server.state() == QProcess::Running) {
        text += QStringLiteral("clients:\n") +
                pactl({QStringLiteral("list"), QStringLiteral("short"), QStringLiteral("clients")});
        text +=
            QStringLiteral("playing into it:\n") +
            pactl({QStringLiteral("list"), QStringLiteral("short"), QStringLiteral("sink-inputs")});
    }
    text += QStringLiteral("end of its log:\n") + QString::fromLocal8Bit(m_serverLog.right(3000));
    return text;
}
