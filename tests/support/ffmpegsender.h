// Test fixture: a real encoder, Debian's ffmpeg, sending an MPEG transport
// stream over RTP to a multicast group, as the encoders organisations run do.
// The picture is ffmpeg's moving test pattern, each sound track a steady tone of
// its own, so that a listener at the speaker can tell the tracks apart. It sends
// with TTL 0 and belongs inside the test's private network namespace only.
//
// Threading: the test's GUI thread only.
#pragma once

#include <QProcess>
#include <QString>
#include <QStringList>
#include <QVector>

class FfmpegSender
{
public:
    struct AudioTrack
    {
        double frequency = 440;
        // ISO 639-2 code for the program map's language descriptor; none when empty.
        QString language;
    };

    struct Stream
    {
        // ffmpeg's encoder names: "libx264", "libx265", "mpeg2video"; empty for none.
        QString videoCodec = QStringLiteral("libx264");
        // "aac", "ac3", "eac3", "mp2", "libmp3lame"; empty for no sound.
        QString audioCodec = QStringLiteral("aac");
        // AAC in LATM (LOAS) framing, as some broadcast encoders send it, not ADTS.
        bool latm = false;
        QVector<AudioTrack> audioTracks{AudioTrack()};
        int width = 640;
        int height = 360;
        int fps = 25;
    };

    FfmpegSender();
    ~FfmpegSender();
    FfmpegSender(const FfmpegSender&) = delete;
    FfmpegSender& operator=(const FfmpegSender&) = delete;

    // The command line for the stream, without the program's name.
    static QStringList arguments(const Stream& stream, const QString& group, int port);
    void start(const Stream& stream, const QString& group, int port);
    // True once ffmpeg reported that its output clock runs, that is, the stream flows.
    bool waitUntilSending(int timeoutMs = 20000);
    // SIGTERM, SIGKILL when it lingers.
    void stop();
    bool isRunning() const { return m_process.state() != QProcess::NotRunning; }
    // What ffmpeg said on its error channel (its messages; the progress goes apart).
    QString messages();

private:
    QProcess m_process;
    QByteArray m_progress;
    QByteArray m_messages;
};
