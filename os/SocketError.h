#pragma once

#include <string>
#include <system_error>

// What a failed socket call left behind, and what it means to us. The codes
// are errno's on Linux and Winsock's on Windows; their words are the ones
// Linux uses on both, so logs and messages read alike.
namespace os {

// Read it before anything else runs: on Windows any call may overwrite it.
int LastSocketError();
std::string SocketErrorText(int err);
// For std::system_error: its message() is SocketErrorText.
const std::error_category &SocketErrorCategory();
[[noreturn]] void ThrowSocketError(int err, const std::string &what);

// The peer closed, reset or aborted the connection. Any other error, a
// time-out included, is a failure of the read or write.
bool IsPeerGone(int err);
// No failure: nothing to read or no room yet, or a signal cut the call short.
bool IsNothingYet(int err);
bool IsInterrupted(int err);

} // namespace os
