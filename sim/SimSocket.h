#pragma once

#include <cstdint>
#include <string>

// Thin POSIX helpers. The opening calls throw std::system_error on failure.

int simListen(const std::string &address, std::uint16_t port); // non-blocking listener
std::uint16_t simLocalPort(int fd);
int simAccept(int listener, std::string &peer); // -1 when nobody is waiting
void simSetNoDelay(int fd);
void simCloseWithReset(int fd); // SO_LINGER 0: the peer sees RST, not FIN
bool simValidAddress(const std::string &address);
