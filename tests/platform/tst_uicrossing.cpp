// The UI side of the crossing: a worker's hand-over runs from the event loop,
// and the bell, rung once per burst, rings again for the next one, so no
// queued work is left waiting.
#include "core/Thread.h"
#include "platform/UiCrossing.h"

#include <QCoreApplication>
#include <QScopeGuard>
#include <QTest>

#include <atomic>
#include <thread>

class tst_UiCrossing : public QObject
{
    Q_OBJECT
private slots:
    void handOverRunsFromTheEventLoop()
    {
        InstallUiCrossing();
        std::atomic<bool> ranOnUi{false};
        std::thread worker([&] {
            try {
                TThread::Synchronize([&] { ranOnUi = TThread::IsUiThread(); });
            } catch (...) {
                // Failed by the removal below when the check has given up.
            }
        });
        const auto done = qScopeGuard([&] {
            RemoveUiCrossing();
            worker.join();
        });
        QTRY_VERIFY_WITH_TIMEOUT(ranOnUi, 10000);
    }

    void everyQueuedItemOfABurstRuns()
    {
        InstallUiCrossing();
        constexpr int items = 5000;
        int ran = 0; // UI thread only
        std::thread worker([&] {
            for (int i = 0; i < items; ++i) {
                TThread::Queue([&ran] { ++ran; });
                if (i % 64 == 0)
                    std::this_thread::yield(); // some land while the UI thread drains
            }
        });
        const auto done = qScopeGuard([&] {
            worker.join();
            RemoveUiCrossing();
        });
        QTRY_COMPARE_WITH_TIMEOUT(ran, items, 10000);
    }
};

QTEST_GUILESS_MAIN(tst_UiCrossing)
#include "tst_uicrossing.moc"
