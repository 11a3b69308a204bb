#pragma once

#include "cli/Option.h"

#include <string>
#include <vector>

// A command line read by the rules all our tools share: `--name`,
// `--name=value` or `--name value` (the next argument, whatever it looks
// like); a one-letter name as `-x`; `--` ends the options and `-` alone is an
// argument. Each option stores its own value as it is read, into the place it
// was made for, which must outlive the parse; the first fault ends the
// reading.
class CommandLine
{
public:
    // What a tool says of a value an option refused.
    struct Refusal
    {
        std::string option;   // as given: "--port"
        std::string what;     // the option's own name for errors; may be empty
        std::string value;
        std::string expected; // from the option: "a number from 1 to 65535"
    };
    using Wording = std::function<std::string(const Refusal &)>;

    // arguments: the positional ones, for the help; none means none are
    // taken. wording: one sentence; the default is "--port needs a number
    // from 0 to 65535, got 'x'.".
    CommandLine(std::vector<CliOption> options, std::vector<CliArgument> arguments = {}, Wording wording = {});

    // Reads arguments, the program name first. False for a bad command line,
    // with ErrorText() saying why in one sentence.
    bool Parse(const std::vector<std::string> &arguments);
    const std::string &ErrorText() const { return m_error; }

    const std::vector<std::string> &Positional() const { return m_positional; }

    // "Usage: <usage>", the description, the options and the arguments in
    // two columns, the descriptions wrapped to fit 79 columns.
    std::string HelpText(const std::string &usage, const std::string &description) const;
    // One row of such columns: head indented by two, text from column on,
    // wrapped at spaces; a head too wide for its column stands on its own line.
    static std::string HelpRow(const std::string &head, std::size_t column, const std::string &text);

private:
    const CliOption *Find(const std::string &name) const;
    // One option argument; next moves on when the value is the next argument.
    bool Read(const std::string &argument, std::vector<std::string>::const_iterator &next,
              std::vector<std::string>::const_iterator end);

    std::vector<CliOption> m_options;
    std::vector<CliArgument> m_arguments;
    Wording m_wording;
    std::vector<std::string> m_positional;
    std::string m_error;
};
