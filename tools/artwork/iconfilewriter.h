// Writes the application icon containers: a Windows .ico holding 32-bit images
// (BGRA pixels with an AND mask, the form every Windows version reads) and a macOS
// .icns holding PNG images under their size codes.
// Threading: the generator's only thread.
#pragma once

#include <QByteArray>
#include <QImage>
#include <QList>
#include <QString>

class IconFileWriter
{
public:
    // Images of at most 256 pixels a side, in the order they are to be listed.
    static QByteArray ico(const QList<QImage>& images);
    // Square images of 16, 32, 64, 128, 256 or 512 pixels.
    static QByteArray icns(const QList<QImage>& images);

    static bool write(const QString& path, const QByteArray& bytes);
};
