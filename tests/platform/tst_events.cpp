// The wait in the event loop that the update dialog sleeps in: a timer's
// handler that ends the wait ends it, also when that timer was the last
// thing the loop was waiting for.
#include "platform/Events.h"
#include "platform/Timer.h"

#include <QAbstractEventDispatcher>
#include <QScopeGuard>
#include <QTest>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>

class tst_Events : public QObject
{
    Q_OBJECT
private slots:
    void timerEndsTheWait_data()
    {
        QTest::addColumn<int>("intervalMs");
        QTest::newRow("at once") << 1;
        QTest::newRow("after a while") << 300;
    }

    void timerEndsTheWait()
    {
        QFETCH(int, intervalMs);
        TTimer timer(nullptr, intervalMs);
        bool fired = false;
        timer.OnTimer = [&](QObject *) {
            fired = true;
            timer.SetEnabled(false);
        };

        // A wait that never ends would hang the test: a helper wakes the
        // loop after a generous bound, and the test then fails instead.
        std::mutex mutex;
        std::condition_variable over;
        bool done = false;
        std::atomic<bool> rescued{false};
        QAbstractEventDispatcher *const loop = QAbstractEventDispatcher::instance();
        std::thread rescuer([&] {
            std::unique_lock lock(mutex);
            while (!done) {
                if (!over.wait_for(lock, std::chrono::seconds(30), [&] { return done; })) {
                    rescued = true;
                    loop->wakeUp();
                }
            }
        });
        const auto join = qScopeGuard([&] {
            {
                std::lock_guard lock(mutex);
                done = true;
            }
            over.notify_one();
            rescuer.join();
        });

        timer.SetEnabled(true);
        while (!fired && !rescued)
            Events::HandleMessage();
        QVERIFY2(!rescued, fired ? "the timer's handler ran, but the wait went on" : "the timer never fired");
        QVERIFY(fired);
    }
};

QTEST_MAIN(tst_Events)
#include "tst_events.moc"
