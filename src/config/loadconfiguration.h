// The start-up step that creates both loggers, finds and reads nerlo.ini and
// spreads its values over the program: the application log and its console echo,
// the JSON log, the diagnostic-mode fields of AppContext and the window settings.
// Environment variables named in the file are set while it is read.
//
// Threading: GUI thread, once, during start-up, before the event loop runs.
#pragma once

#include <QHash>
#include <QString>

struct ConfigSettings;

// The record read, or null when no file was located or none could be read; the
// caller owns it (start-up keeps it until the program ends). The window settings
// go into the given map (the application's settings map at start-up).
ConfigSettings* loadConfiguration(QHash<QString, QString>& windowSettings);

// Applies a record that was read: starts the logs it asks for, copies the
// diagnostic modes into AppContext and the non-empty window settings into the map.
void applyConfiguration(const ConfigSettings& config, QHash<QString, QString>& windowSettings);
