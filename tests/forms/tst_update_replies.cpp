// How the device's answers end an upload: every answer to the size frame and
// to a data block, silence, and the clearing phase with its ticker.
#include "UpdateRig.h"

#include <QLocale>
#include <QTimer>
#include <QtTest>

// std::vector<int> must be known to Qt's metatype system before it can serve as the type of a test
// data column.
Q_DECLARE_METATYPE(std::vector<int>)

class tst_UpdateReplies : public QObject
{
    Q_OBJECT
private slots:
    // Runs before each data row. The German default locale fixes the digit grouping, so the count
    // of 1435 bytes is expected as "1.435" whatever the machine is set to.
    void init() { QLocale::setDefault(QLocale(QLocale::German, QLocale::Germany)); }
    void cleanup() { QLocale::setDefault(QLocale::system()); }

    void sizeFrameReplies_data();
    void sizeFrameReplies();
    void blockReplies_data();
    void blockReplies();
    void clearingCountsUpThenTheBytes();
    void clearingTickerLimit_data();
    void clearingTickerLimit();
};

void tst_UpdateReplies::sizeFrameReplies_data()
{
    QTest::addColumn<std::vector<int>>("replies"); // to the size frame, one after the other
    QTest::addColumn<QString>("result");
    QTest::addColumn<QString>("caption");
    QTest::addColumn<int>("blocks"); // written, the repetition included

    // An image of 1435 bytes fills exactly one block. The 2 is that block plus its repetition
    // after the last acknowledgement.
    QTest::newRow("0") << std::vector<int>{0} << "Transfer OK!" << "Bytes sent:" << 2;
    QTest::newRow("90 then 0") << std::vector<int>{90, 0} << "Transfer OK!" << "Bytes sent:" << 2;
    QTest::newRow("90 then 4") << std::vector<int>{90, 4} << "Error on data sequence!" << "Bytes sent:" << 0;
    QTest::newRow("90 then 255") << std::vector<int>{90, 255} << "Unknown Exception!" << "Bytes sent:" << 0;
    // The same answer 4 ends differently after a 90: there the transfer counts as begun, so the
    // caption is already "Bytes sent:" and the sequence error is named. As the first answer it is
    // shown just like silence, with the caption still "Bytes:".
    QTest::newRow("4 alone") << std::vector<int>{4} << "Cannot load file!" << "Bytes:" << 0;
    QTest::newRow("none") << std::vector<int>{} << "Cannot load file!" << "Bytes:" << 0;
    QTest::newRow("90, then clearing never ends") << std::vector<int>{90} << "Timeout2!" << "Bytes sent:" << 0;
}

void tst_UpdateReplies::sizeFrameReplies()
{
    QFETCH(std::vector<int>, replies);
    QFETCH(QString, result);
    QFETCH(QString, caption);
    QFETCH(int, blocks);

    UpdateRig rig;
    QVERIFY(rig.waitForLink());
    UpdateRig::Script script;
    script.sizeReplies = replies;
    rig.play(script);
    rig.chooseImage(ImageOf(1435));
    // Only the limit a row is meant to run into is shortened. The others stay long, so that a slow
    // machine does not turn an answered row into a timeout.
    F_Update->UploadLimits.replyTimeoutMs = replies.empty() ? 300 : 6000;
    F_Update->UploadLimits.clearingTimeoutMs = replies == std::vector<int>{90} ? 300 : 10000;

    // Returns only once the upload has ended, so the result can be read straight away.
    F_Update->B_StartClick(F_Update->B_Start);

    QCOMPARE(F_Update->L_Bytes->text(), result);
    QCOMPARE(F_Update->L_Send->text(), caption);
    QVERIFY(!F_Update->Timer->Enabled() && !F_Update->Timer1->Enabled() && !F_Update->Timer2->Enabled());
    // The marker sent here goes out behind everything the upload wrote. Once it has arrived, the
    // device's frames are complete and a count of 0 blocks means none was sent.
    QVERIFY(rig.flush());
    const auto frames = rig.device.frames();
    QCOMPARE(frames[0], (TBytes{13, 179, 1}));
    // Byte 9, then the image size with its lowest byte first: 1435 is 0x059B, hence 0x9B, 0x05, 0,
    // 0.
    QCOMPARE(frames[1], (TBytes{9, 0x9B, 0x05, 0, 0}));
    QCOMPARE(int(rig.blocks().size()), blocks);
}

void tst_UpdateReplies::blockReplies_data()
{
    QTest::addColumn<int>("code"); // the answer to block 2; -1: none
    QTest::addColumn<bool>("clearing");
    QTest::addColumn<QString>("result");

    QTest::newRow("1") << 1 << false << "Could not set new boot partition!";
    QTest::newRow("2") << 2 << false << "NACK_TX_Queue";
    QTest::newRow("3") << 3 << false << "NACK_TX_Memory";
    QTest::newRow("4") << 4 << false << "Error on data sequence!";
    QTest::newRow("5") << 5 << false << "NACK_RX_Time";
    QTest::newRow("6") << 6 << false << "Error on data read / write!";
    QTest::newRow("6 after clearing") << 6 << true << "Error on data read / write!";
    QTest::newRow("7") << 7 << false << "Unknown Exception!";
    // A 90 means clearing only as an answer to the size frame; as an answer to a block it is an
    // unknown code.
    QTest::newRow("90 once data flows") << 90 << false << "Unknown Exception!";
    QTest::newRow("255") << 255 << false << "Unknown Exception!";
    QTest::newRow("none") << -1 << false << "Timeout1!";
    // The same silence as in the row above, but an upload that went through clearing reports it as
    // "Timeout2!".
    QTest::newRow("none after clearing") << -1 << true << "Timeout2!";
}

// Block 1 is acknowledged, block 2 gets the answer of the row. Nothing is
// sent again after it: no repetition, no further block.
void tst_UpdateReplies::blockReplies()
{
    QFETCH(int, code);
    QFETCH(bool, clearing);
    QFETCH(QString, result);

    UpdateRig rig;
    QVERIFY(rig.waitForLink());
    UpdateRig::Script script;
    script.sizeReplies = clearing ? std::vector<int>{90, 0} : std::vector<int>{0};
    // An empty optional leaves the block unanswered, which is how code -1 becomes silence.
    script.blockReply = [code](int block) {
        return block == 1 ? std::optional<int>(0) : code < 0 ? std::nullopt : std::optional<int>(code);
    };
    rig.play(script);
    // Three blocks, so that a third is still waiting when block 2 gets its answer and would show
    // up if the upload wrongly went on.
    rig.chooseImage(ImageOf(3 * 1435));
    if (code < 0)
        F_Update->UploadLimits.replyTimeoutMs = 2000; // the answers before it come well within this

    F_Update->B_StartClick(F_Update->B_Start);

    QCOMPARE(F_Update->L_Bytes->text(), result);
    QCOMPARE(F_Update->L_Send->text(), QStringLiteral("Bytes sent:"));
    QVERIFY(!F_Update->Transferring);
    QVERIFY(!F_Update->Timer->Enabled() && !F_Update->Timer1->Enabled() && !F_Update->Timer2->Enabled());
    // Whatever the ending, the count and the bar paint again at once.
    QVERIFY(F_Update->L_Bytes->updatesEnabled() && F_Update->PB_Sent->updatesEnabled());
    QVERIFY(rig.flush());
    const auto blocks = rig.blocks();
    QCOMPARE(blocks.size(), std::size_t(2));
    // Sequence bytes start at 0x82, so 0x83 shows that the second frame is block 2 and not block 1
    // sent again.
    QCOMPARE(int(blocks[1][0]), 0x83);
}

// While the device clears its memory the count climbs once per tick; the
// first acknowledgement replaces it with the byte count.
void tst_UpdateReplies::clearingCountsUpThenTheBytes()
{
    UpdateRig rig;
    QVERIFY(rig.waitForLink());
    UpdateRig::Script script;
    // The script answers only with 90. The 0 that ends clearing comes from the watch timer below,
    // once the count has been seen to climb.
    script.sizeReplies = {90};
    script.observe = true;
    rig.play(script);
    rig.chooseImage(ImageOf(1436));
    // The watch looks every 2 ms, about ten times per tick, so it should see each count before the
    // next one replaces it.
    F_Update->UploadLimits.clearingTickMs = 20;

    QStringList shown; // each change of L_Bytes while clearing, as far as it was seen
    bool answered = false;
    QTimer watch;
    watch.setInterval(2);
    connect(&watch, &QTimer::timeout, this, [&] {
        const QString count = F_Update->L_Bytes->text();
        // The caption tells a tick count from a byte count, as both appear in L_Bytes. After the
        // answer nothing more is recorded, so the list ends at the count that triggered it.
        if (answered || F_Update->L_Send->text() != QStringLiteral("Clearing memory:"))
            return;
        if (shown.isEmpty() || shown.back() != count)
            shown << count;
        if (count.toInt() >= 3) {
            answered = true;
            rig.device.send(LoopbackDevice::reply(0));
        }
    });
    watch.start();

    F_Update->B_StartClick(F_Update->B_Start);
    watch.stop();

    QVERIFY(answered);
    // Compares neighbours as numbers, so a missed tick is tolerated but a count that repeats or
    // falls back is not.
    for (int i = 1; i < shown.size(); ++i)
        QVERIFY2(shown[i].toInt() > shown[i - 1].toInt(), qPrintable(shown.join(QLatin1Char(' '))));
    QCOMPARE(shown.back(), QStringLiteral("3"));
    // The byte count starts afresh instead of going on from 3: "0" when block 1 is asked for,
    // "1.435" when block 2 is, which carries the one byte left of 1436.
    QCOMPARE(rig.countsSeen(), (QStringList{QStringLiteral("0"), QStringLiteral("1.435")}));
    QCOMPARE(F_Update->L_Bytes->text(), QStringLiteral("Transfer OK!"));
}

void tst_UpdateReplies::clearingTickerLimit_data()
{
    QTest::addColumn<QString>("before");
    QTest::addColumn<QString>("after");
    QTest::addColumn<bool>("transferring");

    QTest::newRow("0") << "0" << "1" << true;
    QTest::newRow("20") << "20" << "21" << true;
    // Counted from "0", the tick that turns "21" into "22" is the 22nd. It still updates the
    // label, but also clears Transferring.
    QTest::newRow("21: the 22nd tick ends clearing") << "21" << "22" << false;
}

void tst_UpdateReplies::clearingTickerLimit()
{
    QFETCH(QString, before);
    QFETCH(QString, after);
    QFETCH(bool, transferring);

    LoopbackDevice device;
    PanelFixture panel(device.port());
    // No upload runs here. The flag and the label text are all the state set up for the tick,
    // which takes its count from the label.
    F_Update->Transferring = true;
    F_Update->L_Bytes->setText(before);

    F_Update->Timer2Timer(F_Update->Timer2);

    QCOMPARE(F_Update->L_Bytes->text(), after);
    QCOMPARE(F_Update->Transferring, transferring);
}

QTEST_MAIN(tst_UpdateReplies)
#include "tst_update_replies.moc"
