/*
 * Carries a return to multicast through three stages: listening, warming up a standby, and a
 * probation after the switch. m_returnIndex marks the second stage and m_returnedIndex the third,
 * each -1 outside it. heard() opens the second, check() ends it by switching or giving up, and
 * judge() or failedOver() ends the third.
 */
#include "manager/returntomulticast.h"

#include "manager/pipelinechoice.h"
#include "manager/returnpolicy.h"
#include "manager/returnwatch.h"
#include "manager/standbystage.h"

#include <QDebug>

ReturnToMulticast::ReturnToMulticast(const QList<HostPortSetting>& ring, StandbyStage* stage,
                                     Situation situation, QObject* parent)
    : QObject(parent), m_ring(ring), m_stage(stage), m_situation(std::move(situation)),
      m_watch(new ReturnWatch(this))
{
    connect(m_watch, &ReturnWatch::heard, this, &ReturnToMulticast::heard);
    // A standby dropped for whatever reason is no return any more.
    connect(m_stage, &StandbyStage::dropping, this, [this] { m_returnIndex = -1; });
}

int ReturnToMulticast::firstMulticastIndex(const QList<HostPortSetting>& ring)
{
    for (int i = 0; i < ring.size(); ++i) {
        if (PipelineChoice::isPlayableMulticast(ring.at(i)))
            return i;
    }
    return -1;
}

void ReturnToMulticast::update()
{
    const int index = firstMulticastIndex(m_ring);
    if (!m_situation.mayListen() || index < 0 || m_returnIndex >= 0) {
        m_watch->stop();
        return;
    }
    const HostPortSetting& endpoint = m_ring.at(index);
    // Repeated calls do not restart the pause: watch() returns early for an endpoint it already
    // watches.
    m_watch->watch(endpoint.host, endpoint.port, endpoint.source);
}

void ReturnToMulticast::stop()
{
    m_watch->stop();
}

void ReturnToMulticast::heard()
{
    const int index = firstMulticastIndex(m_ring);
    if (index < 0 || !m_situation.onHttp())
        return;
    // Warmed up behind the HTTP stream, as a standby is before a failover; the
    // switch comes once it receives.
    m_stage->drop();
    qDebug() << "Multicast endpoint" << index << "is sending again, preparing to return to it";
    if (!m_stage->prepare(index)) {
        // Counted before update(), because watch() takes its next pause from the bounce count.
        m_watch->bounced();
        update();
        return;
    }
    // Set only after the drop above, whose dropping signal resets it to -1.
    m_returnIndex = index;
    m_returnStartMs = m_situation.nowMs();
}

void ReturnToMulticast::judge(qint64 nowMs)
{
    if (m_returnedIndex < 0 ||
        ReturnPolicy::fate(nowMs - m_returnedAtMs, false) != ReturnPolicy::ReturnFate::Held)
        return;
    m_watch->held();
    m_returnedIndex = -1;
}

void ReturnToMulticast::check(qint64 nowMs)
{
    // The standby is gone or belongs to another endpoint, so this return is over and listening may
    // resume.
    if (!m_stage->standby() || m_stage->index() != m_returnIndex) {
        m_returnIndex = -1;
        update();
        return;
    }
    if (m_stage->received()) {
        const int index = m_returnIndex;
        qDebug() << "Returning to multicast endpoint" << index << "from the HTTP stream";
        // State moves on before the signal, so a directly called slot finds the probation already
        // begun.
        m_returnIndex = -1;
        m_returnedIndex = index;
        m_returnedAtMs = m_situation.nowMs();
        emit switchBack(index);
        return;
    }
    // The longer limit counts: a time-out of 500 ms still leaves the standby 2000 ms, one of 3000
    // ms leaves 3000.
    if (nowMs - m_returnStartMs <
        qMax<qint64>(PipelineChoice::timeoutMsAt(m_ring, m_returnIndex), ReturnPolicy::listenMs))
        return;
    qDebug() << "Multicast endpoint" << m_returnIndex
             << "delivered nothing to its pipeline, staying on the HTTP stream";
    // The dropping signal clears m_returnIndex here; with it still set, update() would stop the
    // watch instead of starting it.
    m_stage->drop();
    m_watch->bounced();
    update();
}

void ReturnToMulticast::failedOver(int failedIndex)
{
    if (m_returnedIndex >= 0 && m_returnedIndex == failedIndex &&
        ReturnPolicy::fate(m_situation.nowMs() - m_returnedAtMs, true) ==
            ReturnPolicy::ReturnFate::Bounced) {
        // Failed again soon after the return: listen less often from now on.
        m_watch->bounced();
        qDebug() << "The return to multicast endpoint" << m_returnedIndex
                 << "did not hold; listening for it every"
                 << ReturnPolicy::intervalMs(m_watch->bounces()) << "ms";
    }
    m_returnedIndex = -1;
    m_returnIndex = -1; // a standby made for the return stays only as the next endpoint's
}
