#pragma once

namespace os {

// Readies the system's sockets before a first call: starts Winsock, once per
// process, on Windows; nothing to do on Linux. Every call of this layer that
// may come first calls it.
void StartSockets();

} // namespace os
