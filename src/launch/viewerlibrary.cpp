#include "launch/viewerlibrary.h"

#include "core/platform.h"

#include <QCoreApplication>
#include <QDebug>
#include <QDir>
#include <QFileInfo>
#include <QLibrary>

QStringList ViewerLibrary::places()
{
    const QString file = QStringLiteral(NERLO_VIEWER_FILE);
    QStringList places;
    // Beside this library, where the build and the install put the viewer; a
    // copy of the executable elsewhere still finds it, through its run path.
    const QString here =
        platform::moduleDirectory(reinterpret_cast<const void*>(&ViewerLibrary::places));
    if (!here.isEmpty())
        places << QDir(here).filePath(file);
    places << QDir(QCoreApplication::applicationDirPath()).filePath(file);
    return places;
}

ViewerMain ViewerLibrary::load(const QStringList& places)
{
    QString place;
    for (const QString& candidate : places) {
        if (QFileInfo::exists(candidate)) {
            place = candidate;
            break;
        }
    }
    if (place.isEmpty()) {
        qCritical() << "Cannot find the viewer library in" << places;
        return nullptr;
    }
    // Not unloaded when this object goes: the library stays until the process ends.
    QLibrary library(place);
    auto viewerMain = reinterpret_cast<ViewerMain>(library.resolve(NERLO_VIEWER_MAIN_SYMBOL));
    if (!viewerMain)
        qCritical() << "Cannot load the viewer library:" << library.errorString();
    return viewerMain;
}
