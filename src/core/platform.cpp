#include "core/platform.h"

#include "handover/handoverplatform.h"

#include <QFile>
#include <QFileInfo>
#include <QtGlobal>

#include <limits>

#ifdef Q_OS_WIN
// Winsock 2 before windows.h, which would otherwise bring in the old winsock.h
// and clash with it (a block of its own, so that sorting keeps the order).
#include <winsock2.h>
#include <ws2tcpip.h>

#include <windows.h>
#else
#include <arpa/inet.h>
#include <cerrno>
#include <cstring>
#include <dlfcn.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/types.h>
#include <unistd.h>
#endif
#ifdef __GLIBC__
#include <malloc.h>
#endif

namespace platform {

bool isRemoteSession()
{
#ifdef Q_OS_WIN
    return GetSystemMetrics(SM_REMOTESESSION) != 0;
#else
    return false;
#endif
}

QString userName()
{
    return QString::fromStdString(handoverplatform::userName().value_or(std::string()));
}

QString audioSinkName()
{
#ifdef Q_OS_WIN
    return QStringLiteral("directsoundsink");
#else
    return QStringLiteral("autoaudiosink");
#endif
}

bool processExists(qint64 pid)
{
    return handoverplatform::processExists(pid);
}

qint64 writableRoom(const QByteArray& directory)
{
#ifdef Q_OS_UNIX
    // Creating a file in a directory takes both write and search permission on it.
    if (directory.isEmpty() || access(directory.constData(), W_OK | X_OK) != 0)
        return -1;
    struct statvfs room = {};
    if (statvfs(directory.constData(), &room) != 0 || (room.f_flag & ST_RDONLY))
        return -1;
    // Available blocks are counted in units of f_frsize: 1000 blocks of 4096 bytes give 4096000.
    // Widening before the multiplication avoids overflow where the block count has 32 bits.
    const unsigned long long bytes = static_cast<unsigned long long>(room.f_bavail) * room.f_frsize;
    // Capped because a larger number could turn negative and be mistaken for the failure value.
    return bytes > static_cast<unsigned long long>(std::numeric_limits<qint64>::max())
               ? std::numeric_limits<qint64>::max()
               : static_cast<qint64>(bytes);
#else
    Q_UNUSED(directory)
    return -1;
#endif
}

bool limitMallocArenas(int count)
{
#ifdef __GLIBC__
    return mallopt(M_ARENA_MAX, count) == 1;
#else
    Q_UNUSED(count)
    return false;
#endif
}

bool returnFreeHeapPages()
{
#ifdef __GLIBC__
    // The argument 0 asks glibc to keep no spare room at the top of the heap.
    return malloc_trim(0) == 1;
#else
    return false;
#endif
}

QString moduleDirectory(const void* address)
{
#ifdef Q_OS_WIN
    HMODULE module = nullptr;
    // The first flag makes the call read its second argument as an address rather than a module
    // name. The other leaves the reference count alone, so the handle needs no release.
    if (!GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS |
                                GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                            static_cast<LPCWSTR>(address), &module))
        return QString();
    wchar_t path[MAX_PATH];
    const DWORD length = GetModuleFileNameW(module, path, MAX_PATH);
    // A path that does not fit is cut and reported with the full buffer size, so that length
    // counts as failure too.
    if (length == 0 || length >= MAX_PATH)
        return QString();
    return QFileInfo(QString::fromWCharArray(path, int(length))).absolutePath();
#else
    Dl_info info = {};
    // Unlike many system calls, dladdr returns 0 on failure.
    if (dladdr(address, &info) == 0 || !info.dli_fname || !*info.dli_fname)
        return QString();
    return QFileInfo(QString::fromLocal8Bit(info.dli_fname)).absolutePath();
#endif
}

QString executableFilePath()
{
#ifdef Q_OS_WIN
    wchar_t path[MAX_PATH];
    const DWORD length = GetModuleFileNameW(nullptr, path, MAX_PATH);
    if (length == 0 || length >= MAX_PATH)
        return QString();
    return QFileInfo(QString::fromWCharArray(path, int(length))).absoluteFilePath();
#else
    const std::optional<std::string> path = handoverplatform::executablePath();
    return path ? QString::fromStdString(*path) : QString();
#endif
}

QString executableDirectory()
{
    const QString path = executableFilePath();
    return path.isEmpty() ? QString() : QFileInfo(path).absolutePath();
}

// --- Multicast listening sockets ---
bool bindsMulticastGroupAddress()
{
#ifdef Q_OS_WIN
    return false;
#else
    return true;
#endif
}

namespace {

// The last socket error as text, for the log.
QString socketErrorText()
{
#ifdef Q_OS_WIN
    return QStringLiteral("Winsock error %1").arg(WSAGetLastError());
#else
    return QString::fromLocal8Bit(std::strerror(errno));
#endif
}

} // namespace

qintptr openSourceMulticastSocket(const QByteArray& group, const QByteArray& source, quint16 port,
                                  unsigned interfaceIndex, const QByteArray& interfaceAddress,
                                  QString* error)
{
    in_addr groupAddress = {};
    in_addr sourceAddress = {};
    in_addr localAddress = {};
    localAddress.s_addr = htonl(INADDR_ANY);
    if (inet_pton(AF_INET, group.constData(), &groupAddress) != 1 ||
        inet_pton(AF_INET, source.constData(), &sourceAddress) != 1 ||
        (!interfaceAddress.isEmpty() &&
         inet_pton(AF_INET, interfaceAddress.constData(), &localAddress) != 1)) {
        *error = QStringLiteral("the group, source or interface is no IPv4 address");
        return -1;
    }
#ifdef Q_OS_WIN
    Q_UNUSED(interfaceIndex)
    // Winsock is started by Qt Network and GLib's GIO in this process.
    const SOCKET fd = ::socket(AF_INET, SOCK_DGRAM, IPPROTO_UDP);
    if (fd == INVALID_SOCKET) {
        *error = QStringLiteral("socket(): ") + socketErrorText();
        return -1;
    }
    const auto fail = [&](const char* step) {
        *error = QLatin1String(step) + QStringLiteral(": ") + socketErrorText();
        closesocket(fd);
        return qintptr(-1);
    };
    const BOOL on = TRUE;
    if (setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, reinterpret_cast<const char*>(&on), sizeof on) !=
        0)
        return fail("SO_REUSEADDR");
    sockaddr_in bound = {};
    bound.sin_family = AF_INET;
    bound.sin_port = htons(port);
    bound.sin_addr.s_addr = htonl(INADDR_ANY); // Windows binds no multicast address
    if (bind(fd, reinterpret_cast<const sockaddr*>(&bound), sizeof bound) != 0)
        return fail("bind()");
    ip_mreq_source request = {};
    request.imr_multiaddr = groupAddress;
    request.imr_sourceaddr = sourceAddress;
    request.imr_interface = localAddress;
    if (setsockopt(fd, IPPROTO_IP, IP_ADD_SOURCE_MEMBERSHIP,
                   reinterpret_cast<const char*>(&request), sizeof request) != 0)
        return fail("IP_ADD_SOURCE_MEMBERSHIP");
    return qintptr(fd);
#else
    Q_UNUSED(localAddress)
    const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, IPPROTO_UDP);
    if (fd < 0) {
        *error = QStringLiteral("socket(): ") + socketErrorText();
        return -1;
    }
    const auto fail = [&](const char* step) {
        *error = QLatin1String(step) + QStringLiteral(": ") + socketErrorText();
        ::close(fd);
        return qintptr(-1);
    };
    const int on = 1;
    if (setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on) != 0)
        return fail("SO_REUSEADDR");
#ifdef IP_MULTICAST_ALL
    // Linux otherwise hands a socket the datagrams of every group any socket of
    // the host joined, whatever its own filter says, when it has no membership of
    // that group itself.
    const int off = 0;
    if (setsockopt(fd, IPPROTO_IP, IP_MULTICAST_ALL, &off, sizeof off) != 0)
        return fail("IP_MULTICAST_ALL");
#endif
    sockaddr_in bound = {};
    bound.sin_family = AF_INET;
    bound.sin_port = htons(port);
    bound.sin_addr = groupAddress; // only this group's datagrams reach the socket
    if (bind(fd, reinterpret_cast<const sockaddr*>(&bound), sizeof bound) != 0)
        return fail("bind()");
    group_source_req request = {};
    request.gsr_interface = interfaceIndex;
    auto* groupPart = reinterpret_cast<sockaddr_in*>(&request.gsr_group);
    groupPart->sin_family = AF_INET;
    groupPart->sin_addr = groupAddress;
    auto* sourcePart = reinterpret_cast<sockaddr_in*>(&request.gsr_source);
    sourcePart->sin_family = AF_INET;
    sourcePart->sin_addr = sourceAddress;
    if (setsockopt(fd, IPPROTO_IP, MCAST_JOIN_SOURCE_GROUP, &request, sizeof request) != 0)
        return fail("MCAST_JOIN_SOURCE_GROUP");
    return qintptr(fd);
#endif
}

void closeSocketDescriptor(qintptr descriptor)
{
    if (descriptor < 0)
        return;
#ifdef Q_OS_WIN
    closesocket(SOCKET(descriptor));
#else
    ::close(int(descriptor));
#endif
}

// ---- The user's own instance channel ----

QString instanceChannelDirectory(QStringList& refusals)
{
    std::vector<std::string> reasons;
    const std::optional<std::string> directory = handoverplatform::channelDirectory(reasons);
    for (const std::string& reason : reasons)
        refusals.append(QString::fromStdString(reason));
    return directory ? QString::fromStdString(*directory) : QString();
}

bool localPeerIsThisUser(qintptr descriptor, bool peerIsServer)
{
    return handoverplatform::peerIsThisUser(std::intptr_t(descriptor), peerIsServer);
}

// --- Files that hold the user's own data: the logs and nerlo.ini ---------------

#ifndef Q_OS_WIN
namespace {

FileTrust trustOf(const struct stat& status)
{
    if (!S_ISREG(status.st_mode))
        return FileTrust::NotRegular;
    if (status.st_uid != geteuid() && status.st_uid != 0)
        return FileTrust::ForeignOwner;
    if (status.st_mode & (S_IWGRP | S_IWOTH))
        return FileTrust::WritableByOthers;
    return FileTrust::Trusted;
}

} // namespace
#endif

bool makeOwnerOnlyFile(const QString& path)
{
#ifdef Q_OS_WIN
    Q_UNUSED(path)
    return true;
#else
    const QByteArray name = QFile::encodeName(path);
    if (name.isEmpty())
        return false;
    // Not held up by a pipe of that name that no one reads.
    const int file = ::open(
        name.constData(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC | O_NOCTTY | O_NONBLOCK, 0600);
    if (file < 0)
        return false;
    struct stat status = {};
    bool ownerOnly = fstat(file, &status) == 0;
    // Only a regular file: a log the user pointed at /dev/null keeps the device's mode.
    if (ownerOnly && S_ISREG(status.st_mode) && (status.st_mode & 07777) != 0600)
        ownerOnly = fchmod(file, 0600) == 0;
    ::close(file);
    return ownerOnly;
#endif
}

FileTrust fileTrust(const QString& path)
{
#ifdef Q_OS_WIN
    return QFileInfo(path).isFile()  ? FileTrust::Trusted
           : QFileInfo::exists(path) ? FileTrust::NotRegular
                                     : FileTrust::Missing;
#else
    const QByteArray name = QFile::encodeName(path);
    struct stat status = {};
    if (name.isEmpty() || ::stat(name.constData(), &status) != 0)
        return FileTrust::Missing;
    return trustOf(status);
#endif
}

FileTrust openFileTrust(int descriptor)
{
#ifdef Q_OS_WIN
    return descriptor >= 0 ? FileTrust::Trusted : FileTrust::Missing;
#else
    struct stat status = {};
    if (descriptor < 0 || fstat(descriptor, &status) != 0)
        return FileTrust::Missing;
    return trustOf(status);
#endif
}

QString fileTrustReason(FileTrust trust)
{
    switch (trust) {
    case FileTrust::Trusted:
        return QStringLiteral("it may be read");
    case FileTrust::Missing:
        return QStringLiteral("it is not there");
    case FileTrust::NotRegular:
        return QStringLiteral("it is not a regular file");
    case FileTrust::ForeignOwner:
        return QStringLiteral("it belongs to another user");
    case FileTrust::WritableByOthers:
        return QStringLiteral("users other than its owner may write it");
    }
    return QString();
}

} // namespace platform
