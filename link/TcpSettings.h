#pragma once

#include "link/SilenceLimit.h"
#include "link/TcpClient.h"
#include "os/DevicePort.h"

#include <atomic>
#include <memory>
#include <mutex>
#include <string>

// How long a connect attempt may take, the name lookup included.
inline constexpr int ConnectTimeoutMs = 3000;

// The design-time link settings every link client is configured from. It is
// never connected. The host may change on the UI thread while the reader
// thread copies it, so it is read and written whole under a lock.
class TcpSettings
{
public:
    std::string Host() const
    {
        std::lock_guard lock(m_mutex);
        return m_host;
    }
    void SetHost(const std::string &host)
    {
        std::lock_guard lock(m_mutex);
        m_host = host;
    }

    std::atomic<int> Port{DefaultDevicePort};
    std::atomic<int> ConnectTimeout{ConnectTimeoutMs};
    std::atomic<int> ReadTimeout{1000};    // ms: also how long a split reply may take to complete
    std::atomic<bool> UseNagle{false};
    // ms without a frame from the device before the reader thread counts the
    // link as lost; 0: never. Read at every pass.
    std::atomic<int> SilenceLimit{SilenceLimitMs};
    // What a connect to no host fails with (TcpClient::NoHostText); set
    // before the first client is made.
    std::string NoHostText;

private:
    mutable std::mutex m_mutex;
    std::string m_host = "0.0.0.0";
};

// A new, unconnected client with the settings of tcpc and the two link
// notifications, logging to log (which may be null).
std::shared_ptr<TcpClient> NewLinkClient(const TcpSettings &tcpc, TcpClient::Notify onConnected,
                                         TcpClient::Notify onDisconnected, TrafficLog *log);
