// The panel's command line: what runs the panel, what prints help or the
// version, and what is refused with one line for standard error.
#include "app/Options.h"
#include "core/Version.h"

#include <QDir>
#include <QTemporaryDir>
#include <QTest>

using Action = PanelOptions::Action;
// Lets the enum be stored in a QVariant, which the "action" column and its QFETCH need.
Q_DECLARE_METATYPE(PanelOptions::Action)

class tst_Options : public QObject
{
    Q_OBJECT
    QTemporaryDir home;

private slots:
    void initTestCase();
    void parse_data();
    void parse();
    void silenceLimit_data();
    void silenceLimit();
    void logCap_data();
    void logCap();
    void helpNamesEveryOption();
};

// Qt Test calls this before any data function, so HOME is already the temporary folder when
// parse_data() builds the path it expects from the same folder. The user's real home stays out of
// the test.
void tst_Options::initTestCase()
{
    QVERIFY(home.isValid());
    qputenv("HOME", QFile::encodeName(home.path()));
}

void tst_Options::parse_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<Action>("action");
    QTest::addColumn<QString>("logPath");
    QTest::addColumn<QString>("text"); // the whole text, or its start when it ends in "..."
    QTest::addColumn<QString>("folder"); // the working directory to take; empty: the current one
    const QString kelo = QDir(home.path()).filePath(QStringLiteral("KELO"));

    QTest::newRow("nothing") << QStringList{} << Action::Run << "" << "" << "";
    QTest::newRow("log") << QStringList{"--log", "traffic.log"} << Action::Run << "traffic.log" << "" << "";
    QTest::newRow("log with =") << QStringList{"--log=/tmp/a b.log"} << Action::Run << "/tmp/a b.log" << "" << "";
    QTest::newRow("help") << QStringList{"--help"} << Action::Help << "" << "Usage: kelo [options]\n..." << "";
    QTest::newRow("-h") << QStringList{"-h"} << Action::Help << "" << "Usage: kelo [options]\n..." << "";
    QTest::newRow("help before version") << QStringList{"--version", "--help"} << Action::Help << ""
                                         << "Usage: kelo [options]\n..." << "";
    QTest::newRow("version") << QStringList{"--version"} << Action::Version << "" << "kelo " KELO_VERSION "\n" << "";
    QTest::newRow("unknown option") << QStringList{"--bogus"} << Action::Error << ""
                                    << "kelo: Unknown option 'bogus'. Try 'kelo --help'." << "";
    QTest::newRow("unknown option beside help") << QStringList{"--help", "-x"} << Action::Error << ""
                                                << "kelo: Unknown option 'x'. Try 'kelo --help'." << "";
    QTest::newRow("argument") << QStringList{"TOSK.CFG"} << Action::Error << ""
                              << "kelo: Unexpected argument 'TOSK.CFG'. Try 'kelo --help'." << "";
    QTest::newRow("log without file") << QStringList{"--log"} << Action::Error << ""
                                      << "kelo: Missing value after '--log'. Try 'kelo --help'." << "";
    QTest::newRow("log with empty name") << QStringList{"--log="} << Action::Error << ""
                                         << "kelo: The log file name is empty. Try 'kelo --help'." << "";
    QTest::newRow("desktop") << QStringList{"--desktop"} << Action::Run << "" << "" << kelo;
    QTest::newRow("desktop and log") << QStringList{"--log", "traffic.log", "--desktop"} << Action::Run
                                     << "traffic.log" << "" << kelo;
    const auto silenceRefused = [](const char *given) {
        return QStringLiteral("kelo: --silence-ms needs 0 (no watch) or a number of milliseconds from 1000 to "
                              "3600000, got '%1'. Try 'kelo --help'.").arg(QLatin1String(given));
    };
    for (const char *given : {"3s", "-1", "1", "999", "3600001"})
        QTest::addRow("silence limit %s", given) << QStringList{"--silence-ms", given} << Action::Error << ""
                                                 << silenceRefused(given) << "";
    QTest::newRow("desktop with help") << QStringList{"--desktop", "--help"} << Action::Help << ""
                                       << "Usage: kelo [options]\n..." << "";
}

void tst_Options::parse()
{
    QFETCH(QStringList, arguments);
    QFETCH(Action, action);
    QFETCH(QString, logPath);
    QFETCH(QString, text);
    QFETCH(QString, folder);

    // The list starts with a program path, as a process's own arguments do, so each row holds only
    // what follows it.
    const PanelOptions options = ParseOptions(QStringList{QStringLiteral("/usr/bin/kelo")} + arguments);
    QCOMPARE(options.action, action);
    QCOMPARE(options.logPath, logPath);
    QCOMPARE(options.folder, folder);
    // A text ending in three dots is compared by its start only: "Usage: kelo [options]\n..." asks
    // for that first line and lets anything follow.
    if (text.endsWith(QLatin1String("...")))
        QVERIFY2(options.text.startsWith(text.chopped(3)), qPrintable(options.text));
    else
        QCOMPARE(options.text, text);
    // Holds for any error row, also one added later with a text that is compared by its start
    // only.
    if (action == Action::Error)
        QVERIFY(!options.text.contains(QLatin1Char('\n')));
}

void tst_Options::silenceLimit_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<int>("limitMs");
    QTest::newRow("as designed") << QStringList{} << 3000;
    QTest::newRow("longer") << QStringList{"--silence-ms", "10000"} << 10000;
    QTest::newRow("watch off") << QStringList{"--silence-ms=0"} << 0;
    QTest::newRow("the shortest a healthy device meets") << QStringList{"--silence-ms=1000"} << 1000;
}

void tst_Options::silenceLimit()
{
    QFETCH(QStringList, arguments);
    QFETCH(int, limitMs);
    const PanelOptions options = ParseOptions(QStringList{QStringLiteral("kelo")} + arguments);
    // Checked first, so that a refused command line shows up as such and not as a wrong limit.
    QCOMPARE(options.action, Action::Run);
    QCOMPARE(options.silenceLimitMs, limitMs);
}

void tst_Options::logCap_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<int>("mb");       // the cap taken; 0: refused
    QTest::addColumn<QString>("text"); // the refusal

    const QStringList log{"--log", "t.log"};
    QTest::newRow("the default") << log << 64 << QString();
    QTest::newRow("the smallest") << log + QStringList{"--log-max-mb=1"} << 1 << QString();
    QTest::newRow("the largest") << log + QStringList{"--log-max-mb", "1048576"} << 1048576 << QString();
    QTest::newRow("0") << log + QStringList{"--log-max-mb=0"} << 0
                       << "kelo: --log-max-mb needs a number of megabytes from 1 to 1048576, got '0'. Try 'kelo --help'.";
    QTest::newRow("a unit") << log + QStringList{"--log-max-mb=64M"} << 0
                            << "kelo: --log-max-mb needs a number of megabytes from 1 to 1048576, got '64M'. Try "
                               "'kelo --help'.";
    QTest::newRow("without --log") << QStringList{"--log-max-mb=8"} << 0
                                   << "kelo: --log-max-mb needs --log <file>. Try 'kelo --help'.";
}

void tst_Options::logCap()
{
    QFETCH(QStringList, arguments);
    QFETCH(int, mb);
    QFETCH(QString, text);
    const PanelOptions options = ParseOptions(QStringList{QStringLiteral("kelo")} + arguments);
    QCOMPARE(options.action, mb == 0 ? Action::Error : Action::Run);
    QCOMPARE(options.text, text);
    if (mb != 0)
        QCOMPARE(options.logMaxMb, mb);
}

void tst_Options::helpNamesEveryOption()
{
    const QString help = ParseOptions({QStringLiteral("kelo"), QStringLiteral("--help")}).text;
    for (const char *option :
         {"--help", "--version", "--log <file>", "--log-max-mb <N>", "--desktop", "--silence-ms <ms>", "~/KELO", "TOSK.CFG", "Exit codes"})
        QVERIFY2(help.contains(QLatin1String(option)), option);
    QVERIFY(!help.contains(QLatin1String("executable_name")));
    QVERIFY(help.endsWith(QLatin1Char('\n')));
}

QTEST_GUILESS_MAIN(tst_Options)
#include "tst_options.moc"
