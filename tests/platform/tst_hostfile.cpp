// The host settings file: what a reader takes from the bytes on disk, and the
// exact bytes the writer leaves, including when it cannot write.
#include "link/HostFile.h"
#include "platform/HostFileSave.h"
#include "support/OddFile.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QtTest>

#include <csignal>
#include <filesystem>
#include <optional>
#include <stdexcept>
#include <sys/resource.h>
#include <unistd.h>

namespace {

// Byte strings with embedded NULs, taken to their full length.
template <std::size_t N>
QByteArray bytes(const char (&s)[N])
{
    // The compiler's closing NUL is counted in N, so N - 1 drops just that one: bytes("") has N =
    // 1 and gives an empty array, while a NUL inside the literal stays part of the data.
    return QByteArray(s, N - 1);
}

QByteArray contentsOf(const QString &path)
{
    QFile f(path);
    // The marker stands in for a file that cannot be opened, so that a comparison fails with a
    // telling difference instead of looking like an empty file.
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("<unreadable>");
}

// A failed check in here is recorded but returns from this helper alone; the test that called it
// goes on.
void writeRaw(const QString &path, const QByteArray &data)
{
    QFile f(path);
    QVERIFY(f.open(QIODevice::WriteOnly));
    QCOMPARE(f.write(data), data.size());
}

// The reader as the panel calls it: a file name, a line for a text field.
std::optional<QString> readHostLine(const QString &path)
{
    const std::optional<std::string> line = ReadHostLine(std::filesystem::path(QFile::encodeName(path).toStdString()));
    if (!line)
        return std::nullopt;
    // Decodes the line as UTF-8, so the reader has to hand over UTF-8 whichever encoding the file
    // itself was in.
    return QString::fromStdString(*line);
}

// Hidden entries count too, so a leftover temporary file whose name begins with a dot is seen.
// Sorting by name lets two listings be compared directly.
QStringList entries(const QString &dir)
{
    return QDir(dir).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot, QDir::Name);
}

// Lets writes grow a file to no more than `limit` bytes, as a full disk would.
class FileSizeLimit
{
public:
    // The limit holds for the whole process, so an object of this class should live no longer than
    // the write it is meant to stop.
    explicit FileSizeLimit(rlim_t limit)
    {
        getrlimit(RLIMIT_FSIZE, &m_old);
        m_oldHandler = std::signal(SIGXFSZ, SIG_IGN); // a failed write, not a killed process
        rlimit l = m_old;
        // Just the soft limit is lowered. The hard limit stays as it was, which lets the
        // destructor raise the soft one again without special rights.
        l.rlim_cur = limit;
        setrlimit(RLIMIT_FSIZE, &l);
    }
    ~FileSizeLimit()
    {
        // The old limit comes back before the old handler: in the other order, a write between the
        // two calls could still raise SIGXFSZ with its default action, which ends the process.
        setrlimit(RLIMIT_FSIZE, &m_old);
        std::signal(SIGXFSZ, m_oldHandler);
    }

private:
    rlimit m_old{};
    void (*m_oldHandler)(int);
};

} // namespace

class tst_hostfile : public QObject
{
    Q_OBJECT

private slots:
    void readsFirstLine_data()
    {
        QTest::addColumn<QByteArray>("contents");
        QTest::addColumn<bool>("hasLine");
        QTest::addColumn<QString>("line");

        QTest::newRow("CR LF") << bytes("192.168.1.20\r\n") << true << "192.168.1.20";
        QTest::newRow("LF") << bytes("kelo-01\n") << true << "kelo-01";
        QTest::newRow("CR") << bytes("kelo-01\rsecond") << true << "kelo-01";
        QTest::newRow("no line end") << bytes("10.0.0.1") << true << "10.0.0.1";
        QTest::newRow("two lines") << bytes("10.0.0.1\r\n10.0.0.2\r\n") << true << "10.0.0.1";
        QTest::newRow("spaces kept") << bytes(" 10.0.0.1 \t\r\n") << true << " 10.0.0.1 \t";
        QTest::newRow("empty first line") << bytes("\r\n10.0.0.2\r\n") << true << "";
        QTest::newRow("empty file") << bytes("") << false << "";
        QTest::newRow("UTF-8 mark") << bytes("\xEF\xBB\xBFkelo-\xC3\xBC\r\n") << true << QString::fromUtf16(u"kelo-\u00FC");
        QTest::newRow("UTF-8 mark only") << bytes("\xEF\xBB\xBF") << false << "";
        QTest::newRow("UTF-16 LE mark") << bytes("\xFF\xFEk\0e\0l\0o\0\r\0\n\0x\0") << true << "kelo";
        QTest::newRow("UTF-16 BE mark") << bytes("\xFE\xFF\0k\0e\0l\0o\0\n\0x") << true << "kelo";
        QTest::newRow("UTF-16 LE, CR only") << bytes("\xFF\xFE\xFC\0-\0\r\0y\0") << true << QString::fromUtf16(u"\u00FC-");
        // The single byte after the line end is half a UTF-16 unit; it must neither spoil the line
        // nor lead to a read past the end.
        QTest::newRow("UTF-16 odd length") << bytes("\xFF\xFEh\0\n\0\x01") << true << "h";
        QTest::newRow("UTF-8 without mark") << bytes("kelo-\xC3\xBC\r\n") << true << QString::fromUtf16(u"kelo-\u00FC");
        // A lone 0xFC is not valid UTF-8, so the line is read as Latin-1, where 0xFC is U+00FC.
        QTest::newRow("8-bit, not UTF-8") << bytes("kelo-\xFC\r\n") << true << QString::fromUtf16(u"kelo-\u00FC");
        // The mark settles the encoding, so there is no falling back to Latin-1: 0xFC and the two
        // bytes of the cut-off sequence E2 82 each become U+FFFD. The literal is split because 'a'
        // and 'b' are hex digits and would otherwise join the escape before them.
        QTest::newRow("UTF-8 mark, bytes not UTF-8") << bytes("\xEF\xBB\xBF" "a\xFC\xE2\x82" "b\n") << true
                                                     << QString::fromUtf16(u"a\uFFFD\uFFFD\uFFFDb");
        QTest::newRow("UTF-8 mark twice") << bytes("\xEF\xBB\xBF\xEF\xBB\xBFkelo") << true << "kelo";
        // A surrogate code or an overlong form is not UTF-8: the line reads as Latin-1.
        QTest::newRow("UTF-8 surrogate, no mark") << bytes("\xED\xA0\x80-\xC0\xAF") << true
                                                  << QString::fromUtf16(u"\u00ED\u00A0\u0080-\u00C0\u00AF");
        // The units are 0xD83D and 0xDE00, low byte first ('=' is 0x3D): 0x10000 + (0x3D << 10) +
        // 0x200 = 0x1F600.
        QTest::newRow("UTF-16 LE pair") << bytes("\xFF\xFE=\xD8\x00\xDE\n\0") << true << QString::fromUtf16(u"\U0001F600");
        QTest::newRow("UTF-16 BE lone surrogate") << bytes("\xFE\xFF\0a\xD8\0\0b") << true
                                                  << QString::fromUtf16(u"a\uFFFDb");
        // Junk after the first line must not change how the first line reads.
        QTest::newRow("junk on line 2") << bytes("kelo-\xC3\xBC\n\xFF\xC3") << true << QString::fromUtf16(u"kelo-\u00FC");
        // The expected text starts with a NUL, so its length of 5 is given; without it fromUtf16
        // would stop at once and yield an empty string.
        QTest::newRow("binary junk") << bytes("\0\x01\x80\xFF\x7F\r\n\0") << true
                                     << QString::fromUtf16(u"\u0000\u0001\u0080\u00FF\u007F", 5);
    }

    void readsFirstLine()
    {
        QFETCH(QByteArray, contents);
        QFETCH(bool, hasLine);
        QFETCH(QString, line);

        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("TOSK.CFG"));
        writeRaw(path, contents);

        const std::optional<QString> got = readHostLine(path);
        // Compared before the value is touched: on a mismatch QCOMPARE leaves the test, so an
        // empty optional is not dereferenced below.
        QCOMPARE(got.has_value(), hasLine);
        if (hasLine)
            QCOMPARE(*got, line);
    }

    // What is no regular file holds no line: nothing blocks in open() or
    // reads without end.
    void readsNothingWithoutAFile_data()
    {
        QTest::addColumn<int>("kind"); // an OddFile::Kind, or -1: nothing there
        QTest::newRow("missing") << -1;
        QTest::newRow("a directory") << int(OddFile::Folder);
        QTest::newRow("a symlink to /dev/zero") << int(OddFile::ZeroLink);
        QTest::newRow("a FIFO without a writer") << int(OddFile::Fifo);
        QTest::newRow("a FIFO with a writer") << int(OddFile::FedFifo);
        QTest::newRow("a socket") << int(OddFile::Socket);
    }

    void readsNothingWithoutAFile()
    {
        QFETCH(int, kind);
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("TOSK.CFG"));
        std::optional<OddFile> odd;
        if (kind >= 0) {
            odd.emplace(QFile::encodeName(path).toStdString(), OddFile::Kind(kind));
            QVERIFY(odd->ok());
        }
        QVERIFY(!readHostLine(path).has_value());
    }

    // Only the front of a large file is read: its first line is taken, and a
    // line longer than any host is cut, not read to its end.
    void readsTheFrontOfALargeFile_data()
    {
        QTest::addColumn<QByteArray>("front");
        QTest::addColumn<qint64>("size");
        QTest::addColumn<QString>("line"); // "*": the front, cut short
        QTest::newRow("a line, then 4 GiB") << bytes("kelo-01\r\n") << (qint64(4) << 30) << "kelo-01";
        QTest::newRow("one line of 1 MiB") << QByteArray(1 << 20, 'a') << qint64(1 << 20) << "*";
    }

    void readsTheFrontOfALargeFile()
    {
        QFETCH(QByteArray, front);
        QFETCH(qint64, size);
        QFETCH(QString, line);
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("TOSK.CFG"));
        writeRaw(path, front);
        QVERIFY(QFile::resize(path, size)); // the rest a hole: no disk space taken

        const std::optional<QString> got = readHostLine(path);
        QVERIFY(got.has_value());
        if (line == QStringLiteral("*")) {
            QVERIFY(!got->isEmpty());
            QVERIFY(got->size() < front.size());
            QCOMPARE(*got, QString(got->size(), QLatin1Char('a')));
        } else {
            QCOMPARE(*got, line);
        }
    }

    void writesOneLineThatReadsBack_data()
    {
        QTest::addColumn<QString>("host");
        QTest::addColumn<QByteArray>("expected");

        QTest::newRow("address") << "192.168.1.20" << bytes("192.168.1.20\r\n");
        QTest::newRow("spaces kept") << " kelo 1 " << bytes(" kelo 1 \r\n");
        // An empty host still leaves a line end, so it reads back as a line that is empty and not
        // as no line at all.
        QTest::newRow("empty") << "" << bytes("\r\n");
        QTest::newRow("non-ASCII, no mark") << QString::fromUtf16(u"kelo-\u00FC") << bytes("kelo-\xC3\xBC\r\n");
    }

    void writesOneLineThatReadsBack()
    {
        QFETCH(QString, host);
        QFETCH(QByteArray, expected);

        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("TOSK.CFG"));
        // The old contents are longer than each new line, so a writer that did not get rid of the
        // rest would show it in the byte comparison.
        writeRaw(path, bytes("an-older-and-much-longer-host-name\r\nsecond line\r\n"));

        WriteHostLine(host, path);
        QCOMPARE(contentsOf(path), expected);
        QCOMPARE(readHostLine(path), std::optional<QString>(host));
        QCOMPARE(entries(dir.path()), QStringList{QStringLiteral("TOSK.CFG")});
    }

    // The new file takes the old one's place whole: a second name for the old
    // file still shows the old contents, so they were never rewritten in place.
    void replacesTheFileByRenaming()
    {
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("TOSK.CFG"));
        const QString oldName = dir.filePath(QStringLiteral("old"));
        writeRaw(path, bytes("10.0.0.1\r\n"));
        // A hard link gives the same file a second name; writing into the file itself would
        // therefore change what both names show.
        QCOMPARE(::link(QFile::encodeName(path).constData(), QFile::encodeName(oldName).constData()), 0);

        WriteHostLine(QStringLiteral("10.0.0.2"), path);
        QCOMPARE(contentsOf(path), bytes("10.0.0.2\r\n"));
        QCOMPARE(contentsOf(oldName), bytes("10.0.0.1\r\n"));
    }

    void failureThrowsAndKeepsTheOldFile_data()
    {
        // Names what is put in the writer's way. Empty means that nothing is, and the host text
        // itself must be refused.
        QTest::addColumn<QString>("block");
        QTest::addColumn<QString>("host");

        QTest::newRow("a directory in the way") << "directory" << "10.0.0.2";
        QTest::newRow("folder missing") << "folder" << "10.0.0.2";
        QTest::newRow("disk full") << "full" << "a-host-name-longer-than-the-room-left";
        QTest::newRow("LF in the host") << "" << "10.0.0.2\n10.0.0.3";
        QTest::newRow("CR in the host") << "" << "10.0.0.2\r";
    }

    void failureThrowsAndKeepsTheOldFile()
    {
        QFETCH(QString, block);
        QFETCH(QString, host);

        QTemporaryDir dir;
        QString path = dir.filePath(QStringLiteral("TOSK.CFG"));
        const QByteArray old = bytes("10.0.0.1\r\n");
        if (block == QLatin1String("directory")) {
            // The folder inside keeps the directory from being empty, so a rename cannot replace
            // it, and its survival shows that the writer did not clear the way by deleting.
            QVERIFY(QDir(dir.path()).mkpath(QStringLiteral("TOSK.CFG/inside")));
        } else if (block == QLatin1String("folder")) {
            path = dir.filePath(QStringLiteral("nowhere/TOSK.CFG"));
        } else {
            writeRaw(path, old);
        }
        // Taken after the set-up, so it holds whatever the row itself created. For the missing
        // folder the list is empty, and the writer must not create that folder.
        const QStringList before = entries(dir.path());

        QString message;
        {
            // The inner block lifts the limit before the checks run, since the test's own output
            // may go to a file as well.
            std::optional<FileSizeLimit> full;
            if (block == QLatin1String("full"))
                full.emplace(rlim_t(old.size()));
            try {
                WriteHostLine(host, path);
            } catch (const std::runtime_error &e) {
                // The message stays empty when nothing is thrown, so the check for the file name
                // below also catches a write that wrongly succeeds.
                message = QString::fromUtf8(e.what());
            }
        }
        QVERIFY2(message.contains(QLatin1String("TOSK.CFG")), qPrintable(message));
        QCOMPARE(entries(dir.path()), before); // nothing left half-written beside it
        if (block == QLatin1String("directory"))
            QVERIFY(QFileInfo(dir.filePath(QStringLiteral("TOSK.CFG/inside"))).isDir());
        else if (block != QLatin1String("folder"))
            QCOMPARE(contentsOf(path), old);
    }
};

QTEST_GUILESS_MAIN(tst_hostfile)
#include "tst_hostfile.moc"
