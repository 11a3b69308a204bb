// kelo-flash as scripts run it, against the kelo-sim process: outcomes and
// their exit codes, the traffic log, the command-line conventions, and
// Ctrl+C in the middle of an upload, also twice at once as timeout(1) sends it,
// and --info asking one device or several.
#include "FlashRig.h"
#include "sim/RawPanel.h"
#include "support/OddFile.h"
#include "support/SimProcess.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QRegularExpression>
#include <QtTest>

#include <csignal>

namespace {

// Path of the program under test. KELO_FLASH wins when it holds a path; unset and empty are
// treated alike, because qEnvironmentVariable gives an empty string in both cases.
QString flashProgram()
{
    const QString fromEnvironment = qEnvironmentVariable("KELO_FLASH");
    if (!fromEnvironment.isEmpty())
        return fromEnvironment;
    // Relative to the folder of the test binary, not to the working directory, so the test can be
    // started from anywhere. applicationDirPath needs a living QCoreApplication, which the main
    // macro at the end of the file creates.
    return QCoreApplication::applicationDirPath() + QStringLiteral("/../kelo-flash");
}

// Outcome of one run. The default values are what runFlash returns for a run it had to kill: a
// code of -1 is in no row's expectations, so a hang fails the first comparison.
struct Finished
{
    int code = -1;
    QStringList out;
    QString err;
    // constLast must not be called on an empty list, hence the check; a run without output gives
    // an empty string and the caller's comparison then fails in the normal way.
    QString last() const { return out.isEmpty() ? QString() : out.constLast(); }
};

// Reads what kelo-flash printed once it has ended.
Finished collect(QProcess &flash)
{
    Finished f;
    // exitCode has a meaning only after a normal exit. A run ended by a signal becomes -1, so a
    // test that expects 130 also shows that the program caught SIGINT and exited by itself.
    f.code = flash.exitStatus() == QProcess::NormalExit ? flash.exitCode() : -1;
    // Skipping empty parts drops the piece after the final newline: "Transfer OK!\n" gives one
    // entry, not two. Blank lines in the output vanish the same way, so the tests cannot see them.
    f.out = QString::fromUtf8(flash.readAllStandardOutput()).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    f.err = QString::fromUtf8(flash.readAllStandardError());
    return f;
}

// Runs kelo-flash in dir to its end, or fails the test once it has run for
// 60 s. The simulator's output is read all the
// while, so that its pipe never fills and holds the device up. inputFile,
// when given, is standard input instead of input.
Finished runFlash(SimProcess *sim, const QStringList &args, const QString &dir, const QByteArray &input = {},
                  const QString &inputFile = {})
{
    QProcess flash;
    flash.setWorkingDirectory(dir);
    if (!inputFile.isEmpty())
        flash.setStandardInputFile(inputFile);
    flash.start(flashProgram(), args);
    if (!input.isNull())
        flash.write(input);
    if (inputFile.isEmpty())
        flash.closeWriteChannel();
    const QDeadlineTimer deadline(60000);
    while (!flash.waitForFinished(50)) {
        if (sim)
            sim->lines();
        if (deadline.hasExpired() || flash.state() == QProcess::NotRunning)
            break;
    }
    if (flash.state() != QProcess::NotRunning) {
        flash.kill();
        flash.waitForFinished();
        // Fails the test here, with what it printed; the caller's checks then fail on the code -1.
        const Finished killed = collect(flash);
        QTest::qFail(qPrintable(QStringLiteral("kelo-flash did not end within 60 s and was killed; standard error:\n")
                                + killed.err),
                     __FILE__, __LINE__);
        return killed;
    }
    return collect(flash);
}

// A file that is missing or cannot be opened gives an empty array. For the traffic log this means
// that the search for its lines fails and names the missing line.
QByteArray contentsOf(const QString &path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

} // namespace

class tst_FlashProcess : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void outcomes_data();
    void outcomes();
    void trafficLog_data();
    void trafficLog();
    void conventions_data();
    void conventions();
    void interrupt_data();
    void interrupt();
    void info_data();
    void info();
    void severalDevices();
    void imageNoFile_data();
    void imageNoFile();
    void hostFileNoFile_data();
    void hostFileNoFile();
    void hostList_data();
    void hostList();

private:
    // A folder with TOSK.CFG naming the loopback device and a 20000-byte image.
    std::unique_ptr<FlashRig> folder();
};

// Runs before all tests; when it fails, QtTest runs none of them. A wrong KELO_FLASH thus shows up
// as one failure that names the path, not as a failure in every row.
void tst_FlashProcess::initTestCase()
{
    QVERIFY2(QFileInfo(flashProgram()).isExecutable(), qPrintable(flashProgram()));
}

// The caller owns the rig and keeps it for as long as the run works in its folder. The image size
// is part of many expectations (the bytes sent, the size frame in the log, the simulator's "upload
// complete" line), so a change here has to be made there too.
std::unique_ptr<FlashRig> tst_FlashProcess::folder()
{
    auto rig = std::make_unique<FlashRig>();
    // The file is closed when cfg is destroyed on return, so its text is on disk before a run
    // reads it. It names no port; the tests that rely on it pass the simulator's port with --port.
    QFile cfg(rig->path(QStringLiteral("TOSK.CFG")));
    if (cfg.open(QIODevice::WriteOnly))
        cfg.write("127.0.0.1\r\n");
    rig->writeImage(ImageOf(20000));
    return rig;
}

void tst_FlashProcess::outcomes_data()
{
    QTest::addColumn<QStringList>("device"); // kelo-sim's options
    QTest::addColumn<QStringList>("args");   // kelo-flash's, besides --port and the image
    QTest::addColumn<int>("exitCode");
    QTest::addColumn<QStringList>("out");
    QTest::addColumn<QString>("err"); // a part of standard error; empty: nothing at all

    const QStringList ok{QStringLiteral("Transfer OK!")};
    QTest::newRow("transfer ok, progress every tenth") << QStringList{} << QStringList{} << 0 << ok
                                                       << QStringLiteral("Bytes sent: 20000 of 20000 (100%)");
    QTest::newRow("quiet") << QStringList{} << QStringList{QStringLiteral("--quiet")} << 0 << ok << QString();
    // The version line comes before the result. The output is compared as a whole list, so the
    // order counts.
    QTest::newRow("verified") << QStringList{} << QStringList{QStringLiteral("--verify")} << 0
                              << QStringList{QStringLiteral("version 01 -> 02"), ok.constFirst()}
                              << QStringLiteral("Waiting for the device to report its new version");
    QTest::newRow("clearing first") << QStringList{QStringLiteral("--clearing-ms"), QStringLiteral("600")}
                                    << QStringList{} << 0 << ok << QStringLiteral("Clearing memory...");
    // The option takes the frame before the colon and the reply code after it: 3:6 leads to
    // "answered with code 6", and size:2 in the next row to "answered the size frame with code 2".
    // Both end with exit code 1, but with different results on standard output.
    QTest::newRow("a block refused") << QStringList{QStringLiteral("--reply"), QStringLiteral("3:6")}
                                     << QStringList{} << 1 << QStringList{QStringLiteral("Error on data read / write!")}
                                     << QStringLiteral("answered with code 6");
    QTest::newRow("the size refused") << QStringList{QStringLiteral("--reply"), QStringLiteral("size:2")}
                                      << QStringList{} << 1 << QStringList{QStringLiteral("Cannot load file!")}
                                      << QStringLiteral("answered the size frame with code 2");
    // 8000 is less than the image's 20000 bytes, so the link goes in the middle of the upload. The
    // expected text stops after the address because the port differs from run to run. The next row
    // cuts the link by a reset and expects the same outcome.
    QTest::newRow("link dropped") << QStringList{QStringLiteral("--drop-after"), QStringLiteral("8000")}
                                  << QStringList{} << 4 << QStringList{QStringLiteral("Aborted!")}
                                  << QStringLiteral("the link to 127.0.0.1:");
    QTest::newRow("link reset") << QStringList{QStringLiteral("--drop-after"), QStringLiteral("8000"),
                                               QStringLiteral("--drop-mode"), QStringLiteral("reset")}
                                << QStringList{} << 4 << QStringList{QStringLiteral("Aborted!")}
                                << QStringLiteral("the link to 127.0.0.1:");
}

void tst_FlashProcess::outcomes()
{
    QFETCH(QStringList, device);
    QFETCH(QStringList, args);
    QFETCH(int, exitCode);
    QFETCH(QStringList, out);
    QFETCH(QString, err);

    // Port 0 lets the system choose a free port, so tests running side by side do not collide.
    // sim.port() is therefore read only after start() has succeeded.
    SimProcess sim(QStringList{QStringLiteral("--port"), QStringLiteral("0"), QStringLiteral("--quiet-status")} +
                   device);
    QVERIFY2(sim.start(), qPrintable(sim.error()));
    const auto dir = folder();

    // The folder is the working directory, which lets the program find both TOSK.CFG and IMAGE.BIN
    // by their bare names.
    const Finished f = runFlash(&sim, args + QStringList{QStringLiteral("--port"), QString::number(sim.port()),
                                                         QStringLiteral("IMAGE.BIN")},
                                dir->path(QStringLiteral(".")));

    QCOMPARE(f.code, exitCode);
    QCOMPARE(f.out, out);
    // A row without an error text demands a silent standard error, which is what the "quiet" row
    // is about; the others need only contain their part.
    if (err.isEmpty())
        QCOMPARE(f.err, QString());
    else
        QVERIFY2(f.err.contains(err), qPrintable(f.err));
    // The simulator is a process of its own, and its last lines can arrive after kelo-flash has
    // ended. That is why this check is repeated for up to 10 seconds instead of being made once.
    if (exitCode == 0)
        QTRY_VERIFY_WITH_TIMEOUT(sim.saw(QStringLiteral("upload complete: 20000 bytes")), 10000);
}

void tst_FlashProcess::trafficLog_data()
{
    QTest::addColumn<QStringList>("device"); // kelo-sim's options; empty: no device listening
    QTest::addColumn<QStringList>("lines");  // each stands in the log: the event, then a part of its text

    // Event names are padded to nine characters: "CONNECT" is followed by two blanks, "UP" and
    // "TX" by seven. The blanks are part of the search text, so a change of the column width
    // breaks these rows. The two garbage bytes asked for here are the ones the SKIPPED line
    // counts.
    QTest::newRow("an upload") << QStringList{QStringLiteral("--garbage"), QStringLiteral("2")}
                               << QStringList{QStringLiteral("CONNECT  127.0.0.1:"),
                                              QStringLiteral("UP       127.0.0.1:"),
                                              QStringLiteral("TX       ConnectNotice"),
                                              QStringLiteral("RX       VersionReport 1"),
                                              QStringLiteral("TX       UpdateStart"),
                                              QStringLiteral("TX       SizeFrame 20000"),
                                              QStringLiteral("RX       TransferReply 0 (accepted)"),
                                              QStringLiteral("TX       DataBlock 0x82, 1436 bytes"),
                                              QStringLiteral("SKIPPED  2 bytes"),
                                              QStringLiteral("DOWN     ")};
    QTest::newRow("closed by the device")
        << QStringList{QStringLiteral("--drop-after"), QStringLiteral("8000")}
        << QStringList{QStringLiteral("CLOSED   The device closed the connection.")};
    // The rest of the split reply is held back for 3000 ms, well past the 1000 ms after which the
    // program gives up, so a slow machine does not change the outcome.
    QTest::newRow("a reply that stays incomplete")
        << QStringList{QStringLiteral("--split-reply"), QStringLiteral("700"), QStringLiteral("--split-delay-ms"),
                       QStringLiteral("3000")}
        << QStringList{QStringLiteral("TIMEOUT  transfer reply incomplete after 1000 ms")};
    // The empty option list is what makes trafficLog() leave the port without a listener. A row
    // that wants a plain simulator must therefore name at least one option.
    QTest::newRow("no device") << QStringList{}
                               << QStringList{QStringLiteral("CONNECT  127.0.0.1:"),
                                              QStringLiteral("FAILED   Connect to 127.0.0.1 failed: Connection refused")};
}

void tst_FlashProcess::trafficLog()
{
    QFETCH(QStringList, device);
    QFETCH(QStringList, lines);

    // Stays null for the row without a device; runFlash accepts that and drains nothing.
    std::unique_ptr<SimProcess> sim;
    int port = 0;
    if (!device.isEmpty()) {
        sim = std::make_unique<SimProcess>(
            QStringList{QStringLiteral("--port"), QStringLiteral("0"), QStringLiteral("--quiet-status")} + device);
        QVERIFY2(sim->start(), qPrintable(sim->error()));
        port = sim->port();
    } else {
        // A port that was free a moment ago: nothing listens there.
        SimProcess gone({QStringLiteral("--port"), QStringLiteral("0")});
        QVERIFY2(gone.start(), qPrintable(gone.error()));
        // Read while the simulator is still up. gone is destroyed at the end of this block, before
        // kelo-flash is started, and the connect then finds the port closed.
        port = gone.port();
    }
    const auto dir = folder();
    const QString log = dir->path(QStringLiteral("flash.log"));

    // The result is left aside on purpose: the rows end in different ways, and only the log
    // matters here. runFlash returns after the program has ended, so the log is complete when it
    // is read.
    runFlash(sim.get(), {QStringLiteral("--log"), log, QStringLiteral("--port"), QString::number(port),
                         QStringLiteral("IMAGE.BIN")},
             dir->path(QStringLiteral(".")));

    const QString written = QString::fromUtf8(contentsOf(log));
    // Each text is looked for in the whole log, so the order of a row's list is not checked. The
    // message shows at most the first 3000 characters of the log.
    for (const QString &line : lines)
        QVERIFY2(written.contains(line), qPrintable(line + QStringLiteral(" not in:\n") + written.left(3000)));
}

void tst_FlashProcess::conventions_data()
{
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<bool>("hostFile"); // TOSK.CFG in the working directory
    QTest::addColumn<int>("exitCode");
    QTest::addColumn<QString>("out");  // a part of standard output; empty: nothing
    QTest::addColumn<int>("errLines"); // lines on standard error

    // Needs neither a host nor an image, and it is the one row that ends with 0. The rows that end
    // with 2 each put exactly one line on standard error.
    QTest::newRow("--help") << QStringList{QStringLiteral("--help")} << false << 0
                            << QStringLiteral("Usage: kelo-flash [options] FILE") << 0;
    QTest::newRow("bad option") << QStringList{QStringLiteral("--no-such-option"), QStringLiteral("IMAGE.BIN")}
                                << true << 2 << QString() << 1;
    QTest::newRow("no host") << QStringList{QStringLiteral("IMAGE.BIN")} << false << 2 << QString() << 1;
    // The only failing row with something on standard output as well: the result goes there, and
    // the explanation goes to standard error.
    QTest::newRow("missing image") << QStringList{QStringLiteral("NONE.BIN")} << true << 2
                                   << QStringLiteral("No File found!") << 1;
}

void tst_FlashProcess::conventions()
{
    QFETCH(QStringList, args);
    QFETCH(bool, hostFile);
    QFETCH(int, exitCode);
    QFETCH(QString, out);
    QFETCH(int, errLines);

    // A device stands ready although no row should reach it. Only then does the missing "panel
    // connected" at the end mean that the program stopped before connecting.
    SimProcess sim({QStringLiteral("--port"), QStringLiteral("0"), QStringLiteral("--quiet-status")});
    QVERIFY2(sim.start(), qPrintable(sim.error()));
    const auto dir = folder();
    // folder() writes TOSK.CFG each time, so a row without a host has to take it away again.
    if (!hostFile)
        QVERIFY(QFile::remove(dir->path(QStringLiteral("TOSK.CFG"))));

    const Finished f =
        runFlash(&sim, args + QStringList{QStringLiteral("--port"), QString::number(sim.port())}, dir->path("."));

    QCOMPARE(f.code, exitCode);
    QVERIFY2(out.isEmpty() ? f.out.isEmpty() : f.out.join(QLatin1Char('\n')).contains(out), qPrintable(f.out.join('\n')));
    // Counts newlines, not pieces of text, so a message must end its line to be counted, and a
    // message spread over two lines fails.
    QCOMPARE(f.err.count(QLatin1Char('\n')), errLines);
    if (exitCode != 0)
        QVERIFY(!sim.saw(QStringLiteral("panel connected"))); // nothing was sent
}

void tst_FlashProcess::interrupt_data()
{
    QTest::addColumn<QStringList>("device");
    QTest::addColumn<QString>("busy"); // the simulator's line that shows the upload under way
    QTest::addColumn<bool>("twice");   // a second SIGINT right after the first
    QTest::addColumn<bool>("json");

    // Slows the upload enough to be hit in the middle. At 1436 bytes a block, 20000 bytes need at
    // least 14 blocks (13 carry 18668), and 14 replies held for 250 ms take 3.5 seconds.
    const QStringList slow{QStringLiteral("--reply-delay-ms"), QStringLiteral("250")};
    // The blank after the 3 closes the number, so that a line with block=30 would not match.
    const QString blocks = QStringLiteral("RX DataBlock block=3 ");
    QTest::newRow("between blocks") << slow << blocks << false << false;
    // 60 seconds of clearing outlast the 20 seconds interrupt() waits for the program, so only the
    // signal can end this run in time.
    QTest::newRow("while the device clears") << QStringList{QStringLiteral("--clearing-ms"), QStringLiteral("60000")}
                                             << QStringLiteral("clearing memory for") << false << false;
    // timeout -s INT signals the program and then its process group.
    QTest::newRow("--json, a second SIGINT at once") << slow << blocks << true << true;
}

void tst_FlashProcess::interrupt()
{
    QFETCH(QStringList, device);
    QFETCH(QString, busy);
    QFETCH(bool, twice);
    QFETCH(bool, json);

    SimProcess sim(QStringList{QStringLiteral("--port"), QStringLiteral("0"), QStringLiteral("--quiet-status")} +
                   device);
    QVERIFY2(sim.start(), qPrintable(sim.error()));
    const auto dir = folder();
    // Started by hand and not through runFlash, which returns only at the end of the run and would
    // leave no moment for the signal.
    QProcess flash;
    flash.setWorkingDirectory(dir->path(QStringLiteral(".")));
    QStringList args{QStringLiteral("--port"), QString::number(sim.port()), QStringLiteral("IMAGE.BIN")};
    if (json)
        args.prepend(QStringLiteral("--json"));
    flash.start(flashProgram(), args);
    QVERIFY(flash.waitForStarted());

    // The signal must not go out before the simulator has seen the upload under way; sent earlier,
    // it could hit the program before it had a link to close.
    QTRY_VERIFY_WITH_TIMEOUT(sim.saw(busy), 20000);
    const auto pid = pid_t(flash.processId());
    QCOMPARE(::kill(pid, SIGINT), 0);
    if (twice) // as timeout(1) sends them; whether the two merge is up to the kernel (tst_flash_interrupt has both)
        QCOMPARE(::kill(pid, SIGINT), 0);
    QVERIFY(flash.waitForFinished(20000));

    const Finished f = collect(flash);
    // 130 is 128 plus 2, the number of SIGINT, as shells report it. collect() gives -1 for a
    // process killed by a signal, so this one has to exit in the normal way.
    QCOMPARE(f.code, 130);
    if (json) {
        QJsonParseError error{};
        const QJsonObject o = QJsonDocument::fromJson(f.last().toUtf8(), &error).object();
        // Text that is no JSON gives an empty object. Checking the parse error first shows the
        // offending line instead of an empty "result".
        QVERIFY2(error.error == QJsonParseError::NoError, qPrintable(f.last()));
        QCOMPARE(o.value(QStringLiteral("result")).toString(), QStringLiteral("Aborted!"));
        QCOMPARE(o.value(QStringLiteral("exit_code")).toInt(), 130);
    } else {
        QCOMPARE(f.last(), QStringLiteral("Aborted!"));
    }
    QVERIFY2(f.err.contains(QStringLiteral("interrupted; the link is closed")), qPrintable(f.err));
    // Waiting for the disconnect first gives the next check its weight: the simulator has then
    // seen the end of the link, and an upload counted as complete would have been reported by now.
    QTRY_VERIFY_WITH_TIMEOUT(sim.saw(QStringLiteral("panel disconnected")), 10000);
    QVERIFY(!sim.saw(QStringLiteral("upload complete")));
}

namespace {

// What a device of an --info row is.
enum InfoDevice {
    Answers,   // kelo-sim, version 2
    NoVersion, // kelo-sim without a VersionReport
    Gone,      // nothing listens
    Busy,      // kelo-sim while a panel holds it
};

} // namespace

void tst_FlashProcess::info_data()
{
    // The enumerators are stored as int, a type QtTest columns can carry without registering the
    // enum.
    QTest::addColumn<QList<int>>("devices");
    QTest::addColumn<bool>("fromInput"); // the hosts come on standard input; else as --host
    QTest::addColumn<bool>("json");
    QTest::addColumn<int>("exitCode");
    QTest::addColumn<QString>("err"); // a part of standard error; empty: nothing at all
    QTest::addColumn<bool>("hint");   // the busy-device hint

    QTest::newRow("one device") << QList<int>{Answers} << false << false << 0 << QString() << false;
    QTest::newRow("one device, JSON") << QList<int>{Answers} << false << true << 0 << QString() << false;
    // The run's code is 4 as soon as one device cannot be reached, even though NoVersion alone
    // gives 3. The unreachable device stands between two others, so the run must go on after it.
    QTest::newRow("several on standard input, one unreachable")
        << QList<int>{NoVersion, Answers, Gone, Answers} << true << false << 4 << QStringLiteral("cannot connect to")
        << false;
    QTest::newRow("several as JSON, one unreachable") << QList<int>{Answers, Gone, NoVersion} << false << true << 4
                                                     << QStringLiteral("cannot connect to") << false;
    QTest::newRow("never sends its version") << QList<int>{NoVersion} << false << false << 3
                                             << QStringLiteral("did not report its version within 1500 ms") << false;
    // Ends with 3 like the row before but with another message: NoVersion still sends something,
    // while a device held by the panel sends nothing, and only that brings the hint.
    QTest::newRow("busy with the panel") << QList<int>{Busy} << true << false << 3
                                         << QStringLiteral("sent nothing within 1500 ms") << true;
}

void tst_FlashProcess::info()
{
    QFETCH(QList<int>, devices);
    QFETCH(bool, fromInput);
    QFETCH(bool, json);
    QFETCH(int, exitCode);
    QFETCH(QString, err);
    QFETCH(bool, hint);

    std::vector<std::unique_ptr<SimProcess>> sims;
    RawPanel panel;
    QList<int> ports;
    for (const int kind : devices) {
        if (kind == Gone) {
            LoopbackDevice gone;
            ports << gone.port();
            continue;
        }
        QStringList args{QStringLiteral("--port"), QStringLiteral("0"), QStringLiteral("--quiet-status"),
                         QStringLiteral("--firmware-version"),
                         kind == NoVersion ? QStringLiteral("none") : QStringLiteral("2")};
        sims.push_back(std::make_unique<SimProcess>(args));
        QVERIFY2(sims.back()->start(), qPrintable(sims.back()->error()));
        ports << sims.back()->port();
        if (kind == Busy) {
            QVERIFY(panel.connectTo(std::uint16_t(ports.last())) && panel.send({13, 18, 0}));
            QTRY_VERIFY_WITH_TIMEOUT(sims.back()->saw(QStringLiteral("ConnectNotice")), 10000);
        }
    }
    QStringList args{QStringLiteral("--info")};
    QByteArray input;
    for (const int port : ports) {
        const QString host = QStringLiteral("127.0.0.1:%1").arg(port);
        if (fromInput)
            input += host.toUtf8() + "\n";
        else
            args << QStringLiteral("--host") << host;
    }
    if (fromInput)
        args << QStringLiteral("--hosts") << QStringLiteral("-");
    if (json)
        args << QStringLiteral("--json");
    const auto dir = folder();

    const Finished f = runFlash(sims.empty() ? nullptr : sims.front().get(), args, dir->path(QStringLiteral(".")),
                                fromInput ? input : QByteArray());

    QCOMPARE(f.code, exitCode);
    QCOMPARE(f.out.size(), devices.size());
    for (qsizetype i = 0; i < devices.size(); ++i) {
        const bool answers = devices[i] == Answers;
        if (json) {
            QJsonParseError error{};
            const QJsonObject o = QJsonDocument::fromJson(f.out[i].toUtf8(), &error).object();
            QVERIFY2(error.error == QJsonParseError::NoError, qPrintable(f.out[i]));
            QCOMPARE(o.value(QStringLiteral("port")).toInt(), ports[i]);
            QCOMPARE(o.value(QStringLiteral("version")).toInt(-1), answers ? 2 : -1);
            QCOMPARE(o.value(QStringLiteral("position")).isNull(), devices[i] == Gone);
            QCOMPARE(o.value(QStringLiteral("exit_code")).toInt(), answers ? 0 : devices[i] == Gone ? 4 : 3);
        } else {
            const QString version = answers ? QStringLiteral(" version 02 ") : QStringLiteral(" version XX ");
            QVERIFY2(f.out[i].startsWith(QStringLiteral("127.0.0.1:%1").arg(ports[i]) + version), qPrintable(f.out[i]));
            if (answers)
                QVERIFY2(f.out[i].endsWith(QStringLiteral("position 0 (off) current 0 mA")), qPrintable(f.out[i]));
        }
    }
    if (err.isEmpty())
        QCOMPARE(f.err, QString());
    else
        QVERIFY2(f.err.contains(err), qPrintable(f.err));
    QCOMPARE(f.err.contains(QStringLiteral("one client at a time")), hint);
}

// The program's own reading of --hosts - for an upload, and its writers,
// which several devices' threads share.
void tst_FlashProcess::severalDevices()
{
    SimProcess takes({QStringLiteral("--port"), QStringLiteral("0"), QStringLiteral("--quiet-status")});
    // Code 4 for the chosen block leads to "Error on data sequence!" below, so the three devices
    // end in three different results.
    SimProcess refuses({QStringLiteral("--port"), QStringLiteral("0"), QStringLiteral("--quiet-status"),
                        QStringLiteral("--reply"), QStringLiteral("3:4")});
    QVERIFY2(takes.start(), qPrintable(takes.error()));
    QVERIFY2(refuses.start(), qPrintable(refuses.error()));
    int gone = 0;
    {
        // The inner block ends the listener's life before the run, while its port number is kept.
        LoopbackDevice nothing;
        gone = nothing.port();
    }
    const QStringList peers{QStringLiteral("127.0.0.1:%1").arg(takes.port()),
                            QStringLiteral("127.0.0.1:%1").arg(refuses.port()), QStringLiteral("127.0.0.1:%1").arg(gone)};
    const auto dir = folder();

    const Finished f = runFlash(&takes, {QStringLiteral("--hosts"), QStringLiteral("-"), QStringLiteral("IMAGE.BIN")},
                                dir->path(QStringLiteral(".")), (peers.join(QLatin1Char('\n')) + QLatin1Char('\n')).toUtf8());

    // The refused device fails as well, but the code of the unreachable one decides for the run.
    QCOMPARE(f.code, 4);
    // Output follows the order of the hosts, whichever thread ends first. Three lines also show
    // that the TOSK.CFG lying in the folder added no fourth device.
    QCOMPARE(f.out, (QStringList{peers[0] + QStringLiteral(" Transfer OK!"), peers[1] + QStringLiteral(" Error on data sequence!"),
                                 peers[2] + QStringLiteral(" KELO not found!")}));
    const QStringList err = f.err.split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    QCOMPARE(err.constLast(), QStringLiteral("kelo-flash: 3 devices: 1 OK, 2 failed, 0 skipped, 0 not started."));
    QVERIFY2(err.constFirst().startsWith(QStringLiteral("Uploading IMAGE.BIN (")), qPrintable(err.constFirst()));
    QVERIFY2(err.constFirst().endsWith(QStringLiteral(") to 3 devices, 3 at a time")), qPrintable(err.constFirst()));
    // Leaves out the first and the last line, checked above: of five lines, mid(1, 3) takes the
    // middle three. The pattern is anchored at the start, so a line that one thread wrote into
    // another's fails here.
    for (const QString &line : err.mid(1, err.size() - 2))
        QVERIFY2(line.contains(QRegularExpression(QStringLiteral("^(kelo-flash: )?127\\.0\\.0\\.1:\\d+: "))), qPrintable(line));
}

void tst_FlashProcess::imageNoFile_data()
{
    QTest::addColumn<int>("kind");
    QTest::addColumn<bool>("json");

    QTest::newRow("a symlink to /dev/zero") << int(OddFile::ZeroLink) << false;
    QTest::newRow("a FIFO without a writer") << int(OddFile::Fifo) << false;
    QTest::newRow("a FIFO with a writer, --json") << int(OddFile::FedFifo) << true;
    QTest::newRow("a folder") << int(OddFile::Folder) << false;
    QTest::newRow("a socket, --json") << int(OddFile::Socket) << true;
}

// Refused before the first read: nothing blocks in open() or reads without end,
// and the result still comes.
void tst_FlashProcess::imageNoFile()
{
    QFETCH(int, kind);
    QFETCH(bool, json);

    const auto dir = folder();
    const OddFile odd(QFile::encodeName(dir->path(QStringLiteral("ODD.BIN"))).toStdString(), OddFile::Kind(kind));
    QVERIFY(odd.ok());
    LoopbackDevice device;
    QStringList args{QStringLiteral("--port"), QString::number(device.port()), QStringLiteral("ODD.BIN")};
    if (json)
        args.prepend(QStringLiteral("--json"));

    const Finished f = runFlash(nullptr, args, dir->path(QStringLiteral(".")));

    QCOMPARE(f.code, 2);
    const QString result = json ? QJsonDocument::fromJson(f.last().toUtf8()).object().value(QStringLiteral("result"))
                                      .toString()
                                : f.last();
    QCOMPARE(result, QStringLiteral("Cannot load file!"));
    QVERIFY2(f.err.contains(QStringLiteral("'ODD.BIN' is a")) &&
                 f.err.contains(QStringLiteral("not an image file: only a regular file is uploaded.")),
             qPrintable(f.err));
    QCOMPARE(device.connections(), 0);
}

void tst_FlashProcess::hostFileNoFile_data()
{
    imageNoFile_data();
}

// TOSK.CFG of each kind names no host, as a missing one: kelo-flash neither
// blocks in open() nor reads it without end, and says where a host goes.
void tst_FlashProcess::hostFileNoFile()
{
    QFETCH(int, kind);
    QFETCH(bool, json);

    const auto dir = folder();
    QVERIFY(QFile::remove(dir->path(QStringLiteral("TOSK.CFG"))));
    const OddFile odd(QFile::encodeName(dir->path(QStringLiteral("TOSK.CFG"))).toStdString(), OddFile::Kind(kind));
    QVERIFY(odd.ok());
    LoopbackDevice device;
    QStringList args{QStringLiteral("--port"), QString::number(device.port()), QStringLiteral("IMAGE.BIN")};
    if (json)
        args.prepend(QStringLiteral("--json"));

    const Finished f = runFlash(nullptr, args, dir->path(QStringLiteral(".")));

    QCOMPARE(f.code, 2);
    QVERIFY2(f.err.contains(QStringLiteral("--host")) && f.err.contains(QStringLiteral("TOSK.CFG")), qPrintable(f.err));
    QCOMPARE(device.connections(), 0);
}

void tst_FlashProcess::hostList_data()
{
    QTest::addColumn<QByteArray>("input"); // standard input; "%1" stands for the device's port
    QTest::addColumn<QString>("inputFile"); // instead of input
    QTest::addColumn<int>("exitCode");
    QTest::addColumn<QString>("out"); // the line on standard output; "%1" the port
    QTest::addColumn<QString>("err"); // a part of standard error

    const QString ok = QStringLiteral("127.0.0.1:%1 Transfer OK!");
    QTest::newRow("one line: the lines of several devices") << QByteArray("127.0.0.1:%1\n") << QString() << 0 << ok
                                                            << QString();
    QTest::newRow("a UTF-8 byte-order mark dropped") << QByteArray("\xEF\xBB\xBF" "127.0.0.1:%1\r\n") << QString() << 0
                                                     << ok << QString();
    QTest::newRow("the same device twice")
        << QByteArray("# hall\n127.0.0.1:%1\n\n127.0.0.1:%1\n") << QString() << 2 << QString()
        << QStringLiteral("Line 4 of the host list names the device of line 2 again (127.0.0.1:%1)");
    QTest::newRow("an endless line: /dev/zero")
        << QByteArray() << QStringLiteral("/dev/zero") << 2 << QString()
        << QStringLiteral("Line 1 of the host list is longer than 259 characters, more than a host name and a port "
                          "can be.");
}

// Refused as soon as a bound is crossed, so an endless input ends the run at once.
void tst_FlashProcess::hostList()
{
    QFETCH(QByteArray, input);
    QFETCH(QString, inputFile);
    QFETCH(int, exitCode);
    QFETCH(QString, out);
    QFETCH(QString, err);

    SimProcess sim({QStringLiteral("--port"), QStringLiteral("0"), QStringLiteral("--quiet-status")});
    QVERIFY2(sim.start(), qPrintable(sim.error()));
    const QString port = QString::number(sim.port());
    const auto dir = folder();

    if (!input.isNull())
        input.replace("%1", port.toUtf8());
    const Finished f = runFlash(&sim, {QStringLiteral("--hosts"), QStringLiteral("-"), QStringLiteral("IMAGE.BIN")},
                                dir->path(QStringLiteral(".")), input, inputFile);

    QCOMPARE(f.code, exitCode);
    QCOMPARE(f.out, out.isEmpty() ? QStringList{} : QStringList{out.arg(port)});
    QVERIFY2(f.err.contains(err.arg(port)), qPrintable(f.err));
    if (exitCode == 2)
        QVERIFY(!sim.saw(QStringLiteral("panel connected")));
}

// Provides a QCoreApplication without any GUI, so no display is needed. The moc file is included
// below because the Q_OBJECT class is defined in this source file and not in a header.
QTEST_GUILESS_MAIN(tst_FlashProcess)
#include "tst_flash_process.moc"
