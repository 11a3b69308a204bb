#include "link/ImageFile.h"

#include "link/TransferFrames.h"
#include "os/RegularFile.h"

#include <algorithm>

ImageFile ReadImageFile(const std::string &path)
{
    constexpr auto limit = std::size_t(Transfer::MaxImageSize);
    os::FileContents file = os::ReadRegularFile(path, limit, {});
    ImageFile image;
    image.read = file.kind == os::FileKind::Regular && file.failure.empty();
    if (!image.read)
        return image;
    image.size = std::max<std::uint64_t>(file.size, file.bytes.size());
    if (image.size <= limit)
        image.bytes = std::move(file.bytes);
    return image;
}
