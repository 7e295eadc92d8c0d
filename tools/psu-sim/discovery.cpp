/*
 * Builds the simulated unit's discovery answer and interprets the configuration datagrams that
 * change its network settings. Addresses travel most significant byte first in both directions.
 * HandleDatagram classifies one datagram by its first byte. Mode, address and apply datagrams are
 * acted on only when they carry the unit's MAC at bytes 1-6. An address datagram only stores a
 * pending address, which a later apply datagram copies into the live settings, so the caller must
 * keep the same PendingAddress across datagrams.
 */
#include "discovery.h"

#include <algorithm>
#include <cstring>

namespace psusim::detail {

namespace {

// The caller must have sized out to hold at least at + 4 bytes.
void PutAddress(std::string& out, size_t at, uint32_t v)
{
    out[at] = static_cast<char>(v >> 24);
    out[at + 1] = static_cast<char>((v >> 16) & 0xFF);
    out[at + 2] = static_cast<char>((v >> 8) & 0xFF);
    out[at + 3] = static_cast<char>(v & 0xFF);
}

uint32_t GetAddress(const std::string& in, size_t at)
{
    // Each byte goes through unsigned char so values of 0x80 and above are not sign-extended;
    // callers check the length before calling.
    auto b = [&](size_t k) { return static_cast<uint32_t>(static_cast<unsigned char>(in[at + k])); };
    return b(0) << 24 | b(1) << 16 | b(2) << 8 | b(3);
}

bool SameMac(const std::string& bytes, size_t at, const NetConfig& net)
{
    // A datagram too short to hold six bytes from at is treated as a different MAC, so memcmp
    // never reads past the end.
    return bytes.size() >= at + 6 && std::memcmp(bytes.data() + at, net.mac.data(), 6) == 0;
}

}   // namespace

std::string DiscoveryResponse(const NetConfig& net, const std::string& serial, const std::string& userData,
                              size_t length)
{
    // Layout: MAC 0-5, address 6-9, mask 10-13, gateway 14-17, serial text
    // from 18, user data text from 31, DHCP flag at 107. The serial is cut
    // so that it ends before the user data, the user data so that it ends
    // before the DHCP flag; both are NUL-terminated.
    std::string r(std::max<size_t>(length, 256), '\0');
    std::copy(net.mac.begin(), net.mac.end(), r.begin());
    PutAddress(r, 6, net.ip);
    PutAddress(r, 10, net.mask);
    PutAddress(r, 14, net.gateway);
    // At most 12 characters fill bytes 18-29, which leaves byte 30 zero as the terminator before
    // the user data at 31.
    const std::string sn = serial.substr(0, 12);
    std::copy(sn.begin(), sn.end(), r.begin() + 18);
    // 107 - 31 - 1 = 75 characters fill at most bytes 31-105, so byte 106 stays zero in front of
    // the flag.
    const std::string ud = userData.substr(0, kDhcpFlagOffset - 31 - 1);
    std::copy(ud.begin(), ud.end(), r.begin() + 31);
    r[kDhcpFlagOffset] = net.dhcp ? 1 : 0;
    // The buffer is built at 256 bytes or more so every offset is writable, then cut to the asked
    // length; a length below 108 drops the DHCP flag and perhaps part of the text.
    r.resize(length);
    return r;
}

DatagramKind HandleDatagram(const std::string& bytes, NetConfig& net, PendingAddress& pending,
                            const std::string& accessCode)
{
    if (bytes.empty())
        return DatagramKind::Malformed;
    const unsigned char code = static_cast<unsigned char>(bytes[0]);
    // A single 0x05 or 0x00 byte is a request; a longer datagram starting with either byte falls
    // to the default case and is Malformed.
    if (bytes.size() == 1 && (code == 0x05 || code == 0x00))
        return DatagramKind::DiscoveryRequest;
    switch (code) {
    case 0x04:   // mode: MAC, mode byte, seven-digit access code
        // 15 bytes: code, six MAC bytes, the mode byte at 7, and seven access code digits at 8-14.
        if (bytes.size() < 15)
            return DatagramKind::Malformed;
        if (!SameMac(bytes, 1, net))
            return DatagramKind::Ignored;
        // The seven bytes at 8 are compared with the whole access code; the mode byte must be 0 or
        // 1, and 1 turns DHCP on.
        if (bytes.compare(8, 7, accessCode) != 0 || (bytes[7] != 0 && bytes[7] != 1))
            return DatagramKind::ModeRejected;
        net.dhcp = bytes[7] == 1;
        return DatagramKind::ModeAccepted;
    case 0x01:   // address: MAC, address, mask, gateway
        // 19 bytes: code, MAC, then address at 7, mask at 11 and gateway at 15, four bytes each.
        if (bytes.size() < 19)
            return DatagramKind::Malformed;
        if (!SameMac(bytes, 1, net))
            return DatagramKind::Ignored;
        // A second address datagram before apply replaces the stored one.
        pending = {true, GetAddress(bytes, 7), GetAddress(bytes, 11), GetAddress(bytes, 15)};
        return DatagramKind::AddressStored;
    case 0x02:   // apply: MAC
        if (bytes.size() < 7)
            return DatagramKind::Malformed;
        if (!SameMac(bytes, 1, net))
            return DatagramKind::Ignored;
        // Apply without a stored address still reports Applied but changes nothing; applying turns
        // DHCP off and uses up the pending address.
        if (pending.valid) {
            net.ip = pending.ip;
            net.mask = pending.mask;
            net.gateway = pending.gateway;
            net.dhcp = false;
            pending.valid = false;
        }
        return DatagramKind::Applied;
    default:
        return DatagramKind::Malformed;
    }
}

}   // namespace psusim::detail
