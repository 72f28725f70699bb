#include "config/configfile.h"

#include "config/configsettings.h"
#include "core/platform.h"

#include <QDebug>
#include <QFile>
#include <QTextStream>

namespace {

const char* const configVariable = "NERLO_CONFIG_INI";
const QString defaultFileName = QStringLiteral("nerlo.ini");
const QString alternativeSuffix = QStringLiteral(".txt");

void warnIgnored(const QString& path, platform::FileTrust trust)
{
    qWarning() << "Ignoring ini file" << path << "because"
               << qPrintable(platform::fileTrustReason(trust));
}

// Only a regular file counts: a directory of that name is no configuration, and a
// device or pipe would block start-up or never end a line. And only the user's
// own (or root's), written by its owner alone: the file sets environment
// variables and pipeline descriptions, so whoever else could write it could run
// code as this user. Such a file is passed over as if it were not there, with one
// warning; where nothing is there, nothing is said.
bool isConfigFile(const QString& path)
{
    if (path.isEmpty())
        return false;
    const platform::FileTrust trust = platform::fileTrust(path);
    if (trust == platform::FileTrust::Trusted)
        return true;
    if (trust != platform::FileTrust::Missing)
        warnIgnored(path, trust);
    return false;
}

} // namespace

ConfigFile::ConfigFile() : homeDir(QDir::homePath()) {}

bool ConfigFile::locate()
{
    // A variable that names no regular file is passed over without a message, and the ordinary
    // search goes on.
    const QString fromEnvironment = QString::fromUtf8(qgetenv(configVariable));
    if (isConfigFile(fromEnvironment)) {
        qDebug() << "Using env var for ini file: " << fromEnvironment;
        foundPath = fromEnvironment;
        return true;
    }
    return searchDirectories(defaultFileName);
}

// The first match wins and later places are not looked at. When nothing matches, foundPath keeps
// its earlier value, so go by the return value.
bool ConfigFile::searchDirectories(const QString& fileName)
{
    // The path stays relative, so the working directory must not change between this search and
    // read.
    const QString inCurrentDirectory = QDir(QStringLiteral(".")).filePath(fileName);
    if (isConfigFile(inCurrentDirectory)) {
        qDebug() << "Found ini file in current directory";
        foundPath = inCurrentDirectory;
        qDebug() << "File path is : " << foundPath;
        return true;
    }
    qDebug() << "Did not find ini file (" << fileName
             << ") in current directory, now searching home: " << homeDir.path();

    const QString inHome = homeDir.absoluteFilePath(fileName);
    qDebug() << "Searching for ini in home: " << inHome;
    if (isConfigFile(inHome)) {
        foundPath = inHome;
        qDebug() << "Found ini file: " << foundPath;
        return true;
    }

    // The suffix follows the full name, giving nerlo.ini.txt, and is tried in the home directory
    // only.
    const QString inHomeWithSuffix = inHome + alternativeSuffix;
    if (isConfigFile(inHomeWithSuffix)) {
        foundPath = inHomeWithSuffix;
        qDebug() << "Found ini file (with .txt extension): " << foundPath;
        return true;
    }
    return false;
}

void ConfigFile::read()
{
    const platform::FileTrust trust =
        foundPath.isEmpty() ? platform::FileTrust::Missing : platform::fileTrust(foundPath);
    if (trust == platform::FileTrust::Missing) {
        qDebug() << "Cannot find nerlo.ini file to load";
        return;
    }
    if (trust != platform::FileTrust::Trusted) {
        warnIgnored(foundPath, trust);
        return;
    }

    QFile file(foundPath);
    if (!file.open(QIODevice::ReadOnly)) {
        qWarning() << "Cannot open ini file, using defaults: " << foundPath << file.errorString();
    } else if (const platform::FileTrust opened = platform::openFileTrust(file.handle());
               opened != platform::FileTrust::Trusted) {
        // Put in the place of the file examined since: not read either.
        warnIgnored(foundPath, opened);
        return;
    }
    readFrom(&file);
}

void ConfigFile::readFrom(QIODevice* device)
{
    QTextStream stream(device);
    // The file is the user's own text: UTF-8 on every platform, like the variable
    // that may name it. A byte order mark still selects its encoding.
    stream.setCodec("UTF-8");
    // The record must exist before the first line is applied, since applyLine dereferences the
    // pointer unchecked.
    settings = new ConfigSettings;

    // A closed file leaves the stream at its end at once.
    while (!stream.atEnd())
        applyLine(stream.readLine());
}

// Handles one line, splitting it at the first equals sign: "logo=a=b" gives the key "logo" and the
// value "a=b". Nothing is trimmed and case counts, so "skin = dark" has the key "skin " and is
// reported as unknown. When a key is repeated, the last line wins.
void ConfigFile::applyLine(const QString& line)
{
    const int separator = line.indexOf(QLatin1Char('='));
    const QString key = separator < 0 ? line : line.left(separator);
    // A line without an equals sign is all key with a null value, which is enough to switch on a
    // flag.
    const QString value = separator < 0 ? QString() : line.mid(separator + 1);
    ConfigSettings& s = *settings;

    if (key == QLatin1String("appLog")) {
        // The value is not looked at, so "appLog=false" switches logging on as well.
        s.appLog = true;
    } else if (key == QLatin1String("jsonLog")) {
        s.jsonLog = true;
    } else if (key.startsWith(QLatin1String("NERLO_")) || key.startsWith(QLatin1Char('G'))) {
        qDebug() << "Setting environment variable: " << value << " for " << key;
        // Takes effect at once, before the rest of the file is read. The search is already over,
        // so naming NERLO_CONFIG_INI here cannot redirect it.
        qputenv(key.toUtf8().constData(), value.toUtf8());
    } else if (key == QLatin1String("useTestPattern")) {
        qDebug() << "Using test pattern by if pipeline not otherwise set";
        s.useTestPattern = true;
    } else if (key == QLatin1String("simulateProtocolHandler")) {
        qDebug() << "Processing protocol handler simulator" << value;
        qDebug() << "Simulating protocol handler";
        s.simulateProtocolHandler = value;
    } else if (key.startsWith(QLatin1String("qaUrl"))) {
        qDebug() << "Using " << value << " for qaUrl";
        // The key is matched by its beginning, so "qaUrl2" lands in the same field; ccUrl below
        // works alike.
        s.qaUrl = value;
    } else if (key == QLatin1String("skin")) {
        qDebug() << "Setting skin to" << value;
        s.skin = value;
    } else if (key == QLatin1String("writeToConsole")) {
        s.writeToConsole = true;
    } else if (key.startsWith(QLatin1String("ccUrl"))) {
        qDebug() << "Using " << value << " for ccUrl";
        s.ccUrl = value;
    } else if (key == QLatin1String("logo")) {
        qDebug() << "Using " << value << " for logo";
        s.logo = value;
    } else if (key == QLatin1String("headerColor")) {
        qDebug() << "Using " << value << " for headerColor";
        s.headerColor = value;
    } else if (key == QLatin1String("simulateStats")) {
        qDebug() << "Simulating statistics";
        s.simulateStats = true;
    } else if (key == QLatin1String("trace")) {
        qDebug() << "Trace mode on";
        s.trace = value;
    } else if (key == QLatin1String("ignoreCertificateErrors")) {
        qDebug() << "ignoreCertificateErrors found";
        s.ignoreCertificateErrors = value;
    } else if (key == QLatin1String("ignoreRemoteSessionDetection")) {
        qDebug() << "Ignoring detection of remote sessions";
        s.ignoreRemoteSessionDetection = true;
    } else if (!key.isEmpty() && !key.startsWith(QLatin1Char('#'))) {
        // Unknown keys are reported and otherwise ignored. Blank lines and those starting with "#"
        // pass silently, as does a line with nothing before its equals sign.
        qDebug() << "ini key not recognized, you might have a typo: " << key;
    }
}
