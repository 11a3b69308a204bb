// The UI side of the crossing: a worker's hand-over runs from the event loop,
// and an eventfd wake-up that cannot be made fails start-up instead of leaving
// every hand-over unserved.
#include "core/Thread.h"
#include "platform/UiCrossing.h"

#include <QCoreApplication>
#include <QScopeGuard>
#include <QTest>

#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <atomic>
#include <system_error>
#include <thread>
#include <vector>

class tst_UiCrossing : public QObject
{
    Q_OBJECT
private slots:
    void noWakeUpFailsInstall()
    {
#ifndef KELO_WAKE_EVENTFD
        QSKIP("the posted event that wakes the UI thread here needs no descriptor of its own");
#endif
#if defined(__SANITIZE_ADDRESS__)
        // With every descriptor taken, the undefined-behaviour checker that
        // comes with this build reports the exception's own construction.
        QSKIP("needs a build without the address and undefined-behaviour checkers");
#endif
        // Use up every descriptor the process may open, then ask for the wake-up.
        rlimit saved{};
        QVERIFY(::getrlimit(RLIMIT_NOFILE, &saved) == 0);
        rlimit low = saved;
        low.rlim_cur = std::min<rlim_t>(saved.rlim_cur, 256);
        QVERIFY(::setrlimit(RLIMIT_NOFILE, &low) == 0);
        std::vector<int> taken;
        for (int fd; (fd = ::open("/dev/null", O_RDONLY | O_CLOEXEC)) >= 0;)
            taken.push_back(fd);
        bool threw = false;
        try {
            InstallUiCrossing();
        } catch (const std::system_error &) {
            threw = true;
        }
        for (int fd : taken)
            ::close(fd);
        ::setrlimit(RLIMIT_NOFILE, &saved);
        QVERIFY(threw);
        QVERIFY(!TThread::IsUiThread());
    }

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
};

QTEST_GUILESS_MAIN(tst_UiCrossing)
#include "tst_uicrossing.moc"
