#include "os/StartSockets.h"

#ifdef _WIN32
#include <winsock2.h>
#endif

namespace os {

void StartSockets()
{
#ifdef _WIN32
    // Never cleaned up: sockets may be in use until the process ends.
    static const bool started = [] {
        WSADATA data;
        return WSAStartup(MAKEWORD(2, 2), &data) == 0;
    }();
    (void)started;
#endif
}

} // namespace os
