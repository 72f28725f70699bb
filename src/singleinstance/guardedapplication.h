// The application base class that keeps one primary instance per user and
// executable. Construction elects this process primary (it opens the local
// server) or secondary; a secondary hands its message to the primary with
// sendToPrimary(), and the primary announces what arrives with receivedMessage().
//
// Threading: GUI thread only. Between processes the shared block's own
// system-wide lock serialises every access to it.
#pragma once

#include <QGuiApplication>

class GuardedApplicationPrivate;

class GuardedApplication : public QGuiApplication
{
    Q_OBJECT
public:
    enum Option
    {
        ScopeToUser = 1,
        NotifyOnSecondary = 4,
        HashWithoutVersion = 8,
        HashWithoutPath = 16,
    };

    GuardedApplication(int& argc, char** argv, bool secondaryAllowed, int options, int timeoutMs,
                       const QString& userData);
    ~GuardedApplication() override;

    bool runsAsSecondary() const;
    bool sendToPrimary(const QByteArray& message, int timeoutMs);

    // This instance's number: 0 in the primary, 1, 2, ... in secondaries.
    quint32 instanceNumber() const;
    // The name of the shared block and of the local server.
    QString channelName() const;

signals:
    void instanceStarted();
    void receivedMessage(uint instanceId, QByteArray message);

private:
    // Call with the block's lock held, after the election's checks: becomes the
    // primary, registers as a secondary, or (when secondaries are not allowed)
    // tells the primary and ends the process. Releases the lock.
    void takeRole(bool secondaryAllowed, int timeoutMs);

    friend class GuardedApplicationPrivate;
    GuardedApplicationPrivate* d;
};
