// What a finished helper command left behind, and the one way the packaging
// tests run such a command (dpkg, apt-cache, cmake, the desktop tools).
//
// Threading: the test's thread only.
#pragma once

#include <QProcessEnvironment>
#include <QString>
#include <QStringList>

struct CommandResult
{
    bool finished = false;
    int exitCode = -1;
    QString output;
    QString errors;

    bool succeeded() const { return finished && exitCode == 0; }
    // One line for a failure message: the command's exit and the end of its errors.
    QString describe() const;

    static CommandResult
    run(const QString& program, const QStringList& arguments,
        const QProcessEnvironment& environment = QProcessEnvironment::systemEnvironment(),
        int timeoutMs = 60000, const QString& workingDirectory = QString());
};
