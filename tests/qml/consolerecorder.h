// Keeps the messages the window writes with console.log and console.error so that
// QML tests can check the texts the log handler would receive. Installed as the
// process's message handler; every message still reaches the previous handler.
// Threading: messages may arrive from any thread; the list is guarded by a mutex.
#pragma once

#include <QMutex>
#include <QObject>
#include <QStringList>

class ConsoleRecorder : public QObject
{
    Q_OBJECT
public:
    explicit ConsoleRecorder(QObject* parent = nullptr);
    ~ConsoleRecorder() override;

    // Every message since the last clear, oldest first.
    Q_INVOKABLE QStringList lines() const;
    // How many messages contain the text.
    Q_INVOKABLE int count(const QString& text) const;
    // Also puts the recorder back in front of any handler installed since.
    Q_INVOKABLE void clear();

private:
    void install();
    static void handler(QtMsgType type, const QMessageLogContext& context, const QString& message);

    mutable QMutex m_mutex;
    QStringList m_lines;
};
