#include "sessionprocess.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QThread>

#include <csignal>
#include <unistd.h>

namespace {

// A field of a living process's /proc/<pid>/stat, counted from the one after
// the command name (which may itself hold blanks and parentheses): 1 its
// parent, 3 its session. -1 for a zombie or a process that is gone.
qint64 statField(const QString& pid, int index)
{
    QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
    if (!stat.open(QIODevice::ReadOnly))
        return -1;
    const QByteArray text = stat.readAll();
    const int end = text.lastIndexOf(')');
    if (end < 0)
        return -1;
    // state ppid pgrp session ...
    const QList<QByteArray> fields = text.mid(end + 2).split(' ');
    if (fields.size() <= index || fields.at(0) == "Z")
        return -1;
    return fields.at(index).toLongLong();
}

qint64 sessionOf(const QString& pid)
{
    return statField(pid, 3);
}

} // namespace

SessionProcess::SessionProcess(QObject* parent) : QProcess(parent)
{
    connect(this, &QProcess::started, this, [this] { m_sessionId = processId(); });
}

SessionProcess::~SessionProcess()
{
    endSession(2000);
}

void SessionProcess::setupChildProcess()
{
    ::setsid();
}

QList<qint64> SessionProcess::members() const
{
    QList<qint64> found;
    if (m_sessionId <= 0)
        return found;
    const QStringList entries = QDir(QStringLiteral("/proc")).entryList(QDir::Dirs);
    for (const QString& entry : entries) {
        bool numeric = false;
        const qint64 pid = entry.toLongLong(&numeric);
        if (numeric && sessionOf(entry) == m_sessionId)
            found.append(pid);
    }
    return found;
}

QList<qint64> SessionProcess::membersRunning(const QString& executable) const
{
    const QString wanted = QFileInfo(executable).canonicalFilePath();
    QList<qint64> found;
    for (const qint64 pid : members()) {
        if (QFileInfo(QStringLiteral("/proc/%1/exe").arg(pid)).canonicalFilePath() == wanted)
            found.append(pid);
    }
    return found;
}

QList<qint64> SessionProcess::membersStartedAs(const QString& executable) const
{
    const QList<qint64> running = membersRunning(executable);
    QList<qint64> started;
    for (const qint64 pid : running) {
        if (!running.contains(statField(QString::number(pid), 1)))
            started.append(pid);
    }
    return started;
}

void SessionProcess::endSession(int graceMs)
{
    if (m_sessionId <= 0)
        return;
    // The session's process group carries the leader's id; members that left the
    // group but not the session are reached one by one.
    ::kill(-pid_t(m_sessionId), SIGTERM);
    for (const qint64 pid : members())
        ::kill(pid_t(pid), SIGTERM);
    QDeadlineTimer deadline(graceMs);
    while (!members().isEmpty() && !deadline.hasExpired())
        QThread::msleep(50);
    for (const qint64 pid : members())
        ::kill(pid_t(pid), SIGKILL);
    waitForFinished(2000);
    m_sessionId = 0;
}
