#pragma once

#include "cli/Number.h"

#include <functional>
#include <string>
#include <utility>
#include <vector>

// One option of a tool's command line. It reads its own value: a table of
// options is the whole grammar, and adding one is adding a row. The makers
// below cover the usual kinds; an option with a value of its own kind gives
// its own `take`.
struct CliOption
{
    std::vector<std::string> names; // "h" is -h, "help" is --help
    std::string value;              // the value's name in the help ("PORT"); empty: a switch
    std::string help;               // one paragraph, wrapped by the help
    // Takes one value (a switch: an empty text) into the place the option
    // was made for. Returns what a value should be ("a number from 1 to
    // 65535") when it refuses one, an empty text when it took it.
    std::function<std::string(const std::string &value)> take;
    // How a refusal names the option ("The port"); empty: "--name".
    std::string what;
};

// A positional argument, for the help.
struct CliArgument
{
    std::string name;
    std::string help;
};

// The option sets target to true.
inline CliOption CliSwitch(std::vector<std::string> names, std::string help, bool &target)
{
    return {std::move(names), {}, std::move(help), [&target](const std::string &) {
                target = true;
                return std::string();
            }};
}

// A whole number from low to high, by ParseNumber's rule, stored as target's type.
template<typename T>
CliOption CliNumber(std::vector<std::string> names, std::string value, std::string help, long long low,
                    long long high, T &target, std::string what = {})
{
    return {std::move(names), std::move(value), std::move(help),
            [low, high, &target](const std::string &text) {
                const std::optional<long long> number = ParseNumber(text, low, high);
                if (!number)
                    return NumberRange(low, high);
                target = T(*number);
                return std::string();
            },
            std::move(what)};
}

// A text that must not be empty, such as a file name; the last one given counts.
inline CliOption CliText(std::vector<std::string> names, std::string value, std::string help, std::string &target,
                         std::string what = {}, std::string expected = "a file name")
{
    return {std::move(names), std::move(value), std::move(help),
            [&target, expected](const std::string &text) {
                if (text.empty())
                    return expected;
                target = text;
                return std::string();
            },
            std::move(what)};
}

// Every value given, in order, for options that may come more than once.
// Empty values are refused as by CliText when expected is not empty.
inline CliOption CliList(std::vector<std::string> names, std::string value, std::string help,
                         std::vector<std::string> &target, std::string what = {}, std::string expected = {})
{
    return {std::move(names), std::move(value), std::move(help),
            [&target, expected](const std::string &text) {
                if (text.empty() && !expected.empty())
                    return expected;
                target.push_back(text);
                return std::string();
            },
            std::move(what)};
}

// One of a few words, each standing for a value of target's type.
template<typename T>
CliOption CliChoice(std::vector<std::string> names, std::string value, std::string help,
                    std::vector<std::pair<std::string, T>> words, T &target, std::string what = {})
{
    std::string expected;
    for (std::size_t i = 0; i < words.size(); ++i)
        expected += std::string(i == 0 ? "" : i + 1 == words.size() ? " or " : ", ") + "'" + words[i].first + "'";
    return {std::move(names), std::move(value), std::move(help),
            [words = std::move(words), expected, &target](const std::string &text) {
                for (const auto &[word, meaning] : words) {
                    if (text == word) {
                        target = meaning;
                        return std::string();
                    }
                }
                return expected;
            },
            std::move(what)};
}
