// The reader thread with the real forms against a loopback device: link-up,
// status hand-over, the device going away, split and broken replies, the
// operator's link requests and shutdown.
#include "link/runtime/LinkState.h"
#include "forms/Kelo1.h"
#include "forms/Setup.h"
#include "link/runtime/Rethread.h"
#include "link/runtime/LinkHooks.h"
#include "link/TcpClient.h"
#include "platform/Application.h"
#include "support/LoopbackDevice.h"
#include "support/PanelFixture.h"

#include <QElapsedTimer>
#include <QScopeGuard>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>
#include <QTest>

#include <chrono>
#include <stdexcept>
#include <thread>

namespace {

const TBytes notice{13, 18, 0};

int countNotices(const std::vector<TBytes> &frames)
{
    return int(std::count(frames.begin(), frames.end(), notice));
}

QString linkLabel()
{
    return F_KELO->LConnect->text();
}

// Holds the upload's side of a reply wait.
void resetReply()
{
    ResetReplyCode();
}

// A listener whose queue is full: further connection attempts stay
// unanswered, like a host that does not answer.
struct SilentPort
{
    SilentPort()
    {
        listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in sa{};
        sa.sin_family = AF_INET;
        sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ::bind(listener, reinterpret_cast<sockaddr *>(&sa), sizeof sa);
        ::listen(listener, 0);
        socklen_t len = sizeof sa;
        ::getsockname(listener, reinterpret_cast<sockaddr *>(&sa), &len);
        port = ntohs(sa.sin_port);
        filler = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        ::connect(filler, reinterpret_cast<sockaddr *>(&sa), sizeof sa);
    }
    ~SilentPort()
    {
        ::close(filler);
        ::close(listener);
    }
    int listener;
    int filler;
    int port;
};

} // namespace

class tst_PanelLink : public QObject
{
    Q_OBJECT
private slots:
    void connectNoticeAtEveryLinkUp_data();
    void connectNoticeAtEveryLinkUp();
    void statusReachesTheForms();
    void splitReplyKeepsTheLink();
    void incompleteReplyRecovers();
    void linkNotWantedTearsDown();
    void refusedAttemptsArePaced();
    void closingLeavesTheLinkAlone();
    void terminateDuringConnectAttempt();
    void shutdownWithHandOverPending();
    void aDyingReaderThreadIsShown();
};

void tst_PanelLink::connectNoticeAtEveryLinkUp_data()
{
    QTest::addColumn<bool>("reset");
    QTest::newRow("device closes") << false;
    QTest::newRow("device resets") << true;
}

void tst_PanelLink::connectNoticeAtEveryLinkUp()
{
    QFETCH(bool, reset);
    LoopbackDevice device;
    PanelFixture panel(device.port());
    QTRY_COMPARE_WITH_TIMEOUT(linkLabel(), QStringLiteral("KELO connected!"), 5000);
    QTRY_COMPARE_WITH_TIMEOUT(countNotices(device.frames()), 1, 5000);
    QCOMPARE(F_Setup->B_Connect->text(), QStringLiteral("Disconnect"));
    QCOMPARE(F_Setup->PB_Con->Value(), 100.0);
    QVERIFY(!F_Setup->E_HDD->isEnabled());

    reset ? device.resetClient() : device.closeClient();
    // The thread notices through Connected and connects again, without a
    // link-down notification in between.
    QTRY_COMPARE_WITH_TIMEOUT(device.connections(), 2, 5000);
    QTRY_COMPARE_WITH_TIMEOUT(countNotices(device.frames()), 2, 5000);
    QCOMPARE(device.received(), (TBytes{13, 18, 0, 13, 18, 0}));
    QCOMPARE(linkLabel(), QStringLiteral("KELO connected!"));
    QCOMPARE(F_Setup->B_Connect->text(), QStringLiteral("Disconnect"));
}

void tst_PanelLink::statusReachesTheForms()
{
    LoopbackDevice device;
    PanelFixture panel(device.port());
    QTRY_VERIFY_WITH_TIMEOUT(device.waitForBytes(3, 0), 5000);
    device.send({13, 255, 10, 13, 8, 77, 13, 9, 40});
    QTRY_COMPARE_WITH_TIMEOUT(F_KELO->L_Current->text(), QStringLiteral("77 mA"), 5000);
    QCOMPARE(F_Setup->LVer->text(), QStringLiteral("0A"));
    QCOMPARE(F_Setup->LCnt->text(), QStringLiteral("1"));
    QCOMPARE(F_KELO->DialPosition, 40);
    QVERIFY(F_KELO->B_Off->isChecked());
    QVERIFY(PowerOn);

    device.send({13, 9, 0, 13, 8, 0});
    QTRY_COMPARE_WITH_TIMEOUT(F_KELO->L_Current->text(), QStringLiteral("0 mA"), 5000);
    QCOMPARE(F_Setup->LCnt->text(), QStringLiteral("2"));
    QVERIFY(!F_KELO->B_Off->isChecked());
    QVERIFY(!PowerOn);
    QCOMPARE(F_KELO->DialPosition, 40); // an off device leaves the dial where it was
}

void tst_PanelLink::splitReplyKeepsTheLink()
{
    LoopbackDevice device;
    PanelFixture panel(device.port());
    QTRY_VERIFY_WITH_TIMEOUT(device.waitForBytes(3, 0), 5000);
    const auto client = LinkClient.get();
    resetReply();
    // A status frame and a reply in pieces, the way TCP may deliver them.
    TBytes stream{13, 8, 5};
    const TBytes reply = LoopbackDevice::reply(4);
    stream.insert(stream.end(), reply.begin(), reply.end());
    device.sendSplit(stream, {4, 700, 1}, 150);
    QTRY_COMPARE_WITH_TIMEOUT(ReplyCode.load(), 4, 5000);
    QTRY_COMPARE_WITH_TIMEOUT(F_KELO->L_Current->text(), QStringLiteral("5 mA"), 5000);
    QCOMPARE(LinkClient.get(), client);
    QCOMPARE(device.connections(), 1);
    QCOMPARE(linkLabel(), QStringLiteral("KELO connected!"));
}

void tst_PanelLink::incompleteReplyRecovers()
{
    LoopbackDevice device;
    PanelFixture panel(device.port());
    QTRY_VERIFY_WITH_TIMEOUT(device.waitForBytes(3, 0), 5000);
    device.send({13, 255, 7, 13, 9, 3});
    QTRY_COMPARE_WITH_TIMEOUT(F_Setup->LVer->text(), QStringLiteral("07"), 5000);
    const auto client = LinkClient.get();
    resetReply();

    device.send({15}); // its rest never comes
    // After the read timeout: teardown with its notification, a new client
    // with the design settings, one refresh showing the reset values, and a
    // new link-up.
    QTRY_VERIFY_WITH_TIMEOUT(LinkClient.get() != client, 5000);
    QTRY_COMPARE_WITH_TIMEOUT(device.connections(), 2, 5000);
    QTRY_COMPARE_WITH_TIMEOUT(countNotices(device.frames()), 2, 5000);
    QTRY_COMPARE_WITH_TIMEOUT(F_Setup->LCnt->text(), QStringLiteral("0"), 5000);
    QCOMPARE(F_Setup->LVer->text(), QStringLiteral("XX"));
    QCOMPARE(ReplyCode.load(), ReplyPending); // no code from a partial reply
    const auto fresh = LinkClient.get();
    QCOMPARE(fresh->Port.load(), device.port());
    QCOMPARE(fresh->ConnectTimeout.load(), 3000);
    QCOMPARE(fresh->ReadTimeout.load(), 1000);
    QVERIFY(!fresh->UseNagle.load());
    QCOMPARE(fresh->Host(), std::string("127.0.0.1"));
    QTRY_COMPARE_WITH_TIMEOUT(linkLabel(), QStringLiteral("KELO connected!"), 5000);
}

void tst_PanelLink::linkNotWantedTearsDown()
{
    LoopbackDevice device;
    PanelFixture panel(device.port());
    QTRY_VERIFY_WITH_TIMEOUT(device.waitForBytes(3, 0), 5000);
    device.send({13, 255, 10, 13, 9, 3});
    QTRY_COMPARE_WITH_TIMEOUT(F_Setup->LVer->text(), QStringLiteral("0A"), 5000);

    LinkEnabled = false;
    QTRY_COMPARE_WITH_TIMEOUT(linkLabel(), QStringLiteral("KELO not found!"), 5000);
    QCOMPARE(F_Setup->B_Connect->text(), QStringLiteral("Connect"));
    QCOMPARE(F_Setup->PB_Con->Value(), 0.0);
    QCOMPARE(F_Setup->LVer->text(), QStringLiteral("XX"));
    QVERIFY(F_Setup->E_HDD->isEnabled());
    QTRY_VERIFY_WITH_TIMEOUT(!device.connected(), 5000);
    QCOMPARE(device.connections(), 1); // idle: no new attempt

    // Wanted again: the version and the alive count start from zero.
    LinkEnabled = true;
    QTRY_COMPARE_WITH_TIMEOUT(device.connections(), 2, 5000);
    QTRY_COMPARE_WITH_TIMEOUT(countNotices(device.frames()), 2, 5000);
    device.send({13, 8, 1});
    QTRY_COMPARE_WITH_TIMEOUT(F_KELO->L_Current->text(), QStringLiteral("1 mA"), 5000);
    QCOMPARE(F_Setup->LCnt->text(), QStringLiteral("0"));
    QCOMPARE(F_Setup->LVer->text(), QStringLiteral("XX"));
}

void tst_PanelLink::refusedAttemptsArePaced()
{
    int port;
    {
        LoopbackDevice gone;
        port = gone.port();
    }
    TReThread::ConnectAttempts = 0;
    PanelFixture panel(port);
    QElapsedTimer clock;
    clock.start();
    QTRY_VERIFY_WITH_TIMEOUT(TReThread::ConnectAttempts >= 3, 5000);
    // Without the pause a refused port is retried thousands of times a second.
    QVERIFY2(TReThread::ConnectAttempts <= clock.elapsed() / TReThread::IdlePauseMs + 2,
             qPrintable(QStringLiteral("%1 attempts in %2 ms").arg(TReThread::ConnectAttempts.load()).arg(clock.elapsed())));
    QCOMPARE(linkLabel(), QStringLiteral("KELO not found!"));
}

void tst_PanelLink::closingLeavesTheLinkAlone()
{
    LoopbackDevice device;
    PanelFixture panel(device.port());
    QTRY_VERIFY_WITH_TIMEOUT(device.waitForBytes(3, 0), 5000);
    device.send({13, 8, 5});
    QTRY_COMPARE_WITH_TIMEOUT(F_KELO->L_Current->text(), QStringLiteral("5 mA"), 5000);
    const auto client = LinkClient.get();

    // The Close button's first step, with the link still open: from now on the
    // thread decodes nothing, and an incomplete reply that would otherwise be a
    // read failure replaces no client.
    F_KELO->Closing = true;
    device.send({13, 8, 9, 15});
    // Nothing to wait for but time: more than one read allowance.
    QTest::qWait(client->ReadTimeout * 3 / 2);
    QCOMPARE(F_KELO->L_Current->text(), QStringLiteral("5 mA"));
    QCOMPARE(int(StatusCurrent), 5);
    QCOMPARE(LinkClient.get(), client);
    QVERIFY(client->Connected());
    QCOMPARE(device.connections(), 1);
    QCOMPARE(linkLabel(), QStringLiteral("KELO connected!"));
}

void tst_PanelLink::terminateDuringConnectAttempt()
{
    SilentPort silent;
    TReThread::ConnectAttempts = 0;
    QElapsedTimer clock;
    {
        PanelFixture panel(silent.port, QStringLiteral("127.0.0.1"), 2000);
        QTRY_VERIFY_WITH_TIMEOUT(TReThread::ConnectAttempts >= 1, 5000);
        clock.start();
    }
    // At most one attempt plus the final disconnect: no hang.
    QVERIFY(clock.elapsed() < 8000);
}

void tst_PanelLink::shutdownWithHandOverPending()
{
    LoopbackDevice device;
    QElapsedTimer clock;
    {
        PanelFixture panel(device.port());
        QTRY_VERIFY_WITH_TIMEOUT(device.waitForBytes(3, 0), 5000);
        device.send({13, 8, 9});
        // Wait without serving events, so the thread stays in its hand-over.
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(5);
        while (!TThread::SynchronizePending() && std::chrono::steady_clock::now() < until)
            std::this_thread::yield();
        QVERIFY(TThread::SynchronizePending());
        clock.start();
    }
    QVERIFY(!TThread::SynchronizePending());
    QVERIFY(clock.elapsed() < 5000);
}

void tst_PanelLink::aDyingReaderThreadIsShown()
{
    // What the reader thread reports from its own thread as it ends reaches
    // the operator once, on the UI thread.
    LoopbackDevice device;
    PanelFixture panel(device.port());
    QStringList shown;
    SetExceptionDisplay([&shown](const QString &message) {
        QVERIFY(TThread::IsUiThread());
        shown << message;
    });
    const auto restore = qScopeGuard([] { SetExceptionDisplay({}); });
    std::thread reader([] {
        InstalledLinkHooks().ThreadFailed(std::make_exception_ptr(std::runtime_error("socket table corrupt")));
    });
    reader.join();
    QTRY_COMPARE_WITH_TIMEOUT(shown, QStringList{QStringLiteral("socket table corrupt")}, 10000);
}

QTEST_MAIN(tst_PanelLink)
#include "tst_panel_link.moc"
