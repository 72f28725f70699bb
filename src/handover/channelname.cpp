/*
 * Derives a repeatable channel name by hashing the identity strings with SHA-256 and encoding the
 * digest as text. Two instances meet on the same name only if they feed the same bytes in the same
 * order, so reordering or adding an input changes the name.
 */
#include "handover/channelname.h"

#include "handover/guardoptions.h"

#include <glib.h>

#include <algorithm>

namespace channelname {

namespace {

// Starts the channel-name hash; the same in every instance of every version.
constexpr char channelPrefix[] = "NerloSingleInst01";
// Guards the literal length passed to the hash, which leaves out the terminating zero.
static_assert(sizeof(channelPrefix) - 1 == 17, "the prefix is 17 bytes");

void add(GChecksum* hash, const std::string& text)
{
    g_checksum_update(hash, reinterpret_cast<const guchar*>(text.data()), gssize(text.size()));
}

} // namespace

std::string derive(const ChannelNameInputs& inputs)
{
    GChecksum* hash = g_checksum_new(G_CHECKSUM_SHA256);
    g_checksum_update(hash, reinterpret_cast<const guchar*>(channelPrefix), 17);
    add(hash, inputs.applicationName);
    add(hash, inputs.organizationName);
    add(hash, inputs.organizationDomain);
    add(hash, inputs.userData);
    // Version and path count unless an option removes them, whereas the user name counts only on
    // request.
    if (!(inputs.options & guardoptions::HashWithoutVersion))
        add(hash, inputs.applicationVersion);
    if (!(inputs.options & guardoptions::HashWithoutPath))
        add(hash, inputs.executablePath);
    if (inputs.options & guardoptions::ScopeToUser)
        add(hash, inputs.userName);

    guint8 digest[32];
    // Passes the buffer size in and receives the digest length.
    gsize length = sizeof digest;
    g_checksum_get_digest(hash, digest, &length);
    g_checksum_free(hash);

    gchar* base64 = g_base64_encode(digest, length);
    std::string name(base64);
    g_free(base64);
    // Base64 can contain slashes; replacing them keeps the 44 characters free of path separators.
    std::replace(name.begin(), name.end(), '/', '_');
    return name;
}

} // namespace channelname
