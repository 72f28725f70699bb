// Program identity: shown in the window, stamped on every log line, part of the
// GStreamer registry file name and of the performance record.
#pragma once

#include <QString>

namespace buildinfo {

constexpr int versionMajor = 4;
constexpr int versionMinor = 9;
constexpr int versionPatch = 0;

// "4.9.0"
QString programVersion();

// Ten characters: a blank, the eight-digit source revision, a blank.
inline const char* const buildRevision = " 19b88a1d ";

// "nerlo-registry-4.9.0- 19b88a1d .bin": the blanks of the revision stay in the name.
QString registryFileName();

} // namespace buildinfo
