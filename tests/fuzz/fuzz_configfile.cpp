// The nerlo.ini reader, fed any file content from memory through the same
// reading code a file on disk goes through. The environment variables the file
// sets are taken back after each input, so one input cannot change the next.
//
// Invariants: the record and the environment hold exactly what an independent
// reading of the lines says (key before the first "=", the rest as value, the
// first matching rule deciding, later text values winning, flags only switched
// on); no key or value holds a line break; only variables whose names begin with
// "NERLO_" or "G" change, and no name holds "=".
#include "config/configfile.h"
#include "config/configsettings.h"
#include "fuzzcheck.h"

#include <QBuffer>
#include <QByteArray>
#include <QString>
#include <QTextStream>

#include <cstring>
#include <map>
#include <memory>
#include <string>

extern char** environ;

namespace {

using Environment = std::map<std::string, std::string>;

Environment environment()
{
    Environment variables;
    for (char** entry = environ; entry && *entry; ++entry) {
        const char* text = *entry;
        const char* equals = std::strchr(text, '=');
        if (!equals)
            continue;
        variables[std::string(text, equals)] = std::string(equals + 1);
    }
    return variables;
}

// Puts back what the input changed and returns what that was.
Environment restore(const Environment& before)
{
    const Environment after = environment();
    Environment changed;
    for (const auto& [name, value] : after) {
        const auto old = before.find(name);
        if (old == before.end()) {
            changed[name] = value;
            unsetenv(name.c_str());
        } else if (old->second != value) {
            changed[name] = value;
            setenv(name.c_str(), old->second.c_str(), 1);
        }
    }
    for (const auto& [name, value] : before) {
        if (!after.count(name)) {
            changed[name] = std::string();
            setenv(name.c_str(), value.c_str(), 1);
        }
    }
    return changed;
}

// The lines of the file as the format defines them: text decoded like the
// reader decodes it, cut at "\n", a "\r" before it not part of the line.
QStringList linesOf(const QByteArray& bytes)
{
    QByteArray copy = bytes;
    QTextStream stream(&copy, QIODevice::ReadOnly);
    stream.setCodec("UTF-8");
    const QString text = stream.readAll();
    QStringList lines = text.split(QLatin1Char('\n'));
    if (!lines.isEmpty() && lines.last().isEmpty())
        lines.removeLast();
    for (QString& line : lines) {
        if (line.endsWith(QLatin1Char('\r')))
            line.chop(1);
    }
    return lines;
}

struct Reference
{
    ConfigSettings settings;
    // Name and value as the process receives them: C strings, so a zero ends them.
    Environment variables;
};

std::string cString(const QByteArray& bytes)
{
    return std::string(bytes.constData());
}

Reference referenceFor(const QByteArray& bytes)
{
    Reference r;
    ConfigSettings& s = r.settings;
    for (const QString& line : linesOf(bytes)) {
        const int equals = line.indexOf(QLatin1Char('='));
        const QString key = equals < 0 ? line : line.left(equals);
        const QString value = equals < 0 ? QString() : line.mid(equals + 1);
        if (key == QLatin1String("appLog"))
            s.appLog = true;
        else if (key == QLatin1String("jsonLog"))
            s.jsonLog = true;
        else if (key.startsWith(QLatin1String("NERLO_")) || key.startsWith(QLatin1Char('G')))
            r.variables[cString(key.toUtf8())] = cString(value.toUtf8());
        else if (key == QLatin1String("useTestPattern"))
            s.useTestPattern = true;
        else if (key == QLatin1String("simulateProtocolHandler"))
            s.simulateProtocolHandler = value;
        else if (key.startsWith(QLatin1String("qaUrl")))
            s.qaUrl = value;
        else if (key == QLatin1String("skin"))
            s.skin = value;
        else if (key == QLatin1String("writeToConsole"))
            s.writeToConsole = true;
        else if (key.startsWith(QLatin1String("ccUrl")))
            s.ccUrl = value;
        else if (key == QLatin1String("logo"))
            s.logo = value;
        else if (key == QLatin1String("headerColor"))
            s.headerColor = value;
        else if (key == QLatin1String("simulateStats"))
            s.simulateStats = true;
        else if (key == QLatin1String("trace"))
            s.trace = value;
        else if (key == QLatin1String("ignoreCertificateErrors"))
            s.ignoreCertificateErrors = value;
        else if (key == QLatin1String("ignoreRemoteSessionDetection"))
            s.ignoreRemoteSessionDetection = true;
    }
    return r;
}

bool hasLineBreak(const QString& text)
{
    return text.contains(QLatin1Char('\n')) || text.contains(QChar(0x2028)) ||
           text.contains(QChar(0x2029));
}

void checkText(const QString& read, const QString& expected, const char* what)
{
    FUZZ_CHECK(read == expected, what);
    FUZZ_CHECK(!hasLineBreak(read), "no line break in a value");
}

void quiet(QtMsgType, const QMessageLogContext&, const QString&) {}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const QByteArray bytes(reinterpret_cast<const char*>(data), int(size));
    const QtMessageHandler previous = qInstallMessageHandler(quiet);
    const Environment before = environment();

    QBuffer device;
    device.setData(bytes);
    device.open(QIODevice::ReadOnly);
    ConfigFile file;
    file.readFrom(&device);
    const std::unique_ptr<ConfigSettings> settings(file.settings);
    const Environment changed = restore(before);
    qInstallMessageHandler(previous);

    FUZZ_CHECK(settings, "an open device always gives a record");
    const Reference reference = referenceFor(bytes);
    const ConfigSettings& e = reference.settings;
    FUZZ_CHECK(settings->appLog == e.appLog, "appLog");
    FUZZ_CHECK(settings->jsonLog == e.jsonLog, "jsonLog");
    FUZZ_CHECK(settings->useTestPattern == e.useTestPattern, "useTestPattern");
    FUZZ_CHECK(settings->writeToConsole == e.writeToConsole, "writeToConsole");
    FUZZ_CHECK(settings->simulateStats == e.simulateStats, "simulateStats");
    FUZZ_CHECK(settings->ignoreRemoteSessionDetection == e.ignoreRemoteSessionDetection,
               "ignoreRemoteSessionDetection");
    checkText(settings->trace, e.trace, "trace");
    checkText(settings->qaUrl, e.qaUrl, "qaUrl");
    checkText(settings->skin, e.skin, "skin");
    checkText(settings->simulateProtocolHandler, e.simulateProtocolHandler,
              "simulateProtocolHandler");
    checkText(settings->ccUrl, e.ccUrl, "ccUrl");
    checkText(settings->logo, e.logo, "logo");
    checkText(settings->headerColor, e.headerColor, "headerColor");
    checkText(settings->ignoreCertificateErrors, e.ignoreCertificateErrors,
              "ignoreCertificateErrors");

    for (const auto& [name, value] : changed) {
        FUZZ_CHECK(name.rfind("NERLO_", 0) == 0 || name.rfind("G", 0) == 0,
                   "only NERLO_ and G variables change");
        FUZZ_CHECK(name.find('=') == std::string::npos, "no '=' in a variable name");
        FUZZ_CHECK(name.find('\n') == std::string::npos && value.find('\n') == std::string::npos,
                   "no line break in a variable");
        const auto wanted = reference.variables.find(name);
        FUZZ_CHECK(wanted != reference.variables.end(), "a variable the file names");
        FUZZ_CHECK(wanted->second == value, "the value the file gives it");
    }
    for (const auto& [name, value] : reference.variables) {
        const auto old = before.find(name);
        const bool unchanged = old != before.end() && old->second == value;
        FUZZ_CHECK(unchanged || changed.count(name), "every variable the file names is set");
    }
    return 0;
}

extern "C" void nerloFuzzTearDown() {}
