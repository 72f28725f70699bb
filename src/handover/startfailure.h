// A start that cannot go on before Qt is loaded (the launcher's library cannot
// be loaded) says so where the program's own start-up would have: on standard
// error, and in the application log when the start asks for one, as a critical
// line in the log's own format. Without Qt: nothing of Qt could be loaded.
//
// Whether a log is asked for is read as the full start reads it, within reason:
// the launch URL (the first argument) carries an "appLog" item, or the first
// configuration file the full start would look at ($NERLO_CONFIG_INI,
// ./nerlo.ini, ~/nerlo.ini, ~/nerlo.ini.txt) has an "appLog" key. The file's
// owner and mode, which the full start checks before it trusts the file, are not
// looked at: a line too many in the user's own log is the lesser harm than a
// failure said nowhere.
//
// Threading: the thread that enters main, before any other exists.
#pragma once

#include <string>

class StartFailure
{
public:
    // Whether the start's launch URL or configuration switches the application
    // log on.
    static bool logAskedFor(int argc, char** argv);
    // Whether a launch URL's query carries an "appLog" item (percent-decoded key;
    // a link over 16 KiB is none, as the full start ignores it whole, and only
    // its first 64 items count).
    static bool urlAsksForLog(const std::string& url);

    // The message as a critical line of the application log: the local time, the
    // revision, "C", the message and an empty source context.
    static std::string logLine(const std::string& message, const char* revision);

    // Writes "Nerlo: " and the message to standard error and, when log, appends
    // its log line to nerlo-app.log in the home folder (made readable by the user
    // alone, as the log is).
    static void report(const std::string& message, const char* revision, bool log);
};
