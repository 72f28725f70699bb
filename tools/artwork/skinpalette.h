// The colours and button shapes of one toolbar image set, modelled on the meeting
// product the set imitates.
// Threading: plain values, built and read on the generator's only thread.
#pragma once

#include <QColor>
#include <QList>
#include <QSize>
#include <QString>

struct SkinPalette
{
    // How a button is drawn: a bare glyph with a caption under it that gains a
    // rounded plate on hover (Zoom, Teams), a round plate (Meet) or a rounded
    // square plate (Webex).
    enum class Plate
    {
        Hover,
        Circle,
        Square
    };
    // How the end-call button is drawn.
    enum class EndStyle
    {
        Text,
        HandsetAndText,
        Handset,
        Cross
    };

    QString prefix;
    Plate plate = Plate::Hover;
    EndStyle endStyle = EndStyle::Text;
    QSize endSize; // pixels of the end image, twice the button's on-screen size

    QColor toolbar;
    QColor glyph;
    QColor glyphHover;
    QColor glyphActive;
    QColor plateFill;
    QColor plateHover;
    QColor plateActive;
    QColor plateActiveHover;
    QColor plateBorder; // transparent for none
    QColor activeMark;  // bar under an open panel's button; transparent for none

    QColor mutedGlyph;
    QColor mutedPlate;
    QColor mutedPlateHover;
    QColor slash;

    QColor endFill;
    QColor endHover;
    QColor endGlyph;

    bool captions = false; // a word under each glyph
    QString endText;       // word on the end button, for the text styles

    static QList<SkinPalette> all();
};
