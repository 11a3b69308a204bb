// Arbitrary file bytes through the host settings reader: byte-order marks,
// line ends and junk must give a line or nothing, never a crash.
#include "platform/HostFile.h"

#include <QByteArray>

#include <cstdio>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    const QByteArray contents(reinterpret_cast<const char *>(data), qsizetype(size));
    const std::optional<QString> line = FirstLineOf(contents);
    if (size == 0 && line) {
        std::fprintf(stderr, "a line from an empty file\n");
        std::abort();
    }
    if (line && (line->contains(QLatin1Char('\r')) || line->contains(QLatin1Char('\n')))) {
        std::fprintf(stderr, "the first line holds a line end\n");
        std::abort();
    }
    return 0;
}
