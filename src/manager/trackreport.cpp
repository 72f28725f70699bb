/*
 * Keeps a ranked list of wanted audio languages and uses it in two ways: it hands the list to a
 * standby pipeline, and it compares a pipeline's current track with the list to decide whether
 * that track's language moves to the front. tracksChanged and selectNext both lead to pick, which
 * sets m_picked and passes the new order on. The host is told the track on every tracksChanged
 * that has a current pipeline, but sound only just when the answer changes.
 */
#include "manager/trackreport.h"

#include "manager/playbackhost.h"
#include "pipeline/audiotrackchoice.h"
#include "pipeline/pipelinehelper.h"

#include <QDebug>

QStringList TrackReport::preference() const
{
    QStringList languages;
    // The first mention fixes a language's rank: picked "deu", link list "ger", "eng" and
    // remembered "eng" give "deu", "eng".
    const auto add = [&languages](const QString& language) {
        if (language.isEmpty())
            return;
        for (const QString& known : qAsConst(languages))
            if (AudioTrackChoice::sameLanguage(known, language))
                return;
        languages.append(language);
    };
    add(m_picked);
    for (const QString& language : m_link)
        add(language);
    add(m_remembered);
    return languages;
}

void TrackReport::setLinkLanguages(const QStringList& languages)
{
    qDebug() << "Audio languages preferred:" << languages;
    m_link = languages;
    // A new link's own list wins; the restart it asks for builds with it.
    m_picked.clear();
}

void TrackReport::tracksChanged(PipelineHelper* current, PipelineHelper* standby)
{
    if (!current)
        return;
    const QStringList tracks = current->audioTracks();
    const int index = current->currentAudioTrack();
    QString description;
    // An index outside the list leaves the description empty, which the host gets just as when
    // nothing plays.
    if (index >= 0 && index < tracks.size()) {
        description =
            QStringLiteral("%1 (%2 of %3)").arg(tracks.at(index)).arg(index + 1).arg(tracks.size());
        // Picked by a preference (not the desk's language or the first track as a
        // last resort): the next endpoint picks it as well.
        for (const QString& preferred : preference()) {
            if (AudioTrackChoice::sameLanguage(preferred, tracks.at(index))) {
                pick(tracks.at(index), standby);
                break;
            }
        }
    }
    if (m_host)
        m_host->onAudioTrack(description);
}

void TrackReport::streamsAnnounced(PipelineHelper* current)
{
    // Until the streams are known the last answer stands. A stream with neither picture nor sound
    // counts as not sound only.
    if (current && current->streamsKnown())
        reportAudioOnly(!current->hasVideo() && current->hasAudio());
}

void TrackReport::nothingPlays()
{
    reportAudioOnly(false);
    if (m_host)
        m_host->onAudioTrack(QString());
}

void TrackReport::selectNext(PipelineHelper* current, PipelineHelper* standby)
{
    if (!current)
        return;
    if (current->audioTracks().size() < 2) {
        qDebug() << "No other audio track to step to";
        return;
    }
    current->selectNextAudioTrack();
    // The track is read back after the step, so what is logged and kept is what the pipeline
    // reports, not a computed guess.
    const QStringList tracks = current->audioTracks();
    const int index = current->currentAudioTrack();
    if (index < 0 || index >= tracks.size())
        return;
    const QString language = tracks.at(index);
    qDebug().noquote() << "Viewer chose audio track" << index + 1 << "of" << tracks.size() << ":"
                       << language;
    // A track without a language is chosen here only: no language to keep.
    if (AudioTrackChoice::canonical(language).size() != 3)
        return;
    pick(language, standby);
    if (m_host)
        m_host->audioLanguageChosen(language);
}

void TrackReport::pick(const QString& language, PipelineHelper* standby)
{
    if (AudioTrackChoice::sameLanguage(language, m_picked))
        return;
    qDebug().noquote() << "Audio language kept for the next endpoints:" << language;
    // Must be set before preference() is called below, or the standby would get the old order.
    m_picked = language;
    // A standby made before the choice plays the same language when it takes over.
    if (standby)
        standby->setPreferredAudioLanguages(preference());
}

void TrackReport::reportAudioOnly(bool audioOnly)
{
    // The flag starts false, so a first stream with a picture is not reported.
    if (audioOnly == m_audioOnly)
        return;
    m_audioOnly = audioOnly;
    qDebug() << (audioOnly ? "The stream is one of sound only" : "The stream has a picture");
    if (m_host)
        m_host->onAudioOnly(audioOnly);
}
