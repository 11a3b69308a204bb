// kelo-flash --scan in-process against simulators on several loopback
// addresses: the networks it takes, the lines in address order, what it
// leaves out and tells with --verbose, its exit code, and Ctrl+C.
#include "flash/query/ScanRun.h"
#include "sim/SimServer.h"
#include "support/SilentListener.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QtTest>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>

#include <memory>

namespace {

// What one scan returned and wrote. Both streams are kept as whole texts, since a writer may be
// called with any piece of a line; the two helpers split them once the scan is over.
struct ScanResult
{
    int code = -1;
    QString out;
    QString err;

    QStringList outLines() const { return out.split(QLatin1Char('\n'), Qt::SkipEmptyParts); }
    QStringList errLines() const { return err.split(QLatin1Char('\n'), Qt::SkipEmptyParts); }
};

// Calls RunScan in this process with writers that append to the result. They capture it by
// reference, which holds because RunScan has returned before the result is handed out. An empty
// interrupted function stands for a run without Ctrl+C.
ScanResult runScan(const ScanRequest &request, std::function<bool()> interrupted = {})
{
    ScanResult result;
    FlashIo io;
    // A string_view need not end with a zero byte, so the length has to be passed along.
    io.out = [&result](std::string_view text) { result.out += QString::fromUtf8(text.data(), qsizetype(text.size())); };
    io.err = [&result](std::string_view text) { result.err += QString::fromUtf8(text.data(), qsizetype(text.size())); };
    io.interrupted = std::move(interrupted);
    result.code = RunScan(request, io);
    return result;
}

// For fixed, valid texts only: the error is dropped, and a refused text gives a default ScanRange.
// The refusals themselves are tested in range().
ScanRange rangeOf(const char *text)
{
    std::string error;
    const std::optional<ScanRange> range = ParseScanRange(text, error);
    return range ? *range : ScanRange{};
}

// A port on 127.0.0.1 that is bound and never listened on: a connect is
// refused, and no other program gets the port while it is held.
class HeldPort
{
public:
    HeldPort()
    {
        m_socket = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        // Zeroed, so the port is 0 and bind picks a free one; getsockname then tells which it was.
        sockaddr_in sa{};
        sa.sin_family = AF_INET;
        sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t len = sizeof sa;
        // If either call fails the port stays 0, and the check in scan() for a port above 0 stops
        // the test.
        if (::bind(m_socket, reinterpret_cast<sockaddr *>(&sa), sizeof sa) == 0 &&
            ::getsockname(m_socket, reinterpret_cast<sockaddr *>(&sa), &len) == 0)
            m_port = ntohs(sa.sin_port);
    }
    ~HeldPort() { ::close(m_socket); }
    // A copy would close the same descriptor a second time, perhaps after it had been given to
    // something else.
    HeldPort(const HeldPort &) = delete;
    HeldPort &operator=(const HeldPort &) = delete;
    int port() const { return m_port; }

private:
    int m_socket = -1;
    int m_port = 0;
};

QString addressOf(int host)
{
    return QStringLiteral("127.0.0.%1").arg(host);
}

// The hosts 127.0.0.1 to .14 of 127.0.0.0/28, one letter each in a row's
// layout: 'S' a simulator, 'm' a device that accepts and never reports,
// 'q' a listener that never accepts, '.' nothing. All on one port, taken on
// 127.0.0.1 first so that no other test's listener can have it there.
struct Network
{
    int port = 0;
    std::unique_ptr<HeldPort> held;
    std::vector<std::unique_ptr<SimServer>> sims;
    std::vector<std::unique_ptr<SilentListener>> silent;

    // Walks the hosts in address order. port starts at 0, so host .1 gets a free port, and each
    // later host is given that number. All servers belong to this object, so it has to outlive the
    // scan.
    explicit Network(const QString &layout)
    {
        for (int host = 1; host <= layout.size(); ++host) {
            const char kind = layout[host - 1].toLatin1();
            // Only host .1 needs a placeholder, to fix the port number for the others. A later '.'
            // creates nothing, and a connect to it is refused.
            if (host == 1 && kind == '.') {
                held = std::make_unique<HeldPort>();
                port = held->port();
            } else if (kind == 'q') {
                silent.push_back(std::make_unique<SilentListener>(addressOf(host).toStdString(), port));
                port = silent.back()->ok() ? silent.back()->port() : -1;
            } else if (kind == 'S' || kind == 'm') {
                SimOptions options;
                options.address = addressOf(host).toStdString();
                options.port = std::uint16_t(port);
                options.rampRate = 0;
                options.quietStatus = true;
                // These two settings are all that separates a mute device from a real one: it
                // takes the connection but sends neither status nor version.
                if (kind == 'm') {
                    options.statusMs = 0;
                    options.reportVersion = false;
                }
                sims.push_back(std::make_unique<SimServer>(options));
                sims.back()->start();
                // Read after start(), because the port asked for on host .1 is 0 and the real
                // number is known only then.
                port = sims.back()->port();
            }
        }
    }
};

} // namespace

class tst_FlashScan : public QObject
{
    Q_OBJECT
private slots:
    void range_data();
    void range();
    void prefixNumberRule_data();
    void prefixNumberRule();
    void scan_data();
    void scan();
    void interrupted_data();
    void interrupted();
};

void tst_FlashScan::range_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("first"); // the first address tried; empty: refused
    QTest::addColumn<QString>("last");
    QTest::addColumn<int>("count");
    QTest::addColumn<QString>("error"); // a part of the refusal

    QTest::newRow("/28: neither the network nor its broadcast")
        << "127.0.0.0/28" << "127.0.0.1" << "127.0.0.14" << 14 << QString();
    QTest::newRow("/24") << "192.168.10.0/24" << "192.168.10.1" << "192.168.10.254" << 254 << QString();
    QTest::newRow("/16, the widest") << "10.20.0.0/16" << "10.20.0.1" << "10.20.255.254" << 65534 << QString();
    QTest::newRow("/30: two hosts") << "10.0.0.4/30" << "10.0.0.5" << "10.0.0.6" << 2 << QString();
    QTest::newRow("/31: both addresses") << "10.0.0.6/31" << "10.0.0.6" << "10.0.0.7" << 2 << QString();
    QTest::newRow("/32: the one address") << "10.0.0.7/32" << "10.0.0.7" << "10.0.0.7" << 1 << QString();
    QTest::newRow("the top of the address space") << "255.255.255.252/30" << "255.255.255.253"
                                                   << "255.255.255.254" << 2 << QString();
    QTest::newRow("wider than /16") << "10.0.0.0/15" << QString() << QString() << 0
                                    << "'10.0.0.0/15' is wider than a /16: --scan tries at most 65536 addresses.";
    QTest::newRow("/0") << "0.0.0.0/0" << QString() << QString() << 0 << "wider than a /16";
    QTest::newRow("prefix above 32") << "10.0.0.0/33" << QString() << QString() << 0
                                     << "The prefix must be a number from 16 to 32, not '33' in '10.0.0.0/33'.";
    QTest::newRow("no prefix after the slash") << "10.0.0.0/" << QString() << QString() << 0 << "not ''";
    QTest::newRow("a prefix that is no number") << "10.0.0.0/2x" << QString() << QString() << 0
                                                << "The prefix must be a number from 16 to 32, not '2x'";
    QTest::newRow("no prefix") << "10.0.0.0" << QString() << QString() << 0 << "ADDRESS/PREFIX";
    QTest::newRow("host bits set") << "192.168.10.7/24" << QString() << QString() << 0
                                   << "'192.168.10.7/24' has host bits set: the network is 192.168.10.0/24.";
    QTest::newRow("blank before") << " 10.0.0.0/24" << QString() << QString() << 0
                                  << "' 10.0.0.0' in ' 10.0.0.0/24' is no IPv4 address.";
    QTest::newRow("a host name") << "kelo.local/24" << QString() << QString() << 0 << "is no IPv4 address";
    QTest::newRow("three octets") << "10.0.0/24" << QString() << QString() << 0 << "is no IPv4 address";
    QTest::newRow("IPv6") << "fd00::/120" << QString() << QString() << 0 << "IPv4 network";
    QTest::newRow("IPv4 in IPv6") << "::ffff:10.0.0.0/120" << QString() << QString() << 0 << "IPv4 network";
}

void tst_FlashScan::range()
{
    QFETCH(QString, text);
    QFETCH(QString, first);
    QFETCH(QString, last);
    QFETCH(int, count);
    QFETCH(QString, error);

    std::string why;
    const std::optional<ScanRange> range = ParseScanRange(text.toStdString(), why);
    // The error column alone says whether a row is to be refused; first, last and count are not
    // looked at in that case.
    QCOMPARE(bool(range), error.isEmpty());
    if (!range) {
        QVERIFY2(QString::fromStdString(why).contains(error), why.c_str());
        return;
    }
    QCOMPARE(QString::fromStdString(range->Text()), text);
    const std::vector<std::string> addresses = range->Addresses();
    // A wrong count ends the test here, so front() and back() are never called on an empty list:
    // accepted rows expect at least one address.
    QCOMPARE(int(addresses.size()), count);
    QCOMPARE(QString::fromStdString(addresses.front()), first);
    QCOMPARE(QString::fromStdString(addresses.back()), last);
}

void tst_FlashScan::prefixNumberRule_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("network"); // as the scan names it; empty: refused
    QTest::addColumn<QString>("error");   // a part of the refusal

    // As a port is read: leading zeros, a '+' and blanks around the digits.
    QTest::newRow("a leading zero, inside the range") << "10.0.0.0/024" << "10.0.0.0/24" << QString();
    QTest::newRow("a leading zero, too wide") << "10.0.0.0/08" << QString() << "wider than a /16";
    QTest::newRow("a sign") << "10.0.0.0/+24" << "10.0.0.0/24" << QString();
    QTest::newRow("a blank after") << "10.0.0.0/24 " << "10.0.0.0/24" << QString();
    QTest::newRow("many zeros") << "10.0.0.0/0000000000032" << "10.0.0.0/32" << QString();
    QTest::newRow("a minus") << "10.0.0.0/-24" << QString() << "not '-24'";
}

void tst_FlashScan::prefixNumberRule()
{
    QFETCH(QString, text);
    QFETCH(QString, network);
    QFETCH(QString, error);

    std::string why;
    const std::optional<ScanRange> range = ParseScanRange(text.toStdString(), why);
    QVERIFY2(QString::fromStdString(why).contains(error), why.c_str());
    QCOMPARE(range ? QString::fromStdString(range->Text()) : QString(), network);
}

void tst_FlashScan::scan_data()
{
    QTest::addColumn<QString>("layout"); // hosts .1 to .14, as Network reads it
    QTest::addColumn<bool>("verbose");
    QTest::addColumn<bool>("json");
    QTest::addColumn<int>("exitCode");

    // .14 after .3: address order, not the order of the texts.
    const QString three = QStringLiteral("..S....S.....S");
    // The layout puts devices at .3, .8 and .14. Sorted as text, .14 would come first.
    QTest::newRow("three devices") << three << false << false << 0;
    QTest::newRow("three devices, --verbose") << three << true << false << 0;
    QTest::newRow("three devices, --json") << three << false << true << 0;
    // The q is host .3, the address that scan() expects by name in the timeout message. A layout
    // with a q elsewhere needs that check changed too.
    QTest::newRow("a device, a mute one, an address that never accepts, --verbose")
        << QStringLiteral("S.q.m.........") << true << false << 0;
    QTest::newRow("no device") << QStringLiteral("..............") << false << false << 4;
    QTest::newRow("no device, --verbose, --json") << QStringLiteral("..............") << true << true << 4;
    // It accepted, so it has its line; but it never said a word a device says.
    QTest::newRow("only a mute one") << QStringLiteral("m.............") << false << true << 4;
}

void tst_FlashScan::scan()
{
    QFETCH(QString, layout);
    QFETCH(bool, verbose);
    QFETCH(bool, json);
    QFETCH(int, exitCode);

    const Network network(layout);
    QVERIFY(network.port > 0);
    ScanRequest request;
    request.range = rangeOf("127.0.0.0/28");
    request.port = network.port;
    request.verbose = verbose;
    request.json = json;
    const ScanResult result = runScan(request);

    QCOMPARE(result.code, exitCode);
    const QStringList lines = result.outLines();
    // Index of the next output line. It moves on only for hosts that accepted the connection, so
    // walking the hosts upwards checks the address order as well.
    qsizetype line = 0;
    QStringList told; // what standard error must say, in this order
    for (int host = 1; host <= layout.size(); ++host) {
        const char kind = layout[host - 1].toLatin1();
        const QString peer = addressOf(host) + QLatin1Char(':') + QString::number(network.port);
        // Such an address never gets an output line. With --verbose its failure must be told;
        // without it, the address must not show up on standard error.
        if (kind == '.' || kind == 'q') {
            if (verbose)
                told << QStringLiteral("cannot connect to ") + peer;
            else
                QVERIFY2(!result.err.contains(peer + QLatin1Char(':')), qPrintable(result.err));
            continue;
        }
        // Told with or without --verbose, since the device did accept and its line has no values
        // to show.
        if (kind == 'm')
            told << peer + QStringLiteral(" sent nothing within 1500 ms");
        QVERIFY2(line < lines.size(), qPrintable(result.out));
        const QString &text = lines[line++];
        if (json) {
            const QJsonObject object = QJsonDocument::fromJson(text.toUtf8()).object();
            QCOMPARE(object.value(QStringLiteral("host")).toString(), addressOf(host));
            QCOMPARE(object.value(QStringLiteral("port")).toInt(), network.port);
            // A missing field gives -1, which matches neither 0 nor 3.
            QCOMPARE(object.value(QStringLiteral("exit_code")).toInt(-1), kind == 'S' ? 0 : 3);
        } else {
            const QString expected = kind == 'S' ? QStringLiteral(" version 01 position 0 (off) current 0 mA")
                                                 : QStringLiteral(" version XX position - current -");
            QCOMPARE(text, peer + expected);
        }
    }
    // No line may be left over, for instance one for an address that refused.
    QCOMPARE(line, lines.size());
    const qsizetype found = layout.count(QLatin1Char('S'));
    // Counts mute devices too: "S.q.m" has one device found but 2 of 14 addresses that accepted.
    const QString accepted = QStringLiteral(" (%1 of 14 addresses accepted the connection).")
                                 .arg(found + layout.count(QLatin1Char('m')));
    const QString where = QStringLiteral(" answered on port %1 in 127.0.0.0/28").arg(network.port) + accepted;
    // The summary comes last. An empty result is always explained, while a successful scan sums up
    // only with --verbose.
    if (found == 0)
        told << QStringLiteral("kelo-flash: no device") + where;
    else if (verbose)
        told << QStringLiteral("kelo-flash: %1 device%2").arg(found).arg(found == 1 ? "" : "s") + where;
    // Each search starts behind the previous hit, so the texts must appear in this order, not
    // merely somewhere.
    qsizetype from = 0;
    for (const QString &words : told) {
        const qsizetype at = result.err.indexOf(words, from);
        QVERIFY2(at >= 0, qPrintable(QStringLiteral("not after the line before: ") + words + "\n" + result.err));
        from = at + words.size();
    }
    // A scan that found devices and met no mute one has nothing to say on standard error unless
    // asked to.
    if (!verbose && found > 0 && !layout.contains(QLatin1Char('m')))
        QVERIFY2(result.err.isEmpty(), qPrintable(result.err));
    if (layout.contains(QLatin1Char('q')))
        QVERIFY2(result.err.contains(QStringLiteral("Connect to 127.0.0.3 timed out")), qPrintable(result.err));
}

void tst_FlashScan::interrupted_data()
{
    QTest::addColumn<bool>("atOnce"); // Ctrl+C before the first connect; otherwise once .1 was asked

    QTest::newRow("before the first connect") << true;
    QTest::newRow("once a device was asked, in a /16") << false;
}

void tst_FlashScan::interrupted()
{
    QFETCH(bool, atOnce);

    // Only .1 has a device. It is the first address of the /16, so it is asked early, with over
    // 65000 addresses still to go.
    const Network network(QStringLiteral("S"));
    SimServer &device = *network.sims.front();
    ScanRequest request;
    request.range = rangeOf("127.0.0.0/16");
    request.port = network.port;
    request.verbose = true; // each address asked and refused gets a line
    // Loopback refuses at once: on a busy machine the workers could try the
    // whole /16 before the device's thread has taken the notice, so the
    // request also comes after a bounded number of looks.
    std::atomic<int> looks{0};
    // The counter is atomic because the scan's workers may ask at the same time. With atOnce the
    // answer is true from the first look; otherwise it turns true once the device has its notice,
    // or at look 2001, and the counter never goes back.
    const ScanResult result = runScan(
        request, [&] { return atOnce || ++looks > 2000 || device.counters().connectNotices > 0; });

    QCOMPARE(result.code, 130);
    QVERIFY2(result.err.contains(QStringLiteral("interrupted; every link is closed.")), qPrintable(result.err));
    QVERIFY2(result.err.contains(QStringLiteral(" not tried).")), qPrintable(result.err.right(300)));
    const QString peer = QStringLiteral("127.0.0.1:%1").arg(network.port);
    if (atOnce) {
        QVERIFY2(result.out.isEmpty(), qPrintable(result.out));
        // The simulator's own count shows that no connection was made, whatever the program
        // printed.
        QCOMPARE(device.counters().connections, 0);
        QVERIFY2(!result.err.contains(QStringLiteral("cannot connect")), qPrintable(result.err));
        return;
    }
    // What was found is printed; the rest of the network was never tried.
    QVERIFY2(result.out.startsWith(peer + QStringLiteral(" version ")), qPrintable(result.out));
    // With --verbose each refused address has its line. A full /16 would give 65533 of them, 65534
    // hosts less the device, so a count below 60000 means that the scan stopped early.
    const qsizetype refused = result.err.count(QStringLiteral("cannot connect to"));
    QVERIFY2(refused < 60000, qPrintable(QString::number(refused)));
}

// No GUI and no real signal are needed: Ctrl+C is played by the callback handed to runScan.
QTEST_GUILESS_MAIN(tst_FlashScan)
#include "tst_flash_scan.moc"
