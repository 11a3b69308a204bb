#pragma once

// The panel's side of the exchanges the simulator tests play over RawPanel:
// frames built by hand, the answers awaited, an upload step by step.

#include "RawPanel.h"

#include <QList>

#include <algorithm>
#include <optional>

using Bytes = RawPanel::Bytes;

inline constexpr int NoAnswer = -1;  // expected: the device stays silent
inline constexpr int LinkEnded = -2; // seen: the link ended or nothing came in time

inline Bytes connectNoticeFrame() { return {13, 18, 0}; }
inline Bytes setPositionFrame(int p) { return {13, 178, std::uint8_t(p)}; }
inline Bytes updateStartFrame() { return {13, 179, 1}; }

inline Bytes sizeFrame(std::uint32_t size)
{
    return {9, std::uint8_t(size), std::uint8_t(size >> 8), std::uint8_t(size >> 16), std::uint8_t(size >> 24)};
}

// Ends in 0xFF on purpose: the padding of the last block is 0xFF too, so only
// the announced size can tell image from padding.
inline Bytes makeImage(int size)
{
    Bytes image(std::size_t(size), 0);
    for (int i = 0; i < size; ++i)
        image[std::size_t(i)] = std::uint8_t(i * 7 + i / 251);
    for (int i = std::max(0, size - 3); i < size; ++i)
        image[std::size_t(i)] = 0xFF;
    return image;
}

// Block k (from 0) as the panel builds it: sequence byte, 1435 image bytes, 0xFF padding.
inline Bytes dataBlock(const Bytes &image, std::size_t k, std::uint8_t sequence)
{
    Bytes block(1436, 0xFF);
    block[0] = sequence;
    const std::size_t from = k * 1435;
    const std::size_t to = std::min(image.size(), from + 1435);
    std::copy(image.begin() + std::ptrdiff_t(from), image.begin() + std::ptrdiff_t(to), block.begin() + 1);
    return block;
}

inline std::uint8_t nextSequence(std::uint8_t s) { return std::uint8_t(0x80 | ((s + 1) & 0x7F)); }

// The answer to the frame just sent: the code of the next transfer reply,
// status reports skipped. Where silence is expected, a ConnectNotice goes out
// as a probe: its VersionReport arriving first shows that no reply was queued.
inline int awaitAnswer(RawPanel &panel, bool expectSilence)
{
    if (expectSilence)
        panel.send(connectNoticeFrame());
    while (const std::optional<RawPanel::Frame> frame = panel.next()) {
        if (frame->reply)
            return frame->type;
        if (expectSilence && frame->type == 255)
            return NoAnswer;
    }
    return LinkEnded;
}

// The version of the next VersionReport; a transfer reply before it is a failure.
inline int awaitVersion(RawPanel &panel)
{
    while (const std::optional<RawPanel::Frame> frame = panel.next()) {
        if (frame->reply)
            return -1000 - frame->type;
        if (frame->type == 255)
            return frame->value;
    }
    return LinkEnded;
}

// The panel's side of one upload: UpdateStart, size frame, blocks while the
// answers are 0, and the last block once more when all are acknowledged.
// `expected` only tells where silence is expected; returns the answers seen.
inline QList<int> playUpload(RawPanel &panel, const Bytes &image, const QList<int> &expected, bool &repeated,
                  const QList<int> &sequences = {})
{
    QList<int> seen;
    const auto answer = [&] {
        const bool silence = seen.size() < expected.size() && expected[seen.size()] == NoAnswer;
        seen << awaitAnswer(panel, silence);
        return seen.last();
    };
    panel.send(updateStartFrame());
    panel.send(sizeFrame(std::uint32_t(image.size())));
    int code = answer();
    if (code == 90)
        code = answer();

    const std::size_t blocks = (image.size() + 1434) / 1435;
    std::uint8_t sequence = 0x82;
    // With an empty image the panel repeats the buffer that held its size frame.
    Bytes last = sizeFrame(0);
    last.resize(1436, 0);
    for (std::size_t k = 0; code == 0 && k < blocks; ++k) {
        const std::uint8_t s = k < std::size_t(sequences.size()) ? std::uint8_t(sequences[int(k)]) : sequence;
        last = dataBlock(image, k, s);
        panel.send(last);
        sequence = nextSequence(sequence);
        code = answer();
    }
    repeated = code == 0 && (sequences.isEmpty() || std::size_t(sequences.size()) >= blocks);
    if (repeated)
        panel.send(last);
    return seen;
}
