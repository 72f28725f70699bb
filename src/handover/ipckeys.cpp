/*
 * Builds a key file's path from the key's ASCII letters and a hash of the whole key, so that keys
 * differing just in digits or signs still get different files.
 */
#include "handover/ipckeys.h"

#include <glib.h>

namespace ipckeys {

std::string keyFile(const std::string& tempPath, const std::string& key, const char* prefix)
{
    std::string name = prefix;
    for (const char c : key) {
        if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'))
            name.push_back(c);
    }
    gchar* hex = g_compute_checksum_for_data(
        G_CHECKSUM_SHA1, reinterpret_cast<const guchar*>(key.data()), key.size());
    // GLib hands over an allocated hex string, which is freed once its characters are copied.
    name += hex;
    g_free(hex);
    return tempPath + "/" + name;
}

} // namespace ipckeys
