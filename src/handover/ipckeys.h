// The key files of the shared block and of its lock on Unix, named as Qt names
// those of a QSharedMemory and its QSystemSemaphore (a prefix, the key's letters
// and the SHA-1 of the key), in the folder given: the user's own channel folder
// (handoverplatform::channelDirectory), where no other user can make them first.
// The election with Qt and the hand-over before Qt name the same files.
//
// Threading: plain function.
#pragma once

#include <string>

namespace ipckeys {

constexpr char blockPrefix[] = "qipc_sharedmemory_";
constexpr char lockPrefix[] = "qipc_systemsem_";

std::string keyFile(const std::string& tempPath, const std::string& key, const char* prefix);

} // namespace ipckeys
