#include "os/Sha256.h"

#include <algorithm>
#include <array>
#include <stdexcept>

#ifdef _WIN32
#include <windows.h>
#include <bcrypt.h>
#else
#include <openssl/crypto.h>
#include <openssl/evp.h>
#endif

namespace {

using Digest = std::array<std::uint8_t, 32>;

std::string hexOf(const Digest &digest)
{
    static constexpr char Digits[] = "0123456789abcdef";
    std::string hex;
    hex.reserve(2 * digest.size());
    for (const std::uint8_t byte : digest) {
        hex += Digits[byte >> 4];
        hex += Digits[byte & 0xF];
    }
    return hex;
}

[[noreturn]] void refused()
{
    throw std::runtime_error("the system's SHA-256 failed");
}

} // namespace

std::string Sha256Hex(std::span<const std::uint8_t> data)
{
    Digest digest{};
#ifdef _WIN32
    // BCryptHash, the one call, needs Windows 10; this sequence runs on 7.
    BCRYPT_ALG_HANDLE algorithm = nullptr;
    if (!BCRYPT_SUCCESS(BCryptOpenAlgorithmProvider(&algorithm, BCRYPT_SHA256_ALGORITHM, nullptr, 0)))
        refused();
    BCRYPT_HASH_HANDLE hash = nullptr;
    bool ok = BCRYPT_SUCCESS(BCryptCreateHash(algorithm, &hash, nullptr, 0, nullptr, 0, 0));
    // A length is a ULONG there: fed in pieces that fit one.
    constexpr std::size_t Piece = std::size_t(1) << 30;
    for (std::size_t at = 0; ok && at < data.size(); at += Piece) {
        const std::size_t size = std::min(Piece, data.size() - at);
        ok = BCRYPT_SUCCESS(BCryptHashData(hash, const_cast<PUCHAR>(data.data() + at), ULONG(size), 0));
    }
    ok = ok && BCRYPT_SUCCESS(BCryptFinishHash(hash, digest.data(), ULONG(digest.size()), 0));
    if (hash)
        BCryptDestroyHash(hash);
    BCryptCloseAlgorithmProvider(algorithm, 0);
#else
    // The default provider has SHA-256; the system's configuration files,
    // read on first use otherwise, change nothing about a digest.
    OPENSSL_init_crypto(OPENSSL_INIT_NO_LOAD_CONFIG, nullptr);
    unsigned int length = 0;
    const bool ok = EVP_Digest(data.data(), data.size(), digest.data(), &length, EVP_sha256(), nullptr) == 1 &&
                    length == digest.size();
#endif
    if (!ok)
        refused();
    return hexOf(digest);
}
