#pragma once

#include <string>

// What the panel and kelo-flash say when a link cannot be had or is lost,
// worded once for both.

// The main window's link line, and kelo-flash's result when no link came up.
inline constexpr const char *LinkUpText = "KELO connected!";
inline constexpr const char *LinkDownText = "KELO not found!";

// The device ended the connection: with a close, or with a reset.
inline constexpr const char *PeerClosedText = "The device closed the connection.";
inline constexpr const char *PeerResetText = "The device reset the link.";

// No host to connect to; otherWay is the program's other way to name one,
// such as "give --host HOST".
std::string NoHostText(const std::string &otherWay);
// The panel's: its setup dialog names the host.
std::string PanelNoHostText();
// host, as the host file's line, names a port as well.
std::string HostWithPortText(const std::string &host, int port);
// host is an IPv6 address.
std::string IPv6HostText(const std::string &host);
// Whether host names a port as HOST:PORT does, or is an IPv6 address, as a
// host name never does: then the texts above say what is wrong.
bool NamesPort(const std::string &host);
bool IsIPv6Host(const std::string &host);
