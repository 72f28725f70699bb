/*
 * Decides whether a start that fails early should log, and reports its message. logAskedFor looks
 * at the launch URL first and at a configuration file only when the URL does not ask; both look
 * for an "appLog" key, whatever its value. report prints to standard error in any case and, when
 * told to, appends the line that logLine builds to the log in the home folder.
 */
#include "handover/startfailure.h"

#include "handover/configurationsearch.h"
#include "handover/handoverplatform.h"

#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <vector>

namespace {

// The full start's bounds of a launch URL.
constexpr std::size_t maximumUrlLength = 16 * 1024;
constexpr int maximumQueryItems = 64;
// No configuration file of this size is a real one.
constexpr std::size_t configurationLimit = 1 << 20;

int hexValue(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

std::string percentDecoded(const std::string& text)
{
    std::string decoded;
    for (std::size_t i = 0; i < text.size(); ++i) {
        // Both digits must be there: a cut-off "%4" or a "%zz" is copied as it stands. In
        // "app%4Cog" the digits give 4 * 16 + 12 = 76, which is "L", so the result is "appLog".
        if (text[i] == '%' && i + 2 < text.size() && hexValue(text[i + 1]) >= 0 &&
            hexValue(text[i + 2]) >= 0) {
            decoded += char(hexValue(text[i + 1]) * 16 + hexValue(text[i + 2]));
            i += 2;
        } else {
            decoded += text[i];
        }
    }
    return decoded;
}

// The first file of the full start's search that exists.
bool configurationAsksForLog()
{
    for (const std::string& path : configurationsearch::candidatePaths()) {
        if (path.empty() || !handoverplatform::isRegularFile(path))
            continue;
        const auto text = handoverplatform::readFile(path, configurationLimit);
        // The first regular file decides alone: when it gives no text or lacks the key, later
        // candidates are not read.
        if (!text)
            return false;
        std::size_t start = 0;
        while (start <= text->size()) {
            std::size_t end = text->find('\n', start);
            if (end == std::string::npos)
                end = text->size();
            std::string line = text->substr(start, end - start);
            if (!line.empty() && line.back() == '\r')
                line.pop_back();
            // One key=value a line, nothing trimmed; the key alone switches the log on.
            if (line.substr(0, line.find('=')) == "appLog")
                return true;
            start = end + 1;
        }
        return false;
    }
    return false;
}

} // namespace

bool StartFailure::urlAsksForLog(const std::string& url)
{
    if (url.size() > maximumUrlLength)
        return false;
    const std::size_t question = url.find('?');
    if (question == std::string::npos)
        return false;
    // Without a fragment find gives npos, and the count is still larger than the text, so substr
    // stops at its end.
    const std::string query = url.substr(question + 1, url.find('#', question) - question - 1);
    std::size_t start = 0;
    for (int item = 0; item < maximumQueryItems && start <= query.size(); ++item) {
        std::size_t end = query.find('&', start);
        if (end == std::string::npos)
            end = query.size();
        const std::string pair = query.substr(start, end - start);
        // The key is split off before decoding: "appLog%3D1" has no "=" yet, so it decodes to
        // "appLog=1" as a whole and does not match.
        if (percentDecoded(pair.substr(0, pair.find('='))) == "appLog")
            return true;
        start = end + 1;
    }
    return false;
}

bool StartFailure::logAskedFor(int argc, char** argv)
{
    return (argc > 1 && argv[1] && urlAsksForLog(argv[1])) || configurationAsksForLog();
}

std::string StartFailure::logLine(const std::string& message, const char* revision)
{
    const std::time_t now = std::time(nullptr);
    std::tm local{};
#ifdef _WIN32
    localtime_s(&local, &now);
#else
    localtime_r(&now, &local);
#endif
    char time[80];
    // strftime gives 0 when the text does not fit, and the buffer's content is then undefined;
    // building the string from the length leaves the time empty in that case.
    const std::size_t length = std::strftime(time, sizeof time, "%Y-%m-%d.%X", &local);
    return std::string(time, length) + " (" + revision + ":C) " + message + " [::0]";
}

void StartFailure::report(const std::string& message, const char* revision, bool log)
{
    std::fprintf(stderr, "Nerlo: %s\n", message.c_str());
    if (!log)
        return;
    const std::string home = handoverplatform::homePath();
    // A home of "/" gives "/nerlo-app.log", without a doubled separator.
    const std::string path = home + (home.back() == '/' ? "" : "/") + "nerlo-app.log";
    if (!handoverplatform::appendToPrivateFile(path, logLine(message, revision) + "\n"))
        std::fprintf(stderr, "Nerlo: no log file, %s cannot be written\n", path.c_str());
}
