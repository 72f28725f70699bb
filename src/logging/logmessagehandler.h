// The process-wide Qt message handler: stamps every message with time, revision,
// level letter and source context and hands the line to the AppLogger; turns the
// main window's "setVolume(" messages into calls of the volume handler that
// start-up registers (the log knows nothing of who plays the sound). A thread
// under a LogHold::ThreadCapture has its messages held instead.
//
// A message may carry text from outside (a link, a web page's console, a bus
// message), so a line shows it harmlessly: its control characters are visible
// escapes (one message, one line, no terminal escapes) and the passwords of the
// addresses in it are redacted, whoever logged it.
//
// Threading: entered from the GUI thread, the GLib main-loop thread and GStreamer
// streaming threads. The line buffers and streams it touches are guarded by
// logMutex(); the volume handler is read under a lock of its own and called
// unlocked in the calling thread.
#pragma once

#include <QString>
#include <QtGlobal>

#include <functional>
#include <mutex>

void logMessageHandler(QtMsgType type, const QMessageLogContext& context, const QString& message);

// Receives each valid volume report: the slider position (0 to 100) and its text.
using VolumeHandler = std::function<void(float level, const QString& text)>;

// Replaces the volume handler; an empty one drops volume reports.
void setVolumeHandler(VolumeHandler handler);

// Guards AppContext::earlyLines, AppContext::pendingFileLines, the AppLogger's
// stream and the console stream. Recursive because writing a line may make Qt
// log (a failing file open, say) on the same thread.
std::recursive_mutex& logMutex();

// The finished line for one message, without the volume handling: the message's
// own line end dropped, control characters made visible, credentials redacted (in
// the message and in its context). Exposed so the line format can be checked on
// its own.
QString formatLogLine(QtMsgType type, const QMessageLogContext& context, const QString& message);

// The value of a "setVolume(<value>)" message: at most four characters after the
// first "(", a closing ")" among them removed. False when there is no "(".
bool volumeArgument(const QString& message, QString* value);

// Whether a message's text is a volume report's: it begins with "setVolume".
// Outside text that the program echoes inside its own messages (a launch URL, an
// instance message, an ini value) never begins one. The text alone decides
// nothing: see isWindowVolumeReport.
bool isVolumeMessage(const QString& message);

// Whether a message is the main window's volume report, which steers the volume
// and is not logged: a volume message from the QML console (category "qml", as Qt
// gives console.log of a QML document) of the window's root document
// "qrc:/main.qml". A web page's console reaches the handler as category "js" with
// the page's script as its file, a message of the program's own C++ as "default":
// neither can steer the volume, whatever its text.
bool isWindowVolumeReport(const QMessageLogContext& context, const QString& message);

// The text with every control character written as a visible escape: "\n", "\r",
// "\t", "\x1b" for the other C0 characters, DEL and C1, "\u2028" for the line and
// paragraph separators and the direction marks and overrides. A text without any
// is returned as it is.
QString visibleControlCharacters(const QString& text);

// The slider position (0 to 100) a volume message asks for, and its text: the
// volumeArgument as a number, 0 for text that is not one. False when there is no
// "(" or the number lies outside the slider's range (negative, above 100, NaN):
// such a value would amplify or corrupt the sound, so it changes nothing.
bool sliderVolume(const QString& message, float* level, QString* value);

// Keeps at most this many lines in each in-memory buffer while the application
// log is not yet written; older lines are dropped and counted.
constexpr int maximumBufferedLogLines = 200000;

// Appends a line to a bounded buffer, dropping the oldest when full. droppedLines
// counts what was dropped since the buffer was last emptied.
void appendBounded(QStringList& buffer, const QString& line, qint64& droppedLines);
