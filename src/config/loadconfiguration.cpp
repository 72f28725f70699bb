/*
 * Sets up the loggers and then carries the configuration file's values to the places that use
 * them. The loggers are created before the file is looked for, so they exist on every return path,
 * but they start logging to file only if the record asks for it. Applying the record is a separate
 * step that dereferences both logger pointers and therefore needs them set.
 */
#include "config/loadconfiguration.h"

#include "config/configfile.h"
#include "config/configsettings.h"
#include "core/appcontext.h"
#include "logging/applogger.h"
#include "logging/jsonlogger.h"

#include <QDebug>
#include <QDir>

ConfigSettings* loadConfiguration(QHash<QString, QString>& windowSettings)
{
    qDebug() << "About to load ini file";
    AppContext& context = appContext();

    // The logger receives a pointer to this file object, which lives in the process-wide context
    // and so outlasts this function.
    context.appLogFile.setFileName(QDir::home().absoluteFilePath(QStringLiteral("nerlo-app.log")));
    context.appLogger = new AppLogger(&context.appLogFile);

    context.jsonLogFile.setFileName(
        QDir::home().absoluteFilePath(QStringLiteral("nerlo-app.json")));
    context.jsonLogger = new JsonLogger(&context.jsonLogFile);

    ConfigFile configFile;
    if (!configFile.locate()) {
        qDebug() << "No config file found, skipping setup";
        return nullptr;
    }
    qDebug() << "Found ini file";
    configFile.read();
    qDebug() << "Read ini file";

    // Null here means that the file disappeared between locating and reading it.
    if (!configFile.settings) {
        qDebug() << "No config file loaded";
        return nullptr;
    }
    applyConfiguration(*configFile.settings, windowSettings);
    // ConfigFile does not delete the record when it goes out of scope, so the pointer stays valid.
    return configFile.settings;
}

void applyConfiguration(const ConfigSettings& config, QHash<QString, QString>& windowSettings)
{
    AppContext& context = appContext();

    if (config.appLog) {
        qDebug() << "Turning on app logging from config";
        context.appLogger->startFileLogging();
        // The console echo counts only together with appLog; alone it has no effect.
        if (config.writeToConsole) {
            qDebug() << "Writing also to console from config";
            context.appLogger->setAlsoConsole(true);
        }
    }

    if (config.jsonLog) {
        qDebug() << "Turning on JSON log from config";
        context.jsonLogger->open();
    }

    context.useTestPattern = config.useTestPattern;
    context.simulateProtocolHandler = config.simulateProtocolHandler;
    context.simulateStats = config.simulateStats;

    // Pairs each map key with a pointer to its field, so no string is copied until it is inserted.
    const std::pair<const char*, const QString*> windowValues[] = {
        {"qaUrl", &config.qaUrl},
        {"logo", &config.logo},
        {"headerColor", &config.headerColor},
        {"ignoreCertificateErrors", &config.ignoreCertificateErrors},
        {"skin", &config.skin},
        {"ccUrl", &config.ccUrl},
    };
    for (const auto& [name, value] : windowValues) {
        // An empty value, as from "logo=", leaves an existing map entry alone; any other value
        // replaces it.
        if (!value->isEmpty())
            windowSettings.insert(QString::fromLatin1(name), *value);
    }
}
