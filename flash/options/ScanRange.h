#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

// An IPv4 network to scan, given as ADDRESS/PREFIX.
struct ScanRange
{
    std::uint32_t network = 0; // host byte order, host bits clear
    int prefix = 32;

    // The addresses to try, in ascending order: all of the network's but,
    // up to a /30, the network's own address and its broadcast address,
    // which name no device. A /31 or a /32 has neither.
    std::vector<std::string> Addresses() const;
    // "192.168.10.0/24"
    std::string Text() const;
};

// --scan covers at most this many leading bits' worth of network: 65536 addresses.
inline constexpr int WidestScanPrefix = 16;
inline constexpr long long MostScanAddresses = 1LL << (32 - WidestScanPrefix);

// "192.168.10.0/24": a dotted IPv4 address and a prefix of digits from
// WidestScanPrefix to 32, nothing around them. None, with error set to one
// sentence, for anything else: no prefix, a prefix out of range, host bits
// set (the sentence names the network meant), blanks, IPv6.
std::optional<ScanRange> ParseScanRange(const std::string &text, std::string &error);

// "10.0.0.7" for an address in host byte order.
std::string IPv4Text(std::uint32_t address);
