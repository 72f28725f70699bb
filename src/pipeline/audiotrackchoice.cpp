/*
 * Picks a track by walking the wanted languages in order and, for each, the tracks from first to
 * last, so a language's rank beats a track's position.
 */
#include "pipeline/audiotrackchoice.h"

#include <gst/tag/tag.h>

QString AudioTrackChoice::canonical(const QString& code)
{
    const QString lower = code.trimmed().toLower();
    if (lower.isEmpty())
        return {};
    // GStreamer's table knows ISO 639-1 and both 639-2 forms.
    const QByteArray latin = lower.toLatin1();
    const gchar* terminological = gst_tag_get_language_code_iso_639_2T(latin.constData());
    return terminological ? QString::fromLatin1(terminological) : lower;
}

bool AudioTrackChoice::sameLanguage(const QString& a, const QString& b)
{
    const QString left = canonical(a);
    // An empty code equals nothing, not even another empty one, so a track of unknown language is
    // chosen only as the last resort, index 0.
    return !left.isEmpty() && left == canonical(b);
}

int AudioTrackChoice::choose(const QStringList& trackLanguages, const QStringList& preferred,
                             const QString& uiLanguage)
{
    if (trackLanguages.isEmpty())
        return -1;
    QStringList wanted = preferred;
    wanted << uiLanguage;
    for (const QString& language : wanted) {
        // Preferred "eng", "deu" with tracks "ger", "en" gives 1.
        for (int index = 0; index < trackLanguages.size(); ++index)
            if (sameLanguage(trackLanguages.at(index), language))
                return index;
    }
    return 0;
}
