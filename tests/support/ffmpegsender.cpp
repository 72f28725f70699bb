/*
 * Runs ffmpeg as a child process that sends a generated test picture, sine tones or both as an
 * MPEG transport stream over RTP. Starting ends an earlier run, empties both output buffers and
 * launches the command line built from the stream description; the caller then waits until the
 * progress report shows that output time has advanced. Handlers connected in the constructor fill
 * the buffers as Qt delivers the process's output. Stopping does nothing when no process runs, and
 * destruction stops too.
 */
#include "ffmpegsender.h"

#include <QDeadlineTimer>
#include <QRegularExpression>
#include <QTest>

FfmpegSender::FfmpegSender()
{
    // Read as it comes, so that a full pipe never stalls the encoder; the
    // progress report keeps only its latest blocks.
    QObject::connect(&m_process, &QProcess::readyReadStandardOutput, [this] {
        m_progress += m_process.readAllStandardOutput();
        // Trimming waits for 64 KiB and then keeps the last 4096 bytes, so most reads copy
        // nothing.
        if (m_progress.size() > 64 * 1024)
            m_progress = m_progress.right(4096);
    });
    QObject::connect(&m_process, &QProcess::readyReadStandardError, [this] {
        m_messages += m_process.readAllStandardError();
        if (m_messages.size() > 256 * 1024)
            m_messages = m_messages.right(64 * 1024);
    });
}

FfmpegSender::~FfmpegSender()
{
    stop();
}

QStringList FfmpegSender::arguments(const Stream& stream, const QString& group, int port)
{
    QStringList arguments{QStringLiteral("-hide_banner"), QStringLiteral("-nostdin"),
                          QStringLiteral("-loglevel"), QStringLiteral("warning")};
    const bool video = !stream.videoCodec.isEmpty();
    // A codec without tracks, or tracks without a codec, gives no audio at all.
    const bool audio = !stream.audioCodec.isEmpty() && !stream.audioTracks.isEmpty();
    // -re: at the pace of a live source, as a real encoder sends.
    if (video)
        arguments << QStringLiteral("-re") << QStringLiteral("-f") << QStringLiteral("lavfi")
                  << QStringLiteral("-i")
                  << QStringLiteral("testsrc2=size=%1x%2:rate=%3")
                         .arg(stream.width)
                         .arg(stream.height)
                         .arg(stream.fps);
    if (audio) {
        for (const AudioTrack& track : stream.audioTracks)
            arguments << QStringLiteral("-re") << QStringLiteral("-f") << QStringLiteral("lavfi")
                      << QStringLiteral("-i")
                      << QStringLiteral("sine=frequency=%1:sample_rate=48000").arg(track.frequency);
    }
    // Counts inputs in the order the -i options were added above, so both blocks must keep the
    // same order. Video with two tracks maps 0:v, 1:a and 2:a; without video the tracks start at
    // 0:a.
    int input = 0;
    if (video) {
        arguments << QStringLiteral("-map") << QStringLiteral("%1:v").arg(input++);
        // A key frame every second and no frames held back for reordering: a
        // viewer joining the group sees a picture soon.
        arguments << QStringLiteral("-c:v") << stream.videoCodec << QStringLiteral("-g")
                  << QString::number(stream.fps) << QStringLiteral("-pix_fmt")
                  << QStringLiteral("yuv420p");
        if (stream.videoCodec == QLatin1String("libx264") ||
            stream.videoCodec == QLatin1String("libx265"))
            arguments << QStringLiteral("-preset") << QStringLiteral("ultrafast")
                      << QStringLiteral("-tune") << QStringLiteral("zerolatency");
        if (stream.videoCodec == QLatin1String("libx265"))
            arguments << QStringLiteral("-x265-params") << QStringLiteral("log-level=error");
        // The zerolatency tune already turns B-frames off for the two encoders above; here it
        // takes -bf 0.
        if (stream.videoCodec == QLatin1String("mpeg2video"))
            arguments << QStringLiteral("-bf") << QStringLiteral("0") << QStringLiteral("-b:v")
                      << QStringLiteral("2M");
    }
    if (audio) {
        for (int track = 0; track < stream.audioTracks.size(); ++track) {
            arguments << QStringLiteral("-map") << QStringLiteral("%1:a").arg(input++);
            // The metadata index counts output audio streams, not inputs: beside video, the first
            // track is input 1 but s:a:0.
            if (!stream.audioTracks.at(track).language.isEmpty())
                arguments << QStringLiteral("-metadata:s:a:%1").arg(track)
                          << QStringLiteral("language=") + stream.audioTracks.at(track).language;
        }
        arguments << QStringLiteral("-c:a") << stream.audioCodec << QStringLiteral("-b:a")
                  << QStringLiteral("128k") << QStringLiteral("-ac") << QStringLiteral("2");
    }
    // ffmpeg applies output options to the next output named, so everything from here on must come
    // before the URL.
    arguments << QStringLiteral("-f") << QStringLiteral("rtp_mpegts");
    if (stream.latm)
        arguments << QStringLiteral("-mpegts_muxer_options") << QStringLiteral("mpegts_flags=latm");
    // The progress report, on standard output, tells when the stream flows.
    arguments << QStringLiteral("-progress") << QStringLiteral("pipe:1")
              << QStringLiteral("-stats_period") << QStringLiteral("0.5");
    // TTL 0: the datagrams never leave this host (the namespace's loopback).
    arguments << QStringLiteral("rtp://%1:%2?ttl=0&pkt_size=1328").arg(group).arg(port);
    return arguments;
}

void FfmpegSender::start(const Stream& stream, const QString& group, int port)
{
    stop();
    // Cleared only after the old process has ended: a leftover out_time_us would make the next
    // wait succeed at once.
    m_progress.clear();
    m_messages.clear();
    m_process.setProcessChannelMode(QProcess::SeparateChannels);
    m_process.start(QStringLiteral("ffmpeg"), arguments(stream, group, port));
    if (!m_process.waitForStarted(10000))
        qWarning() << "ffmpeg could not be started:" << m_process.errorString()
                   << "(Debian package ffmpeg, in scripts/packages.txt)";
}

bool FfmpegSender::waitUntilSending(int timeoutMs)
{
    // The first digit must not be zero: out_time_us=0 does not match, out_time_us=500000 does.
    static const QRegularExpression running(QStringLiteral("out_time_us=([1-9][0-9]*)"));
    QDeadlineTimer deadline(timeoutMs);
    while (!deadline.hasExpired() && m_process.state() == QProcess::Running) {
        if (running.match(QString::fromLatin1(m_progress)).hasMatch())
            return true;
        // Runs the event loop, which lets the handler append new progress; a plain sleep would
        // leave the buffer unchanged.
        QTest::qWait(50);
    }
    qWarning().noquote() << "ffmpeg did not start sending:" << messages()
                         << m_process.errorString();
    return false;
}

void FfmpegSender::stop()
{
    if (m_process.state() == QProcess::NotRunning)
        return;
    // Asks first and kills after five seconds, so a stop can block for about seven.
    m_process.terminate();
    if (!m_process.waitForFinished(5000)) {
        m_process.kill();
        m_process.waitForFinished(2000);
    }
}

QString FfmpegSender::messages()
{
    // Picks up output not yet signalled; reading removes it from the process, so the handler
    // cannot append it twice.
    m_messages += m_process.readAllStandardError();
    return QString::fromLocal8Bit(m_messages);
}
