// kelo-flash's Ctrl+C (and SIGTERM) in a child process of its own: the first signal only
// asks to stop; a second one right after it (timeout(1) signals the program
// and its process group) is the same request; a later one ends the process.
#include "flash/Interrupt.h"

#include <QtTest>

#include <chrono>
#include <csignal>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

class tst_FlashInterrupt : public QObject
{
    Q_OBJECT
private slots:
    void secondSignal_data();
    void secondSignal();
};

void tst_FlashInterrupt::secondSignal_data()
{
    QTest::addColumn<int>("signalNumber");
    QTest::addColumn<int>("gapMs"); // between the two signals
    QTest::addColumn<bool>("ends"); // the second one ends the process

    for (const int signalNumber : {SIGINT, SIGTERM}) {
        const char *name = signalNumber == SIGINT ? "SIGINT" : "SIGTERM";
        QTest::addRow("%s at once", name) << signalNumber << 0 << false;
        QTest::addRow("%s within the repeat time", name) << signalNumber << InterruptRepeatMs / 2 << false;
        QTest::addRow("%s later", name) << signalNumber << InterruptRepeatMs + 200 << true;
    }
}

void tst_FlashInterrupt::secondSignal()
{
    QFETCH(int, signalNumber);
    QFETCH(int, gapMs);
    QFETCH(bool, ends);
#ifdef __SANITIZE_THREAD__
    // ThreadSanitizer holds back a signal raised inside a handler and never
    // gives it the default action the handler restored, so the process lives on.
    if (ends)
        QSKIP("ThreadSanitizer does not deliver a re-raised signal to its default action");
#endif

    const pid_t child = ::fork();
    QVERIFY(child >= 0);
    if (child == 0) {
        using namespace std::chrono_literals;
        InstallInterruptHandler();
        std::raise(signalNumber);
        // A checked build may hand the signal over a little later.
        for (int i = 0; i < 1000 && !InterruptRequested(); ++i)
            std::this_thread::sleep_for(1ms);
        if (!InterruptRequested())
            ::_exit(3);
        // The time between the two is the point here, not a wait for something.
        std::this_thread::sleep_for(std::chrono::milliseconds(gapMs));
        std::raise(signalNumber);
        // Time for a second signal that ends the process to land.
        std::this_thread::sleep_for(100ms);
        ::_exit(0);
    }
    int status = 0;
    QCOMPARE(::waitpid(child, &status, 0), child);
    if (ends) {
        QVERIFY2(WIFSIGNALED(status) && WTERMSIG(status) == signalNumber, qPrintable(QString::number(status)));
    } else {
        QVERIFY2(WIFEXITED(status), qPrintable(QString::number(status)));
        QCOMPARE(WEXITSTATUS(status), 0);
    }
}

QTEST_GUILESS_MAIN(tst_FlashInterrupt)
#include "tst_flash_interrupt.moc"
