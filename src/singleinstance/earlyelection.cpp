#include "singleinstance/earlyelection.h"

#include "singleinstance/guardedapplicationprivate.h"

#include <cstdlib>

namespace {

// The election that run() made, until the application takes it. Touched by the
// GUI thread only.
std::unique_ptr<GuardedApplicationPrivate>& pendingElection()
{
    static std::unique_ptr<GuardedApplicationPrivate> election;
    return election;
}

} // namespace

bool EarlyElection::run(bool secondaryAllowed, int options, int timeoutMs, const QString& userData)
{
    auto election = std::make_unique<GuardedApplicationPrivate>(nullptr);
    election->options = options;
    if (!userData.isEmpty())
        election->userDataList.append(userData);
    if (election->elect(secondaryAllowed, timeoutMs) ==
        GuardedApplicationPrivate::Role::Duplicate) {
        // A start that may not be a secondary has told the primary; it ends here,
        // after leaving the block.
        election.reset();
        ::exit(0);
    }
    const bool secondary = !election->localServer;
    pendingElection() = std::move(election);
    return secondary;
}

bool EarlyElection::sendToPrimary(const QByteArray& message, int timeoutMs)
{
    GuardedApplicationPrivate* election = pendingElection().get();
    return election && election->sendToPrimary(message, timeoutMs);
}

void EarlyElection::end()
{
    pendingElection().reset();
}

std::unique_ptr<GuardedApplicationPrivate> EarlyElection::take()
{
    return std::move(pendingElection());
}
