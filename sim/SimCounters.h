#pragma once

#include "sim/SimFrames.h"

#include <cstdint>
#include <mutex>

// What the device has seen and done since start, for tests and benchmarks.
struct SimCounters
{
    int connections = 0;         // panels accepted
    int connectNotices = 0;
    int setPositions = 0;
    int lastSetPosition = -1;    // value of the latest SetPosition; -1 = none yet
    int updateStarts = 0;
    int sizeFrames = 0;
    std::uint32_t announcedSize = 0; // of the latest size frame
    int blocks = 0;              // data blocks received, repetitions not counted
    int repeats = 0;             // repetitions of a last block
    int sequenceErrors = 0;
    int uploadsCompleted = 0;
    long long imageBytes = 0;    // image bytes received in the current or latest upload
    long long bytesReceived = 0; // everything taken from the panel
    long long skippedBytes = 0;  // received bytes that started no frame
    int repliesSent = 0;         // transfer replies handed to the socket whole
    int lastReplyCode = -1;
    int statusFramesSent = 0;    // Position/Current/VersionReport
    int drops = 0;               // connections closed or reset by a fault
    int silences = 0;            // connections left open and unserved by --mute-after or --reboot-after
    std::uint8_t version = 0;
    std::uint8_t position = 0;
    std::uint8_t current = 0;
};

// The one place where the serving thread (SimLoop) and its callers meet.
class SimRecorder
{
public:
    template<typename F>
    void update(F &&change)
    {
        std::lock_guard lock(m_mutex);
        change(m_counters);
    }
    SimCounters counters() const
    {
        std::lock_guard lock(m_mutex);
        return m_counters;
    }
    void setImage(const SimBytes &image)
    {
        std::lock_guard lock(m_mutex);
        m_image = image;
    }
    SimBytes image() const
    {
        std::lock_guard lock(m_mutex);
        return m_image;
    }

private:
    mutable std::mutex m_mutex;
    SimCounters m_counters;
    SimBytes m_image;
};
