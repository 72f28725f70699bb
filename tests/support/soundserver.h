// Test fixture: a real sound server of the test's own, and an ear at its speaker.
//
// A PulseAudio daemon runs as a child process with a private runtime folder and a
// single output, a null sink; whatever a program plays into it is recorded from
// the sink's monitor by parec, as a listener would hear it, after every decoder,
// volume and sink of the program under test. applyTo() points a child (or, with
// applyToThisProcess(), the test's own GStreamer) at this server and nowhere else;
// the server only listens on a socket in its folder, never on the network, and
// the clients may not start a server of their own.
//
// The recording is read as it comes; a Goertzel filter tells whether a frequency
// stands out of it: toneShare() is the part of the recent sound's power that lies
// at that frequency (near 1 for a clean tone, near 0 for silence, noise or
// another tone). Server and recorder end with the fixture.
//
// Threading: the test's GUI thread only (the waits spin its event loop).
#pragma once

#include <QByteArray>
#include <QProcess>
#include <QProcessEnvironment>
#include <QTemporaryDir>

#include <vector>

class SoundServer
{
public:
    SoundServer();
    ~SoundServer();
    SoundServer(const SoundServer&) = delete;
    SoundServer& operator=(const SoundServer&) = delete;

    // Starts the server and the recorder, and waits for the first recorded sound;
    // false (with a warning that says why) when either could not be had.
    bool start();
    void stop();

    // The name of the null sink, and the socket clients reach the server on.
    static QString sinkName();
    QString socketPath() const;
    // What a client needs to play here: PULSE_SERVER and a client configuration
    // that forbids starting a server of its own.
    void applyTo(QProcessEnvironment& environment) const;
    void applyToThisProcess() const;

    // Sound recorded so far, in milliseconds; the waits below spin the event loop.
    qint64 recordedMs();
    // Waits until at least ms more of sound were recorded than when it was called.
    bool waitForRecording(qint64 ms, int timeoutMs);

    // Over the last windowMs of the recording: the part of its power at hz (0 to 1,
    // the middle value of its pieces of pieceMs),
    // and its level in dB of full scale (-200 for digital silence).
    double toneShare(double hz, int windowMs = defaultWindowMs);
    double levelDb(int windowMs = defaultWindowMs);
    // Whether hz is heard in the last windowMs: loud enough and clearly that tone.
    bool hearsTone(double hz, int windowMs = defaultWindowMs);
    // A point in the recording (its samples so far), and whether hz is heard in
    // the latest window of sound recorded wholly after that point.
    qint64 mark();
    bool hearsToneSince(double hz, qint64 mark);
    // Waits until hz is heard in sound recorded after the call.
    bool waitForTone(double hz, int timeoutMs);
    // Waits until anything above the silence floor is heard after the call.
    bool waitForSound(int timeoutMs);

    // The server's view of who plays into it and the end of its log, for a failure.
    QString describe();

    qint64 serverPid() const { return m_server.processId(); }
    qint64 recorderPid() const { return m_recorder.processId(); }

    static constexpr int sampleRate = 48000;
    static constexpr int defaultWindowMs = 500;
    // 100 ms: bins of 10 Hz, fine enough to tell tones a few tens of hertz apart.
    static constexpr int pieceMs = 100;
    // Below this a recording counts as silence.
    static constexpr double silenceFloorDb = -55;
    // A tone is heard when at least this part of the sound's power is at its frequency.
    static constexpr double toneShareHeard = 0.5;

private:
    // Moves what the recorder wrote into the sample buffer.
    void readRecording();
    // Samples recorded since the start (the buffer keeps only the latest of them).
    qint64 samplesRecorded() const { return m_dropped + qint64(m_samples.size()); }
    // The last count samples, all recorded at or after the absolute position from.
    bool window(qint64 count, qint64 from, const qint16** begin);
    static double pieceShare(const qint16* begin, qint64 count, double hz);
    QString pactl(const QStringList& arguments);
    static void stopProcess(QProcess& process);

    QTemporaryDir m_folder;
    QProcess m_server;
    QProcess m_recorder;
    QByteArray m_serverLog;
    QByteArray m_pending;
    std::vector<qint16> m_samples;
    qint64 m_dropped = 0;
};
