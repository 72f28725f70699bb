// Draws the fifteen toolbar images of one skin palette: captions, chat, mute and
// unmute buttons in their plain, open ("_active") and hovered ("_highlighted")
// forms, the end-call button and the info mark. Images are drawn at twice the
// size the window shows them, so that they stay sharp when scaled.
// Threading: the generator's only thread.
#pragma once

#include "skinpalette.h"

#include <QImage>
#include <QMap>
#include <QString>

class ToolbarArtist
{
public:
    explicit ToolbarArtist(const SkinPalette& palette);

    // Image name without prefix and extension ("cc_active", "end", ...) to image.
    QMap<QString, QImage> images() const;

    // Writes every image as <dir>/<prefix>_<name>.png; false when one fails.
    bool writeAll(const QString& dir) const;

    static constexpr int buttonSize = 102;

private:
    enum class Button
    {
        Captions,
        Chat,
        Unmuted,
        Muted
    };
    QImage button(Button which, bool active, bool hovered) const;
    QImage endButton(bool hovered) const;
    QImage infoMark() const;

    SkinPalette m_palette;
};
