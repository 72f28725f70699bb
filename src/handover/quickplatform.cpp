/*
 * Gives a start the process look-ups, System V calls and socket calls with which it joins a
 * running primary. On Unix a BlockLink carries the state: blockLink fills it, lockBlock and
 * unlockBlock enclose the access to its data, detachBlock gives up the memory and releaseLock
 * removes what this process made of the lock. After a successful lock, detachBlock belongs before
 * unlockBlock, because it counts the attachments and removes the block under that lock. A channel
 * from connectChannel goes through writeAll and ends in closeChannel. On Windows the block and
 * channel functions are stubs that fail or do nothing.
 */
#include "handover/quickplatform.h"

#include <QtCore/qsystemdetection.h>

#include <cstdlib>
#include <fstream>
#include <iterator>

#ifdef Q_OS_WIN
#include <windows.h>
#else
#include <cerrno>
#include <climits>
#include <csignal>
#include <dlfcn.h>
#include <fcntl.h>
#include <link.h>
#include <poll.h>
#include <pwd.h>
#include <sys/ipc.h>
#include <sys/sem.h>
#include <sys/shm.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <vector>
#endif

namespace quickplatform {

namespace {

std::string environment(const char* name)
{
    const char* value = std::getenv(name);
    return value ? std::string(value) : std::string();
}

#ifndef Q_OS_WIN
// Whether QDir::cleanPath leaves an absolute path as it is: no empty, "." or
// ".." segment and no trailing separator.
bool isCleanAbsolutePath(const std::string& path)
{
    if (path.empty() || path[0] != '/')
        return false;
    if (path == "/")
        return true;
    if (path.back() == '/')
        return false;
    // Walks the segments between separators. For "/var//tmp" the first is "var", then start is 5,
    // where the next separator already stands, so the segment is empty and the path is refused.
    std::size_t start = 1;
    while (start <= path.size()) {
        std::size_t end = path.find('/', start);
        if (end == std::string::npos)
            end = path.size();
        const std::string segment = path.substr(start, end - start);
        if (segment.empty() || segment == "." || segment == "..")
            return false;
        start = end + 1;
    }
    return true;
}
#endif

} // namespace

std::optional<std::string> tempPath()
{
#ifdef Q_OS_WIN
    return std::nullopt;
#else
    const std::string fromEnvironment = environment("TMPDIR");
    if (fromEnvironment.empty())
        return std::string("/tmp");
    if (!isCleanAbsolutePath(fromEnvironment))
        return std::nullopt;
    return fromEnvironment;
#endif
}

std::string homePath()
{
    const std::string home = environment("HOME");
    return home.empty() ? std::string("/") : home;
}

std::optional<std::string> executablePath()
{
#ifdef Q_OS_WIN
    return std::nullopt;
#else
    char resolved[PATH_MAX];
    // The link leads to the running executable whatever argv[0] says; realpath needs a buffer of
    // PATH_MAX bytes.
    if (!realpath("/proc/self/exe", resolved))
        return std::nullopt;
    return std::string(resolved);
#endif
}

std::optional<std::string> userName()
{
#ifdef Q_OS_WIN
    wchar_t buffer[257];
    DWORD size = 257;
    if (GetUserNameW(buffer, &size) && size > 0) {
        // On success size includes the terminating zero: a four-letter name reports 5, and 4
        // characters are converted.
        const int wide = int(size) - 1;
        // This first call has no output buffer and just measures, since UTF-8 can need more bytes
        // than there are wide characters.
        const int bytes =
            WideCharToMultiByte(CP_UTF8, 0, buffer, wide, nullptr, 0, nullptr, nullptr);
        std::string name(std::size_t(bytes > 0 ? bytes : 0), '\0');
        if (bytes > 0)
            WideCharToMultiByte(CP_UTF8, 0, buffer, wide, name.data(), bytes, nullptr, nullptr);
        return name;
    }
    return environment("USERNAME");
#else
    long bufferSize = sysconf(_SC_GETPW_R_SIZE_MAX);
    // sysconf gives -1 when the system states no limit, so a fixed size stands in.
    if (bufferSize <= 0)
        bufferSize = 16384;
    std::vector<char> buffer(static_cast<std::size_t>(bufferSize));
    passwd entry{};
    passwd* result = nullptr;
    // The entry's strings lie in buffer, so the name is copied into a string before buffer goes
    // out of scope.
    if (getpwuid_r(geteuid(), &entry, buffer.data(), buffer.size(), &result) == 0 && result &&
        result->pw_name && *result->pw_name)
        return std::string(result->pw_name);
    // Reached when the look-up fails or finds no name. If both variables are empty too, the result
    // is an empty string and not nullopt.
    std::string name = environment("USERNAME");
    if (name.empty())
        name = environment("USER");
    return name;
#endif
}

bool isRegularFile(const std::string& path)
{
#ifdef Q_OS_WIN
    const DWORD attributes = GetFileAttributesA(path.c_str());
    return attributes != INVALID_FILE_ATTRIBUTES && !(attributes & FILE_ATTRIBUTE_DIRECTORY);
#else
    struct stat status
    {};
    // stat follows symbolic links, so a link to a regular file counts as one.
    return stat(path.c_str(), &status) == 0 && S_ISREG(status.st_mode);
#endif
}

bool fileExists(const std::string& path)
{
#ifdef Q_OS_WIN
    return GetFileAttributesA(path.c_str()) != INVALID_FILE_ATTRIBUTES;
#else
    struct stat status
    {};
    return stat(path.c_str(), &status) == 0;
#endif
}

std::optional<std::string> readFile(const std::string& path, std::size_t limit)
{
    std::ifstream in(path, std::ios::binary);
    if (!in)
        return std::nullopt;
    std::string text;
    char chunk[4096];
    // Reading on at exactly limit bytes tells a file of that size from a longer one. At most one
    // chunk beyond the limit is held in memory.
    while (in && text.size() <= limit) {
        in.read(chunk, sizeof chunk);
        text.append(chunk, std::size_t(in.gcount()));
    }
    // A normal end of file also sets the stream's fail bit, so bad() is what separates a read
    // error from the end.
    if (in.bad() || text.size() > limit)
        return std::nullopt;
    return text;
}

bool processExists(std::int64_t pid)
{
#ifdef Q_OS_WIN
    if (pid <= 0)
        return false;
    HANDLE process = OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, DWORD(pid));
    // Being denied access still proves that a process with this id exists.
    if (!process)
        return GetLastError() == ERROR_ACCESS_DENIED;
    DWORD exitCode = 0;
    // A process that has ended can still be opened while somebody holds a handle to it, so the
    // exit code decides.
    const bool alive = GetExitCodeProcess(process, &exitCode) && exitCode == STILL_ACTIVE;
    CloseHandle(process);
    return alive;
#else
    // kill treats 0 and negative ids as process groups, and an id above INT_MAX would be cut to
    // another one by the cast.
    if (pid <= 0 || pid > INT_MAX)
        return false;
    // Signal 0 delivers nothing and merely checks the target; EPERM means it exists but belongs to
    // another user.
    return ::kill(pid_t(pid), 0) == 0 || errno == EPERM;
#endif
}

#ifdef Q_OS_WIN

bool blockLink(const std::string&, const std::string&, BlockLink&)
{
    return false;
}

bool lockBlock(const BlockLink&)
{
    return false;
}

void unlockBlock(const BlockLink&) {}

void detachBlock(BlockLink&, const std::string&, bool) {}

void releaseLock(BlockLink&, const std::string&) {}

int connectChannel(const std::string&)
{
    return -1;
}

bool writeAll(int, const std::string&, int)
{
    return false;
}

void closeChannel(int) {}

void* loadEntry(const char* file, const char* symbol, std::string& error)
{
    HMODULE module = LoadLibraryA(file);
    if (!module) {
        error =
            "cannot load " + std::string(file) + " (error " + std::to_string(GetLastError()) + ")";
        return nullptr;
    }
    // The module stays loaded, because the returned address points into it.
    void* entry = reinterpret_cast<void*>(GetProcAddress(module, symbol));
    if (!entry)
        error = std::string(file) + " has no " + symbol;
    return entry;
}

#else

namespace {

// Qt makes every key with the project id 'Q'.
key_t keyOf(const std::string& keyFile)
{
    // ftok works from the file's identity and not its contents, so the file must exist; otherwise
    // the key is -1.
    return ftok(keyFile.c_str(), 'Q');
}

bool changeLock(const BlockLink& link, short change)
{
    sembuf operation{};
    operation.sem_num = 0;
    // A change of -1 waits while the value is 0; a change of 1 lets one waiter go on.
    operation.sem_op = change;
    operation.sem_flg = SEM_UNDO;
    for (;;) {
        if (semop(link.lockId, &operation, 1) == 0)
            return true;
        // A signal that interrupts the wait leads to another try. Other errors, such as the
        // semaphore being removed during the wait, end it.
        if (errno != EINTR)
            return false;
    }
}

// QSystemSemaphore's handle() in its Open mode: the key file made if missing,
// the semaphore made with value 1 if missing, else the one that is there.
bool openLock(const std::string& lockKeyFile, BlockLink& link)
{
    // O_EXCL shows whether this process made the file, which decides whether releaseLock deletes
    // it. The file stays empty, as its identity is enough for the key.
    const int file = ::open(lockKeyFile.c_str(), O_EXCL | O_CREAT | O_RDWR | O_CLOEXEC, 0640);
    if (file != -1) {
        ::close(file);
        link.madeLockFile = true;
    } else if (errno != EEXIST) {
        return false;
    }
    const key_t key = keyOf(lockKeyFile);
    if (key == -1)
        return false;
    // The exclusive create singles out the one process that sets the start value.
    int id = semget(key, 1, 0600 | IPC_CREAT | IPC_EXCL);
    if (id != -1) {
        link.lockId = id;
        link.madeLock = true;
        // Qt removes a key file left from a crash together with the lock it made.
        link.madeLockFile = true;
        // The id and flags are already in link, so if this fails, blockLink can remove the new
        // semaphore through releaseLock.
        return semctl(id, 0, SETVAL, 1) == 0;
    }
    if (errno != EEXIST)
        return false;
    // The semaphore is already there and may be held by another process, so its value is left
    // alone.
    id = semget(key, 1, 0600 | IPC_CREAT);
    link.lockId = id;
    return id != -1;
}

} // namespace

bool blockLink(const std::string& blockKeyFile, const std::string& lockKeyFile, BlockLink& link)
{
    if (!fileExists(blockKeyFile))
        return false;
    const key_t blockKey = keyOf(blockKeyFile);
    // Size 0 without IPC_CREAT finds an existing segment of whatever size and makes none.
    const int memoryId = blockKey == -1 ? -1 : shmget(blockKey, 0, 0600);
    shmid_ds status{};
    if (memoryId == -1 || shmctl(memoryId, IPC_STAT, &status) == -1)
        return false;
    // The lock is opened before attaching, so up to the shmat call a failure needs no detach, just
    // releaseLock.
    if (!openLock(lockKeyFile, link)) {
        releaseLock(link, lockKeyFile);
        return false;
    }
    void* data = shmat(memoryId, nullptr, 0);
    // shmat reports failure as the address -1, not as null.
    if (data == reinterpret_cast<void*>(-1)) {
        releaseLock(link, lockKeyFile);
        return false;
    }
    link.memoryId = memoryId;
    link.data = data;
    // The real segment size lets the caller make sure that a whole record fits before reading it.
    link.size = std::size_t(status.shm_segsz);
    return true;
}

bool lockBlock(const BlockLink& link)
{
    return changeLock(link, -1);
}

void unlockBlock(const BlockLink& link)
{
    changeLock(link, 1);
}

void detachBlock(BlockLink& link, const std::string& blockKeyFile, bool lockHeld)
{
    // Detaching comes first so that this process is not counted below: with the primary still
    // attached, shm_nattch falls from 2 to 1 and the block stays; at 0 it is removed.
    if (link.data)
        shmdt(link.data);
    link.data = nullptr;
    shmid_ds status{};
    // Without the lock, another start could attach between the count and the removal, so the block
    // is then left in place.
    if (lockHeld && link.memoryId != -1 && shmctl(link.memoryId, IPC_STAT, &status) == 0 &&
        status.shm_nattch == 0) {
        shmctl(link.memoryId, IPC_RMID, nullptr);
        ::unlink(blockKeyFile.c_str());
    }
    link.memoryId = -1;
}

void releaseLock(BlockLink& link, const std::string& lockKeyFile)
{
    if (link.madeLockFile)
        ::unlink(lockKeyFile.c_str());
    if (link.madeLock && link.lockId != -1)
        semctl(link.lockId, 0, IPC_RMID);
    // With the flags and the id reset, a second call does nothing.
    link.madeLockFile = false;
    link.madeLock = false;
    link.lockId = -1;
}

int connectChannel(const std::string& socketPath)
{
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // The terminating zero must fit as well, so a path exactly as long as sun_path is already too
    // long.
    if (socketPath.size() >= sizeof address.sun_path)
        return -1;
    std::memcpy(address.sun_path, socketPath.c_str(), socketPath.size() + 1);
    // Non-blocking, so that a primary whose backlog is full counts as not
    // listening yet instead of holding the start.
    const int channel = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (channel == -1)
        return -1;
    if (::connect(channel, reinterpret_cast<const sockaddr*>(&address), sizeof address) == -1) {
        ::close(channel);
        return -1;
    }
    return channel;
}

bool writeAll(int channel, const std::string& bytes, int timeoutMs)
{
    using Clock = std::chrono::steady_clock;
    const Clock::time_point end = Clock::now() + std::chrono::milliseconds(timeoutMs);
    std::size_t written = 0;
    while (written < bytes.size()) {
        // MSG_NOSIGNAL turns a connection closed by the peer into an error here instead of a
        // SIGPIPE that would end the process.
        const ssize_t sent =
            ::send(channel, bytes.data() + written, bytes.size() - written, MSG_NOSIGNAL);
        if (sent > 0) {
            // The socket may take a part: if 60 of 100 bytes go out, the next round sends 40 from
            // offset 60. A false result can therefore follow a partial write.
            written += std::size_t(sent);
            continue;
        }
        if (sent == -1 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR)
            return false;
        // The rest is measured against the fixed end, so repeated waits do not stretch the budget.
        // Even with a timeout of 0, one send is tried first.
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(end - Clock::now()).count();
        if (left <= 0)
            return false;
        pollfd wait{channel, POLLOUT, 0};
        ::poll(&wait, 1, int(left));
    }
    return true;
}

void closeChannel(int channel)
{
    if (channel != -1)
        ::close(channel);
}

namespace {

// The directories the loader searches for the executable's own libraries: its
// run path with $ORIGIN expanded, then the system's. A sanitizer runtime
// intercepts dlopen, and the loader then searches the run path of the
// interceptor's library instead of the executable's; a full path is searched by
// nobody.
std::vector<std::string> librarySearchPath()
{
    std::vector<std::string> directories;
    // A null name gives the handle of the main program, whose search path is the one wanted.
    void* program = dlopen(nullptr, RTLD_NOW);
    if (!program)
        return directories;
    Dl_serinfo size{};
    // The first query yields the size in bytes, as the list of directories has no fixed length.
    if (dlinfo(program, RTLD_DI_SERINFOSIZE, &size) == 0 && size.dls_size > 0) {
        std::vector<char> buffer(size.dls_size);
        auto* info = reinterpret_cast<Dl_serinfo*>(buffer.data());
        info->dls_size = size.dls_size;
        info->dls_cnt = size.dls_cnt;
        // The size query is repeated on the real buffer because it prepares the header that the
        // RTLD_DI_SERINFO call relies on.
        if (dlinfo(program, RTLD_DI_SERINFOSIZE, info) == 0 &&
            dlinfo(program, RTLD_DI_SERINFO, info) == 0) {
            for (unsigned i = 0; i < info->dls_cnt; ++i)
                directories.emplace_back(info->dls_serpath[i].dls_name);
        }
    }
    dlclose(program);
    return directories;
}

} // namespace

void* loadEntry(const char* file, const char* symbol, std::string& error)
{
    void* library = nullptr;
    for (const std::string& directory : librarySearchPath()) {
        const std::string path = directory + "/" + file;
        // A file that is present but does not load is passed over, and the search goes on.
        // RTLD_NOW makes unresolved functions fail here rather than at their first call.
        if (fileExists(path) && (library = dlopen(path.c_str(), RTLD_NOW | RTLD_GLOBAL)))
            break;
    }
    // Also the way taken when the search path could not be read and the list is empty.
    if (!library)
        library = dlopen(file, RTLD_NOW | RTLD_GLOBAL);
    if (!library) {
        // dlerror's text lasts until a later call, so it is copied into error at once.
        const char* reason = dlerror();
        error = reason ? reason : "cannot load the library";
        return nullptr;
    }
    // The library is kept open even when the symbol is missing; on success the returned address
    // depends on it.
    void* entry = dlsym(library, symbol);
    if (!entry) {
        const char* reason = dlerror();
        error = reason ? reason : "no entry point";
    }
    return entry;
}

#endif

} // namespace quickplatform
