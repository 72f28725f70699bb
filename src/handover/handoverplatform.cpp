/*
 * Wraps the system calls an election needs: who and where this process is, small file access, the
 * shared block with its lock, the channel to the primary and the loading of an entry point. On
 * POSIX a block is reached through a checked key file, then an IPC key, an ownership check, the
 * lock and the attach, and BlockLink carries the result on to detachBlock. A channel is connected,
 * its peer's user compared with ours, and then written to under one deadline. On Windows the block
 * and channel calls only report failure, while the user, file, process and loading calls do real
 * work. Failures come back as values, in several calls with a reason in words.
 */
#include "handover/handoverplatform.h"

#include "handover/instanceblock.h"
#include "handover/qtipcmirror.h"

#include <QtCore/qsystemdetection.h>

#include <cstdlib>
#include <fstream>
#include <iterator>

#ifdef Q_OS_WIN
// GetNamedPipeServerProcessId and GetNamedPipeClientProcessId came with Vista.
#if !defined(_WIN32_WINNT) || _WIN32_WINNT < 0x0600
#undef _WIN32_WINNT
#define _WIN32_WINNT 0x0600
#endif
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
#include <sys/shm.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <vector>
#endif

namespace handoverplatform {

namespace {

// A variable that is unset and one that is set but empty give the same empty string, so callers
// need a single test.
std::string environment(const char* name)
{
    const char* value = std::getenv(name);
    return value ? std::string(value) : std::string();
}

} // namespace

// Never empty: without HOME it is "/", which channelDirectory turns back into an empty prefix so
// that its paths do not start with two slashes.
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
    // realpath writes up to PATH_MAX bytes into a buffer the caller supplies, so the array must
    // not be smaller.
    char resolved[PATH_MAX];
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
        // On success the size counts the closing null: a name of 4 characters comes back as 5, and
        // 4 are converted.
        const int wide = int(size) - 1;
        // The first conversion only measures, the second fills a string of exactly that length. A
        // measured 0 skips the second and gives an empty name.
        const int bytes =
            WideCharToMultiByte(CP_UTF8, 0, buffer, wide, nullptr, 0, nullptr, nullptr);
        std::string name(std::size_t(bytes > 0 ? bytes : 0), '\0');
        if (bytes > 0)
            WideCharToMultiByte(CP_UTF8, 0, buffer, wide, name.data(), bytes, nullptr, nullptr);
        return name;
    }
    return environment("USERNAME");
#else
    // sysconf gives -1 when the system states no limit, hence the fallback size.
    long bufferSize = sysconf(_SC_GETPW_R_SIZE_MAX);
    if (bufferSize <= 0)
        bufferSize = 16384;
    std::vector<char> buffer(static_cast<std::size_t>(bufferSize));
    // The strings of entry lie inside buffer, so the name is copied into a std::string before the
    // buffer goes. The effective user is asked for, the same one the ownership checks below
    // compare with.
    passwd entry{};
    passwd* result = nullptr;
    if (getpwuid_r(geteuid(), &entry, buffer.data(), buffer.size(), &result) == 0 && result &&
        result->pw_name && *result->pw_name)
        return std::string(result->pw_name);
    // Reached when the user database has no usable name for this user. The result may still be
    // empty, which is returned as a value and not as nullopt.
    std::string name = environment("USERNAME");
    if (name.empty())
        name = environment("USER");
    return name;
#endif
}

// Symbolic links are followed on POSIX, so a link to a regular file counts. On Windows whatever is
// not a directory counts.
bool isRegularFile(const std::string& path)
{
#ifdef Q_OS_WIN
    const DWORD attributes = GetFileAttributesA(path.c_str());
    return attributes != INVALID_FILE_ATTRIBUTES && !(attributes & FILE_ATTRIBUTE_DIRECTORY);
#else
    struct stat status
    {};
    return stat(path.c_str(), &status) == 0 && S_ISREG(status.st_mode);
#endif
}

// Unlike isRegularFile this accepts a directory too. A POSIX link whose target is gone does not
// exist here, as stat follows it.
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

// Gives the whole file or nothing, never a cut-off text. A file of exactly limit bytes is
// accepted, a longer one is given up after at most one chunk too many: with a limit of 10000 the
// text grows to 4096, 8192 and 12288, and is then refused.
std::optional<std::string> readFile(const std::string& path, std::size_t limit)
{
    std::ifstream in(path, std::ios::binary);
    if (!in)
        return std::nullopt;
    std::string text;
    char chunk[4096];
    while (in && text.size() <= limit) {
        in.read(chunk, sizeof chunk);
        // The last read usually comes up short and sets the stream's fail bit, yet its bytes are
        // valid; gcount tells how many there are.
        text.append(chunk, std::size_t(in.gcount()));
    }
    // Only bad() means a read error. Testing the stream itself would refuse every file, as
    // reaching the end sets the fail bit.
    if (in.bad() || text.size() > limit)
        return std::nullopt;
    return text;
}

bool appendToPrivateFile(const std::string& path, const std::string& text)
{
#ifdef Q_OS_WIN
    // The home folder's own permissions keep it the user's.
    std::ofstream out(path, std::ios::binary | std::ios::app);
    out << text;
    return bool(out.flush());
#else
    // O_APPEND puts each write at the current end, even when another process has added to the file
    // since it was opened. The mode given here counts only for a file this call makes.
    const int file = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600);
    if (file == -1)
        return false;
    // An older log is the user's to read alone as much as a new one.
    bool written = ::fchmod(file, 0600) == 0;
    std::size_t done = 0;
    while (written && done < text.size()) {
        const ssize_t count = ::write(file, text.data() + done, text.size() - done);
        if (count < 0 && errno == EINTR)
            continue;
        // A short write goes round again from the new offset; an error or a count of 0 ends the
        // loop, so that it cannot spin without progress.
        written = count > 0;
        if (written)
            done += std::size_t(count);
    }
    // close comes first in the condition, so the descriptor is released even when the writing
    // failed.
    return ::close(file) == 0 && written;
#endif
}

bool processExists(std::int64_t pid)
{
#ifdef Q_OS_WIN
    if (pid <= 0)
        return false;
    HANDLE process = OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, DWORD(pid));
    // Being denied access proves that there is a process of this number; other errors count as no
    // process.
    if (!process)
        return GetLastError() == ERROR_ACCESS_DENIED;
    DWORD exitCode = 0;
    const bool alive = GetExitCodeProcess(process, &exitCode) && exitCode == STILL_ACTIVE;
    CloseHandle(process);
    return alive;
#else
    // kill takes 0 and negative numbers as process groups, and a number above INT_MAX could turn
    // into another one in the cast to pid_t.
    if (pid <= 0 || pid > INT_MAX)
        return false;
    // Signal 0 sends nothing and only checks. EPERM means that the process exists but belongs to
    // somebody this user may not signal.
    return ::kill(pid_t(pid), 0) == 0 || errno == EPERM;
#endif
}

#ifdef Q_OS_WIN

// The link is left untouched, so a later detachBlock has nothing to undo.
bool blockLink(const std::string&, const std::string&, BlockLink&)
{
    return false;
}

void detachBlock(BlockLink&, const std::string&, bool) {}

int connectChannel(const std::string&)
{
    // The same "no channel" value as on POSIX.
    return -1;
}

std::optional<std::string> channelDirectory(std::vector<std::string>&)
{
    return std::nullopt;
}

namespace {

// The user of a process's token (TOKEN_USER), empty when it cannot be read.
std::vector<unsigned char> tokenUser(HANDLE process)
{
    std::vector<unsigned char> user;
    HANDLE token = nullptr;
    if (!OpenProcessToken(process, TOKEN_QUERY, &token))
        return user;
    DWORD size = 0;
    // This call has no buffer and is expected to fail; it is made for the size it reports.
    GetTokenInformation(token, TokenUser, nullptr, 0, &size);
    if (size > 0) {
        // The SID that TOKEN_USER points to is stored in this same buffer, behind the structure.
        // The vector must therefore live as long as the SID is used.
        user.resize(size);
        if (!GetTokenInformation(token, TokenUser, user.data(), size, &size))
            user.clear();
    }
    CloseHandle(token);
    return user;
}

} // namespace

bool peerIsThisUser(std::intptr_t descriptor, bool peerIsServer)
{
    const HANDLE pipe = reinterpret_cast<HANDLE>(descriptor);
    ULONG pid = 0;
    // The question is about the other end: a client asks for the server's process, a server for
    // the client's.
    const BOOL known = peerIsServer ? GetNamedPipeServerProcessId(pipe, &pid)
                                    : GetNamedPipeClientProcessId(pipe, &pid);
    if (!known || pid == 0)
        return false;
    HANDLE peer = OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, DWORD(pid));
    if (!peer)
        return false;
    const std::vector<unsigned char> theirs = tokenUser(peer);
    CloseHandle(peer);
    const std::vector<unsigned char> ours = tokenUser(GetCurrentProcess());
    // An unreadable token on either side counts as another user, and keeps the casts below from
    // reading an empty buffer.
    if (theirs.empty() || ours.empty())
        return false;
    return EqualSid(reinterpret_cast<const TOKEN_USER*>(theirs.data())->User.Sid,
                    reinterpret_cast<const TOKEN_USER*>(ours.data())->User.Sid) != 0;
}

BlockOpening openBlock(const std::string&, const std::string&, std::size_t, BlockLink&,
                       std::string& reason)
{
    reason = "the block is a named object on Windows";
    // Failed and not Missing, so that the caller gets the reason as an error and not as a block
    // that could be made.
    return BlockOpening::Failed;
}

bool writeAll(int, const std::string&, int)
{
    return false;
}

void closeChannel(int) {}

void* loadEntry(const char* file, const char* symbol, std::string& error)
{
    // The module is not freed again on success, as the returned address lies inside it.
    HMODULE module = LoadLibraryA(file);
    if (!module) {
        error =
            "cannot load " + std::string(file) + " (error " + std::to_string(GetLastError()) + ")";
        return nullptr;
    }
    void* entry = reinterpret_cast<void*>(GetProcAddress(module, symbol));
    if (!entry)
        error = std::string(file) + " has no " + symbol;
    return entry;
}

#else

namespace {

// Removes the block under key when it is this user's and nothing is attached to
// it; true when it did.
bool removeDetachedOwnBlock(key_t key)
{
    // Size 0 without IPC_CREAT looks a block up and never makes one.
    const int id = shmget(key, 0, 0);
    shmid_ds status{};
    if (id == -1 || shmctl(id, IPC_STAT, &status) == -1)
        return false;
    // Owner and maker must both be this user, since the owner of a block can be changed after it
    // was made while its maker stays. Blocks in use are left alone.
    if (status.shm_perm.uid != geteuid() || status.shm_perm.cuid != geteuid() ||
        status.shm_nattch != 0)
        return false;
    return shmctl(id, IPC_RMID, nullptr) == 0;
}

// A folder that only this user can make things in: a real folder (not a
// symbolic link), this user's, writable by nobody else. One of ours that others
// may still read or enter is closed to them (mayClose); one that is not ours to
// change (XDG_RUNTIME_DIR) must already be closed.
bool isPrivateDirectory(const std::string& path, bool mayClose, std::string& reason)
{
    struct stat status
    {};
    // lstat describes the entry itself; with stat a symbolic link would show up as its target and
    // pass the next test.
    if (::lstat(path.c_str(), &status) != 0) {
        reason = std::string("cannot be read: ") + std::strerror(errno);
        return false;
    }
    if (S_ISLNK(status.st_mode)) {
        reason = "is a symbolic link";
        return false;
    }
    if (!S_ISDIR(status.st_mode)) {
        reason = "is not a folder";
        return false;
    }
    if (status.st_uid != geteuid()) {
        reason = "belongs to user " + std::to_string(status.st_uid);
        return false;
    }
    // 022 are the write bits of group and others: 0775 leaves 020 and is refused, 0755 leaves 0
    // and goes on. This holds even with mayClose, as others may already have put something inside.
    if (status.st_mode & 022) {
        char mode[8];
        std::snprintf(mode, sizeof mode, "%03o", unsigned(status.st_mode & 0777));
        reason = std::string("is writable by others (mode ") + mode + ")";
        return false;
    }
    // 0755 leaves 055 here: refused without mayClose, narrowed to 0700 below with it.
    if ((status.st_mode & 077) && !mayClose) {
        char mode[8];
        std::snprintf(mode, sizeof mode, "%03o", unsigned(status.st_mode & 0777));
        reason = std::string("is open to others (mode ") + mode + ")";
        return false;
    }
    if ((status.st_mode & 077) && ::chmod(path.c_str(), 0700) != 0) {
        reason = "cannot be closed to others";
        return false;
    }
    return true;
}

bool makePrivateDirectory(const std::string& path, std::string& reason)
{
    // A folder that is already there is no error, but it gets the same check as a new one, since
    // another user may have made it first.
    if (::mkdir(path.c_str(), 0700) != 0 && errno != EEXIST) {
        reason = std::string("cannot be made: ") + std::strerror(errno);
        return false;
    }
    return isPrivateDirectory(path, true, reason);
}

} // namespace

bool isOwnIpcObject(unsigned owner, unsigned maker, unsigned mode, const char* what,
                    std::string& reason)
{
    // The object's owner and maker are compared with the effective user, the one the system uses
    // for permissions.
    const uid_t user = geteuid();
    if (owner != user || maker != user) {
        reason = std::string(what) + " belongs to user " + std::to_string(owner) + " (made by " +
                 std::to_string(maker) + "), not to " + std::to_string(user);
        return false;
    }
    // Only write access for others is refused: 0600 and 0644 pass, 0666 leaves 022 and does not.
    if (mode & 022) {
        char modeText[8];
        std::snprintf(modeText, sizeof modeText, "%03o", mode & 0777);
        reason = std::string(what) + " is writable by others (mode " + modeText + ")";
        return false;
    }
    return true;
}

bool keyFileReady(const std::string& path, bool mayMake, bool& made, std::string& reason)
{
    made = false;
    if (mayMake) {
        // O_EXCL makes exactly one of several simultaneous starts the maker, and only that one
        // sees made as true. openBlock relies on this before it removes a leftover block or the
        // key file.
        const int file = ::open(path.c_str(), O_EXCL | O_CREAT | O_RDWR | O_CLOEXEC, 0600);
        if (file != -1) {
            ::close(file);
            made = true;
        } else if (errno != EEXIST) {
            reason = "cannot make the key file " + path + ": " + std::strerror(errno);
            return false;
        }
    }
    struct stat status
    {};
    // Checked whether the file was made here or found, and with lstat, so that a symbolic link is
    // not taken for the file it points to.
    if (::lstat(path.c_str(), &status) != 0) {
        reason = "no key file " + path;
        return false;
    }
    if (!S_ISREG(status.st_mode) || status.st_uid != geteuid()) {
        reason = "the key file " + path + " is not a file of this user";
        return false;
    }
    return true;
}

// Tries the runtime folder, the temporary folder and the home cache in this order and returns the
// first that is private. The refusals name each one passed over, also when a later one succeeds.
std::optional<std::string> channelDirectory(std::vector<std::string>& refusals)
{
    const std::string user = std::to_string(geteuid());
    std::vector<std::string> candidates;
    const std::string runtime = environment("XDG_RUNTIME_DIR");
    if (!runtime.empty()) {
        std::string reason;
        if (runtime[0] != '/')
            refusals.push_back("XDG_RUNTIME_DIR " + runtime + " is not an absolute path");
        else if (!isPrivateDirectory(runtime, false, reason))
            refusals.push_back("XDG_RUNTIME_DIR " + runtime + " " + reason);
        else
            candidates.push_back(runtime + "/nerlo");
    }
    // For user 1000 and "/tmp" this gives "/tmp/nerlo-1000". The user number keeps users apart in
    // a folder they share.
    if (const std::optional<std::string> temp = qtipcmirror::tempPath())
        candidates.push_back((*temp == "/" ? std::string() : *temp) + "/nerlo-" + user);
    const std::string home = homePath();
    const std::string cache = (home == "/" ? std::string() : home) + "/.cache";
    candidates.push_back(cache + "/nerlo-" + user);

    for (const std::string& candidate : candidates) {
        // mkdir makes one level only, so the cache folder must exist before the folder inside it.
        // It is made just when its candidate's turn comes, not when an earlier one was good
        // enough.
        if (candidate.rfind(cache, 0) == 0 && ::mkdir(cache.c_str(), 0700) != 0 &&
            errno != EEXIST) {
            refusals.push_back(cache + " cannot be made");
            continue;
        }
        std::string reason;
        if (makePrivateDirectory(candidate, reason))
            return candidate;
        refusals.push_back(candidate + " " + reason);
    }
    return std::nullopt;
}

bool peerIsThisUser(std::intptr_t descriptor, bool)
{
    // The wide type also has to hold a Windows handle; a value outside int is no socket and would
    // be cut by the cast.
    if (descriptor < 0 || descriptor > INT_MAX)
        return false;
#if defined(__linux__)
    ucred credentials{};
    socklen_t length = sizeof credentials;
    // The system fills in these credentials, not the peer, so the peer cannot claim another user.
    if (getsockopt(int(descriptor), SOL_SOCKET, SO_PEERCRED, &credentials, &length) != 0 ||
        length != sizeof credentials)
        return false;
    return credentials.uid == geteuid();
#else
    uid_t user = 0;
    gid_t group = 0;
    if (getpeereid(int(descriptor), &user, &group) != 0)
        return false;
    return user == geteuid();
#endif
}

// A createSize of 0 means attach only: no key file or block is made, and a missing key file is
// Missing. With a size the block is made if needed, and Created or Attached tells the caller which
// it was. The link gets its block fields only on those two results.
BlockOpening openBlock(const std::string& blockKeyFile, const std::string& lockKeyFile,
                       std::size_t createSize, BlockLink& link, std::string& reason)
{
    bool madeKeyFile = false;
    if (!keyFileReady(blockKeyFile, createSize > 0, madeKeyFile, reason))
        return createSize > 0 ? BlockOpening::Failed : BlockOpening::Missing;
    const key_t blockKey = key_t(qtipcmirror::ipcKey(blockKeyFile));
    if (blockKey == -1) {
        reason = "no key for the block";
        return BlockOpening::Missing;
    }
    bool created = false;
    int memoryId = -1;
    if (createSize > 0) {
        // IPC_EXCL lets the call succeed only for the start that really makes the block; the
        // others get EEXIST and look it up below.
        memoryId = shmget(blockKey, createSize, 0600 | IPC_CREAT | IPC_EXCL);
        created = memoryId != -1;
        // ftok keeps only 16 bits of the key file's inode: a key file just made
        // can name a block left by a start that was killed, of another channel.
        // Nobody can hold such a block for this channel, whose key file did not
        // exist; one of this user's that nothing is attached to is made anew.
        if (!created && errno == EEXIST && madeKeyFile && removeDetachedOwnBlock(blockKey)) {
            memoryId = shmget(blockKey, createSize, 0600 | IPC_CREAT | IPC_EXCL);
            created = memoryId != -1;
        }
        // The key file is taken back only when this call made it, as one that was found may belong
        // to a running instance.
        if (!created && errno != EEXIST) {
            reason = std::string("cannot make the block: ") + std::strerror(errno);
            if (madeKeyFile)
                ::unlink(blockKeyFile.c_str());
            return BlockOpening::Failed;
        }
    }
    // Size 0 accepts a block of whatever size; its real one is read from the status below.
    if (!created)
        memoryId = shmget(blockKey, 0, 0);
    shmid_ds status{};
    // Also reached when shmget reported an existing block that was removed before this look-up.
    if (memoryId == -1 || shmctl(memoryId, IPC_STAT, &status) == -1) {
        reason = "the block went away";
        return BlockOpening::Missing;
    }
    // Comes before the attach, so that memory another user owns or can write to is never mapped.
    if (!isOwnIpcObject(status.shm_perm.uid, status.shm_perm.cuid, status.shm_perm.mode,
                        "the block", reason))
        return BlockOpening::Refused;
    // Attaching only, as the hand-over without Qt does, never makes the lock's key
    // file: see qtipcmirror::LockKeyFile.
    const BlockOpening lock = qtipcmirror::openLock(
        lockKeyFile, link, reason,
        createSize > 0 ? qtipcmirror::LockKeyFile::MayBeMade : qtipcmirror::LockKeyFile::MustExist);
    if (lock == BlockOpening::Refused || lock == BlockOpening::Failed) {
        // What was set up is undone in full: the lock is let go, and the block is removed only
        // when this call made it, never when others may be using it.
        qtipcmirror::releaseLock(link, lockKeyFile);
        if (created)
            shmctl(memoryId, IPC_RMID, nullptr);
        return lock;
    }
    void* data = shmat(memoryId, nullptr, 0);
    if (data == reinterpret_cast<void*>(-1)) {
        // Saved at once, because the clean-up calls below may overwrite errno.
        const int error = errno;
        reason = std::string("cannot attach to the block: ") + std::strerror(error);
        qtipcmirror::releaseLock(link, lockKeyFile);
        if (created)
            shmctl(memoryId, IPC_RMID, nullptr);
        // Removed between its look-up and the attach, which the lock does not
        // cover: its last user left (ten starts at once saw it). It is gone, as
        // if it had not been found, and the election makes it afresh.
        if (error == EINVAL || error == EIDRM) {
            reason = "the block went away";
            return BlockOpening::Missing;
        }
        return BlockOpening::Failed;
    }
    link.memoryId = memoryId;
    link.data = data;
    // The size the block was made with, which can differ from createSize when it was found;
    // electionrules::viewOf compares it with the size a record needs.
    link.size = std::size_t(status.shm_segsz);
    return created ? BlockOpening::Created : BlockOpening::Attached;
}

bool blockLink(const std::string& blockKeyFile, const std::string& lockKeyFile, BlockLink& link)
{
    std::string reason;
    // With size 0 nothing can be created, so Attached is the one good result. The reason is
    // dropped.
    return openBlock(blockKeyFile, lockKeyFile, 0, link, reason) == BlockOpening::Attached;
}

void detachBlock(BlockLink& link, const std::string& blockKeyFile, bool lockHeld)
{
    // Detaching comes first, or this process would count in shm_nattch and the block would never
    // look unused.
    if (link.data)
        shmdt(link.data);
    link.data = nullptr;
    shmid_ds status{};
    // The last one out removes the block and its key file together. Without the lock both stay,
    // even with nobody attached.
    if (lockHeld && link.memoryId != -1 && shmctl(link.memoryId, IPC_STAT, &status) == 0 &&
        status.shm_nattch == 0) {
        shmctl(link.memoryId, IPC_RMID, nullptr);
        ::unlink(blockKeyFile.c_str());
    }
    // With data null and the number at -1, a second call does nothing.
    link.memoryId = -1;
}

int connectChannel(const std::string& socketPath)
{
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // The path and its closing null must both fit: where sun_path has 108 bytes, 107 characters
    // pass and 108 are refused, since a cut path would name another socket.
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
    // The command line may carry what the user alone should see: it goes to no
    // listener of another user.
    if (!peerIsThisUser(channel, true)) {
        ::close(channel);
        return -1;
    }
    // The caller owns the descriptor and ends it with closeChannel; the failures above have closed
    // theirs.
    return channel;
}

bool writeAll(int channel, const std::string& bytes, int timeoutMs)
{
    using Clock = std::chrono::steady_clock;
    // One deadline for the whole text, not one for each wait, on a clock that setting the system
    // time does not move.
    const Clock::time_point end = Clock::now() + std::chrono::milliseconds(timeoutMs);
    std::size_t written = 0;
    while (written < bytes.size()) {
        // MSG_NOSIGNAL turns a primary that has gone away into an EPIPE error; otherwise SIGPIPE
        // would end this process. Of 10000 bytes the system may take 4096, and the next round then
        // starts at offset 4096.
        const ssize_t sent =
            ::send(channel, bytes.data() + written, bytes.size() - written, MSG_NOSIGNAL);
        if (sent > 0) {
            written += std::size_t(sent);
            continue;
        }
        // A full send buffer and an interruption are worth another try; other errors are final.
        if (sent == -1 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR)
            return false;
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(end - Clock::now()).count();
        // Tested after the send, so that even a timeout of 0 gets one try. It also keeps a
        // negative value from poll, which would wait without end.
        if (left <= 0)
            return false;
        // The result of poll is not needed: after room, an error or an interruption alike, the
        // next send or the deadline decides.
        pollfd wait{channel, POLLOUT, 0};
        ::poll(&wait, 1, int(left));
    }
    return true;
}

void closeChannel(int channel)
{
    // Accepts the -1 of a failed connectChannel, so callers need not test first.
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
    void* program = dlopen(nullptr, RTLD_NOW);
    if (!program)
        return directories;
    Dl_serinfo size{};
    // The list has no fixed size: this call reports the bytes and entries needed, and the buffer
    // is made to fit.
    if (dlinfo(program, RTLD_DI_SERINFOSIZE, &size) == 0 && size.dls_size > 0) {
        std::vector<char> buffer(size.dls_size);
        auto* info = reinterpret_cast<Dl_serinfo*>(buffer.data());
        info->dls_size = size.dls_size;
        info->dls_cnt = size.dls_cnt;
        // The header inside the larger buffer must be filled in before the entries are asked for,
        // hence the size request once more on info.
        if (dlinfo(program, RTLD_DI_SERINFOSIZE, info) == 0 &&
            dlinfo(program, RTLD_DI_SERINFO, info) == 0) {
            // The names point into buffer and are copied before it goes.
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
    // A file that exists but does not load is passed over and the next directory gets its turn.
    for (const std::string& directory : librarySearchPath()) {
        const std::string path = directory + "/" + file;
        if (fileExists(path) && (library = dlopen(path.c_str(), RTLD_NOW | RTLD_GLOBAL)))
            break;
    }
    // The loader's own search is the last resort, and also the only one when the path list could
    // not be read.
    if (!library)
        library = dlopen(file, RTLD_NOW | RTLD_GLOBAL);
    if (!library) {
        // dlerror tells of the latest failure, here the search by plain name, and may give null.
        const char* reason = dlerror();
        error = reason ? reason : "cannot load the library";
        return nullptr;
    }
    // The library stays loaded, as the returned address lies in it. The error text is set only
    // when null is returned.
    void* entry = dlsym(library, symbol);
    if (!entry) {
        const char* reason = dlerror();
        error = reason ? reason : "no entry point";
    }
    return entry;
}

#endif

} // namespace handoverplatform
