// What one listen of the return watch makes of the datagrams it reads, without a
// socket: which count for the group, whose they are, and who is heard at the end.
// Each row is a listen of 232.1.1.1 from 0 ms, judged at 2000 ms unless it says
// otherwise, fed bursts of datagrams spread evenly over a stretch of time.
#include "manager/returnlisten.h"
#include "manager/returnpolicy.h"

#include <QtTest>

namespace {

const QHostAddress group(QStringLiteral("232.1.1.1"));
const QHostAddress first(QStringLiteral("192.0.2.1"));
const QHostAddress second(QStringLiteral("192.0.2.2"));
const QHostAddress firstMapped(QStringLiteral("::ffff:192.0.2.1"));

// count datagrams from sender to destination, evenly from fromMs to toMs.
struct Burst
{
    QHostAddress sender;
    QHostAddress destination;
    int count = 0;
    qint64 fromMs = 0;
    qint64 toMs = 0;
};

using Bursts = QList<Burst>;

} // namespace

Q_DECLARE_METATYPE(Burst)
Q_DECLARE_METATYPE(Bursts)
// Qt 5 gives the address no meta-type of its own.
Q_DECLARE_METATYPE(QHostAddress)

class TestReturnListen : public QObject
{
    Q_OBJECT
private slots:
    void judged_data();
    void judged();
    void sendersBounded();
};

void TestReturnListen::judged_data()
{
    QTest::addColumn<QHostAddress>("source");
    QTest::addColumn<bool>("bound");
    QTest::addColumn<QHostAddress>("known");
    QTest::addColumn<Bursts>("bursts");
    QTest::addColumn<qint64>("endMs");
    QTest::addColumn<QHostAddress>("heard"); // null: nobody
    QTest::addColumn<int>("otherDestination");

    const QHostAddress none;
    const QHostAddress elsewhere(QStringLiteral("232.1.1.2"));
    QTest::newRow("a steady stream is heard")
        << none << false << none << Bursts{{first, group, 80, 0, 1990}} << qint64(2000) << first
        << 0;
    QTest::newRow("a stray burst is not")
        << none << false << none << Bursts{{first, group, 10, 0, 100}} << qint64(2000) << none << 0;
    QTest::newRow("another group's stream counts for nothing")
        << none << false << none << Bursts{{first, elsewhere, 80, 0, 1990}} << qint64(2000) << none
        << 80;
    QTest::newRow("no destination, unbound socket: not the group's")
        << none << false << none << Bursts{{first, none, 80, 0, 1990}} << qint64(2000) << none
        << 80;
    QTest::newRow("no destination, socket bound to the group")
        << none << true << none << Bursts{{first, none, 80, 0, 1990}} << qint64(2000) << first << 0;
    QTest::newRow("the group spelled mapped into IPv6")
        << none << false << none
        << Bursts{{first, QHostAddress(QStringLiteral("::ffff:232.1.1.1")), 80, 0, 1990}}
        << qint64(2000) << first << 0;
    QTest::newRow("one sender, half its datagrams from a mapped address")
        << none << false << none
        << Bursts{{first, group, 40, 0, 1990}, {firstMapped, group, 40, 5, 1995}} << qint64(2000)
        << first << 0;
    QTest::newRow("a source-specific listen hears only its source")
        << first << false << none
        << Bursts{{second, group, 80, 0, 1990}, {first, group, 10, 0, 100}} << qint64(2000) << none
        << 80;
    QTest::newRow("the known sender wins over a steady stranger")
        << none << false << first << Bursts{{second, group, 80, 0, 1990}, {first, group, 5, 0, 100}}
        << qint64(2000) << none << 0;
    QTest::newRow("a stranger is heard while the known sender is silent")
        << none << false << first << Bursts{{second, group, 80, 0, 1990}} << qint64(2000) << second
        << 0;
    // Judged late (the window's thread was held up): the known sender's datagrams
    // came past the slices a listen keeps, the stranger's before.
    QTest::newRow("a known sender heard only late leaves no room for a stranger")
        << none << false << first
        << Bursts{{second, group, 160, 0, 3990}, {first, group, 40, 4100, 4500}} << qint64(4600)
        << none << 0;
}

void TestReturnListen::judged()
{
    QFETCH(QHostAddress, source);
    QFETCH(bool, bound);
    QFETCH(QHostAddress, known);
    QFETCH(Bursts, bursts);
    QFETCH(qint64, endMs);
    QFETCH(QHostAddress, heard);
    QFETCH(int, otherDestination);

    // The datagrams in the order of their times, as a socket hands them over.
    QList<QPair<qint64, Burst>> datagrams;
    for (const Burst& burst : bursts) {
        for (int i = 0; i < burst.count; ++i)
            datagrams.append(
                {burst.fromMs + (burst.toMs - burst.fromMs) * i / qMax(1, burst.count - 1), burst});
    }
    std::stable_sort(datagrams.begin(), datagrams.end(),
                     [](const auto& a, const auto& b) { return a.first < b.first; });

    ReturnListen listen(group, source, bound, known, 0);
    for (const auto& datagram : datagrams)
        listen.take(datagram.second.destination, datagram.second.sender, datagram.first);
    const int steady = listen.judge(endMs);

    const ReturnListen::Summary& summary = listen.summary();
    QCOMPARE(summary.datagrams, datagrams.size());
    QCOMPARE(summary.otherDestination, otherDestination);
    QCOMPARE(summary.steady, !heard.isNull());
    QCOMPARE(steady >= 0, !heard.isNull());
    QCOMPARE(listen.groupSender(), heard.isNull() ? known : heard);
}

void TestReturnListen::sendersBounded()
{
    ReturnListen listen(group, QHostAddress(), false, QHostAddress(), 0);
    // Twice as many senders as a listen keeps apart, each a steady stream.
    const int senders = 2 * ReturnPolicy::maximumSenders;
    for (int i = 0; i < 80; ++i) {
        for (int s = 0; s < senders; ++s)
            listen.take(group, QHostAddress(quint32(0xc0000200u + quint32(s))), i * 25);
    }
    QCOMPARE(listen.judge(2000), 0);
    const ReturnListen::Summary& summary = listen.summary();
    QCOMPARE(summary.senders, ReturnPolicy::maximumSenders);
    QCOMPARE(summary.leftAside, 80 * (senders - ReturnPolicy::maximumSenders));
    QVERIFY(summary.kept <= ReturnPolicy::maximumSenders * ReturnPolicy::maximumKept);
    QCOMPARE(summary.fromGroupSender, 80);
}

QTEST_GUILESS_MAIN(TestReturnListen)
#include "tst_returnlisten.moc"
