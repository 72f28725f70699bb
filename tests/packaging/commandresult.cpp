/*
 * Runs a program to its end or its time-out and gathers its exit code and both output streams, so
 * that a test can check the result and print describe() when it failed. The call blocks; a program
 * that cannot start returns early with the process's error text, and one past its time-out is
 * killed but still has its output read.
 */
#include "commandresult.h"

#include <QProcess>

QString CommandResult::describe() const
{
    if (!finished)
        return QStringLiteral("did not finish: ") + errors.right(2000);
    return QStringLiteral("exit %1: %2%3")
        .arg(exitCode)
        .arg(errors.right(2000), output.right(1000));
}

CommandResult CommandResult::run(const QString& program, const QStringList& arguments,
                                 const QProcessEnvironment& environment, int timeoutMs,
                                 const QString& workingDirectory)
{
    CommandResult result;
    QProcess process;
    process.setProcessEnvironment(environment);
    if (!workingDirectory.isEmpty())
        process.setWorkingDirectory(workingDirectory);
    process.start(program, arguments);
    if (!process.waitForStarted(10000)) {
        result.errors = process.errorString();
        return result;
    }
    result.finished = process.waitForFinished(timeoutMs);
    if (!result.finished) {
        process.kill();
        process.waitForFinished(5000);
    }
    // After a crash or a kill the exit code means nothing, so -1 stands for it.
    result.exitCode = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
    result.output = QString::fromUtf8(process.readAllStandardOutput());
    result.errors += QString::fromUtf8(process.readAllStandardError());
    return result;
}
