#pragma once

#include <cstdint>
#include <span>
#include <string>

// The image's SHA-256 as lower-case hex, by the system's own library:
// OpenSSL's libcrypto on Linux, BCrypt on Windows. Both use the processor's
// SHA instructions where it has them. Throws std::runtime_error when the
// library refuses.
std::string Sha256Hex(std::span<const std::uint8_t> data);
