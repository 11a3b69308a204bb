/*
 * Turns a table of options into both a parser and its help text. Parse walks the arguments once
 * and hands each option to Read, which looks up its row through Find, picks out the value and
 * passes it to the row's take, which stores it. Everything else gathers as positional arguments.
 * The first fault fills m_error and ends the walk, while values stored before it stay stored.
 * HelpText prints the same tables through HelpRow.
 */
#include "cli/CommandLine.h"

#include <algorithm>

namespace {

std::string dashed(const std::string &name)
{
    return (name.size() == 1 ? "-" : "--") + name;
}

std::string needs(const CommandLine::Refusal &refusal)
{
    return refusal.option + " needs " + refusal.expected + ", got '" + refusal.value + "'.";
}

} // namespace

CommandLine::CommandLine(std::vector<CliOption> options, std::vector<CliArgument> arguments, Wording wording)
    : m_options(std::move(options)), m_arguments(std::move(arguments)),
      m_wording(wording ? std::move(wording) : Wording(needs))
{
}

// The pointer leads into m_options, so it is good only while that vector is unchanged. If two rows
// share a name, the earlier one wins.
const CliOption *CommandLine::Find(const std::string &name) const
{
    for (const CliOption &option : m_options)
        if (std::find(option.names.begin(), option.names.end(), name) != option.names.end())
            return &option;
    return nullptr;
}

// Needs an argument of at least two characters that starts with '-', which Parse checks first.
// next comes in on the option itself and is left on a value taken from the following argument, so
// Parse's own increment steps past both.
bool CommandLine::Read(const std::string &argument, std::vector<std::string>::const_iterator &next,
                       std::vector<std::string>::const_iterator end)
{
    const bool isLong = argument[1] == '-';
    // "--port=80" splits into given "--port" and name "port". Short options have no '=' form:
    // "-p=80" keeps the name "p=80" and is unknown.
    const std::size_t assign = isLong ? argument.find('=') : std::string::npos;
    const std::string given = argument.substr(0, assign);
    const std::string name = given.substr(isLong ? 2 : 1);
    // One dash takes one letter: "-help" is no bundle of -h, -e, -l, -p.
    const CliOption *option = isLong || name.size() == 1 ? Find(name) : nullptr;
    if (!option) {
        m_error = "Unknown option '" + given + "'.";
        if (!isLong && name.size() > 1 && Find(name))
            m_error += " Did you mean '--" + name + "'?";
        return false;
    }
    std::string value;
    // A switch refuses even "--help=", since the '=' alone counts as a value.
    if (option->value.empty()) {
        if (assign != std::string::npos) {
            m_error = "Unexpected value after '" + given + "'.";
            return false;
        }
    } else if (assign != std::string::npos) {
        // Only the first '=' splits, so "--x=a=b" gives "a=b". "--x=" gives an empty text, and
        // take decides whether that will do.
        value = argument.substr(assign + 1);
    } else if (++next == end) {
        m_error = "Missing value after '" + given + "'.";
        return false;
    } else {
        value = *next;
    }
    // An empty answer from take means the value was stored; any other text is what it expected.
    if (std::string expected = option->take(value); !expected.empty()) {
        m_error = m_wording({given, option->what, value, std::move(expected)});
        return false;
    }
    return true;
}

bool CommandLine::Parse(const std::vector<std::string> &arguments)
{
    // Clears the results of an earlier call, but not the targets the options have written to.
    m_positional.clear();
    m_error.clear();
    bool onlyArguments = false;
    const auto end = arguments.end();
    // Skips the program name; an empty vector has none, and begin() + 1 would then run past its
    // end.
    for (auto it = arguments.empty() ? end : arguments.begin() + 1; it != end; ++it) {
        const std::string &argument = *it;
        if (!onlyArguments && argument == "--") {
            onlyArguments = true;
        } else if (!onlyArguments && argument.size() > 1 && argument[0] == '-') {
            // After a missing value it equals end, so a failure has to return before the loop
            // increments it again.
            if (!Read(argument, it, end))
                return false;
        } else if (m_arguments.empty()) {
            m_error = "Unexpected argument '" + argument + "'.";
            return false;
        } else {
            m_positional.push_back(argument);
        }
    }
    return true;
}

namespace {

constexpr std::size_t LineWidth = 79;
constexpr std::size_t WidestHead = 24; // a longer head stands on a line of its own

} // namespace

std::string CommandLine::HelpRow(const std::string &head, std::size_t column, const std::string &text)
{
    std::string out = "  " + head;
    std::string line;
    // At least two blanks must part head and text. With column 28, a head of 24 just fits: 2 + 24
    // + 2.
    if (out.size() + 2 > column) {
        out += "\n";
        line = std::string(column, ' ');
    } else {
        line = out + std::string(column - out.size(), ' ');
        out.clear();
    }
    std::size_t start = 0;
    bool first = true;
    while (start < text.size()) {
        std::size_t stop = text.find(' ', start);
        if (stop == std::string::npos)
            stop = text.size();
        const std::string word = text.substr(start, stop - start);
        start = stop + 1;
        if (word.empty())
            continue;
        // The first word of a line is placed whatever its length, so a word wider than the space
        // left overruns the width instead of being split.
        if (!first && line.size() + 1 + word.size() > LineWidth) {
            out += line + "\n";
            line = std::string(column, ' ');
            first = true;
        }
        line += (first ? "" : " ") + word;
        first = false;
    }
    return out + line + "\n";
}

std::string CommandLine::HelpText(const std::string &usage, const std::string &description) const
{
    std::vector<std::string> heads;
    for (const CliOption &option : m_options) {
        std::string head;
        for (const std::string &name : option.names)
            head += (head.empty() ? "" : ", ") + dashed(name);
        if (!option.value.empty())
            head += " " + option.value;
        heads.push_back(head);
    }
    // The widest head that fits sets the column; a wider one does not push it out.
    std::size_t widest = 0;
    for (const std::string &head : heads)
        widest = head.size() <= WidestHead ? std::max(widest, head.size()) : widest;
    for (const CliArgument &argument : m_arguments)
        widest = argument.name.size() <= WidestHead ? std::max(widest, argument.name.size()) : widest;
    // Indent, widest fitting head, gap. Options and arguments share it, so both lists line up; if
    // no head fits, it is 4.
    const std::size_t column = 2 + widest + 2;

    std::string text = "Usage: " + usage + "\n" + description + "\n\nOptions:\n";
    for (std::size_t i = 0; i < m_options.size(); ++i)
        text += HelpRow(heads[i], column, m_options[i].help);
    if (!m_arguments.empty()) {
        text += "\nArguments:\n";
        for (const CliArgument &argument : m_arguments)
            text += HelpRow(argument.name, column, argument.help);
    }
    return text;
}
