// The options a QGuiApplication takes out of its command line (-platform xcb,
// -reverse, -style x, -display :1 on X11, ...), taken out the same way where no
// QGuiApplication exists yet: a later start elects and hands its command line over
// before any GUI object is made, and the primary reads the launch URL as the first
// argument after the program, as it did when the guard ran inside the GUI
// application. Without Qt, so that the hand-over without Qt strips them too.
//
// The rules are Qt 5.15's, in its order: the platform options of
// QGuiApplicationPrivate::createPlatformIntegration, then those of the xcb
// platform plug-in when it is the one in use, then those of
// QGuiApplicationPrivate::init. tst_guioptions proves them against a real
// QGuiApplication.
//
// Threading: pure functions, any thread (platformInUse reads the environment).
#pragma once

#include <string>
#include <vector>

namespace guioptions {

// The platform plug-in a QGuiApplication of this process would load before its
// command line is read: QT_QPA_PLATFORM when set and not empty, else the build's
// default ("windows" on Windows, "xcb" elsewhere).
std::string defaultPlatform();

// The command line (program first, kept) without the options QGuiApplication
// would take out of it, given the platform it starts from (defaultPlatform()
// for this process); a "-platform" on the command line changes the platform for
// what follows it, as in Qt.
std::vector<std::string> withoutGuiOptions(const std::vector<std::string>& arguments,
                                           const std::string& platform);

} // namespace guioptions
