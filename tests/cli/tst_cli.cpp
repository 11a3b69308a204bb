// The tools' command line: how arguments are read, what each kind of option
// takes, the one rule for numbers, and the help's layout.
#include "cli/CommandLine.h"

#include <QtTest>

// Checks the command-line parser from the outside: argument lists go in, and either the exact
// error or the values left in the bound variables come out. Qt Test pairs each _data slot with the
// slot of the same name and runs that slot once for each row. The parse and help tests build their
// options from one fixture bound to a Held, whose contents are flattened to a single string so
// that a row can state the whole expected result. Number reading is tested directly through
// ParseNumber, and the help is compared line by line.
class tst_Cli : public QObject
{
    Q_OBJECT
private slots:
    void parse_data();
    void parse();
    void number_data();
    void number();
    void help();
};

namespace {

enum class Mode { Fast, Slow };

// What a fixture's options hold after a parse.
struct Held
{
    bool help = false;
    bool quiet = false;
    // This default is part of the expected text of each successful row that sets no port, so
    // changing it means changing those rows too.
    int port = 55556;
    std::string name;
    std::vector<std::string> many;
    // Only Slow shows in text(), so a row that chose fast would look the same as one without the
    // option.
    Mode mode = Mode::Fast;

    // Flattens the values in a fixed order, whatever order the options were given in; only the
    // repeated values and the arguments keep their order from the command line. The port is
    // printed in every case, the rest only when it differs from its default, so an option set by
    // mistake shows up as an extra word.
    QString text(const std::vector<std::string> &positional) const
    {
        QStringList parts{QStringLiteral("port=%1").arg(port)};
        if (help)
            parts << QStringLiteral("help");
        if (quiet)
            parts << QStringLiteral("quiet");
        if (!name.empty())
            parts << QStringLiteral("name=") + QString::fromStdString(name);
        for (const std::string &one : many)
            parts << QStringLiteral("many=") + QString::fromStdString(one);
        if (mode == Mode::Slow)
            parts << QStringLiteral("slow");
        for (const std::string &one : positional)
            parts << QStringLiteral("arg=") + QString::fromStdString(one);
        return parts.join(QLatin1Char(' '));
    }
};

// The options write into held while the parser reads, so held must outlive each parser built from
// them. Names are given without dashes, and the help lists the options in the order they have
// here.
std::vector<CliOption> fixture(Held &held)
{
    return {
        CliSwitch({"h", "help"}, "Show this help.", held.help),
        CliSwitch({"quiet"}, "Say less.", held.quiet),
        CliNumber({"port"}, "PORT", "The port.", 0, 65535, held.port),
        CliText({"name"}, "FILE", "A file.", held.name),
        CliList({"many"}, "X", "May come more than once.", held.many),
        CliChoice<Mode>({"mode"}, "MODE", "How fast.", {{"fast", Mode::Fast}, {"slow", Mode::Slow}}, held.mode),
    };
}

} // namespace

void tst_Cli::parse_data()
{
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<bool>("positional"); // the tool takes arguments
    QTest::addColumn<QString>("error");   // the whole error; empty: read
    // Left empty in the rows that expect an error, since parse() compares it only after a
    // successful read.
    QTest::addColumn<QString>("held");    // what the options hold when read

    const QString defaults = QStringLiteral("port=55556");
    QTest::newRow("nothing") << QStringList{} << false << QString() << defaults;
    QTest::newRow("every way of giving a value")
        << QStringList{"--port=1", "--name", "a.bin", "--many=x", "--many", "y", "--mode", "slow", "--quiet", "-h"}
        << false << QString() << QStringLiteral("port=1 help quiet name=a.bin many=x many=y slow");
    // A single-value option is overwritten by its second use, so port ends as 2, whereas --many
    // collects each value.
    QTest::newRow("the last value counts") << QStringList{"--port", "1", "--port", "2"} << false << QString()
                                           << QStringLiteral("port=2");
    // --name takes '--port' as its text, so no port is read and it stays 55556.
    QTest::newRow("the next argument is the value, whatever it looks like")
        << QStringList{"--name", "--port", "--many", "-"} << false << QString()
        << QStringLiteral("port=55556 name=--port many=-");
    QTest::newRow("a long name for a one-letter option") << QStringList{"--h"} << false << QString()
                                                         << QStringLiteral("port=55556 help");
    // A lone '-' is an ordinary argument. The first '--' is dropped and only ends the options, so
    // '--port' and '-h' after it arrive as arguments and help stays off.
    QTest::newRow("arguments, '-' among them, and all after '--'")
        << QStringList{"a", "-", "--", "--port", "-h"} << true << QString()
        << QStringLiteral("port=55556 arg=a arg=- arg=--port arg=-h");

    QTest::newRow("an argument where none is taken") << QStringList{"--quiet", "x"} << false
                                                     << QStringLiteral("Unexpected argument 'x'.") << QString();
    // The error names 'x', not '--': the separator itself is accepted even by a tool without
    // arguments.
    QTest::newRow("'--' where none is taken") << QStringList{"--", "x"} << false
                                              << QStringLiteral("Unexpected argument 'x'.") << QString();
    QTest::newRow("unknown, the first one named") << QStringList{"--fast", "--slow"} << false
                                                  << QStringLiteral("Unknown option '--fast'.") << QString();
    QTest::newRow("an unknown letter") << QStringList{"-x"} << false << QStringLiteral("Unknown option '-x'.")
                                       << QString();
    // The whole '-hq' is refused although h is a known letter. No long option is called hq, so
    // there is no suggestion as in the next row.
    QTest::newRow("one dash takes one letter, no bundles") << QStringList{"-hq"} << false
                                                           << QStringLiteral("Unknown option '-hq'.") << QString();
    QTest::newRow("one dash before a long name") << QStringList{"-quiet"} << false
                                                 << QStringLiteral("Unknown option '-quiet'. Did you mean '--quiet'?")
                                                 << QString();
    QTest::newRow("a value for a switch") << QStringList{"--quiet=yes"} << false
                                          << QStringLiteral("Unexpected value after '--quiet'.") << QString();
    // A value is missing only when the list ends after the option; any following argument would
    // have been taken as the value.
    QTest::newRow("a missing value") << QStringList{"--quiet", "--port"} << false
                                     << QStringLiteral("Missing value after '--port'.") << QString();
    QTest::newRow("a number out of range") << QStringList{"--port", "65536"} << false
                                           << QStringLiteral("--port needs a number from 0 to 65535, got '65536'.")
                                           << QString();
    // The '=' supplies a value, though an empty one, so the complaint is about the value and not
    // about a missing one.
    QTest::newRow("an empty file name") << QStringList{"--name="} << false
                                        << QStringLiteral("--name needs a file name, got ''.") << QString();
    QTest::newRow("a word not offered") << QStringList{"--mode=medium"} << false
                                        << QStringLiteral("--mode needs 'fast' or 'slow', got 'medium'.") << QString();
    // Reading stops at the bad port, so the unknown --bogus is never reported.
    QTest::newRow("the first fault ends the reading") << QStringList{"--port=x", "--bogus"} << false
                                                      << QStringLiteral("--port needs a number from 0 to 65535, got 'x'.")
                                                      << QString();
}

void tst_Cli::parse()
{
    QFETCH(QStringList, args);
    QFETCH(bool, positional);
    QFETCH(QString, error);
    QFETCH(QString, held);

    // Declared before the parser, so it is destroyed after the parser whose options refer to it.
    Held options;
    std::vector<CliArgument> arguments;
    if (positional)
        arguments.push_back({"FILE", "A file."});
    CommandLine parser(fixture(options), arguments);
    // The first element stands for the program name, as in argv; the row "nothing" passes it alone
    // and expects no unexpected argument.
    std::vector<std::string> all{"tool"};
    for (const QString &arg : args)
        all.push_back(arg.toStdString());

    const bool read = parser.Parse(all);
    // Compared before the result, so that a failing row shows the parser's own message and not
    // just a differing bool.
    QCOMPARE(QString::fromStdString(parser.ErrorText()), error);
    QCOMPARE(read, error.isEmpty());
    if (read)
        QCOMPARE(options.text(parser.Positional()), held);
}

void tst_Cli::number_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<qlonglong>("high");
    // -1 can stand for a refusal because number() sets the lower limit to 0, so no accepted value
    // is negative.
    QTest::addColumn<qlonglong>("value"); // -1: refused

    const qlonglong most = std::numeric_limits<long long>::max();
    // The LL suffixes matter: Qt Test requires the type of each streamed value to match its
    // column, and a plain int would not fit qlonglong.
    QTest::newRow("0") << "0" << 10LL << 0LL;
    QTest::newRow("the top of the range") << "65535" << 65535LL << 65535LL;
    QTest::newRow("over it") << "65536" << 65535LL << -1LL;
    QTest::newRow("sign and blanks, as scripts wrote ports") << " +6000 " << 65535LL << 6000LL;
    QTest::newRow("tab and line end") << "\t7\r\n" << 10LL << 7LL;
    QTest::newRow("leading zeros") << "007" << 10LL << 7LL;
    QTest::newRow("the largest") << "9223372036854775807" << most << most;
    // One more than the largest long long; it has to be refused, not wrapped to a negative number
    // or cut to the limit.
    QTest::newRow("overflow") << "9223372036854775808" << most << -1LL;
    // The upper limit is the largest possible, so none of these is refused for being too big. '-0'
    // would be 0 and within range, which shows that the minus sign itself is refused; '++1' and '1
    // 2' mark where the tolerance for a plus and blanks ends.
    for (const char *bad : {"", " ", "+", "++1", "+-1", "-1", "-0", "1 2", "1e3", "0x10", "6x", "1.0"})
        QTest::addRow("refused: '%s'", bad) << QString::fromLatin1(bad) << most << -1LL;
}

void tst_Cli::number()
{
    QFETCH(QString, text);
    QFETCH(qlonglong, high);
    QFETCH(qlonglong, value);

    const std::optional<long long> read = ParseNumber(text.toStdString(), 0, high);
    QCOMPARE(read.value_or(-1), value);
}

void tst_Cli::help()
{
    Held held;
    std::vector<CliOption> options = fixture(held);
    // Shares held.port with --port merely to have a target, as nothing is parsed here. Its head is
    // far wider than the longest of the others, '--port PORT' with 11 characters, which puts the
    // texts at 2 + 11 + 2 = 15 characters from the left.
    options.push_back(CliNumber({"a-rather-long-option-name"}, "MS",
                                "A head wider than the column stands on its own line; its text, like every text "
                                "here, wraps at the last space before column 80.",
                                0, 1, held.port));
    const std::string text = CommandLine(options, {{"FILE", "A file."}}).HelpText("tool [options] FILE", "Does it.");
    // Split into lines so that a mismatch points to the line that differs. The first wrapped line
    // is 77 characters long, and ' like' would make it 82, so the break falls before that word.
    // The final newline yields an empty last element on both sides, so its absence would be
    // noticed.
    QCOMPARE(QString::fromStdString(text).split(QLatin1Char('\n')),
             QStringLiteral("Usage: tool [options] FILE\n"
                            "Does it.\n"
                            "\n"
                            "Options:\n"
                            "  -h, --help   Show this help.\n"
                            "  --quiet      Say less.\n"
                            "  --port PORT  The port.\n"
                            "  --name FILE  A file.\n"
                            "  --many X     May come more than once.\n"
                            "  --mode MODE  How fast.\n"
                            "  --a-rather-long-option-name MS\n"
                            "               A head wider than the column stands on its own line; its text,\n"
                            "               like every text here, wraps at the last space before column 80.\n"
                            "\n"
                            "Arguments:\n"
                            "  FILE         A file.\n")
                 .split(QLatin1Char('\n')));
}

// Runs the slots under a QCoreApplication, so the test needs no display.
QTEST_GUILESS_MAIN(tst_Cli)
#include "tst_cli.moc"
