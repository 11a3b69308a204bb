/*
 * Builds upload frames in the caller's buffer and turns reply codes and byte counts into what is
 * shown. It keeps no state: UploadStepper checks the image size, then reuses one buffer for the
 * size frame and every block.
 */
#include "link/TransferFrames.h"

#include <algorithm>
#include <cstring>
#include <stdexcept>

bool ImageSizeAccepted(std::int64_t size)
{
    return size > 0 && size <= Transfer::MaxImageSize;
}

void PutSizeFrame(TBytes &buffer, std::uint64_t size)
{
    if (buffer.size() < Transfer::SizeFrameSize)
        throw std::out_of_range("Buffer too short for the size frame.");
    buffer[0] = Transfer::SizeStart;
    // A size of 20000 is 0x4E20, so the frame reads 9, 0x20, 0x4E, 0, 0.
    for (int i = 0; i < 4; ++i)
        buffer[std::size_t(1 + i)] = std::uint8_t(size >> (8 * i));
}

std::size_t PutDataBlock(TBytes &buffer, const std::uint8_t *image, std::size_t imageSize, std::size_t offset,
                         std::int32_t step)
{
    if (buffer.size() < Transfer::BlockSize)
        throw std::out_of_range("Buffer too short for a data block.");
    // Must precede the unsigned subtraction below, which would otherwise wrap.
    if (offset > imageSize)
        throw std::out_of_range("Read beyond the end of the image.");
    // For 20000 bytes the 14th block starts at 18655 and takes the last 1345, leaving 90 bytes of
    // padding.
    const std::size_t n = std::min(Transfer::BlockPayload, imageSize - offset);
    if (n > 0)
        std::memcpy(buffer.data() + 1, image + offset, n);
    std::fill(buffer.begin() + std::ptrdiff_t(1 + n), buffer.begin() + std::ptrdiff_t(Transfer::BlockSize),
              Transfer::Padding);
    // Step 2 gives 0x82, and step 128 wraps to 0x80 with the flag kept.
    buffer[0] = std::uint8_t(Transfer::BlockFlag | (std::uint32_t(step) & 0x7F));
    return n;
}

const char *ReplyText(std::int32_t code)
{
    switch (code) {
    case Transfer::ReplyBootPartitionError:
        return "Could not set new boot partition!";
    case Transfer::ReplyNackTxQueue:
        return "NACK_TX_Queue";
    case Transfer::ReplyNackTxMemory:
        return "NACK_TX_Memory";
    case Transfer::ReplySequenceError:
        return "Error on data sequence!";
    case Transfer::ReplyNackRxTime:
        return "NACK_RX_Time";
    case Transfer::ReplyReadWriteError:
        return "Error on data read / write!";
    default:
        return "Unknown Exception!";
    }
}

float TransferProgress(std::int32_t bytesSent, float maximum, std::int64_t imageSize)
{
    // Formed exactly (31 bits times a 24-bit mantissa fit the extended
    // format), then rounded once to single.
    const float product = float((long double)bytesSent * (long double)maximum);
    // UploadStepper refuses an empty image before this could divide by zero.
    return product / float(imageSize);
}
