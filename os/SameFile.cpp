#include "os/SameFile.h"

#ifndef _WIN32
#include <sys/stat.h>
#endif

namespace os {

bool IsStillAt(std::FILE *file, const std::string &path)
{
#ifdef _WIN32
    // The C runtime opens files without delete sharing: neither a move nor a
    // delete can take the file from its path while it is open.
    (void)file;
    (void)path;
    return true;
#else
    struct stat open{}, named{};
    if (fstat(fileno(file), &open) != 0)
        return true; // nothing to compare with: keep the file
    if (stat(path.c_str(), &named) != 0)
        return false;
    return open.st_dev == named.st_dev && open.st_ino == named.st_ino;
#endif
}

} // namespace os
