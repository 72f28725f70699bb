// Draws the product logo "nerlo.png" (also the source of the application icon at
// every size) and the five customer logos that a logo setting can point to.
// Threading: the generator's only thread.
#pragma once

#include <QImage>
#include <QMap>
#include <QString>

class LogoArtist
{
public:
    // The product mark, square, at any size from 16 pixels up.
    static QImage productMark(int size);

    // File name ("logo_....png") to image, each 600 by 180 with a clear background.
    static QMap<QString, QImage> customerLogos();
};
