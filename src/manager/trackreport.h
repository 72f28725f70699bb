// What the current pipeline plays, told to the application: its audio track (as
// "deu (2 of 2)") and whether its stream is one of sound only. And the audio
// languages every pipeline the manager builds prefers, first first: the language
// last picked on an endpoint (kept across failovers and the return to multicast),
// the launch URL's list, and the one remembered between runs. A language is picked
// when the viewer steps to its track or a preference chose the current track.
//
// Threading: GUI thread only.
#pragma once

#include <QString>
#include <QStringList>

class PipelineHelper;
class PlaybackHost;

class TrackReport
{
public:
    // host (borrowed, may be null) is told; it outlives this object.
    explicit TrackReport(PlaybackHost* host) : m_host(host) {}

    QStringList preference() const;
    // A launch URL's list: it wins over the language picked so far, which is
    // forgotten.
    void setLinkLanguages(const QStringList& languages);
    void setRemembered(const QString& language) { m_remembered = language; }

    // current's tracks changed, or it became current: its track is told, and kept
    // when a preference chose it. standby (or null) is told a newly kept language.
    void tracksChanged(PipelineHelper* current, PipelineHelper* standby);
    // current named its streams (or became current): sound only or not.
    void streamsAnnounced(PipelineHelper* current);
    // No pipeline plays: no track, and not sound only.
    void nothingPlays();
    // The viewer's key: current's next audio track, its language kept and told to
    // the host to remember between runs.
    void selectNext(PipelineHelper* current, PipelineHelper* standby);

private:
    void pick(const QString& language, PipelineHelper* standby);
    void reportAudioOnly(bool audioOnly);

    PlaybackHost* m_host;
    QStringList m_link;
    QString m_remembered;
    QString m_picked;         // empty when none
    bool m_audioOnly = false; // as last told to the host
};
