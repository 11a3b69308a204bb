#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <string>

// SHA-256 (FIPS 180-4), fed in pieces of any size. The image's fingerprint
// for kelo-flash and the panel's traffic log; plain C++, so the Qt-free tools
// and their Windows build share it with the panel.
class Sha256
{
public:
    using Digest = std::array<std::uint8_t, 32>;

    Sha256();
    void Update(std::span<const std::uint8_t> data);
    // The digest of everything fed so far; the object is spent afterwards.
    Digest Final();

private:
    void Compress(const std::uint8_t *block);

    std::array<std::uint32_t, 8> m_state;
    std::array<std::uint8_t, 64> m_buffer{};
    std::size_t m_buffered = 0;
    std::uint64_t m_length = 0; // bytes fed
};

// Lower-case hex, two digits a byte.
std::string HexOf(const Sha256::Digest &digest);

// The hex digest of data in one call.
std::string Sha256Hex(std::span<const std::uint8_t> data);
