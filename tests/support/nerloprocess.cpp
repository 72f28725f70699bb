#include "nerloprocess.h"

#include "sanitizerslowdown.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QTest>

#include <algorithm>

namespace {

// The GStreamer registry caches the viewers of this build wrote, shared by all its
// tests; the viewer keeps its cache in the home, under this name.
const char registrySeeds[] = NERLO_BUILD_DIR "/test-registry";
const QString registryPattern = QStringLiteral("nerlo-registry-*.bin");
const QString registryFolder = QStringLiteral(".nerlo");

} // namespace

NerloProcess::NerloProcess() : m_ownHome(std::make_unique<QTemporaryDir>())
{
    m_home = m_ownHome->path();
    init();
    seedRegistry();
}

// The home is borrowed: m_ownHome stays null, so the fixture that created the folder must outlive
// this one.
NerloProcess::NerloProcess(const QString& homeDir) : m_home(homeDir)
{
    init();
}

void NerloProcess::init()
{
    m_environment = QProcessEnvironment::systemEnvironment();
    m_environment.insert(QStringLiteral("HOME"), m_home);
    m_environment.remove(QStringLiteral("LOCALAPPDATA"));
    m_environment.remove(QStringLiteral("NERLO_CONFIG_INI"));

    QDir(m_home).mkpath(QStringLiteral("bin"));
    // The first fixture on a home makes the copy; later ones find it and run the same path.
    if (!QFile::exists(binary()))
        QFile::copy(QStringLiteral(NERLO_BINARY), binary());

    // Leak reports are written as the child exits, so "finished" is the moment to
    // look; it is also emitted when the destructor or kill() ends the child.
    QObject::connect(&m_process, QOverload<int, QProcess::ExitStatus>::of(&QProcess::finished),
                     [this] { checkSanitizerReport(); });
}

void NerloProcess::checkSanitizerReport()
{
    // Reading drains QProcess's buffer, so the bytes are kept in m_stderr.
    m_stderr += m_process.readAllStandardError();
    if (m_sanitizerReported)
        return;
    static const char* const markers[] = {"ERROR: AddressSanitizer", "ERROR: LeakSanitizer",
                                          "runtime error:", "SUMMARY: UndefinedBehaviorSanitizer"};
    for (const char* marker : markers) {
        const int at = m_stderr.indexOf(marker);
        if (at < 0)
            continue;
        // One failure per fixture is enough, even if its process is started again.
        m_sanitizerReported = true;
        // The report starts a line or two before its marker; keep it whole but bounded.
        const QByteArray report = m_stderr.mid(qMax(0, at - 200), 30000);
        qWarning("Sanitizer report from %s (exit code %d):\n%s", qPrintable(binary()),
                 m_process.exitCode(), report.constData());
        // qFail() records the failure but does not leave the test function; the caller carries on.
        QTest::qFail("the Nerlo child process reported a sanitizer error", __FILE__, __LINE__);
        return;
    }
}

QString NerloProcess::binary() const
{
    return QDir(m_home).filePath(QStringLiteral("bin/Nerlo"));
}

NerloProcess::~NerloProcess()
{
    if (m_process.state() != QProcess::NotRunning) {
        m_process.kill();
        m_process.waitForFinished(5000);
    }
    keepRegistry();
}

void NerloProcess::seedRegistry()
{
    // A fresh home would have GStreamer load every plug-in to list it again (a
    // second of processor time or more, at each of the suite's hundreds of viewer
    // starts on two cores); the cache an earlier viewer of this build wrote is
    // given instead. GStreamer still checks it against the plug-ins on disk at
    // start and brings it up to date where anything differs.
    const QDir seeds(QString::fromUtf8(registrySeeds));
    const QStringList names = seeds.entryList({registryPattern}, QDir::Files);
    if (names.isEmpty())
        return;
    const QDir home(m_home);
    if (!home.mkpath(registryFolder))
        return;
    for (const QString& name : names)
        QFile::copy(seeds.filePath(name), home.filePath(registryFolder + QLatin1Char('/') + name));
}

void NerloProcess::keepRegistry()
{
    // Only a cache of the suite's usual plug-ins serves the others.
    if (!m_ownHome)
        return;
    for (const QString& key : m_environment.keys()) {
        if (key.startsWith(QLatin1String("GST_PLUGIN")) ||
            key.startsWith(QLatin1String("GST_REGISTRY")))
            return;
    }
    const QDir cache(QDir(m_home).filePath(registryFolder));
    const QStringList names = cache.entryList({registryPattern}, QDir::Files);
    if (names.isEmpty() || !QDir().mkpath(QString::fromUtf8(registrySeeds)))
        return;
    const QDir seeds(QString::fromUtf8(registrySeeds));
    for (const QString& name : names) {
        const QString seed = seeds.filePath(name);
        if (QFile::exists(seed))
            continue;
        // Tests run side by side: the copy gets its name only once it is whole,
        // and the first one kept stays.
        const QString partial = QStringLiteral("%1.%2-%3")
                                    .arg(seed)
                                    .arg(QCoreApplication::applicationPid())
                                    .arg(quintptr(this), 0, 16);
        if (!QFile::copy(cache.filePath(name), partial) || !QFile::rename(partial, seed))
            QFile::remove(partial);
    }
}

void NerloProcess::writeIni(const QString& contents)
{
    QFile file(QDir(m_home).filePath(QStringLiteral("nerlo.ini")));
    file.open(QIODevice::WriteOnly | QIODevice::Truncate);
    file.write(contents.toUtf8());
}

void NerloProcess::start(const QStringList& arguments)
{
    m_process.setProcessEnvironment(m_environment);
    m_process.setWorkingDirectory(m_workingDirectory.isEmpty() ? m_home : m_workingDirectory);
    m_process.setProcessChannelMode(QProcess::SeparateChannels);
    m_process.start(binary(), arguments);
    m_process.waitForStarted(10000 * sanitizerSlowdown);
}

bool NerloProcess::waitForFinished(int timeoutMs)
{
    if (m_process.state() == QProcess::NotRunning)
        return true;
    QDeadlineTimer deadline(timeoutMs * sanitizerSlowdown);
    // qWait() keeps events flowing, which a blocking wait on the process would not.
    while (m_process.state() != QProcess::NotRunning && !deadline.hasExpired())
        QTest::qWait(20);
    return m_process.state() == QProcess::NotRunning;
}

bool NerloProcess::terminate(int timeoutMs)
{
    m_process.terminate();
    return waitForFinished(timeoutMs);
}

void NerloProcess::kill()
{
    m_process.kill();
    // Blocks without the event loop, but finished is emitted inside this call, so the sanitizer
    // check has run on return.
    m_process.waitForFinished(5000 * sanitizerSlowdown);
}

QString NerloProcess::logPath() const
{
    return QDir(m_home).filePath(QStringLiteral("nerlo-app.log"));
}

QString NerloProcess::readLog() const
{
    QFile file(logPath());
    if (!file.open(QIODevice::ReadOnly))
        return QString();
    return QString::fromUtf8(file.readAll());
}

bool NerloProcess::waitForLog(const QString& text, int timeoutMs)
{
    QDeadlineTimer deadline(timeoutMs * sanitizerSlowdown);
    while (!deadline.hasExpired()) {
        // The whole file is searched each time, so text logged before the call, or by another
        // process sharing the home, matches too.
        if (readLog().contains(text))
            return true;
        QTest::qWait(50);
    }
    // One last look catches text written during the final sleep.
    return readLog().contains(text);
}

bool NerloProcess::expectLog(const QString& text, int timeoutMs)
{
    if (waitForLog(text, timeoutMs))
        return true;
    qWarning("No \"%s\" in the log in time. %s", qPrintable(text), qPrintable(describe()));
    return false;
}

QString NerloProcess::standardOutput()
{
    // Bytes are collected before decoding, so a UTF-8 character split between two reads stays
    // whole.
    m_stdout += m_process.readAllStandardOutput();
    return QString::fromUtf8(m_stdout);
}

QString NerloProcess::describe()
{
    m_stderr += m_process.readAllStandardError();
    QString state;
    if (m_process.state() != QProcess::NotRunning) {
        state = QStringLiteral("still running");
        QProcess gdb;
        gdb.start(QStringLiteral("gdb"),
                  {QStringLiteral("-p"), QString::number(m_process.processId()),
                   QStringLiteral("-batch"), QStringLiteral("-ex"),
                   QStringLiteral("thread apply 1 bt 40"), QStringLiteral("-ex"),
                   QStringLiteral("thread apply all bt 16")});
        if (gdb.waitForFinished(60000)) {
            QStringList stacks = QString::fromLocal8Bit(gdb.readAllStandardOutput()).split('\n');
            stacks.erase(std::remove_if(stacks.begin(), stacks.end(),
                                        [](const QString& line) {
                                            return line.startsWith(QLatin1String("[New LWP"));
                                        }),
                         stacks.end());
            state += QStringLiteral(", its threads:\n") + stacks.join('\n').left(40000);
        } else
            state += QStringLiteral(" (no stacks: gdb did not run)");
    } else {
        state = QStringLiteral("ended, %1 with exit code %2")
                    .arg(m_process.exitStatus() == QProcess::CrashExit ? QStringLiteral("crashed")
                                                                       : QStringLiteral("normally"))
                    .arg(m_process.exitCode());
    }
    return QStringLiteral("Nerlo %1\n--- end of its log:\n%2\n--- end of its standard error:\n%3")
        .arg(state, readLog().right(3000), QString::fromLocal8Bit(m_stderr.right(3000)));
}

void NerloProcess::countShownFrames()
{
    // Outside the home: a home under test may be read-only or full.
    m_gstLogDir = std::make_unique<QTemporaryDir>();
    m_environment.insert(QStringLiteral("GST_DEBUG"), QStringLiteral("basesink:5"));
    m_environment.insert(QStringLiteral("GST_DEBUG_NO_COLOR"), QStringLiteral("1"));
    m_environment.insert(QStringLiteral("GST_DEBUG_FILE"),
                         m_gstLogDir->filePath(QStringLiteral("gst-debug.txt")));
}

qint64 NerloProcess::framesShown()
{
    if (!m_gstLogDir)
        return 0;
    QFile file(m_gstLogDir->filePath(QStringLiteral("gst-debug.txt")));
    if (!file.open(QIODevice::ReadOnly) || !file.seek(m_gstLogRead))
        return m_framesShown;
    // basesink logs this once for every buffer it hands to the sink's render.
    static const QByteArray rendered = QByteArrayLiteral("<glsink> rendering object");
    const QByteArray fresh = file.readAll();
    // A line still being written is read again next time, whole.
    const int end = fresh.lastIndexOf('\n') + 1;
    m_gstLogRead += end;
    m_framesShown += fresh.left(end).count(rendered);
    return m_framesShown;
}

bool NerloProcess::waitForFramesShown(qint64 count, int timeoutMs)
{
    QDeadlineTimer deadline(timeoutMs);
    while (!deadline.hasExpired()) {
        // Strictly more: passing the current framesShown() waits for at least one new frame.
        if (framesShown() > count)
            return true;
        QTest::qWait(100);
    }
    return framesShown() > count;
}

qint64 NerloProcess::residentKilobytes() const
{
    QFile status(QStringLiteral("/proc/%1/status").arg(m_process.processId()));
    if (m_process.processId() <= 0 || !status.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray& line : status.readAll().split('\n')) {
        if (line.startsWith("VmRSS:"))
            return line.mid(6).trimmed().split(' ').value(0).toLongLong();
    }
    return -1;
}

int NerloProcess::openFileDescriptors() const
{
    if (m_process.processId() <= 0)
        return -1;
    const QDir fds(QStringLiteral("/proc/%1/fd").arg(m_process.processId()));
    if (!fds.exists())
        return -1;
    // Descriptors appear as links, many to sockets or pipes, which QDir lists only with the System
    // filter.
    return int(fds.entryList(QDir::AllEntries | QDir::System | QDir::NoDotAndDotDot).size());
}
