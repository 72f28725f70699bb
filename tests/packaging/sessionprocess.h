// A child process that leads a session of its own, so that everything it starts
// (a desktop launcher and the program the launcher runs, with that program's own
// helpers) can be found and ended together without touching anything else.
//
// Threading: the test's thread only.
#pragma once

#include <QList>
#include <QProcess>

class SessionProcess : public QProcess
{
    Q_OBJECT
public:
    explicit SessionProcess(QObject* parent = nullptr);
    ~SessionProcess() override;

    // Process ids of the session's living members, the leader included.
    QList<qint64> members() const;
    // Members whose executable is the given file.
    QList<qint64> membersRunning(const QString& executable) const;
    // Those of them that were started as it, not forked from another of them: a
    // fork on its way to run another program (a helper, a plug-in scanner) shows
    // its parent's executable until it does.
    QList<qint64> membersStartedAs(const QString& executable) const;
    // SIGTERM to the session's process group, then SIGKILL to whatever is left.
    void endSession(int graceMs = 5000);

protected:
    void setupChildProcess() override;

private:
    qint64 m_sessionId = 0;
};
