// The upload's order, bytes and outcomes without a socket, timers or windows:
// a scripted driver answers each wait from a list of events and notes every
// action the stepper asks for.
#include "link/UploadStepper.h"

#include <QTemporaryFile>
#include <QTest>

#include <limits>
#include <stdexcept>

namespace {

TBytes imageOf(std::size_t size)
{
    TBytes image(size);
    for (std::size_t i = 0; i < size; ++i)
        image[i] = std::uint8_t(i * 7 % 251); // never 0xFF, so padding stands out
    return image;
}

// Gives n copies of one event, for scripts that would be tedious to write out, such as 131
// replies.
QStringList times(int n, const QString &event)
{
    QStringList out;
    for (int i = 0; i < n; ++i)
        out << event;
    return out;
}

// Plays the driver. Each wait takes events from the script until the stepper
// stops waiting: a number is a reply code the reader thread stores, "expire"
// the watchdog running out, "tick" a tick of the clearing ticker. The write
// numbered failWrite (0 = UpdateStart) throws.
struct Driver
{
    UploadStepper stepper;
    QStringList script;
    // Compared with the number of writes tried so far, so -1 matches none and every write
    // succeeds. 1 is the size frame and 2 the first block.
    int failWrite = -1;

    // Events taken during a wait are noted with two leading spaces, which sets them apart from the
    // actions the stepper asked for.
    QStringList trace;           // every action, in short
    // A write that throws is missing here but present in heads, so the two lists differ in length
    // after a failure.
    std::vector<TBytes> writes;  // the bytes of every write that went out
    QStringList heads;           // first byte of every write tried, "x" marking a failed one
    QString caption;             // the phase caption shown last
    QString result;
    QString fault;               // what the driver found wrong, if anything
    QStringList expired;         // the limits the stepper said ended the attempt

    std::int32_t replyCode = 77; // anything but ReplyPending until the first reset
    // Follows the start and stop actions, so that await() can tell when a script lets a timer fire
    // that the stepper has not started.
    bool watchdog = false;
    bool ticker = false;
    // Set by a reset and cleared by a write that went out; perform() uses it to check the order of
    // the two.
    bool resetSinceWrite = false;

    // Drives one whole attempt: it asks for an action, performs it, and repeats until Finished or
    // a fault. Callers must look at fault first, since result stays empty when the run was cut
    // short.
    void run(const TBytes &image, const UploadStepper::Limits &limits = {})
    {
        // The callback holds this, so a Driver must stay where it is once run() has been called.
        // It is set before Start so that no limit can end the attempt unheard.
        stepper.LimitExpired = [this](UploadStepper::Limit limit, const UploadStepper::Limits &) {
            expired << (limit == UploadStepper::Limit::Reply      ? QStringLiteral("reply")
                        : limit == UploadStepper::Limit::Clearing ? QStringLiteral("clearing")
                                                                  : QStringLiteral("count"));
        };
        stepper.Prepare();
        stepper.Start(image, limits);
        // Bounds a stepper that never finishes. The longest upload here has 131 block writes at
        // about eight actions each, far below 10000.
        for (int guard = 0; guard < 10000; ++guard) {
            // Stands outside the try: the std::logic_error that Next() throws for an unanswered
            // wait is a mistake in the driving and must not be turned into a failed write.
            const UploadStepper::Action a = stepper.Next();
            try {
                if (!perform(a))
                    return;
            } catch (const std::runtime_error &) {
                // The loop goes on after this, because the stepper still has to give its closing
                // actions and the final text.
                stepper.Failed();
            }
            if (!fault.isEmpty())
                return;
        }
        fault = QStringLiteral("no end");
    }

    // Carries out one action and returns false for Finished alone. A failed write leaves by
    // exception instead, which run() passes on to the stepper.
    bool perform(const UploadStepper::Action &a)
    {
        using Kind = UploadStepper::Kind;
        switch (a.kind) {
        case Kind::Write: {
            // Takes just the first a.length bytes and copies them, so the record keeps what went
            // out at this moment even if the buffer behind the pointer is filled again for the
            // next block.
            const TBytes frame(a.frame->begin(), a.frame->begin() + std::ptrdiff_t(a.length));
            const bool fails = heads.size() == failWrite; // heads counts the writes tried
            // The reset has to come before the write. Were it done afterwards, a reply arriving
            // between the two would be overwritten with ReplyPending and the wait would run into
            // its limit. The first write is exempt, as no reply to it is awaited.
            if (!writes.empty() && !resetSinceWrite)
                fault = QStringLiteral("awaited write %1 without a reset first").arg(writes.size());
            heads << (fails ? QStringLiteral("x") : QString()) + QString::number(frame[0], 16);
            trace << QStringLiteral("write %1").arg(a.length);
            // Thrown after the attempt is in heads and trace but before writes gets the frame, as
            // for a link that breaks while sending.
            if (fails)
                throw std::runtime_error("link down");
            writes.push_back(frame);
            resetSinceWrite = false;
            break;
        }
        case Kind::ResetReply:
            // Puts the code back to pending, so that an earlier answer cannot be taken for the
            // answer to the next write.
            replyCode = Transfer::ReplyPending;
            resetSinceWrite = true;
            trace << QStringLiteral("reset");
            break;
        case Kind::StartWatchdog:
            watchdog = true;
            trace << QStringLiteral("watchdog %1").arg(a.ms);
            break;
        case Kind::StopWatchdog:
            watchdog = false;
            trace << QStringLiteral("stop watchdog");
            break;
        case Kind::StartTicker:
            ticker = true;
            trace << QStringLiteral("ticker %1").arg(a.ms);
            break;
        case Kind::StopTicker:
            ticker = false;
            trace << QStringLiteral("stop ticker");
            break;
        case Kind::StartPump:
            // Nothing is pumped here; the action is noted for its place in the order.
            trace << QStringLiteral("pump");
            break;
        case Kind::ProcessEvents:
            trace << QStringLiteral("events");
            break;
        case Kind::ProcessEventsIfReplied:
            // The choice depends on the reply code at this moment. Script events are taken in
            // await() alone, so right after the reset and write of a first block the code is still
            // pending and "no events" is noted.
            trace << (stepper.Waiting(replyCode) ? QStringLiteral("no events") : QStringLiteral("events"));
            break;
        case Kind::AwaitReply:
        case Kind::AwaitClearingEnd:
            // Noted before await() runs, so that the events of the wait follow it in the trace.
            trace << (a.kind == Kind::AwaitReply ? QStringLiteral("await reply") : QStringLiteral("await clearing"));
            await();
            break;
        case Kind::ShowCaption:
            caption = QString::fromStdString(a.text);
            trace << QStringLiteral("caption ") + caption;
            break;
        case Kind::ShowClearingCount:
            trace << QStringLiteral("count %1").arg(a.count);
            break;
        case Kind::ShowBytesSent:
            // Six significant digits keep the expected texts short: 2870 of 1436 bytes reads
            // 199.861.
            trace << QStringLiteral("sent %1 %2").arg(a.count).arg(double(a.progress), 0, 'g', 6);
            break;
        case Kind::ShowProgress:
            trace << QStringLiteral("progress %1").arg(double(a.progress));
            break;
        case Kind::Finished:
            result = QString::fromStdString(a.text);
            trace << QStringLiteral("finished ") + result;
            return false;
        }
        return true;
    }

    // Stands in for the reader thread and the timers. The stepper decides through Waiting() when
    // the wait is over, whether by a reply, the watchdog or too many ticks; Replied() then closes
    // the wait, without which Next() would throw.
    void await()
    {
        while (stepper.Waiting(replyCode)) {
            if (script.isEmpty()) {
                fault = QStringLiteral("waits with no event left");
                // The wait is closed even here, so the stepper is not left with an open one; the
                // fault then makes run() return.
                stepper.Replied(replyCode);
                return;
            }
            const QString event = script.takeFirst();
            if (event == QLatin1String("expire")) {
                if (!watchdog)
                    fault = QStringLiteral("expire without a watchdog");
                // The watchdog fires once per start, so a second "expire" needs another
                // StartWatchdog before it. The stepper still asks for a stop afterwards, as the
                // traces show.
                watchdog = false;
                stepper.WatchdogExpired();
                trace << QStringLiteral("  expired");
            } else if (event == QLatin1String("tick")) {
                if (!ticker)
                    fault = QStringLiteral("tick without a ticker");
                // A tick leaves replyCode alone. It can end the wait only by what ClearingTick()
                // changes inside the stepper, which happens at the 22nd.
                trace << QStringLiteral("  tick %1").arg(stepper.ClearingTick());
            } else {
                // The code stays until the next reset or reply. After a 90 no reset follows before
                // the clearing wait, so the stored 90 itself keeps that wait going.
                replyCode = event.toInt();
                trace << QStringLiteral("  reply ") + event;
            }
        }
        stepper.Replied(replyCode);
    }
};

// Builds the expected block byte by byte without PutDataBlock, so an error there cannot appear on
// both sides of a comparison. When the image ends early, the rest keeps the 0xFF fill: at offset
// 1435 of a 1436-byte image, one byte is copied.
TBytes blockOf(std::uint8_t sequence, const TBytes &image, std::size_t offset)
{
    TBytes block(1436, 0xFF);
    block[0] = sequence;
    for (std::size_t i = 0; i < 1435 && offset + i < image.size(); ++i)
        block[1 + i] = image[offset + i];
    return block;
}

} // namespace

class tst_UploadStepper : public QObject
{
    Q_OBJECT
private slots:
    // Each test builds its own Driver or stepper, so no state passes from one to the next and
    // their order does not matter.
    void orderOfAnAcknowledgedUpload();
    void orderThroughClearing();
    void outcomes_data();
    void outcomes();
    void limitExpired_data();
    void limitExpired();
    void sizeFrame_data();
    void sizeFrame();
    void lastBlockPaddedAndRepeated();
    void sequenceWrapsAfter0xFF();
    void refusedImages_data();
    void refusedImages();
    void clearingTick_data();
    void clearingTick();
    void unansweredAwaitRefusesTheNextAction();
};

// 1435 bytes: one block, no padding, written twice.
void tst_UploadStepper::orderOfAnAcknowledgedUpload()
{
    Driver d;
    // One reply for the size frame and one for the block. The repeated last block is not awaited,
    // so a third would be left over.
    d.script = {"0", "0"};
    const TBytes image = imageOf(1435);
    d.run(image);

    QVERIFY2(d.fault.isEmpty(), qPrintable(d.fault));
    // The default limits show here: 6000 ms for a reply and 10000 ms for clearing. The clearing
    // watchdog is started and stopped even though the device never answered 90.
    const QStringList expected = {
        "write 3",        "events",         "count 0",       "reset",          "watchdog 6000",
        "write 5",        "await reply",    "  reply 0",     "stop watchdog",  "caption Bytes sent:",
        "events",         "progress 0",     "watchdog 10000", "pump",          "stop watchdog",
        "sent 0 0",       "watchdog 6000",  "reset",         "write 1436",     "no events",
        "pump",           "await reply",    "  reply 0",     "stop watchdog",  "sent 1435 100",
        "watchdog 6000",  "reset",          "write 1436",    "events",         "finished Transfer OK!",
    };
    QCOMPARE(d.trace, expected);

    const TBytes block = blockOf(0x82, image, 0);
    QCOMPARE(d.writes.size(), std::size_t(4));
    QCOMPARE(d.writes[0], (TBytes{13, 179, 1}));
    QCOMPARE(d.writes[1], (TBytes{9, 0x9B, 0x05, 0x00, 0x00}));
    QCOMPARE(d.writes[2], block);
    QCOMPARE(d.writes[3], block);
    // The repetition is counted too, so the final count is twice the image size, while the last
    // count shown was 1435.
    QCOMPARE(d.stepper.BytesSent(), 2 * 1435);
    QVERIFY(!d.stepper.Transferring);
}

// Size answered 90: the count climbs with each tick while the device
// clears, and the 0 that ends the clearing releases the first block.
void tst_UploadStepper::orderThroughClearing()
{
    Driver d;
    d.script = {"90", "tick", "tick", "0", "expire"};
    // Three different limits, so that each number in the trace tells which of them was used.
    d.run(imageOf(3000), {.replyTimeoutMs = 60, .clearingTimeoutMs = 100, .clearingTickMs = 5});

    QVERIFY2(d.fault.isEmpty(), qPrintable(d.fault));
    // The watchdog of 100 covers the clearing and is stopped before the one of 60 starts for the
    // first block. The ticker stops as soon as the wait ends, before the caption changes.
    const QStringList expected = {
        "write 3",       "events",        "count 0",     "reset",       "watchdog 60",
        "write 5",       "await reply",   "  reply 90",  "stop watchdog", "caption Clearing memory:",
        "ticker 5",      "events",        "progress 0",  "watchdog 100", "await clearing",
        "  tick 1",      "  tick 2",      "  reply 0",   "stop ticker", "caption Bytes sent:",
        "pump",          "stop watchdog", "sent 0 0",    "watchdog 60", "reset",
        "write 1436",    "no events",     "pump",        "await reply", "  expired",
        "stop watchdog", "events",        "finished Timeout2!",
    };
    QCOMPARE(d.trace, expected);
    // The single block went out with step 2. The step has already moved on to 3 although no
    // acknowledgement came, so it advances with the write and not with the reply.
    QCOMPARE(d.stepper.TransferStep(), 3);
}

void tst_UploadStepper::outcomes_data()
{
    QTest::addColumn<int>("imageSize");
    QTest::addColumn<QStringList>("script");
    QTest::addColumn<int>("failWrite");
    QTest::addColumn<QString>("heads"); // first byte of each write, hex; x = the write failed
    QTest::addColumn<QString>("caption");
    QTest::addColumn<QString>("result");
    QTest::addColumn<int>("end"); // UploadResult; a refusal carries the last code of the script

    const QString ok = QStringLiteral("Transfer OK!");
    const QString sent = QStringLiteral("Bytes sent:");
    QTest::newRow("1435: one block, twice") << 1435 << QStringList{"0", "0"} << -1 << "d 9 82 82" << sent << ok
        << int(UploadResult::Ok);
    QTest::newRow("1436: two blocks") << 1436 << QStringList{"0", "0", "0"} << -1 << "d 9 82 83 83" << sent << ok
        << int(UploadResult::Ok);

    QTest::newRow("size 4: cannot load") << 1435 << QStringList{"4"} << -1 << "d 9" << "" << "Cannot load file!"
        << int(UploadResult::CannotLoad);
    QTest::newRow("size 1: cannot load") << 1435 << QStringList{"1"} << -1 << "d 9" << "" << "Cannot load file!"
        << int(UploadResult::CannotLoad);
    QTest::newRow("size unanswered") << 1435 << QStringList{"expire"} << -1 << "d 9" << "" << "Cannot load file!"
        << int(UploadResult::CannotLoad);
    QTest::newRow("size 90 then 0") << 1435 << QStringList{"90", "0", "0"} << -1 << "d 9 82 82" << sent << ok
        << int(UploadResult::Ok);
    QTest::newRow("size 90 then 4") << 1435 << QStringList{"90", "4"} << -1 << "d 9" << sent
                                    << "Error on data sequence!" << int(UploadResult::Refused);
    QTest::newRow("size 90 then 90 then 0")
        << 1435 << QStringList{"90", "tick", "90", "0", "0"} << -1 << "d 9 82 82" << sent << ok
            << int(UploadResult::Ok);
    QTest::newRow("clearing outlasts the watchdog") << 1435 << QStringList{"90", "tick", "expire"} << -1 << "d 9"
                                                    << sent << "Timeout2!" << int(UploadResult::Timeout2);
    QTest::newRow("21 ticks do not end clearing")
        << 1435 << QStringList{"90"} + times(21, "tick") + QStringList{"0", "0"} << -1 << "d 9 82 82" << sent << ok
            << int(UploadResult::Ok);
    QTest::newRow("the 22nd tick ends clearing")
        << 1435 << QStringList{"90"} + times(22, "tick") << -1 << "d 9" << sent << "Timeout2!"
            << int(UploadResult::Timeout2);
    QTest::newRow("block unanswered after clearing")
        << 3000 << QStringList{"90", "0", "0", "expire"} << -1 << "d 9 82 83" << sent << "Timeout2!"
            << int(UploadResult::Timeout2);

    const char *texts[] = {"Could not set new boot partition!", "NACK_TX_Queue", "NACK_TX_Memory",
                           "Error on data sequence!", "NACK_RX_Time", "Error on data read / write!"};
    for (int code = 1; code <= 6; ++code)
        QTest::addRow("block answered %d", code)
            << 3000 << QStringList{"0", QString::number(code)} << -1 << "d 9 82" << sent << texts[code - 1]
                << int(UploadResult::Refused);
    for (int code : {7, 90, 255})
        QTest::addRow("block answered %d", code)
            << 3000 << QStringList{"0", "0", QString::number(code)} << -1 << "d 9 82 83" << sent
            << "Unknown Exception!" << int(UploadResult::Refused);
    QTest::newRow("block unanswered") << 3000 << QStringList{"0", "expire"} << -1 << "d 9 82" << sent << "Timeout1!"
        << int(UploadResult::Timeout1);

    QTest::newRow("UpdateStart write fails") << 1435 << QStringList{} << 0 << "xd" << "" << "Aborted!"
        << int(UploadResult::Aborted);
    QTest::newRow("size write fails") << 1435 << QStringList{} << 1 << "d x9" << "" << "Aborted!"
        << int(UploadResult::Aborted);
    QTest::newRow("block write fails") << 3000 << QStringList{"0", "0"} << 3 << "d 9 82 x83" << sent << "Aborted!"
        << int(UploadResult::Aborted);
    QTest::newRow("repeated last block fails") << 1435 << QStringList{"0", "0"} << 3 << "d 9 82 x82" << sent
                                               << "Aborted!" << int(UploadResult::Aborted);
}

void tst_UploadStepper::outcomes()
{
    QFETCH(int, imageSize);
    QFETCH(QStringList, script);
    QFETCH(int, failWrite);
    QFETCH(QString, heads);
    QFETCH(QString, caption);
    QFETCH(QString, result);
    QFETCH(int, end);

    Driver d;
    d.script = script;
    d.failWrite = failWrite;
    d.run(imageOf(std::size_t(imageSize)));

    QVERIFY2(d.fault.isEmpty(), qPrintable(d.fault));
    QVERIFY2(d.script.isEmpty(), qPrintable(QStringLiteral("events left: ") + d.script.join(' ')));
    QCOMPARE(d.heads.join(' '), heads);
    QCOMPARE(d.caption, caption);
    QCOMPARE(d.result, result);
    QVERIFY(!d.stepper.Transferring);
    const UploadStepper::Action again = d.stepper.Next(); // the end stays the end
    QCOMPARE(again.text, result.toStdString());
    QCOMPARE(int(again.end.result), end);
    if (again.end.result == UploadResult::Refused)
        QCOMPARE(again.end.code, script.last().toInt());
    QCOMPARE(UploadEndText(again.end), result.toStdString());
}

void tst_UploadStepper::limitExpired_data()
{
    QTest::addColumn<QStringList>("script");
    QTest::addColumn<QString>("limit"); // told as the attempt ends; empty: none
    QTest::addColumn<QString>("result");

    QTest::newRow("size unanswered") << QStringList{"expire"} << "reply" << "Cannot load file!";
    QTest::newRow("block unanswered") << QStringList{"0", "expire"} << "reply" << "Timeout1!";
    QTest::newRow("clearing outlasts the watchdog") << QStringList{"90", "tick", "expire"} << "clearing"
                                                    << "Timeout2!";
    // "count" is told apart from "clearing": the ticks ran out while the clearing watchdog was
    // still running.
    QTest::newRow("the 22nd tick ends clearing") << QStringList{"90"} + times(22, "tick") << "count" << "Timeout2!";
    QTest::newRow("block unanswered after clearing") << QStringList{"90", "0", "0", "expire"} << "reply"
                                                     << "Timeout2!";
    QTest::newRow("a reply ends it") << QStringList{"0", "4"} << "" << "Error on data sequence!";
}

// Which limit ended the attempt is told once, by what the watchdog was
// started for rather than by its length: here both are alike.
void tst_UploadStepper::limitExpired()
{
    QFETCH(QStringList, script);
    QFETCH(QString, limit);
    QFETCH(QString, result);

    Driver d;
    d.script = script;
    // With the reply and clearing limits both 100, comparing durations could not tell them apart.
    d.run(imageOf(3000), {.replyTimeoutMs = 100, .clearingTimeoutMs = 100, .clearingTickMs = 5});

    QVERIFY2(d.fault.isEmpty(), qPrintable(d.fault));
    QCOMPARE(d.result, result);
    // A limit that runs out once the attempt has ended ends nothing.
    d.stepper.WatchdogExpired();
    // 30 ticks would be more than enough to pass the limit of 22 afresh, so a stepper that still
    // listened after the end would add a second entry.
    for (int i = 0; i < 30; ++i)
        d.stepper.ClearingTick();
    // Comparing the whole list checks both that the right limit was named and that it was named
    // once.
    QCOMPARE(d.expired, limit.isEmpty() ? QStringList{} : QStringList{limit});
}

void tst_UploadStepper::sizeFrame_data()
{
    QTest::addColumn<int>("imageSize");
    QTest::addColumn<TBytes>("frame");

    QTest::newRow("1") << 1 << TBytes{9, 0x01, 0x00, 0x00, 0x00};
    QTest::newRow("1436") << 1436 << TBytes{9, 0x9C, 0x05, 0x00, 0x00};
    QTest::newRow("70000") << 70000 << TBytes{9, 0x70, 0x11, 0x01, 0x00};
}

void tst_UploadStepper::sizeFrame()
{
    QFETCH(int, imageSize);
    QFETCH(TBytes, frame);

    Driver d;
    // Letting the size frame go unanswered ends the upload after two writes, which is all this
    // test needs.
    d.script = {"expire"};
    d.run(imageOf(std::size_t(imageSize)));

    QCOMPARE(d.writes.size(), std::size_t(2));
    QCOMPARE(d.writes[1], frame);
}

// 1436 bytes: the second block carries one image byte and 1434 bytes of
// padding, and goes out twice.
void tst_UploadStepper::lastBlockPaddedAndRepeated()
{
    Driver d;
    d.script = {"0", "0", "0"};
    const TBytes image = imageOf(1436);
    d.run(image);

    // Spelled out by hand rather than with blockOf, so that the padding is checked against plain
    // values.
    TBytes last(1436, 0xFF);
    last[0] = 0x83;
    last[1] = image[1435];
    // UpdateStart, the size frame, the first block, and the second block twice.
    QCOMPARE(d.writes.size(), std::size_t(5));
    QCOMPARE(d.writes[2], blockOf(0x82, image, 0));
    QCOMPARE(d.writes[3], last);
    QCOMPARE(d.writes[4], last);
    QCOMPARE(d.result, QStringLiteral("Transfer OK!"));
    // The count at the last acknowledgement goes beyond the image size.
    QVERIFY(d.trace.contains(QStringLiteral("sent 2870 199.861")));
}

// 130 blocks: 0x82 ... 0xFF, then 0x80, 0x81, 0x82, 0x83, and the last again.
void tst_UploadStepper::sequenceWrapsAfter0xFF()
{
    Driver d;
    // One reply for the size frame and 130 for the blocks; the repetition gets none.
    d.script = times(131, "0");
    const TBytes image = imageOf(130 * 1435);
    d.run(image);

    QCOMPARE(d.result, QStringLiteral("Transfer OK!"));
    std::vector<int> expected;
    // b must be wider than a byte, since a std::uint8_t could not pass 0xFF and the loop would not
    // end. These are 126 blocks, steps 2 to 127; the four after them are steps 128 to 131.
    for (int b = 0x82; b <= 0xFF; ++b)
        expected.push_back(b);
    for (int b : {0x80, 0x81, 0x82, 0x83, 0x83})
        expected.push_back(b);
    std::vector<int> got;
    // Starts at 2 to skip UpdateStart and the size frame.
    for (std::size_t i = 2; i < d.writes.size(); ++i)
        got.push_back(d.writes[i][0]);
    QCOMPARE(got, expected);
    // Block 127 (0x80) carries the image from 126 x 1435 on.
    QCOMPARE(d.writes[2 + 126], blockOf(0x80, image, 126 * 1435));
    QVERIFY(d.trace.contains(QStringLiteral("sent 185115 99.2308"))); // 129 x 1435 at the last but one ack
    QVERIFY(d.trace.contains(QStringLiteral("sent 186550 100")));
}

// Refused before anything goes out: nothing to send, or more than the
// count can follow.
void tst_UploadStepper::refusedImages_data()
{
    QTest::addColumn<qint64>("size");
    QTest::addColumn<bool>("accepted");

    QTest::newRow("empty") << qint64(0) << false;
    QTest::newRow("largest countable") << qint64(Transfer::MaxImageSize) << true;
    QTest::newRow("one byte more") << qint64(Transfer::MaxImageSize + 1) << false;
}

void tst_UploadStepper::refusedImages()
{
    QFETCH(qint64, size);
    QFETCH(bool, accepted);

    // A sparse file mapped, so a huge image costs no memory; only its size is looked at.
    QTemporaryFile file;
    // The file is declared before the stepper and so outlives it. That matters because its mapping
    // goes away with the QTemporaryFile.
    QVERIFY(file.open());
    // Stays null for the empty image, as there is nothing to map.
    const std::uint8_t *data = nullptr;
    if (size > 0) {
        if (!file.resize(size))
            QSKIP("no room for a sparse file of this size");
        data = file.map(0, size);
        if (!data)
            QSKIP("cannot map a file of this size");
    }
    UploadStepper stepper;
    stepper.Prepare();
    stepper.Start({data, std::size_t(size)});
    // Only the first action is taken: it already tells acceptance from refusal, and going on would
    // read through some 2 GB.
    const UploadStepper::Action first = stepper.Next();

    if (accepted) {
        QCOMPARE(first.kind, UploadStepper::Kind::Write);
        QCOMPARE(*first.frame, (TBytes{13, 179, 1}));
        QVERIFY(stepper.Transferring);
    } else {
        // Finished comes as the very first action, so a refused image causes no write, not even
        // UpdateStart.
        QCOMPARE(first.kind, UploadStepper::Kind::Finished);
        QCOMPARE(first.text, std::string("Cannot load file!"));
        QVERIFY(!stepper.Transferring);
    }
}

// The tick that finds the count above 20 ends the clearing; the count to
// show is one more than the count found.
void tst_UploadStepper::clearingTick_data()
{
    QTest::addColumn<int>("shown");
    QTest::addColumn<int>("after");
    QTest::addColumn<bool>("transferring");

    QTest::newRow("0") << 0 << 1 << true;
    QTest::newRow("20") << 20 << 21 << true;
    QTest::newRow("21") << 21 << 22 << false;
    // The count stays at the largest int instead of going one higher, which would be signed
    // overflow and undefined.
    QTest::newRow("largest int") << std::numeric_limits<int>::max() << std::numeric_limits<int>::max() << false;
}

void tst_UploadStepper::clearingTick()
{
    QFETCH(int, shown);
    QFETCH(int, after);
    QFETCH(bool, transferring);

    UploadStepper stepper;
    // Set by hand because no Start has run; a tick that ends the clearing shows by turning it off.
    stepper.Transferring = true;
    QCOMPARE(stepper.ClearingTick(shown), after);
    QCOMPARE(stepper.ClearingCount(), after);
    QCOMPARE(stepper.Transferring, transferring);
}

void tst_UploadStepper::unansweredAwaitRefusesTheNextAction()
{
    UploadStepper stepper;
    const TBytes image = imageOf(10);
    stepper.Start(image);
    UploadStepper::Action a;
    // The actions are dropped unperformed, which is enough to reach the first wait, the one after
    // the size frame.
    do
        a = stepper.Next();
    while (a.kind != UploadStepper::Kind::AwaitReply);

    QVERIFY_THROWS_EXCEPTION(std::logic_error, stepper.Next());
    stepper.Replied(Transfer::ReplyAck);
    // The refused call has not used up a step: once the wait is answered, the sequence goes on
    // with the action right after it.
    QCOMPARE(stepper.Next().kind, UploadStepper::Kind::StopWatchdog);
    stepper.Replied(Transfer::ReplyAck); // none out: ignored
    // Had the extra Replied been taken for a later wait or skipped an action, something other than
    // the caption would come next.
    QCOMPARE(stepper.Next().kind, UploadStepper::Kind::ShowCaption);
}

// Creates no application object: waits are answered from the script, so no event loop is needed.
QTEST_APPLESS_MAIN(tst_UploadStepper)
#include "tst_uploadstepper.moc"
