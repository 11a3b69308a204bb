// Decoder throughput on a stream of status frames, in MB/s.
#include "link/Decoder.h"

#include <chrono>
#include <cstdio>
#include <vector>

int main()
{
    // 64 KiB batches of current, position and version reports, as a device
    // streaming status would fill the input buffer.
    std::vector<std::uint8_t> batch;
    for (int i = 0; batch.size() + 9 <= 65535; ++i) {
        const std::uint8_t v = std::uint8_t(i);
        for (std::uint8_t b : {std::uint8_t(13), std::uint8_t(8), v, std::uint8_t(13), std::uint8_t(9), v,
                               std::uint8_t(13), std::uint8_t(255), v})
            batch.push_back(b);
    }
    StatusValues status;
    long refreshes = 0;
    DecoderHooks hooks{.refresh = [&] { ++refreshes; }};
    ByteQueue queue;

    const int rounds = 4000;
    const auto start = std::chrono::steady_clock::now();
    for (int r = 0; r < rounds; ++r) {
        queue.Append(batch.data(), batch.size());
        DecodeInput(queue, status, hooks);
    }
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    const double mb = double(batch.size()) * rounds / 1e6;
    std::printf("decoder: %.0f MB of status frames in %.3f s = %.1f MB/s (%ld refreshes, alive %d)\n", mb, seconds,
                mb / seconds, refreshes, status.Alive);
    return 0;
}
