// The way back to multicast from the HTTP fallback. While an HTTP endpoint plays,
// the return watch listens now and then for the stream of the ring's first
// multicast endpoint; once it is heard, that endpoint's pipeline is warmed up as
// the standby behind the HTTP stream, and as soon as it receives the manager is
// asked to switch to it. A standby that receives nothing in time is given up and
// the watch listens less often; so does a return whose stream fails over again
// before ReturnPolicy judged it held.
//
// Threading: GUI thread only (the watch's socket and the manager's timer run there).
#pragma once

#include "core/hostportsetting.h"

#include <QList>
#include <QObject>

#include <functional>

class ReturnWatch;
class StandbyStage;

class ReturnToMulticast : public QObject
{
    Q_OBJECT
public:
    // What the return asks of the manager, when it needs it.
    struct Situation
    {
        // The manager's clock, in milliseconds.
        std::function<qint64()> nowMs;
        // Whether a window exists and an HTTP endpoint plays now.
        std::function<bool()> onHttp;
        // Whether the watch may listen now: on HTTP, and neither the test pattern
        // nor standbys switched off.
        std::function<bool()> mayListen;
    };

    // ring is the manager's endpoint list and stage where the return's standby is
    // made; both borrowed, outliving this object.
    ReturnToMulticast(const QList<HostPortSetting>& ring, StandbyStage* stage, Situation situation,
                      QObject* parent = nullptr);

    // The ring's first multicast endpoint that can be played; -1 when none.
    static int firstMulticastIndex(const QList<HostPortSetting>& ring);

    // What plays changed: the watch listens, or rests while it may not or a return
    // is under way.
    void update();
    // The watch rests (the current pipeline is stopped).
    void stop();
    // Whether the standby is the one made for the return.
    bool underway() const { return m_returnIndex >= 0; }
    // At each look at the current stream: a return that lasted is judged held; the
    // return's standby is switched to once it receives, or given up when it does
    // not in time.
    void judge(qint64 nowMs);
    void check(qint64 nowMs);
    // The current endpoint failed over: a return to it that was not judged held
    // bounced.
    void failedOver(int failedIndex);

    ReturnWatch* watch() const { return m_watch; }

signals:
    // The return's standby receives: endpoint index is to be switched to.
    void switchBack(int index);

private:
    void heard();

    const QList<HostPortSetting>& m_ring;
    StandbyStage* m_stage;
    Situation m_situation;
    ReturnWatch* m_watch;        // child of this object
    int m_returnIndex = -1;      // the endpoint the standby returns to; -1: none
    qint64 m_returnStartMs = -1; // when that standby was made
    int m_returnedIndex = -1;    // the endpoint last returned to, until it was judged
    qint64 m_returnedAtMs = -1;
};
