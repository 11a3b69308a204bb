// The firmware upload as the device sees it: every byte on the wire for
// images of several sizes, what the dialog shows at each acknowledgement, the
// empty image, and a link that goes while data is flowing.
#include "UpdateRig.h"

#include "forms/Kelo1.h"

#include <QLocale>
#include <QtTest>

namespace {

// A count with '.' between groups of three digits, as the German locale writes it.
QString german(long long n)
{
    QString digits = QString::number(n);
    for (int at = digits.size() - 3; at > 0; at -= 3)
        digits.insert(at, QLatin1Char('.'));
    return digits;
}

TBytes bytesOf(const QByteArray &a)
{
    return TBytes(a.begin(), a.end());
}

} // namespace

class tst_Update : public QObject
{
    Q_OBJECT
private slots:
    void init() { QLocale::setDefault(QLocale(QLocale::German, QLocale::Germany)); }
    void cleanup() { QLocale::setDefault(QLocale::system()); }

    void wire_data();
    void wire();
    void emptyImageIsRefusedBeforeAnythingIsSent();
    void linkGoneBeforeTheNextBlock_data();
    void linkGoneBeforeTheNextBlock();
};

void tst_Update::wire_data()
{
    QTest::addColumn<int>("size");
    QTest::addColumn<TBytes>("sizeFrame");
    QTest::addColumn<int>("blockCount");
    QTest::addColumn<int>("padding");         // 0xFF bytes at the end of the last block
    QTest::addColumn<double>("progressAtLast"); // shown when the last block was asked for

    QTest::newRow("1435: one full block") << 1435 << TBytes{9, 0x9B, 0x05, 0, 0} << 1 << 0 << 0.0;
    QTest::newRow("1436: a second block of one byte")
        << 1436 << TBytes{9, 0x9C, 0x05, 0, 0} << 2 << 1434 << 99.93035888671875;
    QTest::newRow("70000") << 70000 << TBytes{9, 0x70, 0x11, 0x01, 0x00} << 49 << 315 << 98.4000015258789;
    QTest::newRow("130 x 1435: the sequence wraps")
        << 130 * 1435 << TBytes{9, 0xB6, 0xD8, 0x02, 0x00} << 130 << 0 << 99.23076629638672;
}

void tst_Update::wire()
{
    QFETCH(int, size);
    QFETCH(TBytes, sizeFrame);
    QFETCH(int, blockCount);
    QFETCH(int, padding);
    QFETCH(double, progressAtLast);

    UpdateRig rig;
    QVERIFY(rig.waitForLink());
    UpdateRig::Script script;
    script.observe = true;
    rig.play(script);
    const QByteArray image = ImageOf(size);
    rig.chooseImage(image);
    F_Update->B_Start->setEnabled(true);

    F_Update->B_StartClick(F_Update->B_Start);

    QCOMPARE(F_Update->L_Bytes->text(), QStringLiteral("Transfer OK!"));
    QCOMPARE(F_Update->L_Send->text(), QStringLiteral("Bytes sent:"));
    QCOMPARE(F_Update->PB_Sent->Value(), 100.0);
    QVERIFY(!F_Update->B_Start->isEnabled());
    QVERIFY(!F_Update->Timer->Enabled() && !F_Update->Timer1->Enabled() && !F_Update->Timer2->Enabled());
    QVERIFY(!F_Update->ImageStream);
    QVERIFY(rig.flush());

    // UpdateStart, the size frame, every block, the last block again, the flush marker.
    const std::vector<TBytes> frames = rig.device.frames();
    QCOMPARE(int(frames.size()), 2 + blockCount + 1 + 1);
    QCOMPARE(frames[0], (TBytes{13, 179, 1}));
    QCOMPARE(frames[1], sizeFrame);

    const std::vector<TBytes> blocks = rig.blocks();
    QCOMPARE(int(blocks.size()), blockCount + 1);
    QCOMPARE(blocks[std::size_t(blockCount)], blocks[std::size_t(blockCount - 1)]);

    // Sequence bytes 0x82 ... 0xFF, then 0x80 on.
    std::vector<int> expectedSequence;
    for (int s = 0x82; s <= 0xFF && int(expectedSequence.size()) < blockCount; ++s)
        expectedSequence.push_back(s);
    for (int s = 0x80; int(expectedSequence.size()) < blockCount; ++s)
        expectedSequence.push_back(s);
    for (int k = 0; k < blockCount; ++k) {
        QCOMPARE(int(blocks[std::size_t(k)].size()), 1436);
        QCOMPARE(int(blocks[std::size_t(k)][0]), expectedSequence[std::size_t(k)]);
    }

    // The payloads put together give the image, then the padding.
    TBytes payload;
    for (int k = 0; k < blockCount; ++k)
        payload.insert(payload.end(), blocks[std::size_t(k)].begin() + 1, blocks[std::size_t(k)].end());
    const TBytes expected = bytesOf(image);
    QCOMPARE(TBytes(payload.begin(), payload.begin() + size), expected);
    QCOMPARE(int(payload.size()) - size, padding);
    QVERIFY(std::all_of(payload.begin() + size, payload.end(), [](std::uint8_t b) { return b == 0xFF; }));

    // Each block was asked for with the count of the bytes put into blocks so far.
    const QStringList counts = rig.countsSeen();
    QCOMPARE(counts.size(), blockCount);
    for (int k = 0; k < blockCount; ++k)
        QCOMPARE(counts[k], german(1435LL * k));
    // Single precision: the product rounded to single, then divided.
    QVERIFY2(rig.progressSeen().back() == progressAtLast,
             qPrintable(QString::number(rig.progressSeen().back(), 'g', 17)));
    QCOMPARE(F_Update->BytesSent, (blockCount + 1) * 1435);
}

void tst_Update::emptyImageIsRefusedBeforeAnythingIsSent()
{
    UpdateRig rig;
    QVERIFY(rig.waitForLink());
    rig.play({});
    rig.chooseImage(QByteArray());
    F_Update->PB_Sent->SetValue(40);
    F_Update->B_Start->setEnabled(true);

    F_Update->B_StartClick(F_Update->B_Start);

    QCOMPARE(F_Update->L_Bytes->text(), QStringLiteral("Cannot load file!"));
    QCOMPARE(F_Update->L_Send->text(), QStringLiteral("Bytes:"));
    QCOMPARE(F_Update->PB_Sent->Value(), 40.0);
    QVERIFY(!F_Update->Transferring);
    QVERIFY(!F_Update->B_Start->isEnabled());
    QVERIFY(!F_Update->Timer->Enabled() && !F_Update->Timer1->Enabled() && !F_Update->Timer2->Enabled());
    QVERIFY(rig.flush());
    QCOMPARE(rig.device.frames().size(), std::size_t(1)); // the flush marker alone
}

void tst_Update::linkGoneBeforeTheNextBlock_data()
{
    QTest::addColumn<bool>("replaced");
    QTest::newRow("closed by the device") << false;
    QTest::newRow("client replaced after a read failure") << true;
}

// The acknowledgement of block 2 arrives, and before the panel writes block 3
// the link goes: the device closes it, or a broken reply makes the reader
// thread replace the client. Neither link can come back (no host), so the
// write must fail. The UI thread is held while this happens, so the upload
// only sees the stored acknowledgement once the link has gone.
void tst_Update::linkGoneBeforeTheNextBlock()
{
    QFETCH(bool, replaced);

    UpdateRig rig;
    QVERIFY(rig.waitForLink());
    const auto first = LinkClient.get();
    first->ReadTimeout = 50;
    F_KELO->TCPC.SetHost(std::string());
    first->SetHost(std::string());
    UpdateRig::Script script;
    script.blockReply = [](int block) { return block == 2 ? std::nullopt : std::optional<int>(0); };
    script.beforeReply = [&rig, first, replaced](int block) {
        if (block != 2)
            return;
        // Through the panel's queue, as OnUi does, so the checker sees the hand-over.
        TThread::Queue([&rig, first, replaced] {
            rig.device.send(LoopbackDevice::reply(0));
            if (replaced)
                rig.device.send(TBytes{15, 0}); // a reply that never completes
            else
                rig.device.closeClient();
            WaitUntil([first, replaced] { return replaced ? LinkClient.get() != first : !first->Connected(); });
        });
    };
    rig.play(script);
    rig.chooseImage(ImageOf(3 * 1435));

    F_Update->B_StartClick(F_Update->B_Start);

    QCOMPARE(F_Update->L_Bytes->text(), QStringLiteral("Aborted!"));
    QCOMPARE(F_Update->BytesSent, 3 * 1435); // block 3 was built: the acknowledgement did arrive
    QVERIFY(!F_Update->Transferring);
    QVERIFY(!F_Update->Timer->Enabled() && !F_Update->Timer1->Enabled() && !F_Update->Timer2->Enabled());
    QVERIFY(rig.device.waitForDisconnect());
    QCOMPARE(rig.blocks().size(), std::size_t(2));
}

QTEST_MAIN(tst_Update)
#include "tst_update.moc"
