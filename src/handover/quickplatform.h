// The part of the platform layer that a second start uses before Qt is loaded:
// Qt's System V keys of the shared block and its lock, the primary's local socket,
// and the look-ups of the process (its executable, its user, a process by id).
// Everything here must find what Qt made under the same names, so each function
// says which Qt behaviour it matches.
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

namespace quickplatform {

// QDir::tempPath(): TMPDIR, or /tmp when it is unset or empty. Nothing when TMPDIR
// is not already in the form QDir::cleanPath gives it (the names Qt derives
// from it would differ from ours).
std::optional<std::string> tempPath();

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

// An attached shared block with its lock, as QSharedMemory and its
// QSystemSemaphore keep them: each found through ftok() of its key file.
struct BlockLink
{
    int memoryId = -1;
    int lockId = -1;
    void* data = nullptr;
    std::size_t size = 0;
};

// Attaches to an existing block and finds its lock; creates neither (false when
// either is missing).
bool blockLink(const std::string& blockKeyFile, const std::string& lockKeyFile, BlockLink& link);
// The lock, taken and given back as QSystemSemaphore does (undone if the process
// dies holding it). False when the lock went away meanwhile.
bool lockBlock(const BlockLink& link);
void unlockBlock(const BlockLink& link);
// Detaches, and like QSharedMemory::detach removes a block nobody holds any more
// (with its key file).
void unlinkBlock(BlockLink& link, const std::string& blockKeyFile);

// A connected stream to the primary's local socket, or -1 when nobody listens
// there (yet).
int connectChannel(const std::string& socketPath);
// Writes all bytes within timeoutMs.
bool writeAll(int channel, const std::string& bytes, int timeoutMs);
void closeChannel(int channel);

// The exported function symbol of the shared library file (looked up through the
// executable's run path on Unix, beside it on Windows), or null with the reason
// in error.
void* loadEntry(const char* file, const char* symbol, std::string& error);

} // namespace quickplatform
