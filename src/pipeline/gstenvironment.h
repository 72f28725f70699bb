// Points GStreamer, GIO and GTK at a runtime shipped beside the executable.
// Threading: GUI thread, before gst_init.
#pragma once

#include <QDir>
#include <QString>

void setupGStreamerEnvironment(const QDir& appDir);

// Sets one variable unless it is already set (non-empty). False when the path names
// neither a file nor a directory; the variable is set all the same.
bool setEnvironmentPath(const QString& name, const QString& path);

// Whether the executable's directory holds a shipped GStreamer runtime. Off Windows
// the system's GStreamer is used unless one is shipped.
bool hasShippedGStreamerRuntime(const QDir& appDir);
