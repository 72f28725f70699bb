/*
 * Packs images into the ICO and ICNS containers in memory and writes finished bytes to a file.
 * ico() turns each image into an uncompressed bitmap and puts a directory of sizes and offsets in
 * front; icns() stores PNG data in chunks tagged by size. Both set the byte order explicitly,
 * little-endian for ICO and big-endian for ICNS, since QDataStream starts out big-endian.
 */
#include "iconfilewriter.h"

#include <QBuffer>
#include <QDataStream>
#include <QFile>

namespace {

QByteArray dib(const QImage& source)
{
    // The rows are read as QRgb below, which needs 32-bit pixels with colours not premultiplied by
    // alpha.
    const QImage image = source.convertToFormat(QImage::Format_ARGB32);
    const int w = image.width();
    const int h = image.height();
    // Mask rows hold one bit per pixel, padded to four bytes: a width of 48 gives 79 / 32 = 2
    // words, so 8 bytes.
    const int maskStride = ((w + 31) / 32) * 4;

    QByteArray out;
    QDataStream s(&out, QIODevice::WriteOnly);
    s.setByteOrder(QDataStream::LittleEndian);
    // BITMAPINFOHEADER; the height counts the colour rows and the mask rows.
    s << quint32(40) << qint32(w) << qint32(2 * h) << quint16(1) << quint16(32) << quint32(0)
      << quint32(w * h * 4 + maskStride * h) << qint32(0) << qint32(0) << quint32(0) << quint32(0);
    // Bitmap rows are stored from the bottom up, and the mask below keeps the same order.
    for (int y = h - 1; y >= 0; --y) {
        const QRgb* row = reinterpret_cast<const QRgb*>(image.constScanLine(y));
        for (int x = 0; x < w; ++x)
            s << quint8(qBlue(row[x])) << quint8(qGreen(row[x])) << quint8(qRed(row[x]))
              << quint8(qAlpha(row[x]));
    }
    // AND mask: a set bit marks a fully transparent pixel.
    for (int y = h - 1; y >= 0; --y) {
        QByteArray bits(maskStride, '\0');
        const QRgb* row = reinterpret_cast<const QRgb*>(image.constScanLine(y));
        for (int x = 0; x < w; ++x) {
            if (qAlpha(row[x]) == 0)
                bits[x / 8] = char(quint8(bits[x / 8]) | (0x80 >> (x % 8)));
        }
        s.writeRawData(bits.constData(), bits.size());
    }
    return out;
}

QByteArray png(const QImage& image)
{
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return bytes;
}

const char* icnsType(int size)
{
    switch (size) {
    case 16:
        return "icp4";
    case 32:
        return "icp5";
    case 64:
        return "icp6";
    case 128:
        return "ic07";
    case 256:
        return "ic08";
    case 512:
        return "ic09";
    default:
        // Tells icns() to leave an image of this width out.
        return nullptr;
    }
}

} // namespace

QByteArray IconFileWriter::ico(const QList<QImage>& images)
{
    QList<QByteArray> bodies;
    for (const QImage& image : images)
        bodies.append(dib(image));

    QByteArray out;
    QDataStream s(&out, QIODevice::WriteOnly);
    s.setByteOrder(QDataStream::LittleEndian);
    s << quint16(0) << quint16(1) << quint16(images.size());
    // The first body follows the 6-byte header and one 16-byte entry per image; with two images it
    // starts at 38.
    quint32 offset = 6 + 16 * images.size();
    for (int i = 0; i < images.size(); ++i) {
        const QImage& image = images.at(i);
        // The field is a single byte, and the format writes 256 as 0.
        s << quint8(image.width() >= 256 ? 0 : image.width())
          << quint8(image.height() >= 256 ? 0 : image.height()) << quint8(0) << quint8(0)
          << quint16(1) << quint16(32) << quint32(bodies.at(i).size()) << offset;
        offset += bodies.at(i).size();
    }
    // Same order as the directory, whose offsets depend on it.
    for (const QByteArray& body : bodies)
        s.writeRawData(body.constData(), body.size());
    return out;
}

QByteArray IconFileWriter::icns(const QList<QImage>& images)
{
    QByteArray entries;
    QDataStream s(&entries, QIODevice::WriteOnly);
    s.setByteOrder(QDataStream::BigEndian);
    for (const QImage& image : images) {
        const char* type = icnsType(image.width());
        if (!type || image.width() != image.height())
            continue;
        const QByteArray data = png(image);
        s.writeRawData(type, 4);
        // The length counts the tag and itself, 8 bytes, besides the data; the file header below
        // follows the same rule.
        s << quint32(8 + data.size());
        s.writeRawData(data.constData(), data.size());
    }
    QByteArray out;
    QDataStream head(&out, QIODevice::WriteOnly);
    head.setByteOrder(QDataStream::BigEndian);
    head.writeRawData("icns", 4);
    head << quint32(8 + entries.size());
    head.writeRawData(entries.constData(), entries.size());
    return out;
}

// Replaces an existing file; a failed open or a short write gives false.
bool IconFileWriter::write(const QString& path, const QByteArray& bytes)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly | QIODevice::Truncate) &&
           file.write(bytes) == bytes.size();
}
