#pragma once

#include <cstdio>
#include <string>

namespace os {

// Opens path for appending, creating it if missing: in binary mode, so each
// byte written is a byte in the file (a '\n' stays one byte on Windows too,
// and a count of bytes written is the file's growth), and not inherited by
// programs the process starts. Null with errno set when it cannot be opened.
std::FILE *OpenToAppend(const std::string &path);

} // namespace os
