// The TCP client against a loopback device: what the reader thread and the
// writers rely on when the connection opens, carries data and goes away.
#include "link/TcpClient.h"
#include "os/Address.h"
#include "support/LoopbackDevice.h"
#include "support/ProcessFigures.h"

#include <QScopeGuard>
#include <QTest>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <mutex>
#include <thread>

namespace {

std::unique_ptr<TcpClient> clientFor(int port, int timeoutMs = 3000)
{
    auto c = std::make_unique<TcpClient>();
    c->SetHost("127.0.0.1");
    c->Port = port;
    c->ConnectTimeout = timeoutMs;
    c->UseNagle = false;
    return c;
}

// Waits for input until the buffer holds n bytes or the peer's close is seen.
void readUntil(TcpClient &c, std::size_t n)
{
    for (int i = 0; i < 40 && c.InputBuffer().Count() < n && !c.ClosedGracefully(); ++i)
        c.CheckForDataOnSource(123);
}

int freePort()
{
    LoopbackDevice d; // listens on a free port, then goes
    return d.port();
}

// A name server that answers nothing until let go, then names 127.0.0.1.
struct HangingNameServer
{
    std::mutex mutex;
    std::condition_variable released;
    bool answering = false;
    int inFlight = 0;
    int mostInFlight = 0;
    int asked = 0;

    int lookUp(std::uint32_t &address)
    {
        std::unique_lock lock(mutex);
        ++asked;
        mostInFlight = std::max(mostInFlight, ++inFlight);
        released.wait(lock, [&] { return answering; });
        --inFlight;
        return os::ParseIPv4("127.0.0.1", address) ? 0 : -1;
    }
    void answer()
    {
        {
            std::lock_guard lock(mutex);
            answering = true;
        }
        released.notify_all();
    }
    int most()
    {
        std::lock_guard lock(mutex);
        return mostInFlight;
    }
};

} // namespace

class tst_TcpClient : public QObject
{
    Q_OBJECT
private slots:
    void connectRaisesNotificationInside();
    void failedConnectRaisesNothing_data();
    void failedConnectRaisesNothing();
    void peerCloseKeepsBufferedInputReadable_data();
    void peerCloseKeepsBufferedInputReadable();
    void readErrors_data();
    void readErrors();
    void disconnectNotifiesOnlyWhenOpen();
    void everyEndClosesOnce_data();
    void everyEndClosesOnce();
    void inputBufferOperations();
    void writeWhileReaderWaits();
    void writeAfterDisconnectFails();
    void hangingLookupsStayBounded_data();
    void hangingLookupsStayBounded();
};

void tst_TcpClient::connectRaisesNotificationInside()
{
    LoopbackDevice device;
    auto c = clientFor(device.port());
    bool connectedInside = false;
    c->OnConnected = [&](TcpClient *sender) {
        connectedInside = sender->Connected();
        sender->Write(ConnectNotice(), 3, 0);
    };
    QVERIFY(!c->Connected());
    c->Connect();
    QVERIFY(connectedInside);
    QVERIFY(c->Connected());
    QVERIFY(device.waitForBytes(3));
    QCOMPARE(device.received(), (TBytes{13, 18, 0}));
}

void tst_TcpClient::failedConnectRaisesNothing_data()
{
    QTest::addColumn<QString>("host");
    QTest::addColumn<bool>("refusedPort");
    QTest::newRow("refused port") << "127.0.0.1" << true;
    QTest::newRow("empty host") << "" << false;
    QTest::newRow("unusable host") << "not a host name" << false;
    QTest::newRow("unspecified address, even with a device listening") << "0.0.0.0" << false;
}

void tst_TcpClient::failedConnectRaisesNothing()
{
    QFETCH(QString, host);
    QFETCH(bool, refusedPort);
    LoopbackDevice listening; // proves an attempt that should fail does not land here
    auto c = clientFor(refusedPort ? freePort() : listening.port(), 2000);
    c->SetHost(host.toStdString());
    int notifications = 0;
    c->OnConnected = [&](TcpClient *) { ++notifications; };
    c->OnDisconnected = [&](TcpClient *) { ++notifications; };
    QVERIFY_THROWS_EXCEPTION(ESocketError, c->Connect());
    QVERIFY(!c->Connected());
    c->Disconnect();
    QCOMPARE(notifications, 0);
    QCOMPARE(listening.connections(), 0);
}

void tst_TcpClient::peerCloseKeepsBufferedInputReadable_data()
{
    QTest::addColumn<bool>("reset");
    QTest::newRow("close") << false;
    QTest::newRow("reset") << true;
}

void tst_TcpClient::peerCloseKeepsBufferedInputReadable()
{
    QFETCH(bool, reset);
    LoopbackDevice device;
    auto c = clientFor(device.port());
    int downs = 0;
    c->OnDisconnected = [&](TcpClient *) { ++downs; };
    c->Connect();
    QVERIFY(device.waitForConnections(1));
    device.send({13, 9, 4});
    readUntil(*c, 3);
    QCOMPARE(c->InputBuffer().Count(), std::size_t(3));
    reset ? device.resetClient() : device.closeClient();
    // The close (or reset) is no failure; unread input keeps the link "connected".
    readUntil(*c, 4);
    QVERIFY(c->ClosedGracefully());
    QVERIFY(c->Connected());
    c->InputBuffer().Extract(3);
    QVERIFY(!c->Connected());
    QVERIFY(c->AnnouncedUp());
    // The link-down of a link the device dropped comes with this side's close.
    c->Disconnect();
    QCOMPARE(downs, 1);
    QVERIFY(!c->AnnouncedUp());
}

void tst_TcpClient::readErrors_data()
{
    QTest::addColumn<int>("error"); // errno of a failed receive; 0: the end of the stream
    QTest::addColumn<bool>("fails");
    QTest::newRow("end of stream: closed") << 0 << false;
    QTest::newRow("ECONNRESET: closed") << ECONNRESET << false;
    QTest::newRow("ECONNABORTED: closed") << ECONNABORTED << false;
    QTest::newRow("EPIPE: closed") << EPIPE << false;
    QTest::newRow("ETIMEDOUT: read failure") << ETIMEDOUT << true;
    QTest::newRow("EHOSTUNREACH: read failure") << EHOSTUNREACH << true;
    QTest::newRow("ENETDOWN: read failure") << ENETDOWN << true;
}

// Only the device's close, reset or abort counts as the link closed; any
// other socket error fails the wait, which the reader takes as a read failure.
void tst_TcpClient::readErrors()
{
    QFETCH(int, error);
    QFETCH(bool, fails);
    LoopbackDevice device;
    auto c = clientFor(device.port());
    int downs = 0;
    c->OnDisconnected = [&](TcpClient *) { ++downs; };
    c->Connect();
    QVERIFY(device.waitForConnections(1));
    c->ReceiveForTests = [error](std::uint8_t *, std::size_t) -> long {
        if (error == 0)
            return 0;
        errno = error;
        return -1;
    };
    device.send({13}); // wakes the wait
    if (fails) {
        QVERIFY_THROWS_EXCEPTION(ESocketError, readUntil(*c, 1));
        QVERIFY(!c->ClosedGracefully());
    } else {
        readUntil(*c, 1);
        QVERIFY(c->ClosedGracefully());
        QVERIFY(!c->Connected());
    }
    QCOMPARE(downs, 0); // neither way raises the link-down by itself
}

void tst_TcpClient::disconnectNotifiesOnlyWhenOpen()
{
    LoopbackDevice device;
    auto c = clientFor(device.port());
    int downs = 0;
    c->OnDisconnected = [&](TcpClient *) { ++downs; };
    c->Disconnect();
    QCOMPARE(downs, 0);
    c->Connect();
    // The close sequence of the panel: clear, close gracefully, disconnect.
    c->ClearInput();
    c->CloseGracefully();
    QVERIFY(!c->Connected());
    c->Disconnect();
    QCOMPARE(downs, 1);
    QVERIFY(device.waitForDisconnect());
    c->Disconnect();
    QCOMPARE(downs, 1);
}

// How this side ends a connection.
namespace {
enum End { ByDisconnect, ByTakeDown, ByDestruction, ByConnectAfterDrop };
} // namespace

void tst_TcpClient::everyEndClosesOnce_data()
{
    QTest::addColumn<int>("end");
    QTest::addColumn<int>("downs"); // link-downs raised by that end
    QTest::newRow("disconnect: one link-down") << int(ByDisconnect) << 1;
    QTest::newRow("take down: one link-down") << int(ByTakeDown) << 1;
    QTest::newRow("destroyed: none") << int(ByDestruction) << 0;
    QTest::newRow("connect after the device dropped it: none, still owed") << int(ByConnectAfterDrop) << 0;
}

// Each way this side ends a connection closes it towards the device, and only
// Disconnect (TakeDown's last step) tells the link-down, once.
void tst_TcpClient::everyEndClosesOnce()
{
    QFETCH(int, end);
    QFETCH(int, downs);
    LoopbackDevice device;
    auto c = clientFor(device.port());
    int raised = 0;
    c->OnDisconnected = [&](TcpClient *) { ++raised; };
    c->Connect();
    QVERIFY(device.waitForConnections(1));
    device.send({13, 9, 4});
    readUntil(*c, 3);
    switch (end) {
    case ByDisconnect:
        c->Disconnect();
        break;
    case ByTakeDown:
        c->TakeDown();
        break;
    case ByDestruction:
        c.reset();
        break;
    case ByConnectAfterDrop:
        device.closeListener();
        device.closeClient();
        readUntil(*c, 4);
        QVERIFY(c->ClosedGracefully());
        QVERIFY_THROWS_EXCEPTION(ESocketError, c->Connect());
        break;
    }
    QVERIFY(device.waitForDisconnect());
    QCOMPARE(raised, downs);
    if (!c)
        return;
    QVERIFY(!c->Connected());
    QCOMPARE(c->AnnouncedUp(), end == ByConnectAfterDrop);
    // The link-down a dropped link still owes comes with the next Disconnect; then none.
    c->Disconnect();
    QCOMPARE(raised, 1);
}

void tst_TcpClient::inputBufferOperations()
{
    LoopbackDevice device;
    auto c = clientFor(device.port());
    c->Connect();
    QVERIFY(device.waitForConnections(1));
    QVERIFY(c->InputBufferIsEmpty());
    device.send({1, 2, 3, 4, 5});
    readUntil(*c, 5);
    InputBufferView &in = c->InputBuffer();
    QCOMPARE(in.Count(), std::size_t(5));
    QCOMPARE(in.ReadByte(), std::uint8_t(1));
    QVERIFY_THROWS_EXCEPTION(EBufferUnderrun, in.Extract(5));
    QCOMPARE(in.Count(), std::size_t(4)); // a failed drop drops nothing
    in.Extract(2);
    QCOMPARE(in.Peek(0), std::uint8_t(4));
    c->ClearInput();
    QVERIFY(c->InputBufferIsEmpty());
}

void tst_TcpClient::writeWhileReaderWaits()
{
    LoopbackDevice device;
    auto c = clientFor(device.port());
    c->Connect();
    std::atomic<bool> stop{false};
    std::thread reader([&] {
        while (!stop)
            c->CheckForDataOnSource(123);
    });
    // Each write goes out whole and at once, while the other thread sits in its wait.
    for (int i = 0; i < 50; ++i)
        c->Write(SetPosition(std::uint8_t(i)), 3, 0);
    const bool all = device.waitForFrames(50);
    stop = true;
    reader.join();
    QVERIFY(all);
    QCOMPARE(device.frames().at(49), (TBytes{13, 178, 49}));
}

void tst_TcpClient::writeAfterDisconnectFails()
{
    LoopbackDevice device;
    auto c = clientFor(device.port());
    c->Connect();
    std::atomic<bool> stop{false};
    std::atomic<int> failures{0};
    // One thread keeps writing while the other takes the link down: the
    // writes fail cleanly, and none reaches a closed or re-used descriptor.
    std::thread writer([&] {
        while (!stop) {
            try {
                c->Write(SetPosition(1), 3, 0);
            } catch (const ESocketError &) {
                ++failures;
            }
        }
    });
    QVERIFY(device.waitForFrames(5));
    c->Disconnect();
    QTRY_VERIFY_WITH_TIMEOUT(failures > 0, 5000);
    stop = true;
    writer.join();
    QVERIFY_THROWS_EXCEPTION(ESocketError, c->Write(SetPosition(1), 3, 0));
    QVERIFY_THROWS_EXCEPTION(ESocketError, c->Write(SetPosition(1), 4, 0));
}

void tst_TcpClient::hangingLookupsStayBounded_data()
{
    QTest::addColumn<int>("clients");
    QTest::addColumn<bool>("newClientEachPass"); // as kelo-flash connects again
    QTest::addColumn<bool>("ownNames");          // each client a name of its own
    QTest::addColumn<bool>("nameChanges");       // another name at every pass
    QTest::addColumn<int>("mostLookups");        // under way at once
    QTest::newRow("one client") << 1 << false << false << false << 1;
    QTest::newRow("a new client at every pass") << 1 << true << false << false << 1;
    QTest::newRow("another name at every pass") << 1 << false << false << true << 1;
    QTest::newRow("three clients, one name") << 3 << false << false << false << 1;
    QTest::newRow("three clients, three names") << 3 << false << true << false << 3;
}

// A name server that hangs for many attempts costs each client at most one
// lookup, not one per attempt; its late answer serves the next attempt, and
// once it has answered no lookup is left running.
void tst_TcpClient::hangingLookupsStayBounded()
{
    QFETCH(int, clients);
    QFETCH(bool, newClientEachPass);
    QFETCH(bool, ownNames);
    QFETCH(bool, nameChanges);
    QFETCH(int, mostLookups);
    const int passes = 25;

    LoopbackDevice device;
    const int threadsBefore = ProcessFigures::threads();
    auto server = std::make_shared<HangingNameServer>();
    TcpClient::LookupForTests = [server](const std::string &, std::uint32_t &address) {
        return server->lookUp(address);
    };
    const auto restore = qScopeGuard([server] {
        server->answer();
        TcpClient::LookupForTests = nullptr;
    });

    std::vector<std::unique_ptr<TcpClient>> c(static_cast<std::size_t>(clients));
    const auto nameFor = [&](int client, int pass) {
        return "kelo-" + std::to_string(ownNames ? client : 0) + "-" + std::to_string(nameChanges ? pass : 0)
            + ".example";
    };
    for (int pass = 0; pass < passes; ++pass) {
        for (int k = 0; k < clients; ++k) {
            auto &client = c[std::size_t(k)];
            if (!client || newClientEachPass)
                client = clientFor(device.port(), 20);
            client->SetHost(nameFor(k, pass));
            QVERIFY_THROWS_EXCEPTION(ESocketError, client->Connect());
        }
    }
    QTRY_COMPARE(server->most(), mostLookups); // each lookup thread reaches the server in its own time
    QVERIFY2(ProcessFigures::threads() <= threadsBefore + mostLookups,
             qPrintable(QStringLiteral("%1 threads, %2 before").arg(ProcessFigures::threads()).arg(threadsBefore)));

    server->answer();
    for (int k = 0; k < clients; ++k) {
        auto &client = c[std::size_t(k)];
        client->ConnectTimeout = 5000;
        client->Connect();
        QVERIFY(client->Connected());
    }
    QTRY_COMPARE(HostLookup::Running(), 0);
    QTRY_COMPARE(ProcessFigures::threads(), threadsBefore);
}

QTEST_GUILESS_MAIN(tst_TcpClient)
#include "tst_tcpclient.moc"
