// The pool that runs a fleet's devices: an exception from the caller's side
// ends the run in order, never the program.
#include "flash/output/InOrder.h"
#include "support/ProcessFigures.h"

#include <QTest>

#include <atomic>
#include <stdexcept>
#include <thread>

class tst_FlashInOrder : public QObject
{
    Q_OBJECT
private slots:
    void throwingCallerEndsTheRun_data();
    void throwingCallerEndsTheRun();
};

void tst_FlashInOrder::throwingCallerEndsTheRun_data()
{
    QTest::addColumn<int>("atOnce");
    QTest::addColumn<bool>("fromWaiting"); // else from done
    QTest::newRow("done, one worker") << 1 << false;
    QTest::newRow("done, four workers") << 4 << false;
    QTest::newRow("waiting, four workers") << 4 << true;
}

// The exception reaches the caller with the workers joined; a worker still
// joinable as it unwound would end the program in std::terminate.
void tst_FlashInOrder::throwingCallerEndsTheRun()
{
    QFETCH(int, atOnce);
    QFETCH(bool, fromWaiting);
    const std::size_t count = 50;
    const int threadsBefore = ProcessFigures::threads();
    std::atomic<bool> held{true}; // work(0) waits until the caller has waited once
    std::size_t doneCalls = 0;
    const auto work = [&](std::size_t i) {
        if (i == 0)
            while (held)
                std::this_thread::yield();
    };
    const auto done = [&](std::size_t i) {
        ++doneCalls;
        if (!fromWaiting && i == 2)
            throw std::runtime_error("stdout gone");
    };
    const auto waiting = [&] {
        held = false;
        if (fromWaiting)
            throw std::runtime_error("interrupted");
    };
    QVERIFY_THROWS_EXCEPTION(std::runtime_error,
                             RunInOrder(count, atOnce, work, done, waiting, std::chrono::milliseconds(1)));
    QCOMPARE(doneCalls, fromWaiting ? std::size_t(0) : std::size_t(3));
    // Every worker has been joined.
    QTRY_COMPARE(ProcessFigures::threads(), threadsBefore);
}

QTEST_GUILESS_MAIN(tst_FlashInOrder)
#include "tst_flash_inorder.moc"
