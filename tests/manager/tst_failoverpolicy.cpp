// The failover decision on its own: which endpoint comes next, when the failure
// page comes, and what the failure count becomes, for the shapes of ring a launch
// URL can give.
#include "manager/failoverpolicy.h"

#include <QtTest>

Q_DECLARE_METATYPE(FailoverStep::Action)

class TestFailoverPolicy : public QObject
{
    Q_OBJECT
private slots:
    void nextStep_data();
    void nextStep();
    void countKeepsGrowingWhenTheRingGrows();
};

void TestFailoverPolicy::nextStep_data()
{
    QTest::addColumn<int>("ringSize");
    QTest::addColumn<int>("current");
    QTest::addColumn<int>("failures");
    QTest::addColumn<int>("limit");
    QTest::addColumn<FailoverStep::Action>("action");
    QTest::addColumn<int>("index");
    QTest::addColumn<int>("failuresAfter");

    const auto play = FailoverStep::Action::PlayEndpoint;
    const auto page = FailoverStep::Action::ShowFailurePage;
    QTest::newRow("ring of one: same endpoint again") << 1 << 0 << 0 << 0 << play << 0 << 1;
    QTest::newRow("next in the ring") << 3 << 0 << 0 << 0 << play << 1 << 1;
    QTest::newRow("wrap-around from the last") << 3 << 2 << 4 << 0 << play << 0 << 5;
    QTest::newRow("limit 0 means no limit") << 2 << 1 << 1000 << 0 << play << 0 << 1001;
    QTest::newRow("below the limit") << 2 << 0 << 2 << 3 << play << 1 << 3;
    QTest::newRow("limit reached") << 2 << 1 << 3 << 3 << page << 1 << 3;
    QTest::newRow("limit passed") << 2 << 0 << 5 << 3 << page << 0 << 5;
    QTest::newRow("negative limit counts as reached") << 2 << 0 << 0 << -1 << page << 0 << 0;
    QTest::newRow("no endpoint selected stays unselected") << 0 << -1 << 0 << 0 << play << -1 << 1;
}

void TestFailoverPolicy::nextStep()
{
    QFETCH(int, ringSize);
    QFETCH(int, current);
    QFETCH(int, failures);
    QFETCH(int, limit);
    QFETCH(FailoverStep::Action, action);
    QFETCH(int, index);
    QFETCH(int, failuresAfter);

    const FailoverStep step = nextFailoverStep(ringSize, current, failures, limit);
    QCOMPARE(step.action, action);
    QCOMPARE(step.index, index);
    QCOMPARE(step.failureCount, failuresAfter);
}

// A launch URL arriving later appends endpoints: the walk goes on into them, and
// the failures already counted still count against the limit.
void TestFailoverPolicy::countKeepsGrowingWhenTheRingGrows()
{
    int index = 0;
    int failures = 0;
    const int limit = 4;
    FailoverStep step = nextFailoverStep(1, index, failures, limit);
    QCOMPARE(step.index, 0);
    index = step.index;
    failures = step.failureCount;
    step = nextFailoverStep(1, index, failures, limit);
    index = step.index;
    failures = step.failureCount;
    QCOMPARE(failures, 2);

    // Two more endpoints arrive.
    step = nextFailoverStep(3, index, failures, limit);
    QCOMPARE(step.index, 1);
    QCOMPARE(step.failureCount, 3);
    step = nextFailoverStep(3, step.index, step.failureCount, limit);
    QCOMPARE(step.index, 2);
    QCOMPARE(step.failureCount, 4);
    step = nextFailoverStep(3, step.index, step.failureCount, limit);
    QCOMPARE(step.action, FailoverStep::Action::ShowFailurePage);
}

QTEST_APPLESS_MAIN(TestFailoverPolicy)
#include "tst_failoverpolicy.moc"
