// What the pipeline manager needs of the application above it: the failure limit,
// a place for the stream statistics (the repair counts among them), and a way to
// tell the viewer that nothing will play. The application implements it, so the
// manager never sees the application's own class.
//
// Threading: the manager calls it on the GUI thread only.
#pragma once

#include <QString>
#include <QtGlobal>

class PlaybackHost
{
public:
    virtual ~PlaybackHost() = default;

    // Failovers allowed before the failure page; 0 for no limit.
    virtual int maximumFailureCount() const = 0;
    // Byte totals of the current pipeline, as its update() reported them.
    virtual void onStatistics(ulong audio0, ulong audio1, ulong video0, ulong video1) = 0;
    // Media packets the current pipeline's SMPTE 2022-1 decoder rebuilt and could
    // not rebuild, as its repairUpdate() reported them.
    virtual void onRepairStatistics(quint64 recovered, quint64 unrecovered) = 0;
    // A pipeline that repairs nothing (or none at all) is now current: no repair
    // counts stand for it.
    virtual void clearRepairStatistics() = 0;
    // The limit was reached: nothing more will be tried.
    virtual void openFailurePage() = 0;
    // Whether the launch URL lets https endpoints go on past certificate errors.
    virtual bool ignoreCertificateErrors() const { return false; }
    // The audio track the current pipeline plays, as "deu (2 of 2)"; empty when it
    // has none (or none is known yet).
    virtual void onAudioTrack(const QString& track) { Q_UNUSED(track) }
    // The one sender the current stream takes (a source-specific endpoint's
    // source); empty when it takes the whole group, or nothing plays.
    virtual void onMulticastSource(const QString& source) { Q_UNUSED(source) }
    // Both paths' health of the current two-path endpoint, as
    // PassthroughHelper::pathHealth() words it; empty for one path, or nothing.
    virtual void onPathHealth(const QString& health) { Q_UNUSED(health) }
    // Whether the current stream is one of sound only, as its demuxer announced.
    virtual void onAudioOnly(bool audioOnly) { Q_UNUSED(audioOnly) }
    // The viewer chose the track of this language: to be remembered between runs.
    virtual void audioLanguageChosen(const QString& language) { Q_UNUSED(language) }
};
