/*
 * Paints one skin's buttons into transparent images and saves them as PNG files. writeAll takes
 * its images from images(), which calls button, endButton and infoMark once for each name it
 * lists; all of them read m_palette and change nothing, so no image depends on another. A button
 * is built in layers, each over the one before: plate, glyph, caption, then the bar of an open
 * panel. Glyphs come ready coloured from glyphs::render and are only placed here.
 */
#include "toolbarartist.h"

#include "glyphs.h"

#include <QDir>
#include <QFont>
#include <QPainter>
#include <QPainterPath>

namespace {

QFont captionFont(int pixelSize, bool bold)
{
    QFont font(QStringLiteral("DejaVu Sans"));
    font.setPixelSize(pixelSize);
    font.setBold(bold);
    font.setStyleStrategy(QFont::PreferAntialias);
    return font;
}

// Treats an unset (invalid) colour and a fully transparent one alike, as nothing to draw.
bool visible(const QColor& colour)
{
    return colour.isValid() && colour.alpha() > 0;
}

} // namespace

// Keeps a copy, so the palette passed in needn't outlive the artist.
ToolbarArtist::ToolbarArtist(const SkinPalette& palette) : m_palette(palette) {}

// Draws one state of a toggle. The plate style decides the geometry, and the muted, active and
// hovered flags decide the colours.
QImage ToolbarArtist::button(Button which, bool active, bool hovered) const
{
    const SkinPalette& p = m_palette;
    const int s = buttonSize;
    QImage image(s, s, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setRenderHint(QPainter::TextAntialiasing);

    const bool muted = which == Button::Muted;
    const bool microphone = which == Button::Muted || which == Button::Unmuted;

    QColor plate;
    QColor glyph;
    // Muted is tested before active, so its warning colours win whatever the other flag says.
    if (muted) {
        plate = hovered ? p.mutedPlateHover : p.mutedPlate;
        glyph = p.mutedGlyph;
    } else if (active) {
        plate = hovered ? p.plateActiveHover : p.plateActive;
        glyph = p.glyphActive;
    } else {
        plate = hovered ? p.plateHover : p.plateFill;
        // Only bare-glyph skins recolour the glyph on hover here. With a round or square plate the
        // plate's colour alone shows the hover.
        glyph =
            hovered && !microphone && p.plate == SkinPalette::Plate::Hover ? p.glyphHover : p.glyph;
    }
    // The open microphone is the exception: its glyph takes the hover colour in every plate style.
    // In the google set a hovered chat glyph stays #3c4043, while a hovered microphone turns
    // #202124.
    if (microphone && !muted && hovered)
        glyph = p.glyphHover;

    // Starting values only: each case below sets both again. glyphAt is worked out from glyphSize,
    // so a change of size must be followed by a new position.
    int glyphSize = 46;
    QPointF glyphAt((s - glyphSize) / 2.0, (s - glyphSize) / 2.0);
    switch (p.plate) {
    case SkinPalette::Plate::Hover:
        if (visible(plate)) {
            painter.setPen(Qt::NoPen);
            painter.setBrush(plate);
            painter.drawRoundedRect(QRectF(3, 3, s - 6, s - 6), 14, 14);
        }
        glyphSize = 52;
        // The glyph sits high to make room for the caption: it spans 10 to 62, and the caption's
        // row starts at 64.
        glyphAt = QPointF((s - glyphSize) / 2.0, 10);
        break;
    case SkinPalette::Plate::Circle:
        painter.setPen(Qt::NoPen);
        painter.setBrush(plate);
        // A radius of 42 around the centre at 51 leaves 9 pixels on each side, the same inset as
        // the square plate.
        painter.drawEllipse(QPointF(s / 2.0, s / 2.0), 42, 42);
        glyphSize = 48;
        glyphAt = QPointF((s - glyphSize) / 2.0, (s - glyphSize) / 2.0);
        break;
    case SkinPalette::Plate::Square:
        // The 2-pixel border is centred on the plate's edge, so it reaches 1 pixel beyond the
        // rectangle.
        painter.setPen(visible(p.plateBorder) && !muted ? QPen(p.plateBorder, 2) : Qt::NoPen);
        painter.setBrush(plate);
        painter.drawRoundedRect(QRectF(9, 9, s - 18, s - 18), 18, 18);
        glyphSize = 48;
        glyphAt = QPointF((s - glyphSize) / 2.0, (s - glyphSize) / 2.0);
        break;
    }

    glyphs::Kind kind = glyphs::Kind::Captions;
    QString caption;
    switch (which) {
    case Button::Captions:
        kind = glyphs::Kind::Captions;
        caption = QStringLiteral("Captions");
        break;
    case Button::Chat:
        kind = glyphs::Kind::Chat;
        caption = QStringLiteral("Chat");
        break;
    case Button::Unmuted:
        kind = glyphs::Kind::Microphone;
        // These captions name what a click does, so the open microphone says "Mute" and the muted
        // one "Unmute". The other sets name the device in both states.
        caption =
            p.prefix == QLatin1String("zoom") ? QStringLiteral("Mute") : QStringLiteral("Mic");
        break;
    case Button::Muted:
        kind = glyphs::Kind::MutedMicrophone;
        caption =
            p.prefix == QLatin1String("zoom") ? QStringLiteral("Unmute") : QStringLiteral("Mic");
        break;
    }
    painter.drawImage(glyphAt, glyphs::render(kind, glyphSize, glyph, active, p.slash));

    if (p.captions) {
        // An open panel's caption is bold as well as coloured.
        painter.setFont(captionFont(17, active));
        painter.setPen(muted ? p.mutedGlyph : glyph);
        painter.drawText(QRectF(0, 64, s, 26), Qt::AlignHCenter | Qt::AlignVCenter, caption);
    }
    if (active && visible(p.activeMark)) {
        painter.setPen(Qt::NoPen);
        painter.setBrush(p.activeMark);
        // Spans 28 to 74 across and 93 to 98 down, inside the hover plate that ends at 99. The
        // corner radius is half its height, which makes the ends round.
        painter.drawRoundedRect(QRectF(28, s - 9, s - 56, 5), 2.5, 2.5);
    }
    return image;
}

// Hovering changes the fill alone. The size comes from the palette rather than buttonSize, and the
// insets below are fixed pixels, so endSize has to be large enough to leave a body.
QImage ToolbarArtist::endButton(bool hovered) const
{
    const SkinPalette& p = m_palette;
    const QSize size = p.endSize;
    QImage image(size, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setRenderHint(QPainter::TextAntialiasing);
    // The switch relies on this pen and brush: each case paints its shape first, before it sets a
    // pen for text.
    painter.setPen(Qt::NoPen);
    painter.setBrush(hovered ? p.endHover : p.endFill);
    const qreal w = size.width();
    const qreal h = size.height();

    switch (p.endStyle) {
    case SkinPalette::EndStyle::Text: {
        const QRectF body(8, 24, w - 16, h - 48);
        painter.drawRoundedRect(body, 10, 10);
        painter.setFont(captionFont(28, true));
        painter.setPen(p.endGlyph);
        painter.drawText(body, Qt::AlignCenter, p.endText);
        break;
    }
    case SkinPalette::EndStyle::HandsetAndText: {
        const QRectF body(8, 20, w - 16, h - 40);
        painter.drawRoundedRect(body, 12, 12);
        const int glyphSize = 46;
        painter.drawImage(QPointF(body.left() + 20, body.center().y() - glyphSize / 2.0),
                          glyphs::render(glyphs::Kind::Handset, glyphSize, p.endGlyph));
        painter.setFont(captionFont(28, true));
        painter.setPen(p.endGlyph);
        // Text begins after the margin, glyph and gap: 20 + 46 + 12 = 78 pixels into the body.
        // With the 220-pixel end image the body starts at 8, the handset covers 28 to 74 and the
        // word starts at 86.
        painter.drawText(body.adjusted(20 + glyphSize + 12, 0, 0, 0),
                         Qt::AlignLeft | Qt::AlignVCenter, p.endText);
        break;
    }
    case SkinPalette::EndStyle::Handset: {
        const QRectF body(4, 22, w - 8, h - 44);
        // Half the height as the radius makes a capsule: 102 by 102 gives a body of 94 by 58 with
        // ends of radius 29.
        painter.drawRoundedRect(body, body.height() / 2, body.height() / 2);
        const int glyphSize = 54;
        painter.drawImage(QPointF((w - glyphSize) / 2.0, (h - glyphSize) / 2.0),
                          glyphs::render(glyphs::Kind::Handset, glyphSize, p.endGlyph));
        break;
    }
    case SkinPalette::EndStyle::Cross: {
        painter.drawEllipse(QPointF(w / 2.0, h / 2.0), 40, 40);
        // The 50-pixel glyph's corners lie about 35 pixels from the centre, so the whole square
        // fits in the disc of radius 40.
        const int glyphSize = 50;
        painter.drawImage(QPointF((w - glyphSize) / 2.0, (h - glyphSize) / 2.0),
                          glyphs::render(glyphs::Kind::Cross, glyphSize, p.endGlyph));
        break;
    }
    }
    return image;
}

// Just the glyph in its plain colour, with no plate and no hover form. Its offset is a whole 23
// pixels, so the image is copied without resampling.
QImage ToolbarArtist::infoMark() const
{
    const int s = buttonSize;
    QImage image(s, s, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    QPainter painter(&image);
    const int glyphSize = 56;
    painter.drawImage(QPointF((s - glyphSize) / 2.0, (s - glyphSize) / 2.0),
                      glyphs::render(glyphs::Kind::Info, glyphSize, m_palette.glyph));
    return image;
}

QMap<QString, QImage> ToolbarArtist::images() const
{
    QMap<QString, QImage> out;
    // Each row gives four images, one for each pair of active and hovered. "_active" comes before
    // "_highlighted" in the combined name.
    const struct
    {
        const char* name;
        Button button;
    } toggles[] = {{"cc", Button::Captions}, {"chat", Button::Chat}};
    for (const auto& toggle : toggles) {
        const QString name = QLatin1String(toggle.name);
        out.insert(name, button(toggle.button, false, false));
        out.insert(name + QLatin1String("_active"), button(toggle.button, true, false));
        out.insert(name + QLatin1String("_highlighted"), button(toggle.button, false, true));
        out.insert(name + QLatin1String("_active_highlighted"), button(toggle.button, true, true));
    }
    // The microphone's state is in the name itself, so these have no "_active" forms.
    out.insert(QStringLiteral("muted"), button(Button::Muted, false, false));
    out.insert(QStringLiteral("muted_highlighted"), button(Button::Muted, false, true));
    out.insert(QStringLiteral("unmuted"), button(Button::Unmuted, false, false));
    out.insert(QStringLiteral("unmuted_highlighted"), button(Button::Unmuted, false, true));
    out.insert(QStringLiteral("end"), endButton(false));
    out.insert(QStringLiteral("end_highlighted"), endButton(true));
    out.insert(QStringLiteral("info"), infoMark());
    return out;
}

// Draws the whole set before writing the first file, then saves in name order, for instance
// zoom_cc_active.png. The folder must exist, since saving doesn't create it. After a failure the
// files already written stay.
bool ToolbarArtist::writeAll(const QString& dir) const
{
    const QMap<QString, QImage> all = images();
    for (auto it = all.cbegin(); it != all.cend(); ++it) {
        const QString path = QDir(dir).filePath(m_palette.prefix + QLatin1Char('_') + it.key() +
                                                QLatin1String(".png"));
        if (!it.value().save(path, "PNG"))
            return false;
    }
    return true;
}
