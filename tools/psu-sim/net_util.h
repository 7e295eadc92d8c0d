// Small POSIX socket helpers for the simulator (IPv4 only).
#pragma once

#include <cstdint>
#include <string>

struct sockaddr_in;

namespace psusim::detail {

bool ParseIpv4(const std::string& text, uint32_t& hostOrder);
std::string Ipv4Text(uint32_t hostOrder);
bool IsLoopback(uint32_t hostOrder);

// Bound (and for TCP listening) sockets with SO_REUSEADDR; -1 and a reason on failure.
int OpenTcpListener(uint32_t addr, uint16_t port, std::string& error);
int OpenUdpSocket(uint32_t addr, uint16_t port, std::string& error);
uint16_t LocalPort(int fd);
std::string PeerText(const sockaddr_in& sa);

// Writes all bytes, normally in one send; false when the peer is gone.
bool SendAll(int fd, const char* data, size_t size);

// Waits until fd is readable, the wake fd is readable, or the time-out
// (ms, -1 = none) passes. Returns 1 readable, 0 time-out, -1 woken or error.
int WaitReadable(int fd, int wakeFd, int timeoutMs);

}   // namespace psusim::detail
