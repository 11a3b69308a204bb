// The traffic log: its line format in local time, the names of the frames
// (also as its writer gives them from a frame's first bytes), what the
// decoder's logging hooks write, files it cannot write, a queue that
// overflows while the disk stalls, lines from two threads at once, and
// repeated lines folded into a count, also a flood of one line that no queue
// could hold; a file capped and rotated, and begun anew when moved away.
#include "link/DecoderLog.h"
#include "link/RepeatFolder.h"
#include "link/TrafficLog.h"

#include <QDateTime>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>

#include <atomic>
#include <ctime>
#include <thread>

namespace {

// A stamp, a padded kind, the text.
const QRegularExpression LineShape(QStringLiteral(R"(^(\d{4}-\d\d-\d\d \d\d:\d\d:\d\d\.\d{3}) (\S+) +(.*)$)"));

// A file that cannot be opened gives an empty list, the same as an empty file, so a test that
// polls this while the log is still writing can simply try again.
QStringList linesOf(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    QStringList lines = QString::fromUtf8(file.readAll()).split(QLatin1Char('\n'));
    // The newline after the last line leaves one empty string behind it in the split. A last line
    // without its newline is kept, so a line still being written is counted too.
    if (!lines.isEmpty() && lines.constLast().isEmpty())
        lines.removeLast();
    return lines;
}

// The kind and text of each line, "RX PositionReport 40", without the stamps.
QStringList eventsOf(const QString &path)
{
    QStringList events;
    for (const QString &line : linesOf(path)) {
        const QRegularExpressionMatch m = LineShape.match(line);
        // A line that does not fit the shape stays in the list under "BAD: ", so a comparison
        // fails and shows the line itself. A line without text keeps the space after its kind, as
        // in "DOWN ".
        events << (m.hasMatch() ? m.captured(2) + QLatin1Char(' ') + m.captured(3) : QStringLiteral("BAD: ") + line);
    }
    return events;
}

// Builds a frame of the given length filled with 0xFF, for the long frames where just the first
// two bytes matter to a test. The size must be at least 1, since the first byte is written
// unconditionally; with a size of 1 the second value is ignored.
TBytes frameOf(std::size_t size, std::uint8_t first, std::uint8_t second)
{
    TBytes frame(size, 0xFF);
    frame[0] = first;
    if (size > 1)
        frame[1] = second;
    return frame;
}

// A clock the test moves: the log's stamps and the due times of folded repeats.
std::atomic<std::int64_t> fakeMs{0};
// A fixed whole second, so fakeMs read as an offset from it gives stamps that can be worked out
// beforehand.
const TrafficLog::Clock::time_point FakeEpoch = TrafficLog::Clock::from_time_t(1700000000);
// Handed to Open() in place of the real clock. The offset is atomic because the test moves it
// while the log may be reading it from its writer.
TrafficLog::Clock::time_point fakeNow()
{
    return FakeEpoch + std::chrono::milliseconds(fakeMs.load());
}

// Finds a kind by comparing the label of each value from 0 up to TrafficKind::Log, so Log has to
// stay the highest value: a kind added behind it would not be found here. An unknown label aborts
// the whole test run through qFatal(), which does not return, so no value is needed after the
// loop.
TrafficKind kindOf(const QString &label)
{
    for (int k = 0; k <= int(TrafficKind::Log); ++k)
        if (label == QLatin1String(TrafficKindLabel(TrafficKind(k))))
            return TrafficKind(k);
    qFatal("no kind %s", qPrintable(label));
}

// "1500 FAILED refused": the time in ms, the kind, the text.
QString shown(const TrafficLine &line)
{
    // Times are given relative to FakeEpoch, which lets the rows of repeatsFold_data() be written
    // in small numbers: 300 ms after the epoch shows as "300".
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(line.time - FakeEpoch).count();
    return QStringLiteral("%1 %2 %3").arg(ms).arg(QLatin1String(TrafficKindLabel(line.kind)),
                                              QString::fromStdString(line.text));
}

} // namespace

class tst_TrafficLog : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void lineFormat();
    void appendsToWhatIsThere();
    void frameNames_data();
    void frameNames();
    void replyFromItsHead();
    void decoderHooksLog_data();
    void decoderHooksLog();
    void unwritableFile_data();
    void unwritableFile();
    void fullQueueDropsAndCounts();
    void twoThreadsAtOnce();
    void repeatsFold_data();
    void repeatsFold();
    void repeatsCountedAtClose();
    void repeatsCountedEveryMinute();
    void floodOfOneLineIsCounted_data();
    void floodOfOneLineIsCounted();
    void fileStaysInBounds_data();
    void fileStaysInBounds();

private:
    // Removed with its contents when the test object goes; initTestCase() checks that it could be
    // created at all.
    QTemporaryDir m_dir;
};

void tst_TrafficLog::initTestCase()
{
#ifdef Q_OS_WIN
    // The log stamps in the zone of the Windows settings, which TZ does not
    // change; without TZ Qt takes its local time from those settings too.
    qunsetenv("TZ");
    _tzset();
#else
    // A zone off UTC, so a stamp in UTC cannot pass for local time.
    qputenv("TZ", "KLO-05:30");
    tzset();
#endif
    QVERIFY(m_dir.isValid());
}

// Checks the raw lines for stamp and column first, then the kinds and texts. A stamp in UTC would
// be 19800 s off in the zone set by initTestCase(), far beyond the 60 s allowed here.
void tst_TrafficLog::lineFormat()
{
    const QString path = m_dir.filePath(QStringLiteral("format.log"));
    TrafficLog log;
    QVERIFY2(log.Open(path.toStdString()), log.Error().c_str());
    QVERIFY(log.IsOpen());
    log.Line(TrafficKind::Received, "PositionReport 40");
    // Control characters in a text must not break the line apart: each becomes one space, so
    // "\r\n" leaves two spaces at the end and the tab and newline in the next text leave one each.
    log.Line(TrafficKind::Failed, "127.0.0.1:55556 Connection refused\r\n");
    log.Line(TrafficKind::Replaced, "a\tb\nc");
    const QDateTime after = QDateTime::currentDateTime();
    QVERIFY(log.Close());
    QVERIFY(!log.IsOpen());

    const QStringList lines = linesOf(path);
    // The three lines logged here, and before them the "log opened" line that Open() writes by
    // itself.
    QCOMPARE(lines.size(), 4);
    for (const QString &line : lines) {
        const QRegularExpressionMatch m = LineShape.match(line);
        QVERIFY2(m.hasMatch(), qPrintable(line));
        const QDateTime stamp = QDateTime::fromString(m.captured(1), QStringLiteral("yyyy-MM-dd HH:mm:ss.zzz"));
        QVERIFY2(stamp.isValid() && qAbs(stamp.msecsTo(after)) < 60 * 1000, qPrintable(line));
        // The stamp takes 23 characters and a space, which makes 24; the kind is padded to 9,
        // enough for the eight letters of "REPLACED" and a space.
        QCOMPARE(line.indexOf(m.captured(3)), 24 + 9); // the texts start in one column
    }
    QCOMPARE(eventsOf(path), (QStringList{QStringLiteral("LOG log opened"), QStringLiteral("RX PositionReport 40"),
                                          QStringLiteral("FAILED 127.0.0.1:55556 Connection refused  "),
                                          QStringLiteral("REPLACED a b c")}));
}

// Opening must neither truncate the file nor need a new object: the same log is closed and opened
// again, and each opening adds its own "log opened" line behind what was there.
void tst_TrafficLog::appendsToWhatIsThere()
{
    const QString path = m_dir.filePath(QStringLiteral("append.log"));
    QFile earlier(path);
    QVERIFY(earlier.open(QIODevice::WriteOnly));
    earlier.write("earlier run\n");
    earlier.close();

    TrafficLog log;
    QVERIFY(log.Open(path.toStdString()));
    const TBytes notice = ConnectNotice();
    log.Frame(TrafficKind::Sent, notice.data(), notice.size());
    QVERIFY(log.Close());
    QVERIFY(log.Open(path.toStdString()));
    log.Line(TrafficKind::Down, "");
    QVERIFY(log.Close());

    const QStringList lines = linesOf(path);
    QCOMPARE(lines.value(0), QStringLiteral("earlier run"));
    // The first line is left out since it has no stamp and would come back as "BAD: ".
    QCOMPARE(eventsOf(path).mid(1), (QStringList{QStringLiteral("LOG log opened"), QStringLiteral("TX ConnectNotice"),
                                                 QStringLiteral("LOG log opened"), QStringLiteral("DOWN ")}));
}

void tst_TrafficLog::frameNames_data()
{
    QTest::addColumn<TBytes>("bytes");
    QTest::addColumn<QString>("name");

    // Status frames are three bytes: 13, the type, the value. The value is shown for some types
    // and left out for others, as with ConnectNotice and UpdateStart.
    QTest::newRow("ConnectNotice") << TBytes{13, 18, 0} << "ConnectNotice";
    QTest::newRow("SetPosition") << TBytes{13, 178, 117} << "SetPosition 117";
    QTest::newRow("SetPosition off") << TBytes{13, 178, 0} << "SetPosition 0";
    QTest::newRow("UpdateStart") << TBytes{13, 179, 1} << "UpdateStart";
    QTest::newRow("CurrentReport") << TBytes{13, 8, 120} << "CurrentReport 120";
    QTest::newRow("PositionReport") << TBytes{13, 9, 40} << "PositionReport 40";
    // 15 also begins a transfer reply. As the third byte of a status frame it has to be read as a
    // plain value.
    QTest::newRow("PositionReport with a start byte as value") << TBytes{13, 9, 15} << "PositionReport 15";
    QTest::newRow("VersionReport") << TBytes{13, 255, 2} << "VersionReport 2";
    QTest::newRow("status type not listed") << TBytes{13, 7, 3} << "unknown frame: 13 7 3";
    // The four bytes after the 9 are the size, lowest byte first: 0x70, 0x11, 0x01, 0x00 make
    // 0x00011170, which is 70000. The next row needs an unsigned 32-bit value, as a signed one
    // would show -1.
    QTest::newRow("size frame") << TBytes{9, 0x70, 0x11, 0x01, 0x00} << "SizeFrame 70000";
    QTest::newRow("size frame, largest") << TBytes{9, 0xFF, 0xFF, 0xFF, 0xFF} << "SizeFrame 4294967295";
    // A data block is named by its first byte and its length, so a short block still gets a name,
    // unlike a short reply or status frame.
    QTest::newRow("first block") << frameOf(1436, 0x82, 0) << "DataBlock 0x82, 1436 bytes";
    QTest::newRow("block after the wrap") << frameOf(1436, 0x80, 0) << "DataBlock 0x80, 1436 bytes";
    QTest::newRow("block cut short") << frameOf(700, 0xFF, 0) << "DataBlock 0xFF, 700 bytes";
    QTest::newRow("reply ack") << frameOf(1436, 15, 0) << "TransferReply 0 (accepted)";
    QTest::newRow("reply clearing") << frameOf(1436, 15, 90) << "TransferReply 90 (clearing memory)";
    // The reply code is the second byte. The 0xFF filling behind it must have no effect on the
    // name.
    QTest::newRow("reply sequence error") << frameOf(1436, 15, 4) << "TransferReply 4 (Error on data sequence!)";
    QTest::newRow("reply boot partition")
        << frameOf(1436, 15, 1) << "TransferReply 1 (Could not set new boot partition!)";
    QTest::newRow("reply not listed") << frameOf(1436, 15, 200) << "TransferReply 200 (Unknown Exception!)";
    // The first two bytes are those of an accepted reply, but the length is not, so the bytes are
    // listed instead of named.
    QTest::newRow("reply cut short") << TBytes{15, 0} << "unknown frame: 15 0";
    QTest::newRow("status frame cut short") << TBytes{13, 9} << "unknown frame: 13 9";
    QTest::newRow("stray bytes") << TBytes{42, 42, 42} << "unknown frame: 42 42 42";
    // From a long unknown frame the first eight bytes are listed, then the full length, so stray
    // input cannot make a log line grow without bound.
    QTest::newRow("many stray bytes") << TBytes(20, 42) << "unknown frame: 42 42 42 42 42 42 42 42 ... (20 bytes)";
    // An empty vector may give a null data pointer, so the naming must go by the length before it
    // looks at a byte.
    QTest::newRow("nothing") << TBytes{} << "nothing";
}

// Names each frame twice, directly through FrameName() and by way of a log file, and expects the
// same text from both.
void tst_TrafficLog::frameNames()
{
    QFETCH(TBytes, bytes);
    QFETCH(QString, name);

    QCOMPARE(QString::fromStdString(FrameName(bytes.data(), bytes.size())), name);

    // Logged, the frame is named by the log's writer from its first bytes only.
    const QString path = m_dir.filePath(QStringLiteral("frames.log"));
    // Left in place, the file would grow from row to row, and index 1 below would go on showing
    // the frame of the first row.
    QFile::remove(path);
    TrafficLog log;
    QVERIFY(log.Open(path.toStdString()));
    log.Frame(TrafficKind::Received, bytes.data(), bytes.size());
    QVERIFY(log.Close());
    QCOMPARE(eventsOf(path).value(1), QStringLiteral("RX ") + name);
}

void tst_TrafficLog::replyFromItsHead()
{
    const QString path = m_dir.filePath(QStringLiteral("reply.log"));
    TrafficLog log;
    QVERIFY(log.Open(path.toStdString()));
    const std::uint8_t head[2] = {15, 4};
    // The last argument is the length of the whole frame, of which just the head is passed.
    // Without it these two bytes would count as a reply cut short and be logged as an unknown
    // frame.
    log.Frame(TrafficKind::Received, head, sizeof head, 1436);
    QVERIFY(log.Close());
    QCOMPARE(eventsOf(path).value(1), QStringLiteral("RX TransferReply 4 (Error on data sequence!)"));
}

void tst_TrafficLog::decoderHooksLog_data()
{
    QTest::addColumn<bool>("open");
    QTest::newRow("an open log") << true;
    QTest::newRow("a log never opened") << false;
}

// What the decoder takes is logged in its order, and the hooks the logging
// wraps still run, with or without a log to write to.
void tst_TrafficLog::decoderHooksLog()
{
    QFETCH(bool, open);

    const QString path = m_dir.filePath(QStringLiteral("decoded.log"));
    QFile::remove(path);
    TrafficLog log;
    if (open)
        QVERIFY(log.Open(path.toStdString()));
    std::vector<int> replies, types;
    int skipped = 0;
    // The three hooks given here are the wrapped ones; what they collect is compared below whether
    // the log is open or not.
    const DecoderHooks hooks = LoggingDecoderHooks(
        &log, {.storeReply = [&](std::uint8_t code) { replies.push_back(code); },
               .status = [&](std::uint8_t type, std::uint8_t) { types.push_back(type); },
               .skipped = [&](std::size_t n) { skipped += int(n); }});

    // The input is two stray bytes, a version report, a whole reply of 1436 bytes and a position
    // report. The reply in the middle shows that its filling is taken as part of it: otherwise
    // more than 2 bytes would be skipped and the last report could be lost.
    TBytes bytes{42, 42, 13, 255, 2};
    const TBytes reply = frameOf(1436, 15, 4);
    bytes.insert(bytes.end(), reply.begin(), reply.end());
    bytes.insert(bytes.end(), {13, 9, 40});
    ByteQueue in;
    in.Append(bytes.data(), bytes.size());
    StatusValues status;
    QCOMPARE(DecodeInput(in, status, hooks), DecodeResult::Done);
    // Closing has to come before the file is read, as it brings the lines still queued into the
    // file. It also returns true for a log that was never opened.
    QVERIFY(log.Close());

    QCOMPARE(replies, std::vector<int>{4});
    // The reply is missing here because it goes to storeReply and not to the status hook.
    QCOMPARE(types, (std::vector<int>{255, 9}));
    QCOMPARE(skipped, 2);
    if (!open) {
        // Logging to a log that is not open must not create a file either.
        QVERIFY(!QFile::exists(path));
        return;
    }
    const QStringList expected{
        QStringLiteral("LOG log opened"),
        QStringLiteral("SKIPPED 2 bytes"),
        QStringLiteral("RX VersionReport 2"),
        QStringLiteral("RX TransferReply 4 (Error on data sequence!)"),
        QStringLiteral("RX PositionReport 40"),
    };
    QCOMPARE(eventsOf(path), expected);
}

void tst_TrafficLog::unwritableFile_data()
{
    QTest::addColumn<QString>("path");
    QTest::addColumn<QString>("reason");

    QTest::newRow("missing folder") << m_dir.filePath(QStringLiteral("none/traffic.log"))
                                    << "No such file or directory";
#ifdef Q_OS_WIN
    QTest::newRow("a folder") << m_dir.path() << "Permission denied";
#else
    QTest::newRow("a folder") << m_dir.path() << "Is a directory";
#endif
    if (QFile::exists(QStringLiteral("/dev/full")))
        QTest::newRow("full disk") << "/dev/full"
                                   << "No space left on device";
}

void tst_TrafficLog::unwritableFile()
{
    QFETCH(QString, path);
    QFETCH(QString, reason);

    TrafficLog log;
    QVERIFY(!log.Open(path.toStdString()));
    const QString error = QString::fromStdString(log.Error());
    // The message has to name the file and end with the system's text for the error, so a user can
    // see both what failed and why.
    QVERIFY2(error.contains(path) && error.endsWith(reason), qPrintable(error));
    QVERIFY(!log.IsOpen());
    // Without a log the callers run on untouched.
    log.Line(TrafficKind::Up, "127.0.0.1:55556");
    // Closing after a failed Open() is no error, so callers need not remember whether the log was
    // ever open.
    QVERIFY(log.Close());

    // The same object opens a good file afterwards.
    const QString good = m_dir.filePath(QStringLiteral("after-failure.log"));
    QVERIFY(log.Open(good.toStdString()));
    log.Line(TrafficKind::Up, "127.0.0.1:55556");
    QVERIFY(log.Close());
    QCOMPARE(eventsOf(good).value(1), QStringLiteral("UP 127.0.0.1:55556"));
}

void tst_TrafficLog::fullQueueDropsAndCounts()
{
    const QString path = m_dir.filePath(QStringLiteral("overflow.log"));
    TrafficLog log;
    QVERIFY(log.Open(path.toStdString(), 4));
    log.HoldWriter(true);
    // Would hang here if a caller waited for the writer.
    for (int i = 1; i <= 10; ++i)
        log.Line(TrafficKind::Received, "PositionReport " + std::to_string(i));
    log.HoldWriter(false);
    QTRY_VERIFY_WITH_TIMEOUT(eventsOf(path).size() == 6, 10000);
    log.Line(TrafficKind::Received, "PositionReport 11");
    QVERIFY(log.Close());

    QCOMPARE(eventsOf(path),
             (QStringList{QStringLiteral("LOG log opened"), QStringLiteral("RX PositionReport 1"),
                          QStringLiteral("RX PositionReport 2"), QStringLiteral("RX PositionReport 3"),
                          QStringLiteral("RX PositionReport 4"),
                          QStringLiteral("LOG 6 lines dropped: the log could not keep up"),
                          QStringLiteral("RX PositionReport 11")}));
}

// Both threads call Line() on one log without a lock of their own. How their lines interleave is
// left open; the order within one thread is not.
void tst_TrafficLog::twoThreadsAtOnce()
{
    const QString path = m_dir.filePath(QStringLiteral("threads.log"));
    TrafficLog log;
    QVERIFY(log.Open(path.toStdString()));
    constexpr int PerThread = 2000;
    const auto writeLines = [&log](TrafficKind kind) {
        for (int i = 0; i < PerThread; ++i)
            log.Line(kind, std::to_string(i));
    };
    std::thread reader(writeLines, TrafficKind::Received);
    std::thread ui(writeLines, TrafficKind::Sent);
    reader.join();
    ui.join();
    QVERIFY(log.Close());

    // Every line whole and each thread's lines in their order.
    int next[2] = {0, 0};
    const QStringList events = eventsOf(path);
    // No line may be dropped here, so the default queue has to hold whatever the writer has not
    // yet taken of the 4000 lines.
    QCOMPARE(events.size(), 1 + 2 * PerThread);
    for (const QString &event : events.mid(1)) {
        const QStringList parts = event.split(QLatin1Char(' '));
        // Exactly a kind and a number: two lines run together would give more parts.
        QCOMPARE(parts.size(), 2);
        // A reference into the counters, one per thread, so the increment below moves on the
        // thread whose line was just seen.
        int &expected = next[parts[0] == QLatin1String("TX") ? 1 : 0];
        QCOMPARE(parts[1].toInt(), expected);
        ++expected;
    }
}

void tst_TrafficLog::repeatsFold_data()
{
    // Each line in: "ms KIND text", or "ms tick" for time passing without a
    // line. Each line out as the folder gives it, and "flush" where the
    // log closes.
    QTest::addColumn<QStringList>("in");
    QTest::addColumn<QStringList>("out");

    const QString c = QStringLiteral("CONNECT 127.0.0.1:55556");
    const QString f = QStringLiteral("FAILED Connect to 127.0.0.1 failed: Connection refused");
    const QString pair = QStringLiteral(": ") + c + QStringLiteral(" | ") + f;
    const auto at = [](int ms, const QString &line) { return QString::number(ms) + QLatin1Char(' ') + line; };

    QTest::newRow("a line repeated, until another ends the run")
        << QStringList{at(0, f), at(100, f), at(200, f), at(300, f), at(400, QStringLiteral("DOWN "))}
        << QStringList{at(0, f), at(300, QStringLiteral("REPEATED 3 more times in 0.2 s: ") + f),
                       at(400, QStringLiteral("DOWN ")), QStringLiteral("flush")};
    QTest::newRow("CONNECT and FAILED alternating, until the log closes")
        << QStringList{at(0, c), at(1, f), at(110, c), at(111, f), at(220, c), at(221, f), at(330, c), at(331, f)}
        << QStringList{at(0, c), at(1, f), QStringLiteral("flush"),
                       at(331, QStringLiteral("REPEATED 3 more times in 0.2 s") + pair)};
    QTest::newRow("a link comes up in the middle of a repeat")
        << QStringList{at(0, c), at(1, f), at(110, c), at(111, f), at(220, c), at(221, f), at(330, c),
                       at(335, QStringLiteral("UP 127.0.0.1:55556")), at(336, QStringLiteral("TX ConnectNotice"))}
        << QStringList{at(0, c),
                       at(1, f),
                       at(221, QStringLiteral("REPEATED 2 more times in 0.1 s") + pair),
                       at(330, c),
                       at(335, QStringLiteral("UP 127.0.0.1:55556")),
                       at(336, QStringLiteral("TX ConnectNotice")),
                       QStringLiteral("flush")};
    QTest::newRow("a cycle of three")
        << QStringList{at(0, c), at(1, f), at(2, QStringLiteral("DOWN ")), at(10, c), at(11, f),
                       at(12, QStringLiteral("DOWN ")), at(20, c), at(21, f), at(22, QStringLiteral("DOWN "))}
        << QStringList{at(0, c), at(1, f), at(2, QStringLiteral("DOWN ")), QStringLiteral("flush"),
                       at(22, QStringLiteral("REPEATED 2 more times in 0.0 s: ") + c + QStringLiteral(" | ") + f +
                                  QStringLiteral(" | DOWN "))};
    QTest::newRow("a single repeat is written as it came")
        << QStringList{at(0, c), at(1, f), at(100, c), at(101, f), at(200, QStringLiteral("DOWN "))}
        << QStringList{at(0, c), at(1, f), at(100, c), at(101, f), at(200, QStringLiteral("DOWN ")),
                       QStringLiteral("flush")};
    // The last line may begin a cycle of two: it waits for the next.
    QTest::newRow("the same text of another kind, another text of the same kind")
        << QStringList{at(0, QStringLiteral("CLOSED x")), at(1, QStringLiteral("RESET x")),
                       at(2, QStringLiteral("RESET y")), at(3, QStringLiteral("RESET x"))}
        << QStringList{at(0, QStringLiteral("CLOSED x")), at(1, QStringLiteral("RESET x")),
                       at(2, QStringLiteral("RESET y")), QStringLiteral("flush"), at(3, QStringLiteral("RESET x"))};
    QTest::newRow("frames sent and link-up lines never fold")
        << QStringList{at(3, QStringLiteral("TX SetPosition 0")), at(4, QStringLiteral("TX SetPosition 0")),
                       at(5, QStringLiteral("TX SetPosition 0")), at(6, QStringLiteral("UP h")),
                       at(7, QStringLiteral("UP h")), at(8, QStringLiteral("UP h"))}
        << QStringList{at(3, QStringLiteral("TX SetPosition 0")), at(4, QStringLiteral("TX SetPosition 0")),
                       at(5, QStringLiteral("TX SetPosition 0")), at(6, QStringLiteral("UP h")),
                       at(7, QStringLiteral("UP h")), at(8, QStringLiteral("UP h")), QStringLiteral("flush")};
    const QString p40 = QStringLiteral("RX PositionReport 40"), c120 = QStringLiteral("RX CurrentReport 120");
    QTest::newRow("a frame received again folds; a new value is written once")
        << QStringList{at(0, p40), at(250, p40), at(500, p40), at(750, QStringLiteral("RX PositionReport 41")),
                       at(1000, QStringLiteral("RX PositionReport 41")), at(1250, QStringLiteral("TX SetPosition 0"))}
        << QStringList{at(0, p40), at(500, QStringLiteral("REPEATED 2 more times in 0.2 s: ") + p40),
                       at(750, QStringLiteral("RX PositionReport 41")), at(1000, QStringLiteral("RX PositionReport 41")),
                       at(1250, QStringLiteral("TX SetPosition 0")), QStringLiteral("flush")};
    QTest::newRow("a device reporting the same position and current")
        << QStringList{at(0, p40), at(1, c120), at(250, p40), at(251, c120), at(500, p40), at(501, c120),
                       at(750, p40), at(751, c120), at(1000, QStringLiteral("RX CurrentReport 121"))}
        << QStringList{at(0, p40), at(1, c120),
                       at(751, QStringLiteral("REPEATED 3 more times in 0.5 s: ") + p40 + QStringLiteral(" | ") + c120),
                       at(1000, QStringLiteral("RX CurrentReport 121")), QStringLiteral("flush")};
    QTest::newRow("a run over two minutes is counted once a minute")
        << QStringList{at(0, f),      at(10000, f), at(20000, f), at(30000, f),  at(40000, f),
                       at(50000, f),  at(60000, f), at(70000, f), at(80000, f),  at(90000, f),
                       at(100000, f), at(110000, f), at(120000, f), at(130000, f)}
        << QStringList{at(0, f), at(60000, QStringLiteral("REPEATED 6 more times in 50.0 s: ") + f),
                       at(120000, QStringLiteral("REPEATED 6 more times in 50.0 s: ") + f), QStringLiteral("flush"),
                       at(130000, f)};
    QTest::newRow("repeats that stop are counted a minute after the first")
        << QStringList{at(0, f), at(100, f), at(200, f), at(300, f), QStringLiteral("60099 tick"),
                       QStringLiteral("60100 tick")}
        << QStringList{at(0, f), at(300, QStringLiteral("REPEATED 3 more times in 0.2 s: ") + f),
                       QStringLiteral("flush")};
    QTest::newRow("half a repeat is written a minute after it came")
        << QStringList{at(0, c), at(1, f), at(100, c), QStringLiteral("60099 tick"), QStringLiteral("60100 tick")}
        << QStringList{at(0, c), at(1, f), at(100, c), QStringLiteral("flush")};
}

void tst_TrafficLog::repeatsFold()
{
    QFETCH(QStringList, in);
    QFETCH(QStringList, out);

    RepeatFolder folder;
    std::vector<TrafficLine> lines;
    // The space before the text is optional, so that "60099 tick", which has no text, matches as
    // well as "400 DOWN ".
    const QRegularExpression shape(QStringLiteral(R"(^(\d+) (\S+) ?(.*)$)"));
    for (const QString &event : in) {
        const QRegularExpressionMatch m = shape.match(event);
        QVERIFY2(m.hasMatch(), qPrintable(event));
        const auto time = FakeEpoch + std::chrono::milliseconds(m.captured(1).toLongLong());
        if (m.captured(2) == QLatin1String("tick"))
            folder.Tick(time, lines);
        else
            folder.Add({time, kindOf(m.captured(2)), m.captured(3).toStdString()}, lines);
    }
    QStringList written;
    for (const TrafficLine &line : lines)
        written << shown(line);
    // Marks where the log would close: lines before it came out during the run, lines after it
    // were held until Flush().
    written << QStringLiteral("flush");
    // Add() and Tick() append to this list, so without clearing it the lines already shown would
    // be listed a second time after the flush.
    lines.clear();
    folder.Flush(lines);
    for (const TrafficLine &line : lines)
        written << shown(line);
    QCOMPARE(written, out);
    QVERIFY(!folder.Due()); // nothing is left held back
}

// Repeats still held back when the log closes are counted in the file.
void tst_TrafficLog::repeatsCountedAtClose()
{
    const QString path = m_dir.filePath(QStringLiteral("repeats-close.log"));
    // The clock is shared by the tests, so each that uses it sets it back first.
    fakeMs = 0;
    TrafficLog log;
    QVERIFY(log.Open(path.toStdString(), TrafficLog::DefaultCapacity, &fakeNow));
    for (int i = 0; i < 100; ++i) {
        log.Line(TrafficKind::Connect, "127.0.0.1:55556");
        // The clock moves on straight after the call, so the figures below hold only if a line is
        // stamped when it is logged and not when the writer gets to it.
        fakeMs += 1;
        log.Line(TrafficKind::Failed, "Connect to 127.0.0.1 failed: Connection refused");
        fakeMs += 110;
    }
    QVERIFY(log.Close());

    // A round takes 111 ms, so the 99 repeats run from 111 to 99 * 111 + 1 = 10990. That is 10879
    // ms, shown as 10.9 s, and too short for a count by the minute in between.
    QCOMPARE(eventsOf(path),
             (QStringList{QStringLiteral("LOG log opened"), QStringLiteral("CONNECT 127.0.0.1:55556"),
                          QStringLiteral("FAILED Connect to 127.0.0.1 failed: Connection refused"),
                          QStringLiteral("REPEATED 99 more times in 10.9 s: CONNECT 127.0.0.1:55556 | "
                                         "FAILED Connect to 127.0.0.1 failed: Connection refused")}));
    // Stamped with the last repeat's time.
    QVERIFY(linesOf(path).value(3).startsWith(
        QDateTime::fromMSecsSinceEpoch(1700000000LL * 1000 + 99 * 111 + 1).toString(QStringLiteral("yyyy-MM-dd HH:mm:ss.zzz "))));
}

// A run that goes on is counted once a minute by the log's clock, also
// while no further line comes to wake the writer.
void tst_TrafficLog::repeatsCountedEveryMinute()
{
    const QString path = m_dir.filePath(QStringLiteral("repeats-minute.log"));
    fakeMs = 0;
    TrafficLog log;
    QVERIFY(log.Open(path.toStdString(), TrafficLog::DefaultCapacity, &fakeNow));
    // The lines are stamped 0, 1000, 2000 and 3000. The first is written, and the other three are
    // held as repeats spanning 2.0 s.
    for (int i = 0; i < 4; ++i) {
        log.Line(TrafficKind::Failed, "refused");
        fakeMs += 1000;
    }
    // Two lines, the opening and the first FAILED, must be in the file while the clock stands at
    // 4000 and the repeats are still held.
    QTRY_COMPARE_WITH_TIMEOUT(eventsOf(path).size(), 2, 5000);
    // Exactly one minute after the first repeat at 1000, the moment the count falls due.
    fakeMs = 61000;
    const QStringList counted{QStringLiteral("LOG log opened"), QStringLiteral("FAILED refused"),
                              QStringLiteral("REPEATED 3 more times in 2.0 s: FAILED refused")};
    // No line is logged here, so the writer has to look at the log's clock by itself, and often
    // enough to notice the jump within 10 s of real time.
    QTRY_COMPARE_WITH_TIMEOUT(eventsOf(path), counted, 10000);
    // The run goes on: its next repeats are counted anew.
    for (int i = 0; i < 3; ++i)
        log.Line(TrafficKind::Failed, "refused");
    QVERIFY(log.Close());
    // All three carry the same time, hence 0.0 s. None of them is written out as a new first line,
    // because the minute's count does not end the run.
    QCOMPARE(eventsOf(path), counted + QStringList{QStringLiteral("REPEATED 3 more times in 0.0 s: FAILED refused")});
}

void tst_TrafficLog::floodOfOneLineIsCounted_data()
{
    QTest::addColumn<bool>("stalled");
    QTest::newRow("the writer keeps up") << false;
    QTest::newRow("the disk stalls all along") << true;
}

// A queue of four takes 50,000 lines of one text without dropping any: each
// is counted behind the one before it, and the file says the same however
// the writer happened to batch them.
void tst_TrafficLog::floodOfOneLineIsCounted()
{
    QFETCH(bool, stalled);

    const QString path = m_dir.filePath(QStringLiteral("flood.log"));
    QFile::remove(path);
    fakeMs = 0;
    TrafficLog log;
    QVERIFY(log.Open(path.toStdString(), 4, &fakeNow));
    log.HoldWriter(stalled);
    constexpr int Lines = 50000;
    const std::uint8_t reply[2] = {15, 0};
    for (int i = 0; i < Lines; ++i) {
        log.Line(TrafficKind::Received, "PositionReport 40");
        if (i % 100 == 99)
            fakeMs += 1;
    }
    for (int i = 0; i < 3; ++i)
        log.Frame(TrafficKind::Received, reply, sizeof reply, 1436);
    log.Line(TrafficKind::Received, "PositionReport 41");
    QVERIFY(log.Close());

    QCOMPARE(eventsOf(path),
             (QStringList{QStringLiteral("LOG log opened"), QStringLiteral("RX PositionReport 40"),
                          QStringLiteral("REPEATED 49999 more times in 0.5 s: RX PositionReport 40"),
                          QStringLiteral("RX TransferReply 0 (accepted)"),
                          QStringLiteral("REPEATED 2 more times in 0.0 s: RX TransferReply 0 (accepted)"),
                          QStringLiteral("RX PositionReport 41")}));
}

void tst_TrafficLog::fileStaysInBounds_data()
{
    // What happens to the file from outside while lines 0 to 1999 are
    // written, after line 999: nothing, "move" (as a log rotator does) or
    // "delete"; "full" puts a file at the cap there before the log opens.
    QTest::addColumn<QString>("outside");
    QTest::newRow("past the cap: one rotation") << QString();
    QTest::newRow("a file already at the cap") << QStringLiteral("full");
#ifndef Q_OS_WIN
    // Windows moves or deletes no file that is open.
    QTest::newRow("moved away") << QStringLiteral("move");
    QTest::newRow("moved away, the cap reached before the writer looks") << QStringLiteral("move at once");
    QTest::newRow("deleted") << QStringLiteral("delete");
#endif
}

// Lines 0 to 1999 of some 60 bytes each into files of at most 16 KiB: the
// file and FILE.1 together hold the last of them without a gap, up to the last.
void tst_TrafficLog::fileStaysInBounds()
{
    QFETCH(QString, outside);

    constexpr std::uint64_t Cap = 16 * 1024;
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("capped.log"));
    const QString older = path + QStringLiteral(".1");
    const QString moved = dir.filePath(QStringLiteral("moved.log"));
    if (outside == QLatin1String("full")) {
        QFile full(path);
        QVERIFY(full.open(QIODevice::WriteOnly));
        full.write(QByteArray(Cap, 'x'));
    }
    TrafficLog log;
    QVERIFY(log.Open(path.toStdString(), TrafficLog::DefaultCapacity, nullptr, Cap));
    if (outside == QLatin1String("full"))
        QCOMPARE(QFileInfo(older).size(), qint64(Cap)); // what was there is kept, as FILE.1

    const auto write = [&log](int from, int to) {
        for (int i = from; i < to; ++i)
            log.Line(TrafficKind::Received, "PositionReport line " + std::to_string(i));
    };
    write(0, 1000);
    const bool movedAway = outside.startsWith(QLatin1String("move"));
    if (movedAway || outside == QLatin1String("delete")) {
        // What the writer has not yet written may still go to the old file: wait until it has.
        QTRY_VERIFY_WITH_TIMEOUT(eventsOf(path).contains(QStringLiteral("RX PositionReport line 999")), 10000);
        QFile::remove(older);
        if (movedAway)
            QVERIFY(QFile::rename(path, moved));
        else
            QVERIFY(QFile::remove(path));
    }
    if (outside == QLatin1String("move") || outside == QLatin1String("delete")) {
        QTRY_VERIFY_WITH_TIMEOUT(QFile::exists(path), 5000);
        QTRY_COMPARE_WITH_TIMEOUT(eventsOf(path),
                                  QStringList{QStringLiteral("LOG log begun anew: the file was moved or deleted")}, 5000);
    }
    write(1000, 2000);
    QVERIFY(log.Close());

    QVERIFY(QFileInfo(path).size() <= qint64(Cap));
    QVERIFY(QFileInfo(older).size() <= qint64(Cap));
    QVERIFY(!QFile::exists(path + QStringLiteral(".2")));
    if (movedAway)
        QVERIFY(eventsOf(moved).contains(QStringLiteral("RX PositionReport line 999")));
    // In time order, the line that says where the lines before are too.
    for (const QString &file : {older, path}) {
        QString previous;
        for (const QString &line : linesOf(file)) {
            const QString stamp = LineShape.match(line).captured(1);
            QVERIFY2(stamp >= previous, qPrintable(line));
            previous = stamp;
        }
    }
    QStringList kept = eventsOf(older) + eventsOf(path);
    kept.removeAll(QStringLiteral("LOG log opened"));
    kept.removeAll(QStringLiteral("LOG log begun anew: the file was moved or deleted"));
    // Each file begun by a rotation says where the lines before it are.
    QCOMPARE(eventsOf(path).value(0), QStringLiteral("LOG log continued: the lines before are in ") + older);
    QCOMPARE(kept.removeAll(QStringLiteral("LOG log continued: the lines before are in ") + older), 2);
    QVERIFY(kept.size() > 100);
    const int first = 2000 - int(kept.size());
    for (int i = 0; i < kept.size(); ++i)
        QCOMPARE(kept[i], QStringLiteral("RX PositionReport line %1").arg(first + i));
}

// Supplies a main() with an event loop but no GUI, so the tests run without a display.
QTEST_GUILESS_MAIN(tst_TrafficLog)
#include "tst_trafficlog.moc"
