#pragma once

#include <string>

// text made safe for a terminal: each control character (C0, DEL, and the C1
// range as UTF-8) as \xNN, so that bytes from a file can neither colour the
// terminal nor split a line.
std::string Printable(const std::string &text);
