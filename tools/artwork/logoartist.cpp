/*
 * Paints logos with QPainter in unit coordinates: the painter is scaled so that 1 spans the mark,
 * and shapes are given as fractions of it, so one drawing serves different pixel sizes.
 * productMark fills its whole image that way. customerLogos hands companyLogo two words, two
 * colours and a lambda that draws the mark; companyLogo sets the transform, calls the lambda, then
 * goes back to pixels for the text. Nothing is kept between calls: each one draws anew and returns
 * its images by value.
 */
#include "logoartist.h"

#include <QFont>
#include <QFontMetricsF>
#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>
#include <QRadialGradient>

#include <functional>

namespace {

// The text area is derived from these two, but the 140-pixel mark and the two text rows below are
// fixed numbers that fit a height of 180, so a new height means new numbers there too.
constexpr int logoWidth = 600;
constexpr int logoHeight = 180;

// Sizes are in pixels, not points, so the result doesn't depend on a screen's DPI. Spacing is in
// pixels as well, and 0 leaves the font's own spacing alone.
QFont wordFont(qreal pixelSize, QFont::Weight weight, qreal spacing = 0)
{
    QFont font(QStringLiteral("DejaVu Sans"));
    font.setPixelSize(qRound(pixelSize));
    font.setWeight(weight);
    if (spacing > 0)
        font.setLetterSpacing(QFont::AbsoluteSpacing, spacing);
    return font;
}

// A mark in the 180 by 180 square at the left, the name in two lines beside it.
QImage companyLogo(const QString& upper, const QString& lower, const QColor& text,
                   const QColor& accent, const std::function<void(QPainter&)>& mark)
{
    QImage image(logoWidth, logoHeight, QImage::Format_ARGB32_Premultiplied);
    // A new QImage holds uninitialised memory, so it has to be filled before anything is painted
    // on it.
    image.fill(Qt::transparent);
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);
    p.setRenderHint(QPainter::TextAntialiasing);
    // Save and restore keep the mark's scale, pen and brush away from the text, which is laid out
    // in plain pixels.
    p.save();
    // One unit becomes 140 pixels starting at 20,20, so the mark covers 20 to 160 in both
    // directions. Pen widths scale along: 0.05 is drawn 7 pixels wide.
    p.translate(20, 20);
    p.scale(140, 140);
    mark(p);
    p.restore();

    // 400 pixels wide, from 190 to 590, which leaves 10 clear at the right edge.
    const QRectF room(190, 0, logoWidth - 200, logoHeight);
    QFont big = wordFont(72, QFont::Black);
    // Shrinks the upper word in steps of 2 pixels, 72, 70, 68 and so on, until it fits the 400
    // pixels. It stops at 20 even if the word is still too wide. The lower word isn't fitted, so
    // it must be short enough at 30 pixels.
    while (QFontMetricsF(big).horizontalAdvance(upper) > room.width() && big.pixelSize() > 20)
        big.setPixelSize(big.pixelSize() - 2);
    p.setFont(big);
    p.setPen(text);
    // Bottom-aligned in the rows 24 to 108, while the lower word hangs from 112, so the gap
    // between the lines stays put however far the upper word shrank.
    p.drawText(QRectF(room.left(), 24, room.width(), 84), Qt::AlignLeft | Qt::AlignBottom, upper);
    p.setFont(wordFont(30, QFont::DemiBold, 9));
    p.setPen(accent);
    p.drawText(QRectF(room.left() + 4, 112, room.width(), 44), Qt::AlignLeft | Qt::AlignTop, lower);
    return image;
}

} // namespace

QImage LogoArtist::productMark(int size)
{
    QImage image(size, size, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);
    p.scale(size, size);

    QLinearGradient sky(0, 0, 1, 1);
    sky.setColorAt(0, QColor("#1e88e5"));
    sky.setColorAt(1, QColor("#00897b"));
    p.setPen(Qt::NoPen);
    p.setBrush(sky);
    p.drawRoundedRect(QRectF(0.03, 0.03, 0.94, 0.94), 0.22, 0.22);

    // A play mark sending waves: one broadcast received by many.
    QPainterPath play;
    play.moveTo(0.17, 0.28);
    play.lineTo(0.17, 0.72);
    play.lineTo(0.52, 0.5);
    play.closeSubpath();
    p.setBrush(Qt::white);
    // The round-joined outline rounds the triangle's corners and grows it by half the pen width:
    // its left edge moves from 0.17 to 0.145.
    p.setPen(QPen(Qt::white, 0.05, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    p.drawPath(play);

    // Without this the open arcs would be filled with the white brush of the play mark.
    p.setBrush(Qt::NoBrush);
    p.setPen(QPen(Qt::white, 0.075, Qt::SolidLine, Qt::RoundCap));
    // Two arcs around 0.53,0.5 that open to the right. Qt counts angles counter-clockwise from
    // three o'clock, so starting at -42 and sweeping 84 ends at +42. arcMoveTo comes first because
    // arcTo would otherwise join the path's origin to the arc with a line. The outer arc reaches
    // 0.83, plus 0.0375 of pen, still inside the plate's edge at 0.97.
    for (const qreal radius : {0.17, 0.3}) {
        const QRectF ring(0.5 - radius, 0.5 - radius, 2 * radius, 2 * radius);
        QPainterPath arc;
        arc.arcMoveTo(ring.translated(0.03, 0), -42);
        arc.arcTo(ring.translated(0.03, 0), -42, 84);
        p.drawPath(arc);
    }
    return image;
}

// The keys are used as file names as they stand. Each lambda draws within 0 to 1 and has to set
// its own pen and brush, or the painter's default outline would show.
QMap<QString, QImage> LogoArtist::customerLogos()
{
    QMap<QString, QImage> out;

    out.insert(QStringLiteral("logo_aurora_health.png"),
               companyLogo(QStringLiteral("AURORA"), QStringLiteral("HEALTH"), QColor("#3b2a5c"),
                           QColor("#e0567a"), [](QPainter& p) {
                               QRadialGradient sun(0.5, 0.62, 0.5);
                               sun.setColorAt(0, QColor("#ffb347"));
                               sun.setColorAt(1, QColor("#e0567a"));
                               p.setPen(Qt::NoPen);
                               p.setBrush(sun);
                               QPainterPath half;
                               half.moveTo(0.05, 0.66);
                               // The circle's centre is 0.5,0.66. The arc starts at its left end,
                               // 180 degrees, and the negative sweep runs clockwise over the top
                               // to 0.95,0.66; closing the path draws the flat base.
                               half.arcTo(QRectF(0.05, 0.21, 0.9, 0.9), 180, -180);
                               half.closeSubpath();
                               p.drawPath(half);
                               p.setBrush(QColor("#3b2a5c"));
                               p.drawRoundedRect(QRectF(0.0, 0.72, 1.0, 0.08), 0.04, 0.04);
                               p.drawRoundedRect(QRectF(0.15, 0.86, 0.7, 0.08), 0.04, 0.04);
                           }));

    out.insert(QStringLiteral("logo_baltic_freight.png"),
               companyLogo(QStringLiteral("BALTIC"), QStringLiteral("FREIGHT"), QColor("#0b2d5b"),
                           QColor("#1f7bd1"), [](QPainter& p) {
                               p.setPen(Qt::NoPen);
                               p.setBrush(QColor("#0b2d5b"));
                               p.drawRoundedRect(QRectF(0, 0, 1, 1), 0.16, 0.16);
                               p.setBrush(Qt::NoBrush);
                               p.setPen(QPen(QColor("#6ec1ff"), 0.08, Qt::SolidLine, Qt::RoundCap));
                               // Both halves of a wave meet at 0.5,y. The control points on either
                               // side, 0.4,y+0.12 and 0.6,y-0.12, lie on one line through it, so
                               // the curve has no kink there.
                               for (const qreal y : {0.3, 0.5, 0.7}) {
                                   QPainterPath wave(QPointF(0.14, y));
                                   wave.cubicTo(0.3, y - 0.12, 0.4, y + 0.12, 0.5, y);
                                   wave.cubicTo(0.6, y - 0.12, 0.7, y + 0.12, 0.86, y);
                                   p.drawPath(wave);
                               }
                           }));

    out.insert(QStringLiteral("logo_cedarline_bank.png"),
               companyLogo(QStringLiteral("CEDARLINE"), QStringLiteral("BANK"), QColor("#16412b"),
                           QColor("#2e8b57"), [](QPainter& p) {
                               p.setPen(Qt::NoPen);
                               p.setBrush(QColor("#2e8b57"));
                               // Each tier starts 0.2 lower and is 0.1 wider to each side, but is
                               // 0.38 tall, so neighbours overlap by 0.18. The last one spans 0.42
                               // to 0.80, where the trunk begins.
                               for (int tier = 0; tier < 3; ++tier) {
                                   const qreal top = 0.02 + tier * 0.2;
                                   const qreal half = 0.2 + tier * 0.1;
                                   QPainterPath tri;
                                   tri.moveTo(0.5, top);
                                   tri.lineTo(0.5 + half, top + 0.38);
                                   tri.lineTo(0.5 - half, top + 0.38);
                                   tri.closeSubpath();
                                   p.drawPath(tri);
                               }
                               p.setBrush(QColor("#16412b"));
                               p.drawRect(QRectF(0.43, 0.8, 0.14, 0.18));
                           }));

    out.insert(QStringLiteral("logo_delta_robotics.png"),
               companyLogo(QStringLiteral("DELTA"), QStringLiteral("ROBOTICS"), QColor("#2b2b2b"),
                           QColor("#d7263d"), [](QPainter& p) {
                               QPainterPath delta;
                               delta.moveTo(0.5, 0.04);
                               delta.lineTo(0.98, 0.92);
                               delta.lineTo(0.02, 0.92);
                               delta.closeSubpath();
                               QPainterPath hole;
                               hole.addEllipse(QPointF(0.5, 0.6), 0.17, 0.17);
                               p.setPen(Qt::NoPen);
                               p.setBrush(QColor("#d7263d"));
                               // Subtracting the circle leaves a real hole through which the clear
                               // background shows; the small disc drawn next sits in its middle.
                               p.drawPath(delta.subtracted(hole));
                               p.setBrush(QColor("#2b2b2b"));
                               p.drawEllipse(QPointF(0.5, 0.6), 0.07, 0.07);
                           }));

    out.insert(QStringLiteral("logo_evergreen_foods.png"),
               companyLogo(QStringLiteral("EVERGREEN"), QStringLiteral("FOODS"), QColor("#1d4d1f"),
                           QColor("#7cb342"), [](QPainter& p) {
                               QPainterPath leaf(QPointF(0.12, 0.9));
                               leaf.cubicTo(0.05, 0.35, 0.45, 0.05, 0.92, 0.08);
                               leaf.cubicTo(0.95, 0.55, 0.6, 0.95, 0.12, 0.9);
                               p.setPen(Qt::NoPen);
                               p.setBrush(QColor("#7cb342"));
                               p.drawPath(leaf);
                               p.setBrush(Qt::NoBrush);
                               p.setPen(QPen(QColor("#1d4d1f"), 0.05, Qt::SolidLine, Qt::RoundCap));
                               // Starts outside the leaf's tip at 0.12,0.9, so the same stroke
                               // forms the stalk and the vein.
                               QPainterPath vein(QPointF(0.08, 0.96));
                               vein.quadTo(0.4, 0.5, 0.8, 0.2);
                               p.drawPath(vein);
                           }));
    return out;
}
