// Writes finished log lines to the application log file "nerlo-app.log" and,
// when asked, echoes them to standard output. The file is its owner's alone
// (mode 0600, an older one tightened when started). Lines logged before the file
// is started are kept and written first, so a late start still holds the whole
// run.
//
// Threading: log() and noteDroppedLines() are called with logMutex() held (by the
// message handler, from any thread); startFileLogging() and setAlsoConsole() take
// the lock themselves.
#pragma once

#include <QObject>
#include <QTextStream>

class QFile;

class AppLogger : public QObject
{
    Q_OBJECT
public:
    explicit AppLogger(QFile* file);

    // Call with logMutex() held.
    void log(const QString& line);
    // Call with logMutex() held: records that this many lines were dropped before
    // the ones that follow.
    void noteDroppedLines(qint64 count);

    void setAlsoConsole(bool on);
    bool alsoConsole() const;
    bool fileActive() const;

public slots:
    void startFileLogging();

private:
    void writeToFile(const QString& line);
    QString droppedLinesNotice(qint64 count) const;

    QTextStream m_stream;
    QFile* m_file;
    bool m_fileActive = false;
    // The file could not be opened; nothing is kept for it any more.
    bool m_fileUnavailable = false;
    bool m_alsoConsole = false;
    // Lines dropped from AppContext::pendingFileLines since it was last emptied.
    qint64 m_droppedPendingLines = 0;
};
