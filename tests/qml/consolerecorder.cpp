#include "consolerecorder.h"

#include <QMutexLocker>

namespace {
ConsoleRecorder* current = nullptr;
QtMessageHandler previous = nullptr;
} // namespace

ConsoleRecorder::ConsoleRecorder(QObject* parent) : QObject(parent)
{
    current = this;
    install();
}

void ConsoleRecorder::install()
{
    // A test runner may install its own handler after this one; take the place in
    // front of it again and pass everything on to it.
    const QtMessageHandler before = qInstallMessageHandler(&ConsoleRecorder::handler);
    if (before != &ConsoleRecorder::handler)
        previous = before;
}

ConsoleRecorder::~ConsoleRecorder()
{
    qInstallMessageHandler(previous);
    current = nullptr;
}

QStringList ConsoleRecorder::lines() const
{
    QMutexLocker lock(&m_mutex);
    return m_lines;
}

int ConsoleRecorder::count(const QString& text) const
{
    QMutexLocker lock(&m_mutex);
    int n = 0;
    for (const QString& line : m_lines)
        n += line.contains(text) ? 1 : 0;
    return n;
}

void ConsoleRecorder::clear()
{
    install();
    QMutexLocker lock(&m_mutex);
    m_lines.clear();
}

void ConsoleRecorder::handler(QtMsgType type, const QMessageLogContext& context,
                              const QString& message)
{
    if (current) {
        QMutexLocker lock(&current->m_mutex);
        current->m_lines.append(message);
    }
    if (previous)
        previous(type, context, message);
}
