#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

// --progress json: how one device's upload goes, as one JSON object per line
// for a program to read, keys sorted by name:
//   {"attempt":1,"block":3,"blocks":14,"bytes":4305,"bytes_per_second":215250,
//    "host":"10.0.0.7","image_size":20000,"phase":"blocks","port":55556}
// The last object has the phase "done" and adds exit_code and result. Each
// object goes out in one write, so the lines of devices that run at once
// never mix.
class ProgressJson
{
public:
    enum class Phase { Connect, Size, Clearing, Blocks, Verify, Done };
    using Write = std::function<void(std::string_view text)>;

    // Written at most this often while the phase stays the same.
    static constexpr std::chrono::milliseconds Every{100};

    ProgressJson(Write write, std::string host, int port, std::int64_t imageSize);

    // An attempt begins (1, 2, ...): the phase connect, nothing acknowledged yet.
    void Attempt(int attempt);
    // Written at once when the phase changes.
    void Enter(Phase phase);
    // count: image bytes put into blocks and acknowledged. The first count
    // begins the phase blocks.
    void BytesSent(std::int64_t count);
    // Always written, once.
    void Done(const std::string &result, int exitCode);

private:
    using Clock = std::chrono::steady_clock;

    void Emit(const std::string *result = nullptr, int exitCode = 0);

    Write m_write;
    std::string m_host;
    int m_port;
    std::int64_t m_size;
    int m_attempt = 1;
    Phase m_phase = Phase::Connect;
    bool m_written = false; // anything written yet
    bool m_done = false;
    std::int64_t m_bytes = 0;
    std::int64_t m_rate = 0; // bytes per second since the first block was due
    Clock::time_point m_blocksStart{};
    Clock::time_point m_lastWrite{};
};
