/*
 * Lists the possible configuration paths from the environment and the home folder, without
 * checking whether they exist.
 */
#include "handover/configurationsearch.h"

#include "handover/handoverplatform.h"

#include <cstdlib>

namespace configurationsearch {

std::vector<std::string> candidatePaths()
{
    std::vector<std::string> candidates;
    if (const char* named = std::getenv("NERLO_CONFIG_INI"))
        candidates.emplace_back(named);
    const std::string home = handoverplatform::homePath();
    // Adds a slash only where none ends the home path: "/" gives "/nerlo.ini", "/home/a" gives
    // "/home/a/nerlo.ini".
    const std::string homeFile =
        home + (home.empty() || home.back() == '/' ? "" : "/") + "nerlo.ini";
    candidates.insert(candidates.end(), {"./nerlo.ini", homeFile, homeFile + ".txt"});
    return candidates;
}

} // namespace configurationsearch
