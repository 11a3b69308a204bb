#include "flash/FlashImage.h"

#include "link/TransferFrames.h"

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>

namespace {

ImageRead refused(const std::string &why, bool missing = false)
{
    ImageRead read;
    read.missing = missing;
    read.error = why;
    return read;
}

ImageRead tooLarge(const std::string &path, std::uintmax_t size)
{
    return refused("'" + path + "' is too large: " + std::to_string(size) + " bytes, at most " +
                   std::to_string(Transfer::MaxImageSize) + " can be uploaded.");
}

std::string systemReason(int error)
{
    return error != 0 ? std::strerror(error) : "Unknown error";
}

} // namespace

ImageRead ReadImage(const std::string &path)
{
    namespace fs = std::filesystem;
    const fs::path file(path);
    std::error_code error;
    const fs::file_status status = fs::status(file, error);
    if (!fs::exists(status))
        return refused("No image file '" + path + "'.", true);
    if (fs::is_directory(status))
        return refused("'" + path + "' is a folder, not an image file.");
    errno = 0;
    std::ifstream in(file, std::ios::binary);
    if (!in)
        return refused("Cannot read '" + path + "': " + systemReason(errno));
    std::vector<std::uint8_t> bytes;
    std::uintmax_t total = 0;
    // A regular file's size is known before it is read: a huge one is not
    // loaded, and the rest goes straight into a buffer of that size.
    if (fs::is_regular_file(status)) {
        const std::uintmax_t size = fs::file_size(file, error);
        if (!error && size > std::uintmax_t(Transfer::MaxImageSize))
            return tooLarge(path, size);
        if (!error) {
            bytes.resize(std::size_t(size));
            in.read(reinterpret_cast<char *>(bytes.data()), std::streamsize(size));
            total = std::uintmax_t(in.gcount());
            bytes.resize(std::size_t(total));
        }
    }
    // Anything else (a pipe, a device), or what a file grew by meanwhile, is
    // read to its end, but kept only as far as an upload can count.
    char chunk[64 * 1024];
    while (in) {
        in.read(chunk, sizeof chunk);
        const auto got = std::size_t(in.gcount());
        total += got;
        if (total <= std::uintmax_t(Transfer::MaxImageSize))
            bytes.insert(bytes.end(), chunk, chunk + got);
    }
    if (in.bad())
        return refused("Cannot read '" + path + "': " + systemReason(errno));
    if (total == 0)
        return refused("'" + path + "' is empty: there is nothing to upload.");
    if (!ImageSizeAccepted(std::int64_t(total)))
        return tooLarge(path, total);
    ImageRead read;
    read.bytes = std::move(bytes);
    return read;
}
