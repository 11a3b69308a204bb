#pragma once

#include <cstdint>
#include <string>

namespace os {

// An IPv4 address in dotted form, in network byte order; false when the text is none.
bool ParseIPv4(const std::string &text, std::uint32_t &addressNetOrder);
// Whether the text is an IPv6 address, such as ::1 or fe80::1.
bool ParseIPv6(const std::string &text);
// Asks the resolver for a name's IPv4 address: 0, or the resolver's error code
// for LookupErrorText. Blocks as long as the resolver takes.
int LookupIPv4(const std::string &host, std::uint32_t &addressNetOrder);
std::string LookupErrorText(int code);

} // namespace os
