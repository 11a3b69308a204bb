#pragma once

#include <string>
#include <vector>

// A command line read by the common rules of our tools: `--name`,
// `--name=value` or `--name value`; one-letter options as `-x`, several
// letters after one dash as several options; `--` ends the options and `-`
// alone is an argument. An option given twice keeps both values.
class CommandLine
{
public:
    struct Option
    {
        std::vector<std::string> names; // a one-letter name is a short option
        std::string valueName;          // empty: the option takes no value
        std::string description;        // for the help
    };
    struct Argument
    {
        std::string name;
        std::string description;
    };

    CommandLine(std::vector<Option> options, std::vector<Argument> arguments);

    // Reads arguments, the program name first. False for a bad command line,
    // with ErrorText() saying why in one sentence.
    bool Parse(const std::vector<std::string> &arguments);
    const std::string &ErrorText() const { return m_error; }

    // name: any of the option's names.
    bool IsSet(const std::string &name) const;
    // The last value given, or an empty text.
    std::string Value(const std::string &name) const;
    std::vector<std::string> Values(const std::string &name) const;
    const std::vector<std::string> &Positional() const { return m_positional; }

    // "Usage: <usage>", the description, then the options and the arguments
    // in two columns, the descriptions wrapped to fit 79 columns.
    std::string HelpText(const std::string &usage, const std::string &description) const;

private:
    int Find(const std::string &name) const; // the option's index, or -1
    bool Register(const std::string &name);
    // Takes the value of option name from argument or the one after it.
    bool TakeValue(const std::string &name, const std::string &argument,
                   std::vector<std::string>::const_iterator &next, std::vector<std::string>::const_iterator end);

    std::vector<Option> m_options;
    std::vector<Argument> m_arguments;
    std::vector<bool> m_set;
    std::vector<std::vector<std::string>> m_values;
    std::vector<std::string> m_positional;
    std::vector<std::string> m_unknown;
    std::string m_error;
};
