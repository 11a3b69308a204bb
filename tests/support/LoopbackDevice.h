#pragma once

#include "link/Frames.h"
#include "os/Socket.h"
#include "os/Wake.h"

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

// A fake device on 127.0.0.1 (a free port) for protocol tests, on the OS
// layer's sockets, so it runs on Linux and Windows alike. It records
// every byte the panel sends, cuts the stream into the panel's frames, and
// can send, split, close or reset on request. One connection at a time; a
// new one replaces the old.
class LoopbackDevice
{
public:
    // Called on the device's thread for each whole frame the panel sent:
    // 13 + 2 bytes, 9 + 4 bytes, or a 1436-byte block (first byte >= 0x80).
    using FrameHandler = std::function<void(LoopbackDevice &device, const TBytes &frame)>;

    LoopbackDevice();
    ~LoopbackDevice();
    LoopbackDevice(const LoopbackDevice &) = delete;
    LoopbackDevice &operator=(const LoopbackDevice &) = delete;

    int port() const { return m_port; }
    void setFrameHandler(FrameHandler handler);
    // Stops accepting: new connections are refused (the listener closes).
    void closeListener();

    TBytes received() const;
    std::vector<TBytes> frames() const;
    int connections() const;
    bool connected() const;
    void clearReceived();

    // Sends to the current connection (no-op when none).
    void send(const TBytes &bytes);
    // Sends in pieces of the given sizes, with a pause between them.
    void sendSplit(const TBytes &bytes, const std::vector<std::size_t> &pieces, int pauseMs);
    void closeClient();
    void resetClient(); // RST instead of FIN

    // Wait up to timeoutMs for a condition on the device's state.
    bool waitForBytes(std::size_t count, int timeoutMs = 5000) const;
    bool waitForFrames(std::size_t count, int timeoutMs = 5000) const;
    bool waitForConnections(int count, int timeoutMs = 5000) const;
    bool waitForDisconnect(int timeoutMs = 5000) const;

    static TBytes reply(std::uint8_t code); // a whole 1436-byte transfer reply

private:
    void run();
    void takeFrames(); // under m_mutex
    void dropClient(bool reset); // under m_mutex
    void requestDrop(bool reset);
    void wake();

    os::Socket m_listen;
    os::Wake m_wake;
    int m_port = 0;
    os::Socket m_client;
    std::thread m_thread;
    mutable std::mutex m_mutex;
    mutable std::condition_variable m_changed;
    TBytes m_received;
    TBytes m_pending; // not yet a whole frame
    std::vector<TBytes> m_frames;
    int m_connections = 0;
    bool m_stop = false;
    bool m_closeListener = false;
    int m_dropRequest = 0; // 1 close, 2 reset: done by the device's thread, which may be polling the socket
    FrameHandler m_handler;
};
