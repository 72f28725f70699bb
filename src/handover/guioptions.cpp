#include "handover/guioptions.h"

#include <cstdlib>
#include <cstring>

namespace guioptions {

namespace {

bool startsWith(const std::string& text, const char* prefix)
{
    return text.compare(0, std::strlen(prefix), prefix) == 0;
}

// Qt reads "--x" as "-x" wherever it reads an option.
std::string optionName(const std::string& argument)
{
    return startsWith(argument, "--") ? argument.substr(1) : argument;
}

// The plug-in a platform name selects: the part before its options ("xcb:...").
bool isXcb(const std::string& platform)
{
    return platform.substr(0, platform.find(':')) == "xcb";
}

// QGuiApplicationPrivate::createPlatformIntegration: an option with a value takes
// the next argument when there is one, and goes even when there is none.
std::vector<std::string> withoutPlatformOptions(const std::vector<std::string>& in,
                                                std::string& platform)
{
    std::vector<std::string> out{in.front()};
    for (std::size_t i = 1; i < in.size(); ++i) {
        if (!startsWith(in[i], "-")) {
            out.push_back(in[i]);
            continue;
        }
        // As Qt has it, the platform so far decides (a "-platform" before counts).
        const bool xcbIsDefault = startsWith(platform, "xcb");
        const std::string arg = optionName(in[i]);
        if (arg == "-platform") {
            if (++i < in.size())
                platform = in[i];
        } else if (arg == "-platformpluginpath" || arg == "-platformtheme" ||
                   arg == "-qwindowgeometry" || arg == "-qwindowtitle" || arg == "-qwindowicon" ||
                   (xcbIsDefault && (arg == "-geometry" || arg == "-title" || arg == "-icon"))) {
            ++i;
        } else {
            out.push_back(in[i]);
        }
    }
    return out;
}

// The xcb plug-in's constructor: an option with a value goes only with one.
std::vector<std::string> withoutXcbOptions(const std::vector<std::string>& in)
{
    std::vector<std::string> out{in.front()};
    for (std::size_t i = 1; i < in.size(); ++i) {
        const std::string arg = optionName(in[i]);
        const bool hasValue = i + 1 < in.size();
        if ((arg == "-display" || arg == "-name" || arg == "-visual") && hasValue)
            ++i;
        else if (arg != "-nograb" && arg != "-dograb")
            out.push_back(in[i]);
    }
    return out;
}

// QGuiApplicationPrivate::init: "-plugin" goes with or without its value,
// "-session" and "-style" only with one.
std::vector<std::string> withoutApplicationOptions(const std::vector<std::string>& in)
{
    std::vector<std::string> out{in.front()};
    for (std::size_t i = 1; i < in.size(); ++i) {
        if (!startsWith(in[i], "-")) {
            out.push_back(in[i]);
            continue;
        }
        const std::string arg = optionName(in[i]);
        const bool hasValue = i + 1 < in.size();
        if (arg == "-plugin")
            ++i;
        else if ((arg == "-session" || arg == "-style") && hasValue)
            ++i;
        else if (arg != "-reverse" && arg != "-testability" && !startsWith(arg, "-style="))
            out.push_back(in[i]);
    }
    return out;
}

} // namespace

std::string defaultPlatform()
{
    const char* chosen = std::getenv("QT_QPA_PLATFORM");
    if (chosen && *chosen)
        return chosen;
#ifdef _WIN32
    return "windows";
#else
    return "xcb";
#endif
}

std::vector<std::string> withoutGuiOptions(const std::vector<std::string>& arguments,
                                           const std::string& platform)
{
    if (arguments.empty())
        return arguments;
    std::string inUse = platform;
    std::vector<std::string> left = withoutPlatformOptions(arguments, inUse);
    if (isXcb(inUse))
        left = withoutXcbOptions(left);
    return withoutApplicationOptions(left);
}

} // namespace guioptions
