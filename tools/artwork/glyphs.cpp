/*
 * Draws each pictogram as vector paths in coordinates from 0 to 1 and returns it as a transparent
 * square image. render() makes the image, wraps it in a UnitPainter and picks the drawing
 * function, which builds paths and strokes, fills or cuts them. Order matters within a glyph: a
 * cut removes only what is already there, and what is drawn later lies over it.
 */
#include "glyphs.h"

#include <QPainter>
#include <QPainterPath>

namespace glyphs {
namespace {

// Every glyph is laid out on a unit square and scaled to the layer.
class UnitPainter
{
public:
    UnitPainter(QImage* image, const QColor& colour) : m_painter(image), m_scale(image->width())
    {
        m_painter.setRenderHint(QPainter::Antialiasing);
        // Pen widths are scaled along with the paths: a stroke of 0.07 is 7 pixels wide on a layer
        // of 100.
        m_painter.scale(m_scale, m_scale);
        m_colour = colour;
    }

    void stroke(const QPainterPath& path, qreal width, Qt::PenCapStyle cap = Qt::RoundCap)
    {
        m_painter.setBrush(Qt::NoBrush);
        m_painter.setPen(QPen(m_colour, width, Qt::SolidLine, cap, Qt::RoundJoin));
        m_painter.drawPath(path);
    }

    void fill(const QPainterPath& path)
    {
        m_painter.setPen(Qt::NoPen);
        m_painter.setBrush(m_colour);
        m_painter.drawPath(path);
    }

    // Cuts the path out of what was drawn so far.
    void knockOut(const QPainterPath& path, qreal strokeWidth = 0.0)
    {
        // Keeps the clearing mode from leaking into later strokes and fills, which would then
        // erase as well.
        m_painter.save();
        m_painter.setCompositionMode(QPainter::CompositionMode_Clear);
        if (strokeWidth > 0.0) {
            m_painter.setBrush(Qt::NoBrush);
            // The colour has no effect in clearing mode; only the opaque coverage of the pen
            // counts.
            m_painter.setPen(
                QPen(Qt::black, strokeWidth, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
        } else {
            m_painter.setPen(Qt::NoPen);
            m_painter.setBrush(Qt::black);
        }
        m_painter.drawPath(path);
        m_painter.restore();
    }

    void setColour(const QColor& colour) { m_colour = colour; }

private:
    QPainter m_painter;
    qreal m_scale;
    QColor m_colour;
};

QPainterPath line(QPointF from, QPointF to)
{
    QPainterPath path(from);
    path.lineTo(to);
    return path;
}

void microphone(UnitPainter& p)
{
    QPainterPath capsule;
    // The radius is half the width of 0.26, which makes both ends half circles.
    capsule.addRoundedRect(QRectF(0.37, 0.08, 0.26, 0.48), 0.13, 0.13);
    p.fill(capsule);

    QPainterPath holder;
    const QRectF cradle(0.23, 0.16, 0.54, 0.56);
    holder.arcMoveTo(cradle, 180);
    // Qt counts angles counter-clockwise from three o'clock, so this runs from the left side
    // through the bottom to the right: the lower half of the ellipse.
    holder.arcTo(cradle, 180, 180);
    p.stroke(holder, 0.075);
    // Starts at 0.72, the lowest point of the cradle. The flat end at 0.87 disappears in the foot,
    // whose stroke covers about 0.84 to 0.92.
    p.stroke(line({0.5, 0.72}, {0.5, 0.87}), 0.075, Qt::FlatCap);
    p.stroke(line({0.35, 0.88}, {0.65, 0.88}), 0.075);
}

void mutedMicrophone(UnitPainter& p, const QColor& slash)
{
    microphone(p);
    const QPainterPath stroke = line({0.17, 0.1}, {0.83, 0.9});
    // The cut is wider than the slash drawn into it, leaving a gap of (0.2 - 0.08) / 2 = 0.06 on
    // either side.
    p.knockOut(stroke, 0.2);
    p.setColour(slash);
    p.stroke(stroke, 0.08);
}

void captions(UnitPainter& p, bool filled)
{
    QPainterPath frame;
    frame.addRoundedRect(QRectF(0.07, 0.2, 0.86, 0.6), 0.13, 0.13);
    QPainterPath letters;
    for (const qreal centre : {0.36, 0.64}) {
        const QRectF ring(centre - 0.11, 0.5 - 0.12, 0.22, 0.24);
        // Starting at 45 degrees and sweeping 270 leaves the right-hand quarter open, which gives
        // the shape of a C.
        letters.arcMoveTo(ring, 45);
        letters.arcTo(ring, 45, 270);
    }
    if (filled) {
        p.fill(frame);
        // The letters are holes here, so whatever lies behind the layer shows through them.
        p.knockOut(letters, 0.075);
    } else {
        p.stroke(frame, 0.07);
        p.stroke(letters, 0.07);
    }
}

void chat(UnitPainter& p, bool filled)
{
    QPainterPath bubble;
    bubble.addRoundedRect(QRectF(0.08, 0.13, 0.84, 0.58), 0.17, 0.17);
    QPainterPath tail;
    tail.moveTo(0.24, 0.62);
    tail.lineTo(0.19, 0.9);
    tail.lineTo(0.5, 0.66);
    tail.closeSubpath();
    // Merged into one outline; otherwise the stroked form would show the edge of the bubble
    // running across the tail.
    bubble = bubble.united(tail).simplified();

    QPainterPath dots;
    for (const qreal x : {0.31, 0.5, 0.69})
        dots.addEllipse(QPointF(x, 0.42), 0.055, 0.055);
    if (filled) {
        p.fill(bubble);
        p.knockOut(dots);
    } else {
        p.stroke(bubble, 0.07);
        p.fill(dots);
    }
}

// A receiver laid down: the classic hang-up sign.
void handset(UnitPainter& p)
{
    // The outline mirrors itself about x = 0.5, so a point that moves needs its twin moved too:
    // 0.68 on the right answers 0.32 on the left.
    QPainterPath path;
    path.moveTo(0.03, 0.62);
    path.cubicTo(0.08, 0.2, 0.92, 0.2, 0.97, 0.62);
    path.lineTo(0.96, 0.7);
    path.quadTo(0.95, 0.75, 0.9, 0.75);
    path.lineTo(0.72, 0.73);
    path.quadTo(0.67, 0.72, 0.67, 0.66);
    path.lineTo(0.68, 0.57);
    path.cubicTo(0.57, 0.52, 0.43, 0.52, 0.32, 0.57);
    path.lineTo(0.33, 0.66);
    path.quadTo(0.33, 0.72, 0.28, 0.73);
    path.lineTo(0.1, 0.75);
    path.quadTo(0.05, 0.75, 0.04, 0.7);
    path.closeSubpath();
    p.fill(path);
}

void cross(UnitPainter& p)
{
    // The round caps add half the width, so the tips reach from 0.22 to 0.78.
    p.stroke(line({0.27, 0.27}, {0.73, 0.73}), 0.1);
    p.stroke(line({0.73, 0.27}, {0.27, 0.73}), 0.1);
}

void info(UnitPainter& p)
{
    QPainterPath ring;
    ring.addEllipse(QPointF(0.5, 0.5), 0.4, 0.4);
    p.stroke(ring, 0.07);
    QPainterPath dot;
    dot.addEllipse(QPointF(0.5, 0.31), 0.055, 0.055);
    p.fill(dot);
    // The cap rises to about 0.41 and the dot ends at 0.365, which keeps the two apart.
    p.stroke(line({0.5, 0.45}, {0.5, 0.71}), 0.085);
}

} // namespace

QImage render(Kind kind, int size, const QColor& colour, bool filled, const QColor& slash)
{
    QImage image(size, size, QImage::Format_ARGB32_Premultiplied);
    // A new QImage holds undefined pixels, and the glyphs do not cover the whole square.
    image.fill(Qt::transparent);
    {
        UnitPainter p(&image, colour);
        switch (kind) {
        case Kind::Microphone:
            microphone(p);
            break;
        case Kind::MutedMicrophone:
            // Without a valid slash colour the stroke takes the colour of the glyph.
            mutedMicrophone(p, slash.isValid() ? slash : colour);
            break;
        case Kind::Captions:
            captions(p, filled);
            break;
        case Kind::Chat:
            chat(p, filled);
            break;
        case Kind::Handset:
            handset(p);
            break;
        case Kind::Cross:
            cross(p);
            break;
        case Kind::Info:
            info(p);
            break;
        }
    } // the painter lets go of the image before it is handed out
    return image;
}

} // namespace glyphs
