#pragma once

#include <string>

// kelo-flash's defaults and limits, each written once; the help texts are
// made from these, and a test holds the README and the man page to them.
namespace FlashDefault {

inline constexpr int Parallel = 8;          // devices at once: uploads and --info
inline constexpr int MostParallel = 64;
inline constexpr int ScanParallel = 256;    // --scan: addresses tried at once
inline constexpr int MostScanParallel = 256;
inline constexpr int ScanConnectMs = 500;   // --scan: each connect's limit
inline constexpr int InfoCollectMs = 1500;  // --info, --scan: how long each device has to report
inline constexpr int VerifyWaitMs = 30000;  // --verify: for the new version after the upload
inline constexpr int VersionWaitMs = 3000;  // --verify, --skip-current: for the report that answers ConnectNotice
// --retries: the pause before the first retry, doubled for each one after, up to the most.
inline constexpr int RetryPauseMs = 1000;
inline constexpr int RetryPauseMostMs = 30000;

} // namespace FlashDefault

// A time as the help and the docs write it: "1.5 s", "30 s", "500 ms".
std::string DurationText(int ms);
