#pragma once

#include <cstddef>
#include <string_view>

// The length of the well-formed UTF-8 sequence at the front of bytes (1 for
// an ASCII byte), or 0 for none or what is not well formed: overlong forms,
// surrogates, code points above U+10FFFF, a sequence cut short.
std::size_t Utf8SequenceLength(std::string_view bytes);
