#pragma once

namespace os {

// Whether standard error is a terminal (on Windows a console), where a
// progress line can be redrawn in place.
bool ErrorIsTerminal();

} // namespace os
