/*
 * Builds the five sets of colours and shapes that the toolbar images are drawn from. Each function
 * starts from a default SkinPalette, fills it in and returns it by value, and all() collects the
 * results. The prefix heads the file names of a set, so it must be unique or one set would
 * overwrite another. Fields that a style doesn't need are either left at their defaults or set to
 * none().
 */
#include "skinpalette.h"

namespace {

// A valid colour with zero alpha. Leaving a QColor unset isn't the same: it is invalid, and
// painting with it gives opaque black where the drawing code doesn't test for visibility first.
QColor none()
{
    return QColor(Qt::transparent);
}

SkinPalette zoom()
{
    SkinPalette p;
    // Also a switch: ToolbarArtist::button compares the prefix with "zoom" to caption the
    // microphone "Mute" or "Unmute" instead of "Mic".
    p.prefix = QStringLiteral("zoom");
    p.plate = SkinPalette::Plate::Hover;
    p.endStyle = SkinPalette::EndStyle::Text;
    // endButton insets the box by 8 and 24 pixels, so 120 by 102 leaves a box of 104 by 54 for the
    // word.
    p.endSize = QSize(120, 102);
    p.toolbar = QColor("#212121");
    p.glyph = QColor("#d9d9d9");
    p.glyphHover = QColor("#ffffff");
    p.glyphActive = QColor("#2d8cff");
    p.plateFill = none();
    p.plateHover = QColor("#3a3a3a");
    // With no plate and no bar, an open panel's button is told by its blue glyph and bold caption.
    p.plateActive = none();
    p.plateActiveHover = QColor("#3a3a3a");
    p.plateBorder = none();
    p.activeMark = none();
    p.mutedGlyph = QColor("#d9d9d9");
    p.mutedPlate = none();
    p.mutedPlateHover = QColor("#3a3a3a");
    p.slash = QColor("#e02828");
    p.endFill = QColor("#e02828");
    p.endHover = QColor("#ff5050");
    p.endGlyph = QColor("#ffffff");
    p.captions = true;
    p.endText = QStringLiteral("End");
    return p;
}

SkinPalette teams()
{
    SkinPalette p;
    p.prefix = QStringLiteral("msteams");
    p.plate = SkinPalette::Plate::Hover;
    p.endStyle = SkinPalette::EndStyle::HandsetAndText;
    // Wider than the other sets because the handset and the word stand side by side.
    p.endSize = QSize(220, 102);
    p.toolbar = QColor("#1d1d1d");
    p.glyph = QColor("#d6d6d6");
    p.glyphHover = QColor("#ffffff");
    p.glyphActive = QColor("#7f85f5");
    p.plateFill = none();
    p.plateHover = QColor("#3d3d3d");
    p.plateActive = none();
    p.plateActiveHover = QColor("#34355a");
    p.plateBorder = none();
    // This is the one set with a visible bar under an open panel's button.
    p.activeMark = QColor("#7f85f5");
    p.mutedGlyph = QColor("#d6d6d6");
    p.mutedPlate = none();
    p.mutedPlateHover = QColor("#3d3d3d");
    p.slash = QColor("#d6d6d6");
    p.endFill = QColor("#c4314b");
    p.endHover = QColor("#a4262c");
    p.endGlyph = QColor("#ffffff");
    p.captions = true;
    p.endText = QStringLiteral("Leave");
    return p;
}

SkinPalette google()
{
    SkinPalette p;
    p.prefix = QStringLiteral("google");
    // The circle is painted in every state without a visibility test, so each plate colour needs a
    // real value. Captions stay off and the end text stays empty, as the handset style draws no
    // word.
    p.plate = SkinPalette::Plate::Circle;
    p.endStyle = SkinPalette::EndStyle::Handset;
    p.endSize = QSize(102, 102);
    p.toolbar = QColor("#ffffff");
    p.glyph = QColor("#3c4043");
    p.glyphHover = QColor("#202124");
    p.glyphActive = QColor("#041e49");
    p.plateFill = QColor("#f1f3f4");
    p.plateHover = QColor("#dadce0");
    p.plateActive = QColor("#c2e7ff");
    p.plateActiveHover = QColor("#8fcdff");
    p.plateBorder = none();
    p.activeMark = none();
    p.mutedGlyph = QColor("#ffffff");
    p.mutedPlate = QColor("#ea4335");
    p.mutedPlateHover = QColor("#c5221f");
    p.slash = QColor("#ffffff");
    p.endFill = QColor("#ea4335");
    p.endHover = QColor("#c5221f");
    p.endGlyph = QColor("#ffffff");
    return p;
}

// Both variants share one function: dark picks the prefix and the neutral and active colours,
// while the muted and end-call colours are the same in both.
SkinPalette webex(bool dark)
{
    SkinPalette p;
    p.prefix = dark ? QStringLiteral("webex_dark") : QStringLiteral("webex_light");
    p.plate = SkinPalette::Plate::Square;
    p.endStyle = SkinPalette::EndStyle::Cross;
    p.endSize = QSize(102, 102);
    p.toolbar = dark ? QColor("#121212") : QColor("#e9e9e9");
    p.glyph = dark ? QColor("#f2f2f2") : QColor("#1b1b1b");
    p.glyphHover = dark ? QColor("#ffffff") : QColor("#000000");
    p.glyphActive = dark ? QColor("#64b4fa") : QColor("#0a78cc");
    p.plateFill = dark ? QColor("#2e2e2e") : QColor("#ffffff");
    p.plateHover = dark ? QColor("#474747") : QColor("#d4d4d4");
    p.plateActive = dark ? QColor("#0b3a63") : QColor("#d6ecff");
    p.plateActiveHover = dark ? QColor("#125289") : QColor("#a9d5fb");
    // Drawn around the plate except when the microphone is muted.
    p.plateBorder = dark ? QColor("#4a4a4a") : QColor("#c4c4c4");
    p.activeMark = none();
    p.mutedGlyph = QColor("#ffffff");
    p.mutedPlate = QColor("#d93829");
    p.mutedPlateHover = QColor("#a9281b");
    p.slash = QColor("#ffffff");
    p.endFill = QColor("#d93829");
    p.endHover = QColor("#a9281b");
    p.endGlyph = QColor("#ffffff");
    return p;
}

} // namespace

// The order is only the order in which the sets are drawn; the generator stops at the first one it
// can't write.
QList<SkinPalette> SkinPalette::all()
{
    return {zoom(), teams(), google(), webex(false), webex(true)};
}
