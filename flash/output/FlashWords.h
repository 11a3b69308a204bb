#pragma once

#include <string>

// The words kelo-flash's diagnostics share, each written here once.
namespace FlashWords {

// What every diagnostic on standard error begins with.
inline constexpr const char *Program = "kelo-flash: ";

// A device's address as every line names it: HOST:PORT.
std::string Peer(const std::string &host, int port);

// "cannot connect to HOST:PORT: reason"
std::string CannotConnect(const std::string &peer, const std::string &reason);
// "the link to HOST:PORT failed: reason"
std::string LinkFailed(const std::string &peer, const std::string &reason);
// Ctrl+C ended the run, and the device is free again.
inline constexpr const char *InterruptedClosed = "interrupted; the link is closed.";

} // namespace FlashWords
