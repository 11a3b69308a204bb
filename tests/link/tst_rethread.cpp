// The reader thread on its own, through its hooks and without a window,
// against a loopback device: link-up, status, the device going away or
// dropping at once, and replies that arrive in slow pieces.
#include "link/runtime/LinkHooks.h"
#include "link/runtime/LinkState.h"
#include "link/runtime/Rethread.h"
#include "link/TcpClient.h"
#include "link/TcpSettings.h"
#include "link/TrafficLog.h"
#include "support/LoopbackDevice.h"

#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

#include <atomic>
#include <stdexcept>

namespace {

const TBytes notice{13, 18, 0};

// The link with counting hooks in place of the windows. The refresh runs on
// the reader thread here: there is no UI thread to hand it to.
class LinkRig
{
public:
    explicit LinkRig(int port, TrafficLog *log = nullptr)
    {
        tcpc.SetHost("127.0.0.1");
        tcpc.Port = port;
        InstallLinkHooks(LinkHooks{
            [this] { return closing.load(); },
            &tcpc,
            [this](TcpClient *sender) {
                ++ups;
                sender->Write(notice, notice.size(), 0);
            },
            [this](TcpClient *) { ++downs; },
            [this] {
                ++refreshes;
                if (refreshFails)
                    throw std::runtime_error("the display is gone");
            },
            log,
            [this](std::exception_ptr) { ++threadFailures; },
        });
        LinkLock = std::make_unique<std::mutex>();
        LinkClient.reset(NewHookedLinkClient());
        LinkEnabled = true;
        ReaderThread = new TReThread(false);
    }
    ~LinkRig()
    {
        delete ReaderThread;
        RemoveLinkHooks();
        ResetLinkState();
    }

    TcpSettings tcpc;
    std::atomic<bool> closing{false};
    std::atomic<int> ups{0};
    std::atomic<int> downs{0};
    std::atomic<int> refreshes{0};
    std::atomic<bool> refreshFails{false};
    std::atomic<int> threadFailures{0};
};

TBytes concat(const TBytes &a, const TBytes &b)
{
    TBytes out = a;
    out.insert(out.end(), b.begin(), b.end());
    return out;
}

} // namespace

class tst_Rethread : public QObject
{
    Q_OBJECT
private slots:
    void statusThroughTheHooks();
    void deviceCloses_data();
    void deviceCloses();
    void droppedAtOnceIsPaced();
    void eachReplyHasItsOwnAllowance();
    void aDyingThreadIsReportedOnce();
};

void tst_Rethread::statusThroughTheHooks()
{
    LoopbackDevice device;
    LinkRig rig(device.port());
    QVERIFY(device.waitForBytes(3));
    QCOMPARE(device.received(), notice);
    device.send({13, 255, 10, 13, 8, 77, 13, 9, 40});
    QTRY_VERIFY_WITH_TIMEOUT(rig.refreshes >= 1, 5000);
    QCOMPARE(int(StatusVersion), 10);
    QCOMPARE(int(StatusCurrent), 77);
    QCOMPARE(int(StatusPosition), 40);
    QCOMPARE(AliveCount, 1);
    QCOMPARE(rig.ups.load(), 1);
    QCOMPARE(rig.downs.load(), 0);
}

void tst_Rethread::deviceCloses_data()
{
    QTest::addColumn<bool>("comesBack");
    QTest::newRow("back in time: silent reconnect") << true;
    QTest::newRow("gone: one link-down") << false;
}

void tst_Rethread::deviceCloses()
{
    QFETCH(bool, comesBack);
    LoopbackDevice device;
    LinkRig rig(device.port());
    QVERIFY(device.waitForBytes(3));
    device.send({13, 255, 3, 13, 9, 1});
    QTRY_VERIFY_WITH_TIMEOUT(rig.refreshes >= 1, 5000);

    if (!comesBack)
        device.closeListener();
    const int attempts = TReThread::ConnectAttempts;
    device.closeClient();

    if (comesBack) {
        QVERIFY(device.waitForConnections(2));
        QVERIFY(device.waitForBytes(6));
        QTRY_COMPARE_WITH_TIMEOUT(rig.ups.load(), 2, 5000);
        QCOMPARE(rig.downs.load(), 0);
        return;
    }
    QTRY_COMPARE_WITH_TIMEOUT(rig.downs.load(), 1, 5000);
    // Once for that link, however many attempts fail after it; the link is
    // still wanted and the thread keeps trying.
    QTRY_VERIFY_WITH_TIMEOUT(TReThread::ConnectAttempts >= attempts + 4, 5000);
    QCOMPARE(rig.downs.load(), 1);
    QVERIFY(LinkEnabled.load());
    QCOMPARE(rig.ups.load(), 1);
}

void tst_Rethread::droppedAtOnceIsPaced()
{
    // Something that accepts and closes at once, like a port forwarder with no
    // device behind it.
    LoopbackDevice device;
    device.setFrameHandler([](LoopbackDevice &d, const TBytes &) { d.closeClient(); });
    QElapsedTimer clock;
    clock.start();
    LinkRig rig(device.port());
    const int links = 6;
    QVERIFY(device.waitForConnections(links, 10000));
    // Each new connection waits out the idle pause from the last link-up;
    // without it they come hundreds a second.
    QVERIFY2(clock.elapsed() >= (links - 1) * TReThread::IdlePauseMs,
             qPrintable(QStringLiteral("%1 connections in %2 ms").arg(links).arg(clock.elapsed())));
}

void tst_Rethread::eachReplyHasItsOwnAllowance()
{
    LoopbackDevice device;
    LinkRig rig(device.port());
    QVERIFY(device.waitForBytes(3));
    const auto client = LinkClient.get();
    ResetReplyCode();
    // A slow "clearing" reply, then at once the start of the reply that ends
    // it: together they take longer than one read allowance, each takes less.
    const int readTimeout = rig.tcpc.ReadTimeout;
    const int pause = readTimeout * 6 / 10;
    device.sendSplit(concat(LoopbackDevice::reply(90), LoopbackDevice::reply(0)), {1000, 446, 1426}, pause);
    QTRY_COMPARE_WITH_TIMEOUT(ReplyCode.load(), 0, 10000);
    QCOMPARE(LinkClient.get(), client);
    QCOMPARE(device.connections(), 1);
    QCOMPARE(rig.downs.load(), 0);
}

void tst_Rethread::aDyingThreadIsReportedOnce()
{
    // A refresh that keeps failing fails the read, the recovery and the
    // handling of that failure: the thread ends. It must not end silently.
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("traffic.log"));
    TrafficLog log;
    QVERIFY(log.Open(path.toStdString()));
    LoopbackDevice device;
    {
        LinkRig rig(device.port(), &log);
        QVERIFY(device.waitForBytes(3));
        rig.refreshFails = true;
        device.send({13, 9, 40});
        QTRY_VERIFY_WITH_TIMEOUT(ReaderThread->Finished(), 10000);
        ReaderThread->WaitFor();
        QVERIFY(ReaderThread->FatalException());
        QCOMPARE(rig.threadFailures.load(), 1);
    }
    QVERIFY(log.Close());
    QFile file(path);
    QVERIFY(file.open(QIODevice::ReadOnly));
    const QByteArray text = file.readAll();
    QCOMPARE(text.count("the reader thread has ended: the display is gone"), 1);
}

QTEST_GUILESS_MAIN(tst_Rethread)
#include "tst_rethread.moc"
