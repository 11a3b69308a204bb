#pragma once

#include <functional>
#include <mutex>
#include <string>
#include <string_view>

// One readable, time-stamped line per frame or event:
//   12:00:01.234 RX SetPosition position=40
//   12:00:01.484 TX PositionReport position=40
//   12:00:02.001 -- panel connected from 127.0.0.1:40312
// A device of several names itself first:
//   127.0.0.1:55557 12:00:01.234 RX SetPosition position=40
class SimLog
{
public:
    using Sink = std::function<void(const std::string &line)>;

    SimLog(Sink sink, bool quietStatus, bool quietFrames = false);

    // Set before the serving thread starts: lines are written without a lock on it.
    void setDevice(std::string name) { m_device = std::move(name); }

    void received(std::string_view name, std::string_view values = {});
    void sent(std::string_view name, std::string_view values = {});
    // Periodic status frames, which --quiet-status leaves out.
    void sentStatus(std::string_view name, std::string_view values);
    void note(std::string_view text);

private:
    void write(std::string_view tag, std::string_view name, std::string_view values);

    std::mutex m_mutex;
    Sink m_sink;
    bool m_quietStatus;
    bool m_quietFrames;
    std::string m_device; // empty: the only device
};
