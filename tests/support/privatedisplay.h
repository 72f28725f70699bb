// Test fixture: an Xvfb screen of the test's own, so that what is on it belongs
// to the programs the test started there and nothing else: pictures of the
// whole screen and the list of windows a user would see.
//
// Threading: the test's GUI thread only.
#pragma once

#include <QImage>
#include <QProcess>
#include <QStringList>

class PrivateDisplay
{
public:
    PrivateDisplay() = default;
    ~PrivateDisplay();

    // Starts the server on a free display number; false when none could be had.
    bool start();
    // ":N", to be put into a child's DISPLAY.
    QString name() const { return m_name; }

    // The whole screen; a null image on failure.
    QImage grab() const;
    // The same from a raw screen dump: several times faster, for pictures taken
    // a fraction of a second apart. Null unless the screen keeps 32-bit pixels.
    QImage grabQuickly() const;
    // Names of the top-level windows that are mapped and viewable.
    QStringList viewableWindows() const;

    // Pixels whose grey level differs by more than 60 between two pictures.
    static qint64 changedPixels(const QImage& first, const QImage& second);

private:
    // Whether the server answering on that display number is ours.
    bool ownsDisplay(int number) const;

    QProcess m_server;
    QString m_name;
};
