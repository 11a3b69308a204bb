#pragma once

// The panel with its link up against a loopback device that plays the
// device's side of a firmware upload as a test scripts it. Shared by the
// update dialog's tests.

#include "core/Thread.h"
#include "link/runtime/LinkState.h"
#include "forms/Update.h"
#include "link/TcpClient.h"
#include "support/LoopbackDevice.h"
#include "support/PanelFixture.h"

#include <QCoreApplication>
#include <QFile>
#include <QStringList>
#include <QTest>

#include <chrono>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

// Runs fn on the UI thread and waits for it, 5 s at most; R{} when it did
// not run. Meant for the device's thread while the panel's UI thread waits
// for a reply in the event loop; fn must cope with forms that are gone. It
// crosses through the panel's own queue rather than a queued Qt call:
// ThreadSanitizer sees that queue's lock, but not Qt's, and would take fn's
// captures for a race.
template <typename F>
auto OnUi(F fn) -> decltype(fn())
{
    using R = decltype(fn());
    auto promise = std::make_shared<std::promise<R>>();
    auto done = promise->get_future();
    TThread::Queue([promise, fn] {
        if (!TThread::IsUiThread()) {
            // The panel has gone, and the queue runs work on the caller
            // instead: fn must not touch the forms from this thread.
            if constexpr (std::is_void_v<R>)
                promise->set_value();
            else
                promise->set_value(R{});
            return;
        }
        if constexpr (std::is_void_v<R>) {
            fn();
            promise->set_value();
        } else {
            promise->set_value(fn());
        }
    });
    if (done.wait_for(std::chrono::seconds(5)) != std::future_status::ready)
        return R();
    try {
        return done.get();
    } catch (const std::future_error &) {
        return R(); // the panel went while fn waited in its queue, which was dropped
    }
}

// Waits on the calling thread until pred holds, 5 s at most.
template <typename P>
bool WaitUntil(P pred)
{
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (!pred()) {
        if (std::chrono::steady_clock::now() > end)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

// Image bytes that are never 0xFF, so padding stands out.
inline QByteArray ImageOf(int size)
{
    QByteArray image(size, Qt::Uninitialized);
    for (int i = 0; i < size; ++i)
        image[i] = char(i * 7 % 251);
    return image;
}

inline bool IsBlock(const TBytes &frame)
{
    return !frame.empty() && frame[0] >= 0x80;
}

class UpdateRig
{
public:
    // What the device answers. The size frame gets the codes of sizeReplies
    // one after the other, each further one once the panel shows the clearing
    // phase; block k (1 = first) gets blockReply(k), nullopt meaning silence.
    // The repeated last block is never answered. Before a block is answered,
    // beforeReply(k) runs on the device's thread.
    struct Script
    {
        std::vector<int> sizeReplies{0};
        std::function<std::optional<int>(int block)> blockReply = [](int) { return std::optional<int>(0); };
        std::function<void(int block)> beforeReply;
        bool observe = false; // note L_Bytes and PB_Sent as each block arrives
    };

    // log: the panel's traffic log, if the test reads it.
    explicit UpdateRig(TrafficLog *log = nullptr)
        : panel(device.port(), QStringLiteral("127.0.0.1"), 3000, log)
    {
    }

    // The link is up and its ConnectNotice has been seen and forgotten.
    bool waitForLink()
    {
        const bool up = QTest::qWaitFor(
            [this] {
                const auto client = LinkClient.get();
                return client && client->Connected() && !device.frames().empty();
            },
            5000);
        device.clearReceived();
        return up;
    }

    void play(Script script)
    {
        m_script = std::move(script);
        device.setFrameHandler([this](LoopbackDevice &d, const TBytes &frame) { answer(d, frame); });
    }

    // Writes the image file into the working directory and lets the dialog find it.
    void chooseImage(const QByteArray &image, const QString &name = QStringLiteral("FIRMWARE.BIN"))
    {
        QFile f(panel.path(name));
        if (f.open(QIODevice::WriteOnly))
            f.write(image);
        f.close();
        F_Update->RB_FirmwareClick(F_Update->RB_Firmware);
    }

    // Everything the panel wrote before this call has reached the device.
    bool flush()
    {
        const TBytes marker{13, 0, 0};
        const auto client = LinkClient.get();
        if (!client)
            return false;
        client->Write(marker, marker.size(), 0);
        const bool seen = device.waitForFrames(1) && WaitUntil([this, &marker] {
            const auto f = device.frames();
            return !f.empty() && f.back() == marker;
        });
        return seen;
    }

    std::vector<TBytes> blocks() const
    {
        std::vector<TBytes> out;
        for (const TBytes &f : device.frames())
            if (IsBlock(f))
                out.push_back(f);
        return out;
    }

    QStringList countsSeen() const
    {
        std::lock_guard lock(m_mutex);
        return m_counts;
    }
    std::vector<double> progressSeen() const
    {
        std::lock_guard lock(m_mutex);
        return m_progress;
    }

    LoopbackDevice device;
    PanelFixture panel;

private:
    void answer(LoopbackDevice &d, const TBytes &frame)
    {
        if (frame.size() == 5 && frame[0] == 9) {
            m_announced = std::uint32_t(frame[1]) | std::uint32_t(frame[2]) << 8 | std::uint32_t(frame[3]) << 16 |
                          std::uint32_t(frame[4]) << 24;
            m_blocks = 0;
            for (std::size_t i = 0; i < m_script.sizeReplies.size(); ++i) {
                if (i > 0 && !WaitUntil([] { return OnUi([] {
                               return F_Update && F_Update->L_Send->text() == QStringLiteral("Clearing memory:");
                           }); }))
                    return;
                d.send(LoopbackDevice::reply(std::uint8_t(m_script.sizeReplies[i])));
            }
            return;
        }
        if (!IsBlock(frame))
            return;
        ++m_blocks;
        if (std::uint64_t(m_blocks - 1) * 1435 >= m_announced)
            return; // the repetition of the last block
        if (m_script.observe) {
            const auto [count, progress] = OnUi([] {
                return F_Update ? std::pair(F_Update->L_Bytes->text(), F_Update->PB_Sent->Value())
                                : std::pair(QString(), -1.0);
            });
            std::lock_guard lock(m_mutex);
            m_counts << count;
            m_progress.push_back(progress);
        }
        if (m_script.beforeReply)
            m_script.beforeReply(m_blocks);
        if (const auto code = m_script.blockReply(m_blocks))
            d.send(LoopbackDevice::reply(std::uint8_t(*code)));
    }

    Script m_script;
    std::uint32_t m_announced = 0; // device thread only
    int m_blocks = 0;              // device thread only
    mutable std::mutex m_mutex;
    QStringList m_counts;
    std::vector<double> m_progress;
};
