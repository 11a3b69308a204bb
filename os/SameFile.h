#pragma once

#include <cstdio>
#include <string>

namespace os {

// Whether path still names the file that file has open: false once it was
// moved or deleted from outside and path names another file or none. Where
// an open file cannot be moved or deleted (Windows), always true.
bool IsStillAt(std::FILE *file, const std::string &path);

} // namespace os
