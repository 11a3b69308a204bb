#include "flash/upload/FlashImage.h"

#include "link/TransferFrames.h"
#include "os/RegularFile.h"

namespace {

ImageRead refused(const std::string &why, bool missing = false)
{
    ImageRead read;
    read.missing = missing;
    read.error = why;
    return read;
}

ImageRead tooLarge(const std::string &path, const std::string &size)
{
    return refused("'" + path + "' is too large: " + size + " bytes, at most " +
                   std::to_string(Transfer::MaxImageSize) + " can be uploaded.");
}

} // namespace

ImageRead ReadImage(const std::string &path, const std::function<bool()> &interrupted)
{
    constexpr auto limit = std::size_t(Transfer::MaxImageSize);
    os::FileContents file = os::ReadRegularFile(path, limit, interrupted);
    if (file.kind == os::FileKind::Missing)
        return refused("No image file '" + path + "'.", true);
    if (!file.failure.empty())
        return refused("Cannot read '" + path + "': " + file.failure);
    if (file.kind != os::FileKind::Regular)
        return refused("'" + path + "' is " + os::FileKindWords(file.kind) +
                       ", not an image file: only a regular file is uploaded.");
    if (file.interrupted) {
        ImageRead read = refused("interrupted while reading '" + path + "'; nothing was sent.");
        read.interrupted = true;
        return read;
    }
    if (file.size > limit)
        return tooLarge(path, std::to_string(file.size));
    if (file.bytes.size() > limit) // it grew while it was read
        return tooLarge(path, "more than " + std::to_string(limit));
    if (file.bytes.empty())
        return refused("'" + path + "' is empty: there is nothing to upload.");
    ImageRead read;
    read.bytes = std::move(file.bytes);
    return read;
}
