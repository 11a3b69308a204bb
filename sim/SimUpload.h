#pragma once

#include "sim/SimFrames.h"

#include <cstdint>

// The device's side of one firmware upload: size frame, optional clearing,
// data blocks checked for their sequence byte, and the repetition of the
// last block that closes it. No sockets and no clock: bytes in, codes out.
class SimUpload
{
public:
    enum class Phase {
        Idle,        // no upload running
        AwaitSize,   // UpdateStart seen, the size frame is next
        Clearing,    // size answered with 90; the device clears before it answers 0
        AwaitBlock,  // the next data block is due
        AwaitRepeat, // every byte is here; the panel sends the last block once more
    };

    void start();
    // Returns the answer: 90 when clearing comes first, else 0.
    std::uint8_t onSize(std::uint32_t size, bool clearFirst);
    std::uint8_t endClearing(); // the 0 that ends clearing
    // One 1436-byte block; returns 0, or 4 for a wrong sequence byte (which ends the upload).
    std::uint8_t onBlock(const std::uint8_t *block);
    void onRepeat();
    void abort();

    Phase phase() const { return m_phase; }
    bool running() const { return m_phase != Phase::Idle; }
    std::uint32_t size() const { return m_size; }
    std::size_t received() const { return m_image.size(); }
    int blocks() const { return m_blocks; }
    std::uint8_t expectedSequence() const { return m_sequence; }
    // The image of the last upload that ended with its repetition.
    bool complete() const { return m_complete; }
    const SimBytes &image() const { return m_image; }

private:
    Phase m_phase = Phase::Idle;
    std::uint32_t m_size = 0;
    int m_blocks = 0;
    std::uint8_t m_sequence = SimFrame::FirstSequence;
    bool m_complete = false;
    SimBytes m_image;
};
