#include "logging/applogger.h"

#include "core/appcontext.h"
#include "core/platform.h"
#include "logging/logmessagehandler.h"

#include <QCoreApplication>
#include <QDebug>
#include <QFile>
#include <QTime>

#include <cstdio>

namespace {

// Created on first use, kept until the process ends. Guarded by logMutex().
QTextStream& consoleStream()
{
    // The QFile is never deleted, so the static stream cannot outlive its device.
    static QFile* out = [] {
        auto* file = new QFile;
        file->open(stdout, QIODevice::ReadWrite | QIODevice::Unbuffered);
        return file;
    }();
    static QTextStream stream(out);
    return stream;
}

} // namespace

AppLogger::AppLogger(QFile* file) : m_file(file) {}

void AppLogger::log(const QString& line)
{
    if (m_fileActive)
        writeToFile(line);
    else if (!m_fileUnavailable)
        appendBounded(appContext().pendingFileLines, line, m_droppedPendingLines);

    if (m_alsoConsole) {
        QTextStream& console = consoleStream();
        console << line.toUtf8() << "\n";
        console.flush();
    }
}

// While the file is not started, the notice takes a place in the pending list like a line; if the
// list is full, it pushes out the oldest entry, which is counted in turn.
void AppLogger::noteDroppedLines(qint64 count)
{
    const QString notice = droppedLinesNotice(count);
    if (m_fileActive)
        writeToFile(notice);
    else if (!m_fileUnavailable)
        appendBounded(appContext().pendingFileLines, notice, m_droppedPendingLines);
}

void AppLogger::setAlsoConsole(bool on)
{
    std::lock_guard<std::recursive_mutex> lock(logMutex());
    m_alsoConsole = on;
}

bool AppLogger::alsoConsole() const
{
    std::lock_guard<std::recursive_mutex> lock(logMutex());
    return m_alsoConsole;
}

bool AppLogger::fileActive() const
{
    std::lock_guard<std::recursive_mutex> lock(logMutex());
    return m_fileActive;
}

void AppLogger::startFileLogging()
{
    {
        std::lock_guard<std::recursive_mutex> lock(logMutex());
        if (!m_fileUnavailable && !m_file->isOpen()) {
            // The log tells what the user watched, from where and with which
            // pages: the user's to read alone, an older log as much as a new one.
            platform::makeOwnerOnlyFile(m_file->fileName());
            if (!m_file->open(QIODevice::Append | QIODevice::Text)) {
                // A read-only or missing home: the program runs on without its log
                // file, says so once where a console would show it, and keeps no
                // lines for a file that will not come.
                std::fprintf(stderr, "Nerlo: no log file, %s cannot be written: %s\n",
                             qPrintable(m_file->fileName()), qPrintable(m_file->errorString()));
                m_fileUnavailable = true;
                appContext().pendingFileLines.clear();
                m_droppedPendingLines = 0;
            }
        }
        if (!m_fileUnavailable) {
            m_fileActive = true;
            m_stream.setDevice(m_file);

            QStringList pending;
            pending.swap(appContext().pendingFileLines);
            if (m_droppedPendingLines > 0) {
                writeToFile(droppedLinesNotice(m_droppedPendingLines));
                m_droppedPendingLines = 0;
            }
            for (const QString& line : qAsConst(pending))
                writeToFile(line);
        }
    }
    qDebug() << "Nerlo app started at " << QTime::currentTime().toString(Qt::TextDate);
    // The log may be switched on before the application object exists.
    QString path = platform::executableFilePath();
    if (path.isEmpty() && QCoreApplication::instance())
        path = QCoreApplication::applicationFilePath();
    qDebug() << "Nerlo app path " << path;
}

void AppLogger::writeToFile(const QString& line)
{
    m_stream << line.toUtf8() << "\n";
    // Flushed line by line because the message handler aborts the process right after logging a
    // fatal message.
    m_stream.flush();
}

QString AppLogger::droppedLinesNotice(qint64 count) const
{
    QMessageLogContext noContext;
    return formatLogLine(QtWarningMsg, noContext,
                         QStringLiteral("%1 earlier log lines were dropped: the in-memory log "
                                        "buffer is full")
                             .arg(count));
}
