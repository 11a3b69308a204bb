// Hosts the link cannot reach: one that does not answer, an empty one, a
// name that does not resolve, and a port that refuses. The panel keeps
// trying without a message, at a pace that costs neither a CPU core nor the
// network, and comes up as soon as the operator names the right host.
// Everything stays on loopback; the name is under the reserved .invalid
// domain, which never resolves.
#include "FaultRig.h"
#include "link/runtime/Rethread.h"
#include "support/LoopbackDevice.h"
#include "support/ProcessFigures.h"
#include "support/SilentListener.h"

#include <QElapsedTimer>
#include <QScopeGuard>
#include <QTest>

#include <condition_variable>
#include <mutex>
#include <netdb.h>

using namespace Faults;

class tst_FaultsHosts : public QObject
{
    Q_OBJECT
private slots:
    void unreachable_data();
    void unreachable();
    void closeWhileTheNameServerIsSilent();
};

void tst_FaultsHosts::unreachable_data()
{
    QTest::addColumn<QString>("host");
    QTest::addColumn<int>("connectTimeoutMs");
    QTest::addColumn<int>("paceMs");      // the least time between two attempts
    QTest::addColumn<int>("minAttempts"); // seen before the operator steps in

    // The device listens on 127.0.0.1 only; the other loopback addresses
    // stand for hosts that are wrong in one way or another.
    QTest::newRow("does not answer") << "127.0.0.2" << 1000 << 1000 << 2;
    QTest::newRow("empty") << "" << 3000 << TReThread::IdlePauseMs << 4;
    QTest::newRow("does not resolve") << "kelo.invalid" << 3000 << TReThread::IdlePauseMs << 4;
    QTest::newRow("refuses") << "127.0.0.3" << 3000 << TReThread::IdlePauseMs << 4;
}

void tst_FaultsHosts::unreachable()
{
    QFETCH(QString, host);
    QFETCH(int, connectTimeoutMs);
    QFETCH(int, paceMs);
    QFETCH(int, minAttempts);

    ExceptionRecorder shown;
    LoopbackDevice device;
    // Only used by the row whose host does not answer: same port, its own address.
    SilentListener silent("127.0.0.2", device.port());
    QVERIFY(silent.ok());
    const int threadsBefore = ProcessFigures::threadsBesidesQtPool();
    TReThread::ConnectAttempts = 0;

    PanelFixture panel(device.port(), host, connectTimeoutMs);
    QElapsedTimer clock;
    clock.start();
    QCOMPARE(QString::fromStdString(F_KELO->TCPC.Host()), host);

    QTRY_VERIFY_WITH_TIMEOUT(TReThread::ConnectAttempts >= minAttempts, Wait);
    const int attempts = TReThread::ConnectAttempts;
    const qint64 elapsed = clock.elapsed();
    QVERIFY2(attempts <= elapsed / paceMs + 2,
             qPrintable(QStringLiteral("%1 attempts in %2 ms").arg(attempts).arg(elapsed)));
    QCOMPARE(linkLabel(), QStringLiteral("KELO not found!"));
    QCOMPARE(device.connections(), 0);

    // The operator opens the setup dialog, finds the stored host, and names the device.
    F_KELO->B_Setup->click();
    QVERIFY(F_Setup->isVisible());
    QCOMPARE(F_Setup->E_HDD->text(), host);
    QCOMPARE(F_Setup->B_Connect->text(), QStringLiteral("Connect"));
    F_Setup->E_HDD->setText(QStringLiteral("127.0.0.1"));
    F_Setup->B_Connect->click();
    QTRY_COMPARE_WITH_TIMEOUT(linkLabel(), QStringLiteral("KELO connected!"), Wait);
    QCOMPARE(F_Setup->B_Connect->text(), QStringLiteral("Disconnect"));
    // The device accepts on its own thread: its count may lag the link-up.
    QTRY_COMPARE_WITH_TIMEOUT(device.connections(), 1, Wait);
    QTRY_VERIFY_WITH_TIMEOUT(device.waitForBytes(3, 0), Wait); // its ConnectNotice

    // Name look-ups run on helper threads bounded by the connect time-out:
    // none outlives its attempt.
    QTRY_VERIFY_WITH_TIMEOUT(ProcessFigures::threadsBesidesQtPool() <= threadsBefore + 1, Wait); // + the reader thread
    QCOMPARE(shown.shown(), QStringList());
}

// A name server that swallows every query: the resolver blocks far longer
// than the connect time-out (here until the test lets go). Close must not wait for it.
void tst_FaultsHosts::closeWhileTheNameServerIsSilent()
{
    struct Silence
    {
        std::mutex mutex;
        std::condition_variable released;
        bool over = false;
        std::atomic<int> asked{0};
    };
    auto silence = std::make_shared<Silence>();
    TcpClient::LookupForTests = [silence](const std::string &, std::uint32_t &) {
        ++silence->asked;
        std::unique_lock lock(silence->mutex);
        silence->released.wait_for(lock, std::chrono::seconds(60), [&] { return silence->over; });
        return EAI_AGAIN;
    };
    const auto restore = qScopeGuard([silence] {
        {
            std::lock_guard lock(silence->mutex);
            silence->over = true;
        }
        silence->released.notify_all();
        TcpClient::LookupForTests = nullptr;
    });

    ExceptionRecorder shown;
    auto panel = std::make_unique<PanelFixture>(LoopbackDevice().port(), QStringLiteral("kelo.example"));
    QTRY_VERIFY_WITH_TIMEOUT(silence->asked >= 1, Wait);
    QElapsedTimer closing;
    closing.start();
    F_KELO->B_Close->click();
    panel.reset(); // the reader thread has ended, the forms are gone
    QVERIFY2(closing.elapsed() < 4000, qPrintable(QStringLiteral("Close took %1 ms").arg(closing.elapsed())));
    QCOMPARE(shown.shown(), QStringList());
}

QTEST_MAIN(tst_FaultsHosts)
#include "tst_faults_hosts.moc"
