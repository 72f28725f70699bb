// Where Qt keeps the key files of a QSharedMemory and of its QSystemSemaphore on
// Unix: in the temporary folder, named after a prefix, the key's letters and the
// SHA-1 of the key. A second start that reaches the block without Qt must name
// the same files.
//
// Threading: plain function.
#pragma once

#include <string>

namespace ipckeys {

constexpr char blockPrefix[] = "qipc_sharedmemory_";
constexpr char lockPrefix[] = "qipc_systemsem_";

std::string keyFile(const std::string& tempPath, const std::string& key, const char* prefix);

} // namespace ipckeys
