// The pictograms of the toolbar buttons (microphone, struck-through microphone,
// caption mark, chat bubble, handset, cross, info mark), each drawn on its own
// transparent layer so that knock-outs (the gap around a slash, the letters of a
// filled caption mark) cut only the glyph and never the button behind it.
// Threading: the generator's only thread.
#pragma once

#include <QColor>
#include <QImage>

namespace glyphs {

enum class Kind
{
    Microphone,
    MutedMicrophone,
    Captions,
    Chat,
    Handset,
    Cross,
    Info
};

// A square layer of `size` pixels holding the glyph in `colour`. `filled` picks the
// solid form used while a panel is open; `slash` colours the stroke of the muted
// microphone.
QImage render(Kind kind, int size, const QColor& colour, bool filled = false,
              const QColor& slash = QColor());

} // namespace glyphs
