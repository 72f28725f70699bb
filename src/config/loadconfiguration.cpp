#include "config/loadconfiguration.h"

#include "app/appcontext.h"
#include "config/configsettings.h"
#include "logging/applogger.h"
#include "logging/jsonlogger.h"

#include <QDir>

// Minimal until the configuration issue lands: both loggers exist, no file is read.
ConfigSettings* loadConfiguration(NerloApp* app)
{
    Q_UNUSED(app)
    AppContext& context = appContext();
    context.appLogFile.setFileName(QDir::home().absoluteFilePath(QStringLiteral("nerlo-app.log")));
    context.jsonLogFile.setFileName(
        QDir::home().absoluteFilePath(QStringLiteral("nerlo-app.json")));
    context.appLogger = new AppLogger(&context.appLogFile);
    context.jsonLogger = new JsonLogger(&context.jsonLogFile);
    return nullptr;
}
