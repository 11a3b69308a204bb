// The crossing between a worker and the UI thread: hand-overs and queued work
// in order, failures carried back to the worker, the UI thread serving while
// it waits for a worker to end, and what happens without a UI thread.
#include "core/Thread.h"

#include <QStringList>
#include <QTest>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <stdexcept>
#include <string>

namespace {

using namespace std::chrono_literals;

// What ran where, in order; written by both threads.
class Trace
{
public:
    void Add(const QString &what)
    {
        std::lock_guard lock(m_mutex);
        m_items << what + (TThread::IsUiThread() ? QStringLiteral("@ui") : QStringLiteral("@worker"));
    }
    QString Text() const
    {
        std::lock_guard lock(m_mutex);
        return m_items.join(QLatin1Char(' '));
    }

private:
    mutable std::mutex m_mutex;
    QStringList m_items;
};

// A worker that plays a script of steps, separated by spaces:
//   Q:x  queue x          S:x  hand over x and wait
//   T:x  hand over something that throws x
//   X:x  end Execute by throwing x
class ScriptThread : public TThread
{
public:
    ScriptThread(const QString &script, Trace &trace)
        : TThread(true), m_steps(script.split(QLatin1Char(' '), Qt::SkipEmptyParts)), m_trace(trace)
    {
        AfterConstruction();
    }
    ~ScriptThread() override
    {
        Terminate();
        WaitFor();
    }
    std::string failedWith;

protected:
    void Execute() override
    {
        for (const QString &step : m_steps) {
            const QString label = step.mid(2);
            switch (step.at(0).toLatin1()) {
            case 'Q':
                Queue([this, label] { m_trace.Add(label); });
                break;
            case 'S':
            case 'T':
                try {
                    const bool throws = step.startsWith(QLatin1Char('T'));
                    Synchronize([this, label, throws] {
                        if (throws)
                            throw std::runtime_error(label.toStdString());
                        m_trace.Add(label);
                    });
                } catch (const std::exception &e) {
                    // Caught: the hand-over's own failure; lost: it never ran.
                    m_trace.Add((QString::fromUtf8(e.what()) == label ? QStringLiteral("caught:")
                                                                        : QStringLiteral("lost:")) +
                                label);
                }
                break;
            case 'X':
                throw std::runtime_error(label.toStdString());
            }
        }
    }
    void Failed(std::exception_ptr error) override
    {
        try {
            std::rethrow_exception(error);
        } catch (const std::exception &e) {
            failedWith = e.what();
            m_trace.Add(QStringLiteral("failed"));
        }
    }

private:
    QStringList m_steps;
    Trace &m_trace;
};

// The UI thread's side: what the event loop would do when woken.
class Bell
{
public:
    void Ring()
    {
        {
            std::lock_guard lock(m_mutex);
            ++m_rings;
        }
        m_rung.notify_all();
    }
    // Waits until rung or the slice has passed; bounded by the caller's loop.
    void Wait(std::chrono::milliseconds slice)
    {
        std::unique_lock lock(m_mutex);
        const int seen = m_rings;
        m_rung.wait_for(lock, slice, [&] { return m_rings != seen; });
    }

private:
    std::mutex m_mutex;
    std::condition_variable m_rung;
    int m_rings = 0;
};

enum class Ui { Loop, WaitFor, None, RemoveWhilePending };

} // namespace

Q_DECLARE_METATYPE(Ui)

class tst_Thread : public QObject
{
    Q_OBJECT
private slots:
    void cleanup() { TThread::RemoveUiThread(); }
    void crossing_data();
    void crossing();
    void emptyQueueWakesTheUiThread();
};

void tst_Thread::crossing_data()
{
    QTest::addColumn<QString>("script");
    QTest::addColumn<Ui>("ui");
    QTest::addColumn<QString>("trace");
    QTest::addColumn<QString>("fatal");

    QTest::newRow("queue and hand-over keep their order")
        << "Q:a S:b Q:c S:d" << Ui::Loop << "a@ui b@ui c@ui d@ui" << "";
    QTest::newRow("a failing hand-over is rethrown in the worker")
        << "S:a T:boom S:c" << Ui::Loop << "a@ui caught:boom@worker c@ui" << "";
    QTest::newRow("WaitFor on the UI thread serves hand-overs and the queue")
        << "S:a Q:b T:boom S:c" << Ui::WaitFor << "a@ui b@ui caught:boom@worker c@ui" << "";
    QTest::newRow("without a UI thread work runs at once in the worker")
        << "S:a Q:b T:boom" << Ui::None << "a@worker b@worker caught:boom@worker" << "";
    QTest::newRow("removal fails a pending hand-over, later ones run at once")
        << "S:a S:b" << Ui::RemoveWhilePending << "lost:a@worker b@worker" << "";
    QTest::newRow("an exception ending Execute is reported and kept")
        << "S:a X:broken" << Ui::WaitFor << "a@ui failed@worker" << "broken";
}

void tst_Thread::crossing()
{
    QFETCH(QString, script);
    QFETCH(Ui, ui);
    QFETCH(QString, trace);
    QFETCH(QString, fatal);

    Bell bell;
    if (ui != Ui::None)
        TThread::InstallUiThread([&bell] { bell.Ring(); });
    Trace seen;
    ScriptThread worker(script, seen);
    worker.Start();

    const auto deadline = std::chrono::steady_clock::now() + 10s;
    switch (ui) {
    case Ui::Loop:
        while (!worker.Finished() && std::chrono::steady_clock::now() < deadline) {
            bell.Wait(20ms);
            TThread::CheckSynchronize();
        }
        break;
    case Ui::RemoveWhilePending:
        while (!TThread::SynchronizePending() && std::chrono::steady_clock::now() < deadline)
            bell.Wait(20ms);
        QVERIFY(TThread::SynchronizePending());
        TThread::RemoveUiThread();
        break;
    case Ui::WaitFor:
    case Ui::None:
        break;
    }
    worker.WaitFor(); // on the UI thread, where there is one
    QVERIFY(worker.Finished());
    TThread::CheckSynchronize(); // nothing may be left behind
    QCOMPARE(seen.Text(), trace);
    QCOMPARE(bool(worker.FatalException()), !fatal.isEmpty());
    QCOMPARE(QString::fromStdString(worker.failedWith), fatal);
}

void tst_Thread::emptyQueueWakesTheUiThread()
{
    // A UI thread waiting for a shared value looks again when rung, and finds
    // no work queued by the ring itself.
    Bell bell;
    TThread::InstallUiThread([&bell] { bell.Ring(); });
    std::atomic<bool> value{false};
    std::thread worker([&] {
        value = true;
        TThread::Queue(nullptr);
    });
    const auto deadline = std::chrono::steady_clock::now() + 10s;
    while (!value && std::chrono::steady_clock::now() < deadline)
        bell.Wait(1s);
    worker.join();
    QVERIFY(value);
    QVERIFY(!TThread::SynchronizePending());
    TThread::CheckSynchronize();
}

QTEST_GUILESS_MAIN(tst_Thread)
#include "tst_thread.moc"
