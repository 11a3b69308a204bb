// kelo-flash in-process: --verify both ways, on the same link and after the
// device restarts; the --json object and its texts; and Ctrl+C, which stops
// between frames and closes the link.
#include "FlashRig.h"
#include "flash/output/JsonWriter.h"
#include "sim/SimServer.h"

#include <QCryptographicHash>
#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonValue>
#include <QtTest>

#include <optional>

namespace {

// What the device does once the upload is complete.
enum class After { Nothing, SameVersion, NewVersion, Restart };

} // namespace

// verify() and interrupt() use the scripted UploadDevice, because they decide what it does after
// the last block or need to see its frames. json() runs against the simulator, and jsonText()
// needs no device at all. Every callback is in place before rig.run() starts, since frames arrive
// during that call.
class tst_FlashVerify : public QObject
{
    Q_OBJECT
private slots:
    void verify_data();
    void verify();
    void json_data();
    void json();
    void jsonText_data();
    void jsonText();
    void interrupt_data();
    void interrupt();
};

// Exit code 5 means that the image was transferred but a new version was not confirmed. Versions
// print as two hexadecimal digits, and XX stands for none.
void tst_FlashVerify::verify_data()
{
    QTest::addColumn<int>("before"); // the version answering ConnectNotice; -1: none
    QTest::addColumn<int>("after");
    QTest::addColumn<int>("exitCode");
    QTest::addColumn<QString>("versions");
    QTest::addColumn<QString>("why"); // on standard error

    QTest::newRow("new version on the same link") << 1 << int(After::NewVersion) << 0
                                                  << QStringLiteral("version 01 -> 02") << QString();
    // 0x0F to 0x10 shows that the numbers are hexadecimal: in decimal the line would read 15 ->
    // 16.
    QTest::newRow("new version after the device restarts") << 0x0F << int(After::Restart) << 0
                                                           << QStringLiteral("version 0F -> 10") << QString();
    QTest::newRow("version unchanged") << 1 << int(After::SameVersion) << 5 << QStringLiteral("version 01 -> 01")
                                       << QStringLiteral("still reports version 01");
    QTest::newRow("no version after") << 1 << int(After::Nothing) << 5 << QStringLiteral("version 01 -> XX")
                                      << QStringLiteral("reported no version within");
    // A version does arrive afterwards, but with nothing to compare it to it proves no change, so
    // the exit code is still 5.
    QTest::newRow("no version before") << -1 << int(After::NewVersion) << 5 << QStringLiteral("version XX -> 02")
                                       << QStringLiteral("no version before the upload");
}

void tst_FlashVerify::verify()
{
    QFETCH(int, before);
    QFETCH(int, after);
    QFETCH(int, exitCode);
    QFETCH(QString, versions);
    QFETCH(QString, why);

    UploadDevice device(before);
    device.repeated = [&device, after, before](LoopbackDevice &d) {
        // The version after a successful update: 1 becomes 2 and 0x0F becomes 0x10. A device that
        // gave none before reports 2.
        const int next = before < 0 ? 2 : before + 1;
        switch (After(after)) {
        case After::Nothing:
            break;
        case After::SameVersion:
            d.send(UploadDevice::versionReport(std::uint8_t(before)));
            break;
        case After::NewVersion:
            d.send(UploadDevice::versionReport(std::uint8_t(next)));
            break;
        case After::Restart:
            // Set before the link is closed. The other way round, the tool could reconnect first,
            // be told the old version and end with 5.
            device.setVersion(next); // told after the next ConnectNotice
            d.closeClient();
            break;
        }
    };
    FlashRig rig;
    FlashOptions options = rig.options(device.port(), rig.writeImage(ImageOf(3000)));
    options.verify = true;
    FlashTiming timing = ShortTiming();
    // The row without a version always waits this time out, so it is kept short. The other rows
    // get 5 s, so that a slow machine does not miss a version that is on its way.
    timing.versionWaitMs = before < 0 ? 200 : 5000;
    timing.verifyWaitMs = 3000;

    const FlashResult result = rig.run(options, timing);

    QCOMPARE(result.code, exitCode);
    // The version line comes before the result, and the result stays "Transfer OK!" even where the
    // exit code is 5: it speaks of the transfer only.
    QCOMPARE(result.outLines(), (QStringList{versions, QStringLiteral("Transfer OK!")}));
    QVERIFY2(result.err.contains(why), qPrintable(result.err));
    // Only a restart may lead to a second connection; the other rows have to be settled on the
    // first link.
    QCOMPARE(device.device().connections(), After(after) == After::Restart ? 2 : 1);
}

void tst_FlashVerify::json_data()
{
    QTest::addColumn<QString>("image");
    QTest::addColumn<int>("refusedBlock"); // answered 4; 0: none
    QTest::addColumn<bool>("verify");
    QTest::addColumn<int>("exitCode");
    QTest::addColumn<QString>("result");
    QTest::addColumn<qint64>("bytesSent");
    QTest::addColumn<QJsonValue>("versionBefore");
    QTest::addColumn<QJsonValue>("versionAfter");

    // A null is not the same as a missing key, for which value() returns undefined. These fields
    // must therefore be present even when there is nothing to report.
    const QJsonValue null(QJsonValue::Null);
    // 5000 bytes go out as four blocks, 5740 bytes with the padding, and the last block is sent
    // again. bytes_sent counts neither the padding nor the repeat.
    QTest::newRow("confirmed") << QStringLiteral("IMAGE.BIN") << 0 << true << 0 << QStringLiteral("Transfer OK!")
                               << qint64(5000) << QJsonValue(1) << QJsonValue(2);
    // Block 2 is refused, so only the 1435 bytes of block 1 count as sent.
    QTest::newRow("refused") << QStringLiteral("IMAGE.BIN") << 2 << false << 1
                             << QStringLiteral("Error on data sequence!") << qint64(1435) << QJsonValue(1) << null;
    QTest::newRow("no image") << QStringLiteral("NONE.BIN") << 0 << false << 2 << QStringLiteral("No File found!")
                              << qint64(0) << null << null;
}

void tst_FlashVerify::json()
{
    QFETCH(QString, image);
    QFETCH(int, refusedBlock);
    QFETCH(bool, verify);
    QFETCH(int, exitCode);
    QFETCH(QString, result);
    QFETCH(qint64, bytesSent);
    QFETCH(QJsonValue, versionBefore);
    QFETCH(QJsonValue, versionAfter);

    SimOptions simOptions;
    simOptions.port = 0;
    if (refusedBlock > 0)
        simOptions.replyFaults.push_back({refusedBlock, 4});
    SimServer device(simOptions);
    device.start();
    FlashRig rig;
    rig.writeImage(ImageOf(5000));
    FlashOptions options = rig.options(device.port(), rig.path(image));
    options.json = true;
    options.verify = verify;

    const FlashResult run = rig.run(options, ShortTiming());

    QCOMPARE(run.code, exitCode);
    QCOMPARE(run.outLines().size(), 1); // the object instead of the result line
    QJsonParseError error{};
    const QJsonDocument doc = QJsonDocument::fromJson(run.out.toUtf8(), &error);
    QVERIFY2(error.error == QJsonParseError::NoError && doc.isObject(), qPrintable(run.out));
    const QJsonObject o = doc.object();
    QCOMPARE(o.value(QStringLiteral("result")).toString(), result);
    // The default of -1 matches no row, so a missing key cannot pass for exit code 0. The same
    // goes for bytes_sent.
    QCOMPARE(o.value(QStringLiteral("exit_code")).toInt(-1), exitCode);
    QCOMPARE(o.value(QStringLiteral("bytes_sent")).toInteger(-1), bytesSent);
    // Parsing loses the way the number was written, so the raw text is checked as well: a point
    // and exactly three decimals.
    QVERIFY(o.value(QStringLiteral("seconds")).isDouble());
    // Milliseconds, whatever the locale of the process.
    QVERIFY2(QRegularExpression(QStringLiteral("\"seconds\":[0-9]+\\.[0-9]{3},")).match(run.out).hasMatch(),
             qPrintable(run.out));
    QCOMPARE(o.value(QStringLiteral("version_before")), versionBefore);
    QCOMPARE(o.value(QStringLiteral("version_after")), versionAfter);
    // The image's hash, also for an upload that failed; null when no image was read.
    const QByteArray sha256 = QCryptographicHash::hash(ImageOf(5000), QCryptographicHash::Sha256).toHex();
    // bytesSent above 0 serves as the sign that the image was read. That holds for these rows,
    // where only the missing image has 0; a new row that fails before its first block would need a
    // column of its own.
    QCOMPARE(o.value(QStringLiteral("sha256")),
             bytesSent > 0 ? QJsonValue(QString::fromLatin1(sha256)) : QJsonValue(QJsonValue::Null));
}

// A text goes out as Qt's own JSON writer wrote it before, and reads back whole.
void tst_FlashVerify::jsonText_data()
{
    QTest::addColumn<QByteArray>("text"); // UTF-8

    QTest::newRow("plain") << QByteArray("Transfer OK!");
    QTest::newRow("quote and backslash") << QByteArray("say \"hi\" \\ bye");
    QByteArray controls;
    // Starts with the zero byte, which survives because QByteArray and std::string both carry
    // their length.
    for (char c = 0; c < 0x20; ++c)
        controls.append(c);
    controls.append('\x7F');
    QTest::newRow("control characters") << controls;
    // Sequences of two, three and four bytes. The four-byte one takes two UTF-16 units in a
    // QString.
    QTest::newRow("beyond ASCII") << QByteArray("kelo-\xC3\xBC \xE2\x82\xAC \xF0\x9F\x98\x80 \xE2\x80\xA8");
    QTest::newRow("empty") << QByteArray("");
}

// The bytes are compared with Qt's compact form, which has no spaces or line breaks, and then
// parsed again, so both the spelling and the meaning are covered.
void tst_FlashVerify::jsonText()
{
    QFETCH(QByteArray, text);

    const std::string ours = JsonObject().Text("result", text.toStdString()).Json();

    const QString expected = QString::fromUtf8(text);
    const QByteArray qts = QJsonDocument(QJsonObject{{QStringLiteral("result"), expected}}).toJson(QJsonDocument::Compact);
    QCOMPARE(QByteArray::fromStdString(ours), qts);
    QJsonParseError error{};
    const QJsonDocument doc = QJsonDocument::fromJson(QByteArray::fromStdString(ours), &error);
    QCOMPARE(error.error, QJsonParseError::NoError);
    QCOMPARE(doc.object().value(QStringLiteral("result")).toString(), expected);
}

void tst_FlashVerify::interrupt_data()
{
    QTest::addColumn<int>("framesFirst"); // Ctrl+C once the device has this many frames
    QTest::addColumn<bool>("verify");
    QTest::addColumn<QString>("result");
    QTest::addColumn<int>("frames"); // all the device gets; -1: as many as were sent when Ctrl+C came, or one more

    // ConnectNotice, UpdateStart, the size frame, then the blocks.
    QTest::newRow("before the upload") << 0 << false << QStringLiteral("Aborted!") << 1;
    // Six frames are the three opening ones and three of the 30 blocks, so most of the image is
    // still to come.
    QTest::newRow("between blocks") << 6 << false << QStringLiteral("Aborted!") << -1;
    // 3 + 30 + 1 = 34 frames are the whole upload with the repeated block. Ctrl+C then ends only
    // the wait, and the result stays "Transfer OK!".
    QTest::newRow("waiting for the new version") << 3 + 30 + 1 << true << QStringLiteral("Transfer OK!") << 3 + 30 + 1;
}

void tst_FlashVerify::interrupt()
{
    QFETCH(int, framesFirst);
    QFETCH(bool, verify);
    QFETCH(QString, result);
    QFETCH(int, frames);

    UploadDevice device(1); // reports no new version: only Ctrl+C ends the wait
    FlashRig rig;
    FlashOptions options = rig.options(device.port(), rig.writeImage(ImageOf(30 * 1435)));
    options.verify = verify;
    FlashTiming timing;
    // Much longer than the test should take, so the wait for a version cannot run out before the
    // interrupt does its work.
    timing.verifyWaitMs = 60000;
    // Empty until the interrupt, because 0 is a valid count: the first row interrupts before any
    // frame has arrived.
    std::optional<std::size_t> framesAtInterrupt;
    // Called during the run to ask whether Ctrl+C has come. The first time there are enough frames
    // it notes their number; from then on it stays true and the number no longer changes.
    const auto interrupted = [&] {
        const std::size_t frames = device.device().frames().size();
        if (!framesAtInterrupt && frames >= std::size_t(framesFirst))
            framesAtInterrupt = frames;
        return framesAtInterrupt.has_value();
    };

    const FlashResult run = rig.run(options, timing, interrupted);

    // 128 + 2, the usual exit code of a program ended by SIGINT.
    QCOMPARE(run.code, 130);
    QCOMPARE(run.last(), result);
    QVERIFY2(run.err.contains(QStringLiteral("interrupted")), qPrintable(run.err));
    QVERIFY(device.device().waitForConnections(1));
    // Once the link is closed no more frames can arrive, so the counts below are final.
    QVERIFY(device.device().waitForDisconnect());
    // Has to come before the optional is read below.
    QVERIFY(framesAtInterrupt);
    if (frames >= 0)
        QCOMPARE(device.device().frames().size(), std::size_t(frames));
    else // the frame on its way when Ctrl+C came is the last one
        QVERIFY(device.device().frames().size() <= *framesAtInterrupt + 1);
}

QTEST_GUILESS_MAIN(tst_FlashVerify)
#include "tst_flash_verify.moc"
