#include "flash/options/ScanRange.h"

#include "cli/Number.h"
#include "os/Address.h"

namespace {

std::uint32_t maskOf(int prefix)
{
    return prefix == 0 ? 0 : ~std::uint32_t(0) << (32 - prefix);
}

// os::ParseIPv4 gives network byte order: the first octet is the first byte in memory.
std::uint32_t hostOrder(std::uint32_t netOrder)
{
    const auto *bytes = reinterpret_cast<const unsigned char *>(&netOrder);
    return std::uint32_t(bytes[0]) << 24 | std::uint32_t(bytes[1]) << 16 | std::uint32_t(bytes[2]) << 8 | bytes[3];
}

} // namespace

std::vector<std::string> ScanRange::Addresses() const
{
    const std::uint32_t last = network | ~maskOf(prefix);
    std::uint32_t from = network;
    std::uint32_t to = last;
    if (prefix <= 30) {
        ++from;
        --to;
    }
    std::vector<std::string> addresses;
    addresses.reserve(std::size_t(to - from) + 1);
    for (std::uint64_t address = from; address <= to; ++address)
        addresses.push_back(IPv4Text(std::uint32_t(address)));
    return addresses;
}

std::string ScanRange::Text() const
{
    return IPv4Text(network) + "/" + std::to_string(prefix);
}

std::optional<ScanRange> ParseScanRange(const std::string &text, std::string &error)
{
    const std::string example = "such as 192.168.10.0/24";
    if (text.find(':') != std::string::npos) {
        error = "--scan takes an IPv4 network " + example + "; '" + text + "' is none.";
        return std::nullopt;
    }
    const std::size_t slash = text.find('/');
    if (slash == std::string::npos) {
        error = "--scan takes a network as ADDRESS/PREFIX, " + example + ", not '" + text + "'.";
        return std::nullopt;
    }
    const std::string address = text.substr(0, slash);
    std::uint32_t netOrder = 0;
    if (!os::ParseIPv4(address, netOrder)) {
        error = "'" + address + "' in '" + text + "' is no IPv4 address.";
        return std::nullopt;
    }
    const std::string digits = text.substr(slash + 1);
    // The number rule of every option, ports included.
    const std::optional<long long> number = ParseNumber(digits, 0, 32);
    const int prefix = number ? int(*number) : -1;
    if (prefix < 0) {
        error = "The prefix must be a number from " + std::to_string(WidestScanPrefix) + " to 32, not '" + digits +
                "' in '" + text + "'.";
        return std::nullopt;
    }
    if (prefix < WidestScanPrefix) {
        error = "'" + text + "' is wider than a /" + std::to_string(WidestScanPrefix) +
                ": --scan tries at most " + std::to_string(MostScanAddresses) + " addresses.";
        return std::nullopt;
    }
    ScanRange range;
    range.prefix = prefix;
    range.network = hostOrder(netOrder) & maskOf(prefix);
    if (range.network != hostOrder(netOrder)) {
        error = "'" + text + "' has host bits set: the network is " + range.Text() + ".";
        return std::nullopt;
    }
    return range;
}

std::string IPv4Text(std::uint32_t address)
{
    return std::to_string(address >> 24) + "." + std::to_string(address >> 16 & 0xFF) + "." +
           std::to_string(address >> 8 & 0xFF) + "." + std::to_string(address & 0xFF);
}
