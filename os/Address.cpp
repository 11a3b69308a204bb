#include "os/Address.h"

#include "os/SocketError.h"
#include "os/StartSockets.h"

#ifdef _WIN32
#include <winsock2.h>
#include <ws2tcpip.h>
#else
#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>
#endif

namespace os {

bool ParseIPv4(const std::string &text, std::uint32_t &addressNetOrder)
{
    StartSockets();
    in_addr addr{};
    if (inet_pton(AF_INET, text.c_str(), &addr) != 1)
        return false;
    addressNetOrder = addr.s_addr;
    return true;
}

bool ParseIPv6(const std::string &text)
{
    StartSockets();
    in6_addr addr{};
    return inet_pton(AF_INET6, text.c_str(), &addr) == 1;
}

int LookupIPv4(const std::string &host, std::uint32_t &addressNetOrder)
{
    StartSockets();
    addrinfo hints{};
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo *res = nullptr;
    const int rc = getaddrinfo(host.c_str(), nullptr, &hints, &res);
    // Only the first result is used; the AF_INET hint makes the cast to sockaddr_in valid.
    if (rc == 0 && res)
        addressNetOrder = reinterpret_cast<sockaddr_in *>(res->ai_addr)->sin_addr.s_addr;
    if (res)
        freeaddrinfo(res);
    return rc;
}

std::string LookupErrorText(int code)
{
#ifdef _WIN32
    return SocketErrorText(code); // getaddrinfo's codes are Winsock's
#else
    return gai_strerror(code);
#endif
}

} // namespace os
