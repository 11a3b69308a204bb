// kelo-flash's command line, and how its progress shows on a terminal, in a
// log and not at all.
#include "flash/FlashOptions.h"
#include "flash/FlashProgress.h"

#include <QTemporaryDir>
#include <QtTest>

class tst_FlashOptions : public QObject
{
    Q_OBJECT
private slots:
    void parse_data();
    void parse();
    void progress_data();
    void progress();
};

void tst_FlashOptions::parse_data()
{
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<QByteArray>("hostFile"); // contents of TOSK.CFG; null: no such file
    QTest::addColumn<int>("action");
    QTest::addColumn<QString>("host");
    QTest::addColumn<int>("port");
    QTest::addColumn<QString>("text"); // a part of the help or error text

    using A = FlashOptions::Action;
    const QByteArray none;
    const QStringList image{QStringLiteral("IMAGE.BIN")};
    const auto args = [&image](QStringList more) { return more + image; };
    QTest::newRow("host from TOSK.CFG") << image << QByteArray("10.0.0.7\r\nrest") << int(A::Run)
                                        << QStringLiteral("10.0.0.7") << 55556 << QString();
    QTest::newRow("TOSK.CFG as the panel reads it: BOM, LF, no trimming")
        << image << QByteArray("\xEF\xBB\xBFkelo.local \nx") << int(A::Run) << QStringLiteral("kelo.local ")
        << 55556 << QString();
    QTest::newRow("--host wins over TOSK.CFG") << args({QStringLiteral("--host"), QStringLiteral("kelo-2")})
                                               << QByteArray("10.0.0.7\r\n") << int(A::Run)
                                               << QStringLiteral("kelo-2") << 55556 << QString();
    QTest::newRow("--port") << args({QStringLiteral("--host=h"), QStringLiteral("--port=6000")}) << none
                            << int(A::Run) << QStringLiteral("h") << 6000 << QString();
    QTest::newRow("no host at all") << image << none << int(A::Error) << QString() << 0
                                    << QStringLiteral("No host: give --host HOST");
    QTest::newRow("TOSK.CFG with an empty first line") << image << QByteArray("\r\n10.0.0.7") << int(A::Error)
                                                       << QString() << 0 << QStringLiteral("No host");
    QTest::newRow("empty --host") << args({QStringLiteral("--host=")}) << none << int(A::Error) << QString() << 0
                                  << QStringLiteral("host is empty");
    for (const char *port : {"0", "65536", "abc", "-1"})
        QTest::addRow("port %s", port) << args({QStringLiteral("--host=h"), QStringLiteral("--port"),
                                                QString::fromLatin1(port)})
                                       << none << int(A::Error) << QString() << 0
                                       << QStringLiteral("port must be a number from 1 to 65535");
    QTest::newRow("--port with a sign and spaces, as scripts wrote it")
        << args({QStringLiteral("--host=h"), QStringLiteral("--port= +6000 ")}) << none << int(A::Run)
        << QStringLiteral("h") << 6000 << QString();
    QTest::newRow("--port without its value") << QStringList{QStringLiteral("--host=h"), QStringLiteral("IMAGE.BIN"),
                                                             QStringLiteral("--port")}
                                              << none << int(A::Error) << QString() << 0
                                              << QStringLiteral("Missing value after '--port'.");
    QTest::newRow("a value for a switch") << args({QStringLiteral("--host=h"), QStringLiteral("--verify=yes")})
                                          << none << int(A::Error) << QString() << 0
                                          << QStringLiteral("Unexpected value after '--verify'.");
    QTest::newRow("letters after one dash are short options")
        << args({QStringLiteral("-help")}) << none << int(A::Error) << QString() << 0
        << QStringLiteral("kelo-flash: Unknown options: e, l, p. Try 'kelo-flash --help'.");
    QTest::newRow("short options together") << QStringList{QStringLiteral("-vh")} << none << int(A::Help) << QString()
                                            << 0 << QStringLiteral("Usage: kelo-flash [options] FILE");
    QTest::newRow("no FILE") << QStringList{QStringLiteral("--host=h")} << none << int(A::Error) << QString() << 0
                             << QStringLiteral("No image file given");
    QTest::newRow("two FILEs") << args({QStringLiteral("--host=h"), QStringLiteral("OTHER.BIN")}) << none
                               << int(A::Error) << QString() << 0 << QStringLiteral("Unexpected argument");
    QTest::newRow("unknown option") << args({QStringLiteral("--fast")}) << none << int(A::Error) << QString() << 0
                                    << QStringLiteral("Unknown option 'fast'");
    QTest::newRow("--help, also without a host or FILE")
        << QStringList{QStringLiteral("--help")} << none << int(A::Help) << QString() << 0
        << QStringLiteral("Usage: kelo-flash [options] FILE");
    QTest::newRow("--help lists the exit codes") << QStringList{QStringLiteral("-h")} << none << int(A::Help)
                                                 << QString() << 0 << QStringLiteral("130  interrupted");
    QTest::newRow("--version") << QStringList{QStringLiteral("--version")} << none << int(A::Version) << QString()
                               << 0 << QStringLiteral("kelo-flash ");
}

void tst_FlashOptions::parse()
{
    QFETCH(QStringList, args);
    QFETCH(QByteArray, hostFile);
    QFETCH(int, action);
    QFETCH(QString, host);
    QFETCH(int, port);
    QFETCH(QString, text);

    QTemporaryDir dir;
    const QString cfg = dir.filePath(QStringLiteral("TOSK.CFG"));
    if (!hostFile.isNull()) {
        QFile f(cfg);
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write(hostFile);
    }

    std::vector<std::string> arguments{"kelo-flash"};
    for (const QString &arg : args)
        arguments.push_back(arg.toStdString());
    const FlashOptions options = ParseFlashOptions(arguments, QFile::encodeName(cfg).toStdString());

    const QString written = QString::fromStdString(options.text);
    QCOMPARE(int(options.action), action);
    QVERIFY2(written.contains(text), qPrintable(written));
    if (options.action == FlashOptions::Action::Error) {
        QVERIFY(!written.contains(QLatin1Char('\n'))); // one line on standard error
        QVERIFY(written.startsWith(QStringLiteral("kelo-flash: ")));
    }
    if (options.action == FlashOptions::Action::Run) {
        QCOMPARE(QString::fromStdString(options.host), host);
        QCOMPARE(options.port, port);
        QCOMPARE(options.imagePath, std::string("IMAGE.BIN"));
    }
}

void tst_FlashOptions::progress_data()
{
    QTest::addColumn<int>("mode");
    QTest::addColumn<bool>("clearing");
    QTest::addColumn<QStringList>("lines"); // what stands on standard error at the end, line by line

    using M = FlashProgress::Mode;
    QStringList tenths;
    for (int p = 10; p <= 100; p += 10)
        tenths << QStringLiteral("Bytes sent: %1 of 143500 (%2%)").arg(p * 1435).arg(p);
    QTest::newRow("plain: a line per tenth") << int(M::Plain) << false << tenths;
    QTest::newRow("plain: clearing once") << int(M::Plain) << true
                                          << QStringList{QStringLiteral("Clearing memory...")} + tenths;
    QTest::newRow("quiet") << int(M::Quiet) << true << QStringList{};
    QTest::newRow("terminal: one line") << int(M::Terminal) << true
                                        << QStringList{QStringLiteral("Bytes sent: 143500 of 143500 (100%)")};
}

void tst_FlashOptions::progress()
{
    QFETCH(int, mode);
    QFETCH(bool, clearing);
    QFETCH(QStringList, lines);

    QString written;
    FlashProgress progress(FlashProgress::Mode(mode),
                           [&written](std::string_view text) { written += QString::fromUtf8(text.data(), text.size()); },
                           100 * 1435);
    // As the upload shows them: the count before the size frame, clearing, then an acknowledgement per block.
    progress.ClearingCount(0);
    if (clearing) {
        progress.Caption("Clearing memory:");
        for (int tick = 1; tick <= 5; ++tick)
            progress.ClearingCount(tick);
    }
    progress.Caption("Bytes sent:");
    for (int k = 0; k <= 100; ++k)
        progress.BytesSent(k * 1435, float(k));
    progress.Done();

    if (FlashProgress::Mode(mode) == FlashProgress::Mode::Terminal) {
        // Redrawn in place: carriage returns, one line break at the end.
        QCOMPARE(written.count(QLatin1Char('\n')), 1);
        QVERIFY(written.endsWith(QLatin1Char('\n')));
        QVERIFY(written.contains(QStringLiteral("\rClearing memory: 5")));
        const QString shown = written.section(QLatin1Char('\r'), -1).trimmed();
        QVERIFY2(shown.startsWith(lines.constFirst()), qPrintable(shown));
        return;
    }
    QCOMPARE(written.split(QLatin1Char('\n'), Qt::SkipEmptyParts), lines);
}

QTEST_GUILESS_MAIN(tst_FlashOptions)
#include "tst_flash_options.moc"
