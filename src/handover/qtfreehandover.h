// A later start's hand-over before Qt is loaded. The executable tries it first:
// when a primary of this user and installation is running and nothing asks for a
// log, the start registers in the shared block as a secondary, sends its command
// line over the primary's channel and is done, having mapped nothing but the C++
// runtime and GLib. A start that finds no primary, a block it cannot read with
// certainty, or a configuration that switches a log on (whose lines only the
// program's Qt start-up writes) is left to the full start, which elects with Qt.
// Before that decision it changes nothing the election reads: at most, like any
// Qt start, it removes a block that nobody is attached to any more.
//
// It follows the election's rules of ownership: the channel's folder must be
// this user's own and closed to others, the block and its lock this user's (or
// the start is left to the election with Qt, which logs why), no wait for the
// lock outlasts the hand-over's budget, and the command line goes only to a
// primary that runs as this user.
//
// The full start's election and hand-over stay the reference: this follows them
// step by step (the random pauses, the block under its lock, the handshake, the
// 100 ms of the hand-over) and names what it shares with them from the same
// functions.
//
// Threading: the thread that enters main, before any other exists.
#pragma once

#include <string>

struct QtFreeHandOverSettings
{
    // What the full start sets before its election (the channel name hashes it).
    const char* organizationName = "";
    int options = 0;
    bool secondariesAllowed = false;
    // The hand-over's budget, as the full start's.
    int timeoutMs = 0;
};

class QtFreeHandOver
{
public:
    // True when this start has handed its command line over (or tried: its primary
    // took the connection, not the message in time) and ends now; false when the
    // full start must run.
    static bool run(int argc, char** argv, const QtFreeHandOverSettings& settings);

    // Whether a configuration file the full start would read may switch a log on.
    static bool configurationMayLog();

private:
    // Writes the handshake and the message on link, a connection the primary took,
    // and closes it.
    static void sendToPrimary(int link, const std::string& channel, unsigned instanceNumber,
                              const std::string& message, int timeoutMs);
};
