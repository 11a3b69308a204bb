#pragma once

#include "link/Frames.h"

#include <cstddef>
#include <cstdint>
#include <limits>

// The frames of a firmware upload and the meaning of the device's reply codes.
// Plain bytes and numbers: UploadStepper runs the exchange.
namespace Transfer {

constexpr std::uint8_t SizeStart = 9;
constexpr std::size_t SizeFrameSize = 5;
constexpr std::size_t BlockSize = 1436;
constexpr std::size_t BlockPayload = 1435;
constexpr std::uint8_t BlockFlag = 0x80; // set in the first byte of every data block, clear in every other frame
constexpr std::uint8_t Padding = 0xFF;

constexpr std::int32_t ReplyPending = -1; // no reply since the last reset
constexpr std::int32_t ReplyAck = 0;
constexpr std::int32_t ReplyBootPartitionError = 1;
constexpr std::int32_t ReplyNackTxQueue = 2;
constexpr std::int32_t ReplyNackTxMemory = 3;
constexpr std::int32_t ReplySequenceError = 4;
constexpr std::int32_t ReplyNackRxTime = 5;
constexpr std::int32_t ReplyReadWriteError = 6;
constexpr std::int32_t ReplyClearing = 90; // only ever an answer to the size frame

// The largest image whose upload the signed 32-bit count of bytes put into
// blocks can follow: it grows by a whole payload per block, and once more
// when the last block goes out again.
constexpr std::int64_t MaxImageSize =
    (std::numeric_limits<std::int32_t>::max() / std::int64_t(BlockPayload) - 1) * std::int64_t(BlockPayload);

} // namespace Transfer

// Whether an image of this size can be uploaded at all: an empty one has
// nothing to send, and a larger one than MaxImageSize cannot be counted.
bool ImageSizeAccepted(std::int64_t size);

// Puts the size frame into the first five bytes of buffer (which must hold
// them): 9, then the low 32 bits of size, least significant byte first.
void PutSizeFrame(TBytes &buffer, std::uint64_t size);

// Fills buffer (BlockSize bytes) with the data block that carries the image
// bytes from offset on: the sequence byte 0x80 | the low 7 bits of step, then
// up to 1435 image bytes, then 0xFF up to the end. Returns how many image
// bytes it took. Throws std::out_of_range when offset lies beyond the image
// or buffer is too short.
std::size_t PutDataBlock(TBytes &buffer, const std::uint8_t *image, std::size_t imageSize, std::size_t offset,
                         std::int32_t step);

// What the operator reads when this code ends an attempt in the clearing or
// data phase; 90 and every unlisted code are unknown there.
const char *ReplyText(std::int32_t code);

// The share of the image sent, in single precision: the product of the bytes
// sent and the bar's maximum is rounded to single before the division.
float TransferProgress(std::int32_t bytesSent, float maximum, std::int64_t imageSize);
