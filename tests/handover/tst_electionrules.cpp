// The rules both elections share: who a start is, given what the block and the
// channel say; how long a write to the primary may wait; how long a start pauses
// between tries. The election with Qt and the hand-over without Qt call these
// same functions, so a table here holds for both.
#include "handover/electionrules.h"

#include <QtTest>

#include <cstring>

// Feeds tables of inputs to decide, viewOf, writeWaitMs and pauseMs and compares what comes back.
// Qt Test runs each _data slot first to fill a table, then calls the slot of the same name once
// per row, where QFETCH reads the columns by name and type. viewOf returns the BlockView that
// decide takes, yet the two are tested apart: one test fills the view by hand, the other starts
// from a raw block. The role enum is declared a metatype so that a column can hold it.
Q_DECLARE_METATYPE(electionrules::Role)

class TestElectionRules : public QObject
{
    Q_OBJECT
private slots:
    void decidesAsBothElectionsDo_data();
    void decidesAsBothElectionsDo();
    void readsTheBlockItsRecordSays_data();
    void readsTheBlockItsRecordSays();
    void writeWaitIsBoundedAndNeverEndless_data();
    void writeWaitIsBoundedAndNeverEndless();
    void pauseSpreadsStartsOverEightToSeventeenMs_data();
    void pauseSpreadsStartsOverEightToSeventeenMs();
};

namespace {

// The channel's answer a row gives: silent, a primary answers, or not to be asked.
enum Channel
{
    Silent,
    Answers,
    NotAsked,
};

} // namespace

// The first five columns and channel are the input; role and the three flags after it are the
// expected decision. Values are matched to columns by position, so a new column needs a value at
// the same place in every row.
void TestElectionRules::decidesAsBothElectionsDo_data()
{
    QTest::addColumn<bool>("available");
    QTest::addColumn<bool>("consistent");
    QTest::addColumn<bool>("recorded");
    QTest::addColumn<bool>("alive");
    QTest::addColumn<bool>("secondariesAllowed");
    QTest::addColumn<int>("channel");
    QTest::addColumn<electionrules::Role>("role");
    QTest::addColumn<bool>("forgetPrimary");
    QTest::addColumn<bool>("onlyOnChannel");
    QTest::addColumn<bool>("channelAsked");

    using R = electionrules::Role;
    // The block names a live primary: the channel confirms it. Without Qt it is
    // not asked (that start connects to it itself).
    QTest::newRow("live primary") << true << true << true << true << true << int(Answers)
                                  << R::Secondary << false << false << true;
    QTest::newRow("live primary, no secondaries")
        << true << true << true << true << false << int(Answers) << R::Duplicate << false << false
        << true;
    // The recorded number is another process's now: the primary was killed.
    QTest::newRow("recorded process alive, channel silent")
        << true << true << true << true << true << int(Silent) << R::Primary << true << false
        << true;
    QTest::newRow("recorded process alive, channel silent, no secondaries")
        << true << true << true << true << false << int(Silent) << R::Primary << true << false
        << true;
    QTest::newRow("live primary, without Qt")
        << true << true << true << true << true << int(NotAsked) << R::Secondary << false << false
        << false;
    // No primary in the block: the channel decides.
    QTest::newRow("free block, silent channel")
        << true << true << false << false << true << int(Silent) << R::Primary << false << false
        << true;
    // onlyOnChannel is expected when the block was readable but named no live primary, while the
    // channel answered. The rows without a block expect false for the same answer.
    QTest::newRow("free block, primary on the channel alone")
        << true << true << false << false << true << int(Answers) << R::Secondary << false << true
        << true;
    QTest::newRow("free block, primary on the channel alone, no secondaries")
        << true << true << false << false << false << int(Answers) << R::Duplicate << false << true
        << true;
    // With neither a live primary in the block nor a channel to ask, the result is Undecided
    // rather than Primary: a channel that was not asked is no proof that the role is free.
    QTest::newRow("free block, without Qt")
        << true << true << false << false << true << int(NotAsked) << R::Undecided << false << false
        << false;
    // A primary that died is forgotten, then the channel decides.
    QTest::newRow("primary gone") << true << true << true << false << true << int(Silent)
                                  << R::Primary << true << false << true;
    QTest::newRow("primary gone, another answers")
        << true << true << true << false << true << int(Answers) << R::Secondary << true << true
        << true;
    QTest::newRow("primary gone, without Qt")
        << true << true << true << false << true << int(NotAsked) << R::Undecided << true << false
        << false;
    // A block being written decides nothing; the election with Qt waits for it.
    QTest::newRow("block being written") << true << false << true << true << true << int(Silent)
                                         << R::Undecided << false << false << false;
    // No block (refused, or its lock held too long): the channel alone.
    QTest::newRow("no block, silent channel")
        << false << false << false << false << true << int(Silent) << R::Primary << false << false
        << true;
    QTest::newRow("no block, primary answers")
        << false << false << false << false << true << int(Answers) << R::Secondary << false
        << false << true;
    QTest::newRow("no block, primary answers, no secondaries")
        << false << false << false << false << false << int(Answers) << R::Duplicate << false
        << false << true;
    QTest::newRow("no block, without Qt")
        << false << false << false << false << true << int(NotAsked) << R::Undecided << false
        << false << false;
}

void TestElectionRules::decidesAsBothElectionsDo()
{
    QFETCH(bool, available);
    QFETCH(bool, consistent);
    QFETCH(bool, recorded);
    QFETCH(bool, alive);
    QFETCH(bool, secondariesAllowed);
    QFETCH(int, channel);
    QFETCH(electionrules::Role, role);
    QFETCH(bool, forgetPrimary);
    QFETCH(bool, onlyOnChannel);
    QFETCH(bool, channelAsked);

    electionrules::BlockView view;
    view.available = available;
    view.consistent = consistent;
    view.primaryRecorded = recorded;
    view.primaryProcessExists = alive;
    // Counts the calls, so the last check catches both a needless question and a repeated one: the
    // expected count is exactly 0 or 1.
    int asked = 0;
    // Left empty for NotAsked. decide has to test it before calling, as calling an empty
    // std::function throws std::bad_function_call.
    std::function<bool()> primaryAnswers;
    if (channel != NotAsked)
        primaryAnswers = [&asked, channel] {
            ++asked;
            return channel == Answers;
        };

    const electionrules::Decision decision =
        electionrules::decide(view, secondariesAllowed, primaryAnswers);
    QCOMPARE(decision.role, role);
    QCOMPARE(decision.forgetPrimary, forgetPrimary);
    QCOMPARE(decision.primaryOnlyOnChannel, onlyOnChannel);
    QCOMPARE(asked, channelAsked ? 1 : 0);
}

// size, running, damaged and processExists shape the block and the process lookup; the rest is the
// expected view. The lookup is to be made only when the block is consistent and records a primary,
// so processExists is true in rows where alive is still false.
void TestElectionRules::readsTheBlockItsRecordSays_data()
{
    QTest::addColumn<int>("size");
    QTest::addColumn<bool>("running");
    QTest::addColumn<bool>("damaged");
    QTest::addColumn<bool>("processExists");
    QTest::addColumn<bool>("consistent");
    QTest::addColumn<bool>("recorded");
    QTest::addColumn<bool>("alive");
    QTest::addColumn<bool>("processAsked");

    const int full = instanceblock::blockSize;
    QTest::newRow("live primary") << full << true << false << true << true << true << true << true;
    QTest::newRow("primary gone") << full << true << false << false << true << true << false
                                  << true;
    QTest::newRow("no primary") << full << false << false << true << true << false << false
                                << false;
    QTest::newRow("being written")
        << full << true << true << true << false << false << false << false;
    QTest::newRow("too small") << full - 1 << true << false << true << false << false << false
                               << false;
}

void TestElectionRules::readsTheBlockItsRecordSays()
{
    QFETCH(int, size);
    QFETCH(bool, running);
    QFETCH(bool, damaged);
    QFETCH(bool, processExists);
    QFETCH(bool, consistent);
    QFETCH(bool, recorded);
    QFETCH(bool, alive);
    QFETCH(bool, processAsked);

    InstanceBlock block;
    std::memset(&block, 0, sizeof block);
    block.primaryRunning = running ? 1 : 0;
    block.primaryProcessId = 4242;
    block.secondaryCount = 3;
    // Comes after the last field is set: a field the checksum covers, changed later, would make
    // the block look half written. Flipping the checksum's lowest bit below produces just that
    // state.
    instanceblock::updateChecksum(&block);
    if (damaged)
        block.blockChecksum ^= 1;
    // Stays 0 when the lookup is not called; otherwise it must hold 4242, which shows that the
    // recorded process id is passed on unchanged.
    std::int64_t askedFor = 0;
    const electionrules::BlockView view =
        electionrules::viewOf(&block, std::size_t(size), [&](std::int64_t pid) {
            askedFor = pid;
            return processExists;
        });
    // A block that is too small or damaged still counts as available; only consistent turns false.
    // decide keeps the two apart: no block sends it to the channel, a block being written leaves
    // it Undecided.
    QVERIFY(view.available);
    QCOMPARE(view.consistent, consistent);
    QCOMPARE(view.primaryRecorded, recorded);
    QCOMPARE(view.primaryProcessExists, alive);
    QCOMPARE(askedFor, processAsked ? std::int64_t(4242) : std::int64_t(0));

    QVERIFY(!electionrules::viewOf(nullptr, 0, [](std::int64_t) { return true; }).available);
}

// Each expected value fits max(20, timeoutMs - elapsedMs): 100 - 50 gives 50, while 100 - 95
// leaves 5 and is raised to 20.
void TestElectionRules::writeWaitIsBoundedAndNeverEndless_data()
{
    QTest::addColumn<qint64>("elapsedMs");
    QTest::addColumn<int>("timeoutMs");
    QTest::addColumn<int>("waitMs");

    QTest::newRow("fresh budget") << qint64(0) << 100 << 100;
    QTest::newRow("half used") << qint64(50) << 100 << 50;
    QTest::newRow("less than the minimum left") << qint64(95) << 100 << 20;
    QTest::newRow("used up exactly") << qint64(100) << 100 << 20;
    // The plain difference would be -300. Qt's waiting calls take -1 as no time limit, so a
    // negative remainder must not get through.
    QTest::newRow("overrun") << qint64(400) << 100 << 20;
    QTest::newRow("no budget at all") << qint64(0) << 0 << 20;
    QTest::newRow("a second's budget") << qint64(10) << 1000 << 990;
}

void TestElectionRules::writeWaitIsBoundedAndNeverEndless()
{
    QFETCH(qint64, elapsedMs);
    QFETCH(int, timeoutMs);
    QFETCH(int, waitMs);
    QCOMPARE(electionrules::writeWaitMs(elapsedMs, timeoutMs), waitMs);
}

// The rows fit 8 + floor(random * 10 / 2^32), ten nearly equal steps. 429496729 * 10 is
// 4294967290, just under 2^32, so it adds 0; 429496730 * 10 is 4294967300 and adds 1. Such a
// product does not fit in 32 bits, so this form needs 64-bit arithmetic.
void TestElectionRules::pauseSpreadsStartsOverEightToSeventeenMs_data()
{
    QTest::addColumn<quint32>("random");
    QTest::addColumn<int>("pauseMs");

    QTest::newRow("lowest") << quint32(0) << 8;
    QTest::newRow("just below a tenth") << quint32(429496729) << 8;
    QTest::newRow("a tenth") << quint32(429496730) << 9;
    QTest::newRow("half") << quint32(0x80000000u) << 13;
    QTest::newRow("highest") << quint32(0xffffffffu) << 17;
}

void TestElectionRules::pauseSpreadsStartsOverEightToSeventeenMs()
{
    QFETCH(quint32, random);
    QFETCH(int, pauseMs);
    QCOMPARE(electionrules::pauseMs(random), pauseMs);
}

// No application object is created: the rules under test, and any test added here, must do without
// one.
QTEST_APPLESS_MAIN(TestElectionRules)
#include "tst_electionrules.moc"
