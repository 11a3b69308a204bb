// The time a transfer reply may take to complete: each reply its own
// allowance, also one that begins in the read that completed the one before,
// and the deadline a blocking reader bounds its wait with.
#include "link/ReplyAllowance.h"

#include <QTest>

#include <vector>

namespace {

using namespace std::chrono_literals;

constexpr auto Allowance = 1000ms;

// One decode as the allowance sees it, at a time from the start.
struct Step
{
    enum Kind {
        Incomplete,        // the decode left a reply incomplete
        CompletedThenNext, // it completed one reply and left the next incomplete
        NothingLeft,       // it left no reply incomplete
    };
    int atMs;
    Kind kind;
    bool runOut;    // RunOut() says the read has failed
    int deadlineMs; // Deadline() afterwards, from the start; -1: none
};

} // namespace

Q_DECLARE_METATYPE(std::vector<Step>)

class tst_ReplyAllowance : public QObject
{
    Q_OBJECT
private slots:
    void steps_data();
    void steps();
};

void tst_ReplyAllowance::steps_data()
{
    QTest::addColumn<std::vector<Step>>("steps");
    using enum Step::Kind;

    QTest::newRow("completes just in time")
        << std::vector<Step>{{0, Incomplete, false, 1000}, {999, Incomplete, false, 1000}, {999, NothingLeft, false, -1}};
    QTest::newRow("runs out at the allowance")
        << std::vector<Step>{{0, Incomplete, false, 1000}, {400, Incomplete, false, 1000}, {1000, Incomplete, true, -1}};
    QTest::newRow("a reply begun in the read that completed the one before")
        << std::vector<Step>{{0, Incomplete, false, 1000},
                             {900, CompletedThenNext, false, 1900},
                             {1800, Incomplete, false, 1900},
                             {1900, Incomplete, true, -1}};
    QTest::newRow("after running out the next reply starts afresh")
        << std::vector<Step>{{0, Incomplete, false, 1000}, {1000, Incomplete, true, -1}, {1500, Incomplete, false, 2500},
                             {2400, Incomplete, false, 2500}};
    QTest::newRow("a complete decode in between")
        << std::vector<Step>{{0, Incomplete, false, 1000}, {500, NothingLeft, false, -1},
                             {800, Incomplete, false, 1800}, {1700, Incomplete, false, 1800}};
}

void tst_ReplyAllowance::steps()
{
    QFETCH(std::vector<Step>, steps);

    const auto start = ReplyAllowance::Clock::now();
    ReplyAllowance allowance;
    QVERIFY(!allowance.Deadline(Allowance));
    for (const Step &step : steps) {
        const auto at = start + std::chrono::milliseconds(step.atMs);
        if (step.kind == Step::NothingLeft)
            allowance.Reset();
        else
            QCOMPARE(allowance.RunOut(step.kind == Step::CompletedThenNext, Allowance, at), step.runOut);
        const auto deadline = allowance.Deadline(Allowance);
        const auto deadlineMs =
            deadline ? int(std::chrono::duration_cast<std::chrono::milliseconds>(*deadline - start).count()) : -1;
        QCOMPARE(deadlineMs, step.deadlineMs);
    }
}

QTEST_GUILESS_MAIN(tst_ReplyAllowance)
#include "tst_replyallowance.moc"
