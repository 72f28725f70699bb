// The name under which the instances of one user and installation find each
// other: the key of the shared block and the name of the primary's channel.
// Derived without Qt, so that a second start can hand over before Qt is loaded;
// the election with Qt derives it through this too.
//
// Threading: plain function.
#pragma once

#include <string>

struct ChannelNameInputs
{
    std::string applicationName;
    std::string organizationName;
    std::string organizationDomain;
    // The user data entries joined without separator; empty for none.
    std::string userData;
    std::string applicationVersion;
    // The executable's absolute path, already in lower case.
    std::string executablePath;
    std::string userName;
    // The guard's option bits (guardoptions::Option).
    int options = 0;
};

namespace channelname {

// SHA-256 over a fixed prefix and the inputs the options select, as Base64 with
// every "/" made "_" (44 characters).
std::string derive(const ChannelNameInputs& inputs);

} // namespace channelname
