// When what the return watch heard is a stream worth going back to, whose stream
// it was, what it keeps of a flood, and how long it waits between listens after
// bounces: the policy's tables, with time passed in.
#include "manager/returnpolicy.h"

#include <QtTest>

#include <vector>

// QTest columns and QFETCH carry their values through Qt's meta-type system, which must be told of
// a type such as this one before a row can hold it.
Q_DECLARE_METATYPE(std::vector<qint64>)

namespace {

// count packets spread evenly from firstMs to lastMs.
std::vector<qint64> evenly(int count, qint64 firstMs, qint64 lastMs)
{
    // Both ends are included: dividing by count - 1 puts the last packet exactly on lastMs, and
    // qMax keeps a count of 1 from dividing by zero. Multiplying before the integer division keeps
    // rounding from adding up: 20 packets from 1000 to 2999 fall at 1000, 1105, 1210 and so on up
    // to 2999.
    std::vector<qint64> arrivals;
    for (int i = 0; i < count; ++i)
        arrivals.push_back(firstMs + (lastMs - firstMs) * i / qMax(1, count - 1));
    return arrivals;
}

// What a listen from startMs keeps of arrivals, as the watch keeps them.
std::vector<qint64> keptOf(const std::vector<qint64>& arrivals, qint64 startMs)
{
    std::vector<qint64> kept;
    // Each answer depends on what is kept so far, so arrivals are offered one by one in order of
    // time, and a kept one is appended before the next is asked about.
    for (qint64 at : arrivals) {
        if (ReturnPolicy::keeps(kept, at, startMs))
            kept.push_back(at);
    }
    return kept;
}

// Appends without sorting, so second must start after first ends for the result to stay in order
// of time. The copy taken by value is the one extended.
std::vector<qint64> joined(std::vector<qint64> first, const std::vector<qint64>& second)
{
    first.insert(first.end(), second.begin(), second.end());
    return first;
}

using Senders = std::vector<std::vector<qint64>>;

} // namespace

// A nested vector is a type of its own and needs its own declaration. It stands outside the
// unnamed namespace because the macro specialises a Qt template, which has to happen at global
// scope.
Q_DECLARE_METATYPE(Senders)

class TestReturnPolicy : public QObject
{
    Q_OBJECT
private slots:
    // QTest runs each slot once per row that the slot of the same name ending in _data lays out.
    void steady_data();
    void steady();
    void floodKeptBounded_data();
    void floodKeptBounded();
    void steadySender_data();
    void steadySender();
    void interval_data();
    void interval();
    void fateOfAReturn_data();
    void fateOfAReturn();
};

void TestReturnPolicy::steady_data()
{
    QTest::addColumn<std::vector<qint64>>("arrivals");
    QTest::addColumn<qint64>("endMs");
    QTest::addColumn<bool>("expected");
    // A listen from 1000 to 3000 ms.
    QTest::newRow("nothing") << std::vector<qint64>() << qint64(3000) << false;
    QTest::newRow("a broadcast of 30 packets a second")
        << evenly(60, 1000, 2990) << qint64(3000) << true;
    // Steps of about 105 ms put five packets in each 500 ms slice.
    QTest::newRow("just enough, one in every slice at least")
        << evenly(20, 1000, 2999) << qint64(3000) << true;
    // The 19 still fall 5, 5, 4 and 5 to the slices, so the total alone fails the row; with the
    // row above it pins the minimum at 20.
    QTest::newRow("too few packets, though in every slice")
        << evenly(19, 1000, 2999) << qint64(3000) << false;
    std::vector<qint64> gap = evenly(30, 1000, 1490);
    for (qint64 at : evenly(30, 2000, 2990))
        gap.push_back(at);
    QTest::newRow("one slice empty: a busy moment of the reader") << gap << qint64(3000) << true;
    // Still 60 packets, but none between 1490 and 2500: the two middle slices are empty, and the
    // count cannot make up for that.
    std::vector<qint64> twoGaps = evenly(30, 1000, 1490);
    for (qint64 at : evenly(30, 2500, 2990))
        twoGaps.push_back(at);
    QTest::newRow("two slices empty") << twoGaps << qint64(3000) << false;
    QTest::newRow("a burst at the start, then silence")
        << evenly(200, 1000, 1400) << qint64(3000) << false;
    QTest::newRow("a stream that stopped half-way")
        << evenly(60, 1000, 1990) << qint64(3000) << false;
    QTest::newRow("a stream that began late") << evenly(60, 2100, 2990) << qint64(3000) << false;
    QTest::newRow("packets from before the listen do not count")
        << evenly(60, 0, 990) << qint64(3000) << false;
    // Here the end, 400 ms after the start, decides, although 60 packets came.
    QTest::newRow("a listen cut shorter than a slice")
        << evenly(60, 1000, 1400) << qint64(1400) << false;
}

void TestReturnPolicy::steady()
{
    QFETCH(std::vector<qint64>, arrivals);
    QFETCH(qint64, endMs);
    QFETCH(bool, expected);
    QCOMPARE(ReturnPolicy::steady(arrivals, 1000, endMs), expected);
}

void TestReturnPolicy::floodKeptBounded_data()
{
    QTest::addColumn<std::vector<qint64>>("arrivals");
    QTest::addColumn<qint64>("endMs");
    // A listen from 1000 ms; each flood far larger than what is kept.
    QTest::newRow("a steady flood, 50 a millisecond") << evenly(100000, 1000, 2999) << qint64(3000);
    QTest::newRow("a flood in one slice only") << evenly(50000, 1100, 1300) << qint64(3000);
    QTest::newRow("a flood in all slices but one")
        << joined(evenly(20000, 1000, 1499), evenly(20000, 2000, 2999)) << qint64(3000);
    // The end lies 3950 ms after the start, so packets past the usual 2000 ms have to be bounded
    // as well.
    QTest::newRow("a flood judged late, within twice the listen")
        << evenly(100000, 1000, 4900) << qint64(4950);
    // The first 19 are one short of a stream, so the verdict hangs on some of the last slice's
    // flood being kept.
    QTest::newRow("19 packets, then a flood in the last slice")
        << joined(evenly(19, 1000, 2400), evenly(30000, 2500, 2999)) << qint64(3000);
    QTest::newRow("a trickle under a slice's share is kept whole")
        << evenly(60, 1000, 2990) << qint64(3000);
}

// No row states an expected verdict: the full list's own verdict is the measure, so a row fails
// only when dropping packets changes the outcome or too many are kept.
void TestReturnPolicy::floodKeptBounded()
{
    QFETCH(std::vector<qint64>, arrivals);
    QFETCH(qint64, endMs);
    const std::vector<qint64> kept = keptOf(arrivals, 1000);
    QVERIFY(int(kept.size()) <= ReturnPolicy::maximumKept);
    // The same judgment as on every arrival.
    QCOMPARE(ReturnPolicy::steady(kept, 1000, endMs), ReturnPolicy::steady(arrivals, 1000, endMs));
    // Applies to the trickle row, whose 15 packets a slice must all survive; the floods are far
    // above this limit.
    if (int(arrivals.size()) <= ReturnPolicy::steadyPackets * 3)
        QCOMPARE(kept.size(), arrivals.size());
}

void TestReturnPolicy::steadySender_data()
{
    QTest::addColumn<Senders>("senders");
    // An index into senders, with -1 for no known sender; in expected, -1 means that nobody is
    // returned to.
    QTest::addColumn<int>("known");
    QTest::addColumn<int>("expected");
    const std::vector<qint64> stream = evenly(60, 1000, 2990);
    const std::vector<qint64> trickle = evenly(8, 1000, 2990);
    // Thinned first, since a sender's list holds what a listen kept rather than every arrival.
    const std::vector<qint64> flood = keptOf(evenly(20000, 1000, 2999), 1000);
    // A listen from 1000 to 3000 ms; sender 0 the group's own when one is known.
    QTest::newRow("nobody") << Senders() << -1 << -1;
    QTest::newRow("one steady sender, none known yet") << Senders{stream} << -1 << 0;
    QTest::newRow("a stray packet first, then the broadcast") << Senders{{1000}, stream} << -1 << 1;
    QTest::newRow("two trickles are no stream together") << Senders{trickle, trickle} << -1 << -1;
    // Eight packets are no stream, yet they show the known sender is there, which is enough to
    // shut out a stranger who is steady.
    QTest::newRow("the known sender's trickle, a stranger's flood")
        << Senders{trickle, flood} << 0 << -1;
    QTest::newRow("the known sender's stream beside a stranger's")
        << Senders{stream, flood} << 0 << 0;
    // An empty list is what marks the known sender as silent; only then can another index win.
    QTest::newRow("the known sender silent, another one steady") << Senders{{}, stream} << 0 << 1;
    QTest::newRow("the known sender silent, a stranger's trickle")
        << Senders{{}, trickle} << 0 << -1;
}

void TestReturnPolicy::steadySender()
{
    QFETCH(Senders, senders);
    QFETCH(int, known);
    QFETCH(int, expected);
    QCOMPARE(ReturnPolicy::steadySender(senders, known, 1000, 3000), expected);
}

void TestReturnPolicy::interval_data()
{
    QTest::addColumn<int>("bounces");
    QTest::addColumn<qint64>("expected");
    QTest::newRow("never bounced") << 0 << qint64(5000);
    QTest::newRow("once") << 1 << qint64(10000);
    QTest::newRow("twice") << 2 << qint64(20000);
    // The wait doubles from 5000 ms with each bounce: five would give 160000, and six would give
    // 320000, the first to pass the cap of 300000.
    QTest::newRow("six times") << 6 << qint64(300000);
    // A thousand doublings would not fit in 64 bits, so the cap must hold for large counts too.
    QTest::newRow("many times, still five minutes") << 1000 << qint64(300000);
}

void TestReturnPolicy::interval()
{
    QFETCH(int, bounces);
    QFETCH(qint64, expected);
    QCOMPARE(ReturnPolicy::intervalMs(bounces), expected);
}

void TestReturnPolicy::fateOfAReturn_data()
{
    QTest::addColumn<qint64>("sinceReturnMs");
    QTest::addColumn<bool>("failedAgain");
    QTest::addColumn<int>("fate");

    // The fates are compared as int, which a column can hold without declaring the enum as a
    // meta-type.
    const int open = int(ReturnPolicy::ReturnFate::Open);
    const int held = int(ReturnPolicy::ReturnFate::Held);
    const int bounced = int(ReturnPolicy::ReturnFate::Bounced);
    QTest::newRow("just returned") << qint64(0) << false << open;
    QTest::newRow("failed at once") << qint64(0) << true << bounced;
    // With the "held" row this fixes the boundary: open up to bounceMs - 1, held from bounceMs on.
    // A failure takes precedence over the elapsed time on either side of it.
    QTest::newRow("a moment before it held") << ReturnPolicy::bounceMs - 1 << false << open;
    QTest::newRow("failed a moment before it held")
        << ReturnPolicy::bounceMs - 1 << true << bounced;
    QTest::newRow("held") << ReturnPolicy::bounceMs << false << held;
    QTest::newRow("long held") << 10 * ReturnPolicy::bounceMs << false << held;
    // Not judged held yet (nobody looked in time): a failure is still a bounce.
    QTest::newRow("failed before it was judged") << 2 * ReturnPolicy::bounceMs << true << bounced;
}

void TestReturnPolicy::fateOfAReturn()
{
    QFETCH(qint64, sinceReturnMs);
    QFETCH(bool, failedAgain);
    QFETCH(int, fate);
    QCOMPARE(int(ReturnPolicy::fate(sinceReturnMs, failedAgain)), fate);
}

// No application object is created: time comes in as plain numbers, so nothing here needs an event
// loop.
QTEST_APPLESS_MAIN(TestReturnPolicy)
#include "tst_returnpolicy.moc"
