/*
 * Reads program arguments against a table of options and writes the usage text from that same
 * table. Parse clears the results of an earlier run, then walks the arguments once: Register marks
 * an option as seen or notes it as unknown, and TakeValue fetches its value, moving the walk on
 * when that is the next argument. Flags and values lie in vectors parallel to m_options, so the
 * index from Find serves all three. Reading goes on after an error.
 */
#include "flash/CommandLine.h"

#include <algorithm>

namespace {

std::string join(const std::vector<std::string> &parts, const std::string &separator)
{
    std::string text;
    for (std::size_t i = 0; i < parts.size(); ++i)
        text += (i == 0 ? "" : separator) + parts[i];
    return text;
}

// One entry of the help's two columns; the description wrapped at spaces.
std::string helpRow(const std::string &names, std::size_t width, const std::string &description)
{
    constexpr std::size_t LineWidth = 79;
    const std::size_t indent = 2 + width + 2;
    // A width of 10 gives indent 14 and leaves 65 columns. When the names fill the line, 1 stands
    // in, since the unsigned subtraction would wrap around.
    const std::size_t room = LineWidth > indent ? LineWidth - indent : 1;
    // names must not be longer than width, or the unsigned padding count wraps; HelpText measures
    // every row first.
    std::string text = "  " + names + std::string(width + 2 - names.size(), ' ');
    std::string line;
    std::size_t start = 0;
    // The <= lets an empty description through once, so its row is still written.
    while (start <= description.size()) {
        std::size_t end = description.find(' ', start);
        if (end == std::string::npos)
            end = description.size();
        const std::string word = description.substr(start, end - start);
        // A word longer than room stays whole on a row of its own, since an empty line is not
        // wrapped.
        if (!line.empty() && line.size() + 1 + word.size() > room) {
            text += line + "\n" + std::string(indent, ' ');
            line.clear();
        }
        line += (line.empty() ? "" : " ") + word;
        start = end + 1;
    }
    return text + line + "\n";
}

} // namespace

CommandLine::CommandLine(std::vector<Option> options, std::vector<Argument> arguments)
    : m_options(std::move(options)), m_arguments(std::move(arguments))
{
}

// If two options share a name, the first in the table wins.
int CommandLine::Find(const std::string &name) const
{
    for (std::size_t i = 0; i < m_options.size(); ++i) {
        const auto &names = m_options[i].names;
        if (std::find(names.begin(), names.end(), name) != names.end())
            return int(i);
    }
    return -1;
}

// On false, Parse takes no value for the name: after an unknown --foo, a following bar is read as
// positional.
bool CommandLine::Register(const std::string &name)
{
    const int index = Find(name);
    if (index < 0) {
        m_unknown.push_back(name);
        return false;
    }
    m_set[std::size_t(index)] = true;
    return true;
}

// name comes without dashes, argument as typed. next is Parse's own iterator and moves only when
// the value is a separate argument.
bool CommandLine::TakeValue(const std::string &name, const std::string &argument,
                            std::vector<std::string>::const_iterator &next,
                            std::vector<std::string>::const_iterator end)
{
    const int index = Find(name);
    if (index < 0)
        return true; // already counted as unknown
    // The first '=' splits, so --define=a=b gives the value a=b.
    const std::size_t assign = argument.find('=');
    if (m_options[std::size_t(index)].valueName.empty()) {
        if (assign == std::string::npos)
            return true;
        m_error = "Unexpected value after '" + argument.substr(0, assign) + "'.";
        return false;
    }
    if (assign != std::string::npos) {
        m_values[std::size_t(index)].push_back(argument.substr(assign + 1));
        return true;
    }
    // The next argument is the value, whatever it looks like.
    if (++next == end) {
        m_error = "Missing value after '" + argument + "'.";
        return false;
    }
    m_values[std::size_t(index)].push_back(*next);
    return true;
}

bool CommandLine::Parse(const std::vector<std::string> &arguments)
{
    // Both get one slot per option here and are empty before the first Parse, which is why the
    // lookups check the size.
    m_set.assign(m_options.size(), false);
    m_values.assign(m_options.size(), {});
    m_positional.clear();
    m_unknown.clear();
    m_error.clear();
    bool ok = true;
    bool onlyArguments = false;
    const auto end = arguments.end();
    // Skips the program name; an empty list has nothing to skip, so begin() + 1 is not formed.
    for (auto it = arguments.empty() ? end : arguments.begin() + 1; it != end; ++it) {
        const std::string &argument = *it;
        // The size test makes an empty text positional too, and keeps argument[1] below in range.
        if (onlyArguments || argument.size() < 2 || argument[0] != '-') {
            m_positional.push_back(argument);
        } else if (argument == "--") {
            onlyArguments = true;
        } else if (argument[1] == '-') {
            const std::size_t assign = argument.find('=');
            // For --port=80 the '=' is at 6, so 4 characters from 2 on give port.
            const std::string name = argument.substr(2, assign == std::string::npos ? assign : assign - 2);
            if (!Register(name) || !TakeValue(name, argument, it, end))
                ok = false;
        } else {
            // Letters after one dash: each one an option, until one that takes a value.
            std::string name;
            bool valueTaken = false;
            // With v a flag and o taking a value, -vofile and -vo=file both give o the value file;
            // after -vo, TakeValue reads the next argument.
            for (std::size_t pos = 1; pos < argument.size(); ++pos) {
                name = argument.substr(pos, 1);
                if (!Register(name)) {
                    ok = false;
                    continue;
                }
                const Option &option = m_options[std::size_t(Find(name))];
                if (!option.valueName.empty()) {
                    if (pos + 1 < argument.size()) {
                        if (argument[pos + 1] == '=')
                            ++pos;
                        m_values[std::size_t(Find(name))].push_back(argument.substr(pos + 1));
                        valueTaken = true;
                    }
                    break;
                }
                // For a flag written -v=1 the loop stops, so TakeValue reports the unexpected
                // value instead of '=' being read as a letter.
                if (pos + 1 < argument.size() && argument[pos + 1] == '=')
                    break;
            }
            if (!valueTaken && !TakeValue(name, argument, it, end))
                ok = false;
        }
        // A missing value leaves the iterator at end, and the loop's ++it must not step past it.
        if (it == end)
            break;
    }
    // A value error outranks unknown names; of several value errors, the last one found remains.
    if (m_error.empty() && m_unknown.size() == 1)
        m_error = "Unknown option '" + m_unknown.front() + "'.";
    else if (m_error.empty() && m_unknown.size() > 1)
        m_error = "Unknown options: " + join(m_unknown, ", ") + ".";
    return ok;
}

bool CommandLine::IsSet(const std::string &name) const
{
    // An option whose value was missing still counts as set, because Register runs before
    // TakeValue.
    const int index = Find(name);
    return index >= 0 && std::size_t(index) < m_set.size() && m_set[std::size_t(index)];
}

std::vector<std::string> CommandLine::Values(const std::string &name) const
{
    const int index = Find(name);
    if (index < 0 || std::size_t(index) >= m_values.size())
        return {};
    return m_values[std::size_t(index)];
}

std::string CommandLine::Value(const std::string &name) const
{
    const std::vector<std::string> values = Values(name);
    return values.empty() ? std::string() : values.back();
}

std::string CommandLine::HelpText(const std::string &usage, const std::string &description) const
{
    std::vector<std::string> names;
    for (const Option &option : m_options) {
        std::string text;
        for (const std::string &name : option.names)
            text += (text.empty() ? "" : ", ") + std::string(name.size() == 1 ? "-" : "--") + name;
        if (!option.valueName.empty())
            text += " <" + option.valueName + ">";
        names.push_back(text);
    }
    // One width over options and arguments lines up both lists.
    std::size_t width = 0;
    for (const std::string &text : names)
        width = std::max(width, text.size());
    for (const Argument &argument : m_arguments)
        width = std::max(width, argument.name.size());

    std::string text = "Usage: " + usage + "\n" + description + "\n\nOptions:\n";
    for (std::size_t i = 0; i < m_options.size(); ++i)
        text += helpRow(names[i], width, m_options[i].description);
    if (!m_arguments.empty()) {
        text += "\nArguments:\n";
        for (const Argument &argument : m_arguments)
            text += helpRow(argument.name, width, argument.description);
    }
    return text;
}
