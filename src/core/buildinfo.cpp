/*
 * Builds the version text and a registry file name that changes whenever the version or the
 * revision does.
 */
#include "core/buildinfo.h"

namespace buildinfo {

QString programVersion()
{
    return QStringLiteral("%1.%2.%3").arg(versionMajor).arg(versionMinor).arg(versionPatch);
}

QString registryFileName()
{
    return QStringLiteral("nerlo-registry-") + programVersion() + QStringLiteral("-") +
           QString::fromLatin1(buildRevision) + QStringLiteral(".bin");
}

} // namespace buildinfo
