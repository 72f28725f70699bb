// The process-wide record of long-lived objects and start-up values.
//
// Threading: every field is written on the GUI thread during start-up, before the
// event loop runs, and only read afterwards. The two log buffers are the exception:
// the log message handler touches them from any thread, always under logMutex()
// (logging/logmessagehandler.h).
#pragma once

#include <QFile>
#include <QString>
#include <QStringList>

#include <glib.h>

class PipelineManager;
class JsonLogger;
class AppLogger;

struct AppContext
{
    PipelineManager* pipelineManager = nullptr;
    JsonLogger* jsonLogger = nullptr;
    AppLogger* appLogger = nullptr;
    GThread* mainLoopThread = nullptr;
    GMainLoop* mainLoop = nullptr;
    bool useTestPattern = false;
    bool simulateStats = false;
    QString simulateProtocolHandler;
    QStringList earlyLines;
    QFile jsonLogFile;
    QFile appLogFile;
    QStringList pendingFileLines;
};

// The one instance, constructed before main and destroyed after it returns.
AppContext& appContext();
