// nerlo_artwork <qml-dir>: draws the window artwork into <qml-dir>/images and the
// application icon files into <qml-dir>. Its output is committed; it is run by hand
// (the "artwork" build target) whenever a drawing changes.
#include "iconfilewriter.h"
#include "logoartist.h"
#include "skinpalette.h"
#include "toolbarartist.h"

#include <QDir>
#include <QGuiApplication>
#include <QTextStream>

int main(int argc, char** argv)
{
    // Fonts need a GUI application; no screen is needed to draw into images.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);
    QTextStream err(stderr);
    if (argc != 2) {
        err << "usage: nerlo_artwork <qml-dir>\n";
        return 2;
    }
    const QDir qmlDir(QString::fromLocal8Bit(argv[1]));
    if (!qmlDir.exists() || !qmlDir.mkpath(QStringLiteral("images"))) {
        err << "cannot use " << qmlDir.path() << "\n";
        return 1;
    }
    const QString imagesDir = qmlDir.filePath(QStringLiteral("images"));

    for (const SkinPalette& palette : SkinPalette::all()) {
        if (!ToolbarArtist(palette).writeAll(imagesDir)) {
            err << "cannot write the " << palette.prefix << " images\n";
            return 1;
        }
    }

    if (!LogoArtist::productMark(256).save(QDir(imagesDir).filePath(QStringLiteral("nerlo.png")))) {
        err << "cannot write nerlo.png\n";
        return 1;
    }
    const QMap<QString, QImage> logos = LogoArtist::customerLogos();
    for (auto it = logos.cbegin(); it != logos.cend(); ++it) {
        if (!it.value().save(QDir(imagesDir).filePath(it.key()))) {
            err << "cannot write " << it.key() << "\n";
            return 1;
        }
    }

    QList<QImage> icoImages;
    for (const int size : {24, 48, 64, 83, 120, 200})
        icoImages.append(LogoArtist::productMark(size));
    QList<QImage> icnsImages;
    for (const int size : {16, 32, 64, 128, 256, 512})
        icnsImages.append(LogoArtist::productMark(size));
    if (!IconFileWriter::write(qmlDir.filePath(QStringLiteral("icon.ico")),
                               IconFileWriter::ico(icoImages)) ||
        !IconFileWriter::write(qmlDir.filePath(QStringLiteral("icon.icns")),
                               IconFileWriter::icns(icnsImages))) {
        err << "cannot write the icon files\n";
        return 1;
    }
    return 0;
}
