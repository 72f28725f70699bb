// Which of a stream's audio tracks plays: the first language of the viewer's list
// of preference that a track carries, else the desk's own UI language, else the
// first track. Languages are compared as languages, not as text: ISO 639-1 and
// both ISO 639-2 forms name the same one ("de", "deu" and "ger").
//
// Threading: pure functions, GUI thread.
#pragma once

#include <QString>
#include <QStringList>

class AudioTrackChoice
{
public:
    // The ISO 639-2/T code of code (ISO 639-1, 639-2/B or 639-2/T, any case);
    // code itself, lower case, when it is none of them; empty for empty.
    static QString canonical(const QString& code);
    static bool sameLanguage(const QString& a, const QString& b);

    // The index of the track to play among trackLanguages (empty where a track's
    // language is unknown); -1 when there is no track. uiLanguage is the desk's
    // (QLocale's language part, "de" for de_CH).
    static int choose(const QStringList& trackLanguages, const QStringList& preferred,
                      const QString& uiLanguage);
};
