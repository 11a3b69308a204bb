#include "os/AppendFile.h"

#ifdef _WIN32
#include <cerrno>
#include <fcntl.h>
#include <io.h>
#include <sys/stat.h>
#endif

namespace os {

std::FILE *OpenToAppend(const std::string &path)
{
#ifdef _WIN32
    // fopen's mode letters for "not inherited" differ between the C
    // run-times, _open's flags do not.
    const int fd = _open(path.c_str(), _O_WRONLY | _O_APPEND | _O_CREAT | _O_BINARY | _O_NOINHERIT,
                         _S_IREAD | _S_IWRITE);
    if (fd < 0)
        return nullptr;
    std::FILE *file = _fdopen(fd, "ab");
    if (!file) {
        const int error = errno;
        _close(fd);
        errno = error;
    }
    return file;
#else
    return std::fopen(path.c_str(), "ae");
#endif
}

} // namespace os
