// The application base class that keeps one primary instance per user and
// executable. Construction elects this process primary (it opens the local
// server) or secondary; a secondary hands its message to the primary with
// sendToPrimary(), and the primary announces what arrives with receivedMessage().
//
// The election can also run before the GUI exists (EarlyElection, under a plain
// QCoreApplication and without the GUI library): a later start then hands its
// message over and ends without ever opening the display, and the primary's
// channel already takes connections while its window is still being made. The
// GuardedApplication constructed afterwards adopts that election instead of
// running its own.
//
// Threading: GUI thread only (the thread that enters main). Between processes the
// shared block's own system-wide lock serialises every access to it.
#pragma once

#include "handover/guardoptions.h"

#include <QGuiApplication>

class GuardedApplicationPrivate;

class GuardedApplication : public QGuiApplication
{
    Q_OBJECT
public:
    enum Option
    {
        ScopeToUser = guardoptions::ScopeToUser,
        NotifyOnSecondary = guardoptions::NotifyOnSecondary,
        HashWithoutVersion = guardoptions::HashWithoutVersion,
        HashWithoutPath = guardoptions::HashWithoutPath,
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
    friend class GuardedApplicationPrivate;
    GuardedApplicationPrivate* d;
};
