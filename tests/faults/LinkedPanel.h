#pragma once

// Where most fault tests begin: the panel linked to a device, the link up and
// the device holding its one ConnectNotice. The client that carried the link
// up is kept, so that a test can tell whether a fault made the reader thread
// replace it.

#include "FaultRig.h"
#include "support/LoopbackDevice.h"

#include <QTest>

#include <algorithm>
#include <memory>
#include <utility>

namespace Faults {

// ConnectNotices the device has taken so far.
inline int noticesSeen(SimDevice &device)
{
    return device->counters().connectNotices;
}

inline int noticesSeen(const LoopbackDevice &device)
{
    const TBytes notice{13, 18, 0};
    const auto frames = device.frames();
    return int(std::count(frames.begin(), frames.end(), notice));
}

// Device is SimDevice or LoopbackDevice; the arguments go to its constructor.
// The device outlives the panel, as it must: the panel's reader thread may
// still be talking to it.
template <typename Device>
class LinkedPanel
{
public:
    template <typename... DeviceArguments>
    explicit LinkedPanel(DeviceArguments &&...arguments)
        : device(std::forward<DeviceArguments>(arguments)...)
        , m_panel(device.port())
    {
    }

    // Waits until the link is up and the device has exactly one
    // ConnectNotice, then notes the client; false when that does not happen.
    bool waitForLink()
    {
        const bool up = QTest::qWaitFor([this] { return linkUp() && noticesSeen(device) == 1; }, Wait);
        m_client = LinkClient.get();
        return up;
    }

    const std::shared_ptr<TcpClient> &client() const { return m_client; }
    bool replaced() const { return LinkClient.get() != m_client; }

    Device device;

private:
    PanelFixture m_panel;
    std::shared_ptr<TcpClient> m_client;
};

} // namespace Faults
