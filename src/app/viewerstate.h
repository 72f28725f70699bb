// What a viewer keeps between runs for comfort: the volume, the mute state, the
// audio language last chosen and where the window stood. A small JSON file of the program's own
// beside the GStreamer registry cache; nerlo.ini is never written. A file that is missing,
// unreadable or no state at all is ignored with one log line.
//
// Threading: GUI thread only.
#pragma once

#include <QByteArray>
#include <QList>
#include <QRect>
#include <QString>

class ViewerState
{
public:
    explicit ViewerState(const QString& path);

    // Reads the file; false (the defaults stay, one log line) when there is no
    // usable state in it. Values out of range are dropped one by one.
    bool load();
    // Takes the state from the file's content (what load() read), each value as
    // load() does: false, and nothing changed, when it is no state at all. Writes no
    // log line; the file's content is outside input, so this reading is a pure
    // function of it that the tests and the fuzz target call without a file.
    bool read(const QByteArray& content);
    // The file's content save() writes.
    QByteArray toJson() const;
    // Writes the file, creating its folder; false (one log line) when it cannot.
    bool save() const;

    QString path() const { return m_path; }
    // The slider level 1 to 100 the sound plays at when not muted.
    int volume() const { return m_volume; }
    void setVolume(int volume);
    bool muted() const { return m_muted; }
    void setMuted(bool muted) { m_muted = muted; }
    // The audio language (ISO 639 code) the viewer last chose; empty for none.
    QString audioLanguage() const { return m_audioLanguage; }
    // Only a code of 2 or 3 ASCII letters is kept (lower case); empty clears it.
    void setAudioLanguage(const QString& language);
    // The window's frame-less geometry; invalid when none was kept.
    QRect geometry() const { return m_geometry; }
    void setGeometry(const QRect& geometry) { m_geometry = geometry; }

    // A geometry moved and, if need be, shrunk so that it lies wholly on one of
    // the available screen areas: the one it overlaps most, else the first.
    static QRect clampedToScreens(const QRect& geometry, const QList<QRect>& available);

    static constexpr int defaultVolume = 50;

private:
    QString m_path;
    int m_volume = defaultVolume;
    bool m_muted = false;
    QString m_audioLanguage;
    QRect m_geometry;
};
