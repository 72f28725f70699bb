// When what the return watch heard is a stream worth going back to, and how long
// it waits between listens after bounces: the policy's table, with time passed in.
#include "manager/returnpolicy.h"

#include <QtTest>

#include <vector>

// QTest passes table columns through QVariant, so the vector type has to be known to the meta-type
// system before addColumn and QFETCH use it.
Q_DECLARE_METATYPE(std::vector<qint64>)

namespace {

// count packets spread evenly from firstMs to lastMs.
std::vector<qint64> evenly(int count, qint64 firstMs, qint64 lastMs)
{
    // The first and last packets land exactly on the bounds, those between are rounded down:
    // evenly(20, 1000, 2999) gives 1000, 1105, 1210 and so on to 2999. The qMax avoids dividing by
    // zero for a single packet.
    std::vector<qint64> arrivals;
    for (int i = 0; i < count; ++i)
        arrivals.push_back(firstMs + (lastMs - firstMs) * i / qMax(1, count - 1));
    return arrivals;
}

} // namespace

class TestReturnPolicy : public QObject
{
    Q_OBJECT
private slots:
    void steady_data();
    void steady();
    void interval_data();
    void interval();
};

// The rows fit slices of 500 ms, four to a full listen. Steady then takes at least 20 packets
// within the listen and at most one empty slice.
void TestReturnPolicy::steady_data()
{
    QTest::addColumn<std::vector<qint64>>("arrivals");
    QTest::addColumn<qint64>("endMs");
    QTest::addColumn<bool>("expected");
    // A listen from 1000 to 3000 ms.
    QTest::newRow("nothing") << std::vector<qint64>() << qint64(3000) << false;
    QTest::newRow("a broadcast of 30 packets a second")
        << evenly(60, 1000, 2990) << qint64(3000) << true;
    QTest::newRow("just enough, one in every slice at least")
        << evenly(20, 1000, 2999) << qint64(3000) << true;
    QTest::newRow("too few packets, though in every slice")
        << evenly(19, 1000, 2999) << qint64(3000) << false;
    // Nothing arrives from 1500 to 1999, so one slice is empty. The twoGaps row below has the same
    // 60 packets but is silent until 2500, which empties two.
    std::vector<qint64> gap = evenly(30, 1000, 1490);
    for (qint64 at : evenly(30, 2000, 2990))
        gap.push_back(at);
    QTest::newRow("one slice empty: a busy moment of the reader") << gap << qint64(3000) << true;
    std::vector<qint64> twoGaps = evenly(30, 1000, 1490);
    for (qint64 at : evenly(30, 2500, 2990))
        twoGaps.push_back(at);
    QTest::newRow("two slices empty") << twoGaps << qint64(3000) << false;
    // Far more packets than needed, but all in the first slice: the number alone is not enough.
    QTest::newRow("a burst at the start, then silence")
        << evenly(200, 1000, 1400) << qint64(3000) << false;
    QTest::newRow("a stream that stopped half-way")
        << evenly(60, 1000, 1990) << qint64(3000) << false;
    QTest::newRow("a stream that began late") << evenly(60, 2100, 2990) << qint64(3000) << false;
    QTest::newRow("packets from before the listen do not count")
        << evenly(60, 0, 990) << qint64(3000) << false;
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

// The wait starts at 5 s and doubles with each bounce up to 300 s. Six bounces would give 5000 *
// 64 = 320000, so the cap applies; 1000 bounces check that the doubling does not overflow.
void TestReturnPolicy::interval_data()
{
    QTest::addColumn<int>("bounces");
    QTest::addColumn<qint64>("expected");
    QTest::newRow("never bounced") << 0 << qint64(5000);
    QTest::newRow("once") << 1 << qint64(10000);
    QTest::newRow("twice") << 2 << qint64(20000);
    QTest::newRow("six times") << 6 << qint64(300000);
    QTest::newRow("many times, still five minutes") << 1000 << qint64(300000);
}

void TestReturnPolicy::interval()
{
    QFETCH(int, bounces);
    QFETCH(qint64, expected);
    QCOMPARE(ReturnPolicy::intervalMs(bounces), expected);
}

// No application object is created, since the policy is tested with plain numbers and needs no
// event loop.
QTEST_APPLESS_MAIN(TestReturnPolicy)
#include "tst_returnpolicy.moc"
