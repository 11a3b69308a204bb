// Files that are not what they should be: a firmware image that is a
// directory, cannot be read, is empty, is 100 MB or too large, or vanishes; a host
// settings file that cannot be written or holds binary junk. Each ends with
// the outcome the dialogs promise, without a crash or a hang, and memory
// holds one copy of the image at most.
#include "LinkedPanel.h"
#include "link/TransferFrames.h"
#include "support/ProcessFigures.h"

#include <QTest>
#include <QTimer>

using namespace Faults;

namespace {

enum class Image { Directory, Unreadable, Empty, GoneBeforeStart, GoneDuringUpload, Huge, TooLarge };

constexpr qint64 HugeSize = 100LL * 1024 * 1024;

// The image is checked against what the device saved only where it is small.
QByteArray smallImage()
{
    return imageOf(2 * 1435 + 3);
}

#if defined(__SANITIZE_THREAD__)
constexpr bool MemoryIsMeasurable = false; // the race detector's shadow grows with every byte touched
#else
constexpr bool MemoryIsMeasurable = true;
#endif
#if defined(__SANITIZE_ADDRESS__)
constexpr bool FreedMemoryReturns = false; // freed blocks wait in quarantine
#else
constexpr bool FreedMemoryReturns = true;
#endif

} // namespace

Q_DECLARE_METATYPE(Image)

class tst_FaultsFiles : public QObject
{
    Q_OBJECT
private slots:
    void firmwareImage_data();
    void firmwareImage();
    void hostFileCannotBeWritten();
    void hostFileHoldsJunk_data();
    void hostFileHoldsJunk();
};

void tst_FaultsFiles::firmwareImage_data()
{
    QTest::addColumn<Image>("image");
    QTest::addColumn<QString>("result"); // "-": the attempt shows nothing
    QTest::addColumn<int>("updateStarts");
    QTest::addColumn<bool>("startStaysEnabled");

    QTest::newRow("a directory named like one") << Image::Directory << "-" << 0 << true;
    QTest::newRow("cannot be read") << Image::Unreadable << "Aborted!" << 0 << false;
    QTest::newRow("empty") << Image::Empty << "Cannot load file!" << 0 << false;
    QTest::newRow("gone before Start") << Image::GoneBeforeStart << "-" << 0 << true;
    // The whole image is in memory before anything is sent.
    QTest::newRow("gone during the upload") << Image::GoneDuringUpload << "Transfer OK!" << 1 << false;
    // The device goes after four blocks; the upload ends by its watchdog.
    QTest::newRow("100 MB") << Image::Huge << "Timeout1!" << 1 << false;
    // Refused by its size alone: not a byte of it is read.
    QTest::newRow("larger than an upload can count") << Image::TooLarge << "Cannot load file!" << 0 << false;
}

void tst_FaultsFiles::firmwareImage()
{
    QFETCH(Image, image);
    QFETCH(QString, result);
    QFETCH(int, updateStarts);
    QFETCH(bool, startStaysEnabled);

    ExceptionRecorder shown;
    LinkedPanel<SimDevice> rig(simWith([image](SimOptions &o) {
        if (image == Image::Huge) {
            o.dropAfterBytes = 3 + 3 + 5 + 4 * 1436; // ConnectNotice, UpdateStart, size, four blocks
            o.faultTimes = 1;
        }
        if (image == Image::GoneDuringUpload)
            o.clearingMs = 300; // the upload is surely still running when the file goes
    }));
    QVERIFY(rig.waitForLink());
    SimDevice &device = rig.device;
    shortenUploadLimits();

    const QDir dir = QDir::current();
    QString name = QStringLiteral("FIRMWARE.BIN");
    switch (image) {
    case Image::Directory:
        name = QStringLiteral("FOLDER.BIN");
        QVERIFY(dir.mkdir(name));
        break;
    case Image::Unreadable:
        // Opens, then fails to read: the start of this process's own memory
        // is never mapped. (Permissions would not stop a test run as root.)
        QVERIFY(QFile::link(QStringLiteral("/proc/self/mem"), dir.filePath(name)));
        break;
    case Image::Empty:
        QVERIFY(writeFile(dir.filePath(name), {}));
        break;
    case Image::GoneBeforeStart:
    case Image::GoneDuringUpload:
        QVERIFY(writeFile(dir.filePath(name), smallImage()));
        break;
    case Image::Huge:
    case Image::TooLarge: {
        QFile f(dir.filePath(name));
        const qint64 size = image == Image::Huge ? HugeSize : Transfer::MaxImageSize + 1;
        QVERIFY(f.open(QIODevice::WriteOnly) && f.resize(size)); // sparse: no disk space taken
        break;
    }
    }
    F_Update->RB_FirmwareClick(F_Update->RB_Firmware);
    QCOMPARE(F_Update->E_Firmware->text(), name);
    if (image == Image::GoneBeforeStart)
        QVERIFY(QFile::remove(dir.filePath(name)));

    QTimer remove; // takes the file away once the device has seen the upload begin
    if (image == Image::GoneDuringUpload) {
        connect(&remove, &QTimer::timeout, this, [&] {
            if (device->counters().updateStarts > 0 && QFile::remove(dir.filePath(name)))
                remove.stop();
        });
        remove.start(1);
    }
    long long peakKb = 0;
    QTimer sample; // resident memory while the upload runs
    connect(&sample, &QTimer::timeout, this, [&] { peakKb = std::max(peakKb, ProcessFigures::residentKb()); });
    sample.start(5);

    const long long beforeKb = ProcessFigures::residentKb();
    // The high-water mark catches a peak between two samples, too.
    const long long highBeforeKb = ProcessFigures::statusField("VmHWM");
    F_Update->L_Bytes->setText(QStringLiteral("-"));
    F_Update->B_Start->setEnabled(true);
    QCOMPARE(upload(), result);
    sample.stop();
    remove.stop();

    QVERIFY(!F_Update->Transferring);
    QVERIFY(!F_Update->ImageStream);
    QCOMPARE(F_Update->B_Start->isEnabled(), startStaysEnabled);
    QVERIFY(!F_Update->Timer->Enabled() && !F_Update->Timer1->Enabled() && !F_Update->Timer2->Enabled());
    QCOMPARE(device->counters().updateStarts, updateStarts);
    switch (image) {
    case Image::GoneDuringUpload: {
        QVERIFY(!QFile::exists(dir.filePath(name)));
        QTRY_COMPARE_WITH_TIMEOUT(device->counters().uploadsCompleted, 1, Wait);
        const QByteArray sent = smallImage();
        QVERIFY(device->lastImage() == SimBytes(sent.begin(), sent.end()));
        break;
    }
    case Image::Huge:
        QCOMPARE(device->counters().announcedSize, std::uint32_t(HugeSize));
        // Counted on the device's thread; once all four are in, no fifth follows.
        QTRY_VERIFY_WITH_TIMEOUT(device->counters().blocks >= 4, Wait);
        QCOMPARE(device->counters().blocks, 4);
        qInfo("resident memory: %lld kB before, %lld kB at the peak, %lld kB after", beforeKb, peakKb,
              ProcessFigures::residentKb());
        if (MemoryIsMeasurable) {
            // One copy of the image is 100 MB; a second one would show, also
            // one made and freed between two samples.
            QVERIFY2(peakKb - beforeKb < 160 * 1024,
                     qPrintable(QStringLiteral("%1 kB more at the peak").arg(peakKb - beforeKb)));
            const long long high = ProcessFigures::statusField("VmHWM") - std::max(highBeforeKb, beforeKb);
            QVERIFY2(high < 160 * 1024, qPrintable(QStringLiteral("%1 kB more at the high-water mark").arg(high)));
            const long long afterKb = ProcessFigures::residentKb();
            if (FreedMemoryReturns)
                QVERIFY2(afterKb - beforeKb < 40 * 1024,
                         qPrintable(QStringLiteral("%1 kB more afterwards").arg(afterKb - beforeKb)));
        }
        // The link is back, and nothing of the attempt is left to send.
        QTRY_COMPARE_WITH_TIMEOUT(device->counters().connections, 2, Wait);
        break;
    case Image::TooLarge:
        if (MemoryIsMeasurable) {
            const long long more = ProcessFigures::statusField("VmHWM") - std::max(highBeforeKb, beforeKb);
            QVERIFY2(more < 40 * 1024, qPrintable(QStringLiteral("%1 kB more at the peak").arg(more)));
        }
        break;
    default:
        break;
    }
    QTRY_VERIFY_WITH_TIMEOUT(linkUp(), Wait);
    QTRY_COMPARE_WITH_TIMEOUT(linkLabel(), QStringLiteral("KELO connected!"), Wait);
    QCOMPARE(shown.shown(), QStringList());
}

// The host settings file is a directory. Start-up and the Setup button pass
// over it without a word; the Close press that cannot write it reaches the
// exception display and leaves the dialog open with its timer running.
void tst_FaultsFiles::hostFileCannotBeWritten()
{
    ExceptionRecorder shown;
    int refused;
    {
        LoopbackDevice gone;
        refused = gone.port();
    }
    PreparedPanel panel(refused, [](const QDir &dir) { dir.mkdir(QStringLiteral("TOSK.CFG")); });
    QCOMPARE(F_KELO->TCPC.Host(), std::string("0.0.0.0"));

    F_KELO->B_Setup->click();
    QVERIFY(F_Setup->isVisible());
    QCOMPARE(F_Setup->E_HDD->text(), QStringLiteral("0.0.0.0"));
    QCOMPARE(shown.shown(), QStringList());

    F_Setup->E_HDD->setText(QStringLiteral("127.0.0.5"));
    F_Setup->B_Connect->click();
    QVERIFY(F_Setup->Timer1->Enabled());
    QCOMPARE(F_KELO->TCPC.Host(), std::string("127.0.0.5"));

    F_Setup->E_HDD->setText(QStringLiteral("127.0.0.6"));
    F_Setup->B_Close->click();
    QCOMPARE(shown.shown().size(), 1);
    QVERIFY2(shown.shown().first().contains(QStringLiteral("TOSK.CFG")), qPrintable(shown.shown().first()));
    QVERIFY(F_Setup->isVisible());
    QVERIFY(F_Setup->Timer1->Enabled());
    QCOMPARE(F_KELO->TCPC.Host(), std::string("127.0.0.5"));
    // Nothing was written beside it either.
    QCOMPARE(panel.dir().entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot),
             QStringList{QStringLiteral("TOSK.CFG")});
    QVERIFY(QFileInfo(panel.dir().filePath(QStringLiteral("TOSK.CFG"))).isDir());
}

void tst_FaultsFiles::hostFileHoldsJunk_data()
{
    QTest::addColumn<QByteArray>("contents");
    QTest::addColumn<QString>("firstLine"); // as decoded by hand

    // Every junk line starts with a NUL, so as a host it can never reach a
    // name server, let alone another machine.
    auto raw = [](const auto &literal) { return QByteArray(literal, sizeof literal - 1); };
    QByteArray bytes = raw("\0\x01\x7f\x80\xc3\x28\xff\xfe\x1b[2J\t%s%n");
    const QString latin1 = QString::fromLatin1(bytes);
    bytes += raw("\n\r\xff\xff\0junk after the first line");
    QTest::newRow("8-bit junk") << bytes << latin1;

    const QString utf16 = QString(QChar(0)) + QStringLiteral(u"\u00ff\u4e00\u0001\u2028x");
    QByteArray marked("\xff\xfe");
    for (const QChar c : utf16 + QStringLiteral("\r\nmore")) {
        marked += char(c.unicode() & 0xFF);
        marked += char(c.unicode() >> 8);
    }
    marked += "\x01"; // and an odd byte at the end
    QTest::newRow("UTF-16 junk") << marked << utf16;
}

// The first line of junk becomes the host: start-up says nothing, the link
// stays down, the Setup button shows it, and the operator can replace it.
void tst_FaultsFiles::hostFileHoldsJunk()
{
    QFETCH(QByteArray, contents);
    QFETCH(QString, firstLine);

    ExceptionRecorder shown;
    LoopbackDevice device;
    PreparedPanel panel(device.port(), [&contents](const QDir &dir) {
        writeFile(dir.filePath(QStringLiteral("TOSK.CFG")), contents);
    });
    QCOMPARE(QString::fromStdString(F_KELO->TCPC.Host()), firstLine);

    F_KELO->B_Setup->click();
    QVERIFY(F_Setup->isVisible());
    QCOMPARE(F_Setup->E_HDD->text(), firstLine);
    QCOMPARE(linkLabel(), QStringLiteral("KELO not found!"));
    QCOMPARE(device.connections(), 0);

    F_Setup->E_HDD->setText(QStringLiteral("127.0.0.1"));
    F_Setup->B_Connect->click();
    QTRY_COMPARE_WITH_TIMEOUT(linkLabel(), QStringLiteral("KELO connected!"), Wait);
    F_Setup->B_Close->click();
    QVERIFY(!F_Setup->isVisible());
    QFile file(panel.dir().filePath(QStringLiteral("TOSK.CFG")));
    QVERIFY(file.open(QIODevice::ReadOnly));
    QCOMPARE(file.readAll(), QByteArray("127.0.0.1\r\n"));
    QCOMPARE(shown.shown(), QStringList());
}

QTEST_MAIN(tst_FaultsFiles)
#include "tst_faults_files.moc"
