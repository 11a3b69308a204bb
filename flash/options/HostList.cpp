#include "flash/options/HostList.h"

#include "core/Printable.h"
#include "flash/options/DeviceAddress.h"
#include "flash/options/FlashOptions.h"
#include "flash/output/FlashWords.h"
#include "link/HostFile.h"

#include <algorithm>
#include <istream>
#include <map>

namespace {

std::string trimmed(const std::string &text)
{
    const auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; };
    const auto first = std::find_if_not(text.begin(), text.end(), blank);
    const auto last = std::find_if_not(text.rbegin(), text.rend(), blank).base();
    return first < last ? std::string(first, last) : std::string();
}

enum class LineRead { Line, TooLong, End };

// One line of in without its LF, at most bound characters: TooLong when more
// come before its end, which are left unread. End when nothing is left.
LineRead readLine(std::istream &in, std::string &line, std::size_t bound)
{
    line.clear();
    std::streambuf *buffer = in.rdbuf();
    using Traits = std::streambuf::traits_type;
    for (;;) {
        const Traits::int_type c = buffer ? buffer->sbumpc() : Traits::eof();
        if (Traits::eq_int_type(c, Traits::eof())) {
            in.setstate(std::ios::eofbit);
            return line.empty() ? LineRead::End : LineRead::Line;
        }
        if (Traits::to_char_type(c) == '\n')
            return LineRead::Line;
        if (line.size() == bound)
            return LineRead::TooLong;
        line += Traits::to_char_type(c);
    }
}

} // namespace

bool ReadUploadTargets(FlashOptions &options, std::istream &input, std::string &error)
{
    if (options.hostsFromInput) {
        if (!ReadDeviceAddresses(input, options.port, options.targets, error))
            return false;
        if (options.targets.empty()) {
            error = "No host on standard input.";
            return false;
        }
    }
    if (options.targets.size() == 1) {
        options.host = options.targets.front().host;
        options.port = options.targets.front().port;
    }
    return true;
}

bool ReadDeviceAddresses(std::istream &in, int port, std::vector<DeviceAddress> &targets, std::string &error)
{
    std::map<std::string, std::string> named; // device key: where it was named first
    for (const DeviceAddress &target : targets)
        named.emplace(DeviceKey(target), "--host '" + FlashWords::Peer(target.host, target.port) + "'");
    std::string line;
    for (std::size_t number = 1;; ++number) {
        const std::string where = "Line " + std::to_string(number) + " of the host list";
        // One line end more (a CR before the LF), and the first line's mark.
        const std::size_t bound = MostHostLineChars + 1 + (number == 1 ? Utf8MarkSize : 0);
        const LineRead read = readLine(in, line, bound);
        if (read == LineRead::End)
            return true;
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        if (number == 1)
            line = std::string(WithoutUtf8Mark(line));
        if (read == LineRead::TooLong || line.size() > MostHostLineChars) {
            error = where + " is longer than " + std::to_string(MostHostLineChars) +
                    " characters, more than a host name and a port can be.";
            return false;
        }
        const std::string host = trimmed(line);
        if (host.empty() || host.front() == '#')
            continue;
        std::string why;
        std::optional<DeviceAddress> target = ParseDeviceAddress(host, port, why);
        if (!target) {
            error = where + ": " + why;
            return false;
        }
        const auto [earlier, first] = named.emplace(DeviceKey(*target), "line " + std::to_string(number));
        if (!first) {
            error = where + " names the device of " + earlier->second + " again (" + Printable(host) +
                    "): each device is listed once.";
            return false;
        }
        if (targets.size() == MostDevices) {
            error = where + " is one device too many: a run takes at most " + std::to_string(MostDevices) +
                    " devices, as many as a /16 has addresses.";
            return false;
        }
        targets.push_back(std::move(*target));
    }
}
