// The unit's side of the UDP discovery and configuration datagrams.
#pragma once

#include "psusim.h"

#include <string>

namespace psusim::detail {

inline constexpr size_t kMinShownResponse = 106;
inline constexpr size_t kDhcpFlagOffset = 107;

std::string DiscoveryResponse(const NetConfig& net, const std::string& serial, const std::string& userData,
                              size_t length);

// Pending address of a configuration run; applied by the apply datagram.
struct PendingAddress {
    bool valid = false;
    uint32_t ip = 0, mask = 0, gateway = 0;
};

enum class DatagramKind { Ignored, DiscoveryRequest, ModeAccepted, ModeRejected, AddressStored, Applied, Malformed };

// Handles one received datagram; changes net and pending as the unit would.
DatagramKind HandleDatagram(const std::string& bytes, NetConfig& net, PendingAddress& pending,
                            const std::string& accessCode);

}   // namespace psusim::detail
