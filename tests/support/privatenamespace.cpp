#include "privatenamespace.h"

#include <QByteArray>
#include <QtGlobal>

#include <sys/stat.h>

bool inPrivateNamespace()
{
    const QByteArray name = qgetenv("NERLO_NETNS");
    if (name.isEmpty() || name.contains('/'))
        return false;
    // `ip netns add` keeps the namespace under /run/netns/<name>; it is ours when
    // it is the very namespace file this process has.
    struct stat named = {};
    struct stat own = {};
    if (stat(("/run/netns/" + name).constData(), &named) != 0 ||
        stat("/proc/self/ns/net", &own) != 0)
        return false;
    return named.st_dev == own.st_dev && named.st_ino == own.st_ino;
}
