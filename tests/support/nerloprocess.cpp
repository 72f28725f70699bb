#include "nerloprocess.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QTest>

NerloProcess::NerloProcess() : m_ownHome(std::make_unique<QTemporaryDir>())
{
    m_home = m_ownHome->path();
    init();
}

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
    if (!QFile::exists(binary()))
        QFile::copy(QStringLiteral(NERLO_BINARY), binary());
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
    m_process.setWorkingDirectory(m_home);
    m_process.setProcessChannelMode(QProcess::SeparateChannels);
    m_process.start(binary(), arguments);
    m_process.waitForStarted(10000);
}

bool NerloProcess::waitForFinished(int timeoutMs)
{
    if (m_process.state() == QProcess::NotRunning)
        return true;
    QDeadlineTimer deadline(timeoutMs);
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
    m_process.waitForFinished(5000);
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
    QDeadlineTimer deadline(timeoutMs);
    while (!deadline.hasExpired()) {
        if (readLog().contains(text))
            return true;
        QTest::qWait(50);
    }
    return readLog().contains(text);
}

QString NerloProcess::standardOutput()
{
    m_stdout += m_process.readAllStandardOutput();
    return QString::fromUtf8(m_stdout);
}
