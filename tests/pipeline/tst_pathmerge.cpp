// The merge decision of a protected endpoint on its own: datagrams of the two
// paths handed in the order they arrive, as the probes hand them, and the figures
// it keeps for each path and after the merge.
#include "pipeline/pathmerge.h"

#include <QtTest>

#include <algorithm>
#include <vector>

namespace {

constexpr quint32 streamSsrc = 0x35353535;

std::vector<guint8> rtp(quint16 seq, quint32 ssrc = streamSsrc)
{
    std::vector<guint8> packet(12 + 188, 0x47);
    packet[0] = 0x80;
    packet[1] = 33;
    packet[2] = guint8(seq >> 8);
    packet[3] = guint8(seq & 0xff);
    for (int i = 0; i < 4; ++i)
        packet[size_t(8 + i)] = guint8(ssrc >> (24 - 8 * i));
    return packet;
}

PathMerge::Verdict take(PathMerge& merge, int path, quint16 seq, gint64 nowUs,
                        quint32 ssrc = streamSsrc)
{
    const std::vector<guint8> packet = rtp(seq, ssrc);
    return merge.take(path, packet.data(), packet.size(), nowUs);
}

} // namespace

class TestPathMerge : public QObject
{
    Q_OBJECT
private slots:
    void firstCopyWins_data();
    void firstCopyWins();
    void laggingPathNeverReachesBehindTheStart_data();
    void laggingPathNeverReachesBehindTheStart();
    void garbageAndStrangers();
    void restartedSenderIsTakenUp();
};

void TestPathMerge::firstCopyWins_data()
{
    QTest::addColumn<int>("firstSeq");
    QTest::addColumn<int>("lag");
    QTest::addColumn<int>("lossEvery1");
    QTest::addColumn<int>("lossEvery2");
    QTest::newRow("paths in step") << 100 << 0 << 0 << 0;
    QTest::newRow("second path behind, over the wrap of the numbers") << 65000 << 40 << 0 << 0;
    QTest::newRow("both lossy, now and then the same packet") << 65500 << 3 << 2 << 3;
    QTest::newRow("second behind by most of the window")
        << 1 << PathMerge::windowPackets - 100 << 7 << 0;
}

// Each sequence number passes once, whichever path brings it first; every other
// copy is late on its path; each path's own gaps are its loss, and the merged loss
// is what neither brought.
void TestPathMerge::firstCopyWins()
{
    QFETCH(int, firstSeq);
    QFETCH(int, lag);
    QFETCH(int, lossEvery1);
    QFETCH(int, lossEvery2);
    PathMerge merge;
    const int count = 20000;
    const auto lostOn = [](int every, int n) {
        return every > 0 && n % every == 0;
    };
    quint64 passed = 0;
    quint64 late = 0;
    int firstPassed = -1;
    // Path 1 sends n at step n, path 2 at step n + lag.
    for (int step = 0; step < count + lag; ++step) {
        const gint64 now = 1000000 + step * 1000;
        const int n1 = step;
        const int n2 = step - lag;
        if (n1 < count && !lostOn(lossEvery1, n1)) {
            const bool pass =
                take(merge, 0, quint16(firstSeq + n1), now) == PathMerge::Verdict::Pass;
            passed += pass;
            late += !pass;
            if (pass && firstPassed < 0)
                firstPassed = n1;
        }
        if (n2 >= 0 && !lostOn(lossEvery2, n2)) {
            const bool pass =
                take(merge, 1, quint16(firstSeq + n2), now) == PathMerge::Verdict::Pass;
            passed += pass;
            late += !pass;
            if (pass && firstPassed < 0)
                firstPassed = n2;
        }
    }
    const PathMerge::Figures figures = merge.figures();
    int neither = 0;
    int lost1 = 0;
    int lost2 = 0;
    // Numbers before the first one passed, brought only later by the other path:
    // the merged stream had started past them, so they are late.
    int beforeStart = 0;
    for (int n = 0; n < count; ++n) {
        lost1 += lostOn(lossEvery1, n);
        lost2 += lostOn(lossEvery2, n);
        neither += lostOn(lossEvery1, n) && lostOn(lossEvery2, n);
        beforeStart += n < firstPassed && !(lostOn(lossEvery1, n) && lostOn(lossEvery2, n));
    }
    // A loss at the very start or end is no gap between numbers seen.
    const QByteArray said = QStringLiteral("lost %1 %2 merged %3, expected %4 %5 %6")
                                .arg(figures.paths[0].lost)
                                .arg(figures.paths[1].lost)
                                .arg(figures.lost)
                                .arg(lost1)
                                .arg(lost2)
                                .arg(neither)
                                .toLatin1();
    QVERIFY2(qAbs(qint64(figures.paths[0].lost) - lost1) <= 2, said.constData());
    QVERIFY2(qAbs(qint64(figures.paths[1].lost) - lost2) <= 2, said.constData());
    QVERIFY2(qAbs(qint64(figures.lost) - neither) <= 2, said.constData());
    QCOMPARE(figures.passed, passed);
    QCOMPARE(qint64(passed), qint64(count - neither - beforeStart));
    QCOMPARE(figures.paths[0].late + figures.paths[1].late, late);
    QCOMPARE(figures.paths[0].received + figures.paths[1].received, passed + late);
    QCOMPARE(figures.paths[0].garbage + figures.paths[1].garbage, quint64(0));
}

void TestPathMerge::laggingPathNeverReachesBehindTheStart_data()
{
    QTest::addColumn<int>("joinedAt");
    QTest::addColumn<int>("lag");
    QTest::addColumn<bool>("laggingHeardFirst");
    QTest::newRow("leading path heard first") << 1605 << 14 << false;
    QTest::newRow("leading path heard first, over the wrap of the numbers") << 65530 << 47 << false;
    QTest::newRow("lagging path heard first") << 27110 << 21 << true;
}

// Both paths are joined at the same moment; the lagging one then brings, for as
// long as it lags, numbers the leading one carried before it was joined. The merged
// stream starts with the first number passed and never goes back behind it (the
// jitter buffer after the merge would take such a run of old numbers for a
// restarted stream, or drop them as too late); from there every number passes
// once.
void TestPathMerge::laggingPathNeverReachesBehindTheStart()
{
    QFETCH(int, joinedAt);
    QFETCH(int, lag);
    QFETCH(bool, laggingHeardFirst);
    PathMerge merge;
    const int count = 3000;
    std::vector<qint64> passed;
    const auto offer = [&](int path, qint64 n, gint64 now) {
        if (take(merge, path, quint16(n), now) == PathMerge::Verdict::Pass)
            passed.push_back(n);
    };
    // The sender sends n at step n; path 1 brings it at step n, path 2 at step
    // n + lag; both are heard from step joinedAt on.
    for (qint64 step = joinedAt; step < joinedAt + count + lag; ++step) {
        const gint64 now = 1000000 + step * 1000;
        const qint64 n1 = step < joinedAt + count ? step : -1;
        const qint64 n2 = step - lag;
        if (laggingHeardFirst)
            offer(1, n2, now);
        if (n1 >= 0)
            offer(0, n1, now);
        if (!laggingHeardFirst)
            offer(1, n2, now);
    }
    QVERIFY(!passed.empty());
    const qint64 first = passed.front();
    QCOMPARE(first, qint64(laggingHeardFirst ? joinedAt - lag : joinedAt));
    qint64 behind = 0;
    for (qint64 n : passed)
        behind += n < first;
    QCOMPARE(behind, qint64(0));
    std::vector<qint64> sorted = passed;
    std::sort(sorted.begin(), sorted.end());
    QVERIFY(std::adjacent_find(sorted.begin(), sorted.end()) == sorted.end());
    QCOMPARE(qint64(sorted.size()), joinedAt + count - first);
    const PathMerge::Figures figures = merge.figures();
    QCOMPARE(figures.lost, quint64(0));
    QCOMPARE(figures.passed, quint64(passed.size()));
    QCOMPARE(figures.paths[0].late + figures.paths[1].late,
             figures.paths[0].received + figures.paths[1].received - quint64(passed.size()));
}

void TestPathMerge::garbageAndStrangers()
{
    PathMerge merge;
    QCOMPARE(take(merge, 0, 7, 1000), PathMerge::Verdict::Pass);
    const guint8 shortDatagram[4] = {0x80, 33, 0, 8};
    QCOMPARE(merge.take(1, shortDatagram, sizeof shortDatagram, 2000), PathMerge::Verdict::Garbage);
    std::vector<guint8> notRtp = rtp(8);
    notRtp[0] = 0x47;
    QCOMPARE(merge.take(1, notRtp.data(), notRtp.size(), 3000), PathMerge::Verdict::Garbage);
    // Another sender while the stream's is heard: dropped, its numbers never mark
    // the window.
    QCOMPARE(take(merge, 1, 8, 4000, 0x0badf00d), PathMerge::Verdict::Garbage);
    QCOMPARE(take(merge, 1, 8, 5000), PathMerge::Verdict::Pass);
    QCOMPARE(take(merge, 0, 8, 6000), PathMerge::Verdict::Late);
    const PathMerge::Figures figures = merge.figures();
    QCOMPARE(figures.paths[1].garbage, quint64(3));
    QCOMPARE(figures.paths[0].garbage, quint64(0));
    QCOMPARE(figures.paths[0].late, quint64(1));
    QCOMPARE(figures.passed, quint64(2));
    QCOMPARE(merge.lastHeardUs(1), gint64(5000));
    QCOMPARE(merge.lastHeardUs(0), gint64(6000));
}

// A broadcaster started anew: another SSRC once the old one has been silent half
// a second, or numbers far behind the window, are taken up as the stream.
void TestPathMerge::restartedSenderIsTakenUp()
{
    PathMerge merge;
    for (int n = 0; n < 100; ++n)
        QCOMPARE(take(merge, n % 2, quint16(30000 + n), 1000 + n), PathMerge::Verdict::Pass);
    QCOMPARE(take(merge, 0, 5, 2000000, 0x11111111), PathMerge::Verdict::Pass);
    QCOMPARE(take(merge, 1, 5, 2000001, 0x11111111), PathMerge::Verdict::Late);
    QCOMPARE(take(merge, 1, 6, 2000002, 0x11111111), PathMerge::Verdict::Pass);
    // The same SSRC, numbers far behind: late at first, then the stream again.
    int passedAgain = 0;
    for (int n = 0; n < 200; ++n)
        passedAgain +=
            take(merge, 0, quint16(50000 + n), 3000000 + n, 0x11111111) == PathMerge::Verdict::Pass;
    QVERIFY(passedAgain > 100);
    QCOMPARE(merge.figures().lost, quint64(0));
}

QTEST_APPLESS_MAIN(TestPathMerge)
#include "tst_pathmerge.moc"
