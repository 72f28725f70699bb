// Creates both loggers, finds and reads nerlo.ini and applies it.
// Threading: GUI thread, once, during start-up.
#pragma once

struct ConfigSettings;
class NerloApp;

// Null when no configuration file was found.
ConfigSettings* loadConfiguration(NerloApp* app);
