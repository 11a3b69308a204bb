#pragma once

namespace os {

// Whether the panel's windows need a window system that the environment
// names (DISPLAY, WAYLAND_DISPLAY), as on Linux; Windows always has its own.
bool WindowSystemFromEnvironment();

} // namespace os
