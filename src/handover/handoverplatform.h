// The part of the platform layer that a second start uses before Qt is loaded,
// and that the election with Qt uses too for what must be the user's own: the
// channel's folder, the System V block and lock (keyed, as Qt keys them, on
// files in that folder), the checks of their owners and of a socket's peer, the
// primary's local socket, and the look-ups of the process (its executable, its
// user, a process by id). What copies Qt's private behaviour (the temporary
// folder, the key files and their System V keys, the lock, the socket's path) is
// apart, in handover/qtipcmirror.h; the rest follows Qt's public behaviour where
// it says so.
//
// On Windows the blocks and the channel are named kernel objects and a named
// pipe; the hand-over before Qt is not built there (blockLink and connectChannel
// fail, so the start takes the election with Qt), and only loadEntry is.
//
// Threading: the thread that enters main, before any other exists.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace handoverplatform {

// QDir::homePath(): HOME, or the root when it is unset or empty.
std::string homePath();

// QCoreApplication::applicationFilePath(): the executable, links resolved.
std::optional<std::string> executablePath();

// The user name the election hashes (platform::userName()).
std::optional<std::string> userName();

bool isRegularFile(const std::string& path);
bool fileExists(const std::string& path);
std::optional<std::string> readFile(const std::string& path, std::size_t limit);

bool processExists(std::int64_t pid);

// Appends text to the file, made first when missing; the file is (made) readable
// and writable by the user alone, as the program's logs are. False when it cannot
// be written.
bool appendToPrivateFile(const std::string& path, const std::string& text);

// An attached shared block with its lock, as QSharedMemory and its
// QSystemSemaphore keep them: each found through ftok() of its key file.
struct BlockLink
{
    int memoryId = -1;
    int lockId = -1;
    void* data = nullptr;
    std::size_t size = 0;
    // What this process made of the lock, and must remove when it leaves (as a
    // QSystemSemaphore removes what it made).
    bool madeLock = false;
    bool madeLockFile = false;
};

// Attaches to an existing block (never creates one; false when there is none, or
// when it or its lock is not this user's own: openBlock with createSize 0)
// and opens its lock as QSystemSemaphore does (qtipcmirror::openLock): the one
// that exists, or a new one of value 1 when a Qt start that went before took the
// old one away with it (Qt's secondaries remove the lock they end with), but
// only under a key file that is there. False, with nothing left behind, when
// either fails.
bool blockLink(const std::string& blockKeyFile, const std::string& lockKeyFile, BlockLink& link);
// Detaches from the block. Holding the lock, it also does what QSharedMemory's
// detach does: removes a block nobody is attached to any more, with its key file.
void detachBlock(BlockLink& link, const std::string& blockKeyFile, bool lockHeld);

// A connected stream to the primary's local socket, or -1 when nobody listens
// there (yet) or the one listening is not this user (peerIsThisUser).
int connectChannel(const std::string& socketPath);
// Writes all bytes within timeoutMs.
bool writeAll(int channel, const std::string& bytes, int timeoutMs);
void closeChannel(int channel);

// ---- The user's own channel: where it lives, whose its objects are ----
//
// Another local user must not be able to make the block, its lock or the
// primary's socket before this user does (and so capture or block the user's
// links). So the socket and the block's key files live in a folder only this
// user can create things in, and every System V object and every peer is checked
// to be this user's before it is used. Both the election with Qt (through
// platform.h) and the hand-over before Qt use these, so they agree by
// construction.

// The folder of this user's channel, made if missing: "nerlo" in XDG_RUNTIME_DIR
// when that is set, absolute, a real folder (no symbolic link) of this user and
// closed to others; else "nerlo-<uid>" in the temporary folder (tempPath()); else
// ".cache/nerlo-<uid>" in the home. A candidate is taken only when it is a real
// folder, this user's own and writable by nobody else (it is then closed to
// others, mode 0700). Each candidate passed over adds one line to refusals.
// Nothing when none will do, and always nothing on Windows, whose named objects
// are per session and whose pipes are not files.
std::optional<std::string> channelDirectory(std::vector<std::string>& refusals);

// Whether the other end of a connected local socket (a named pipe's handle on
// Windows) runs as this user: SO_PEERCRED on Linux, getpeereid elsewhere on Unix;
// on Windows the user of the pipe's client (peerIsServer false) or server
// (peerIsServer true) process. False when it cannot be told.
bool peerIsThisUser(std::intptr_t descriptor, bool peerIsServer);

enum class BlockOpening
{
    Created,
    Attached,
    // No block under the key (or it went away between the look-up and its use).
    Missing,
    // A block or lock under the key that is not this user's own: not to be used.
    Refused,
    Failed,
};

// Opens the block and its lock: creates a block of createSize bytes when there is
// none (createSize 0: attaches only), else attaches to the one there after
// checking it (IPC_STAT: made by and belonging to this user, writable by nobody
// else); the lock likewise, made with value 1 when missing (qtipcmirror::openLock;
// attaching only, never under a key file it would have to make). reason says
// what was refused or failed. Nothing is left behind unless the result is Created
// or Attached.
BlockOpening openBlock(const std::string& blockKeyFile, const std::string& lockKeyFile,
                       std::size_t createSize, BlockLink& link, std::string& reason);

// Unix: whether a System V object (the owner, maker and mode of its ipc_perm) is
// this user's own: made by and belonging to this user, and writable by nobody
// else. Another user may make an object under any key (ftok's keys are easily
// guessed), and an object of theirs would let them read or steer the election.
bool isOwnIpcObject(unsigned owner, unsigned maker, unsigned mode, const char* what,
                    std::string& reason);
// Unix: a key file in the channel's folder: made when missing and mayMake (made
// true), and in any case a regular file of this user.
bool keyFileReady(const std::string& path, bool mayMake, bool& made, std::string& reason);

// The exported function symbol of the shared library file (looked up through the
// executable's run path on Unix, beside it on Windows), or null with the reason
// in error.
void* loadEntry(const char* file, const char* symbol, std::string& error);

} // namespace handoverplatform
