#pragma once
// The discovery and configuration datagrams of the power supplies' UDP service:
// pure building and decoding, no sockets. Addresses are held as 32-bit values
// with the first octet of the dotted form in the most significant byte and go
// on the wire first octet first.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include <QString>

// Where the units listen and where their answers come to.
constexpr int DiscoveryRequestPort = 7024;
constexpr int DiscoveryResponsePort = 7025;

// A response is listed only from this length on; it always holds the MAC and the
// three addresses then.
constexpr size_t MinShownResponseLength = 106;
// Byte 107 is the DHCP flag; a response must be 108 bytes long to carry it.
constexpr size_t DhcpFlagOffset = 107;
// Of every response the first 255 bytes are kept.
constexpr size_t StoredResponseLength = 255;
constexpr size_t MacLength = 6;

constexpr uint8_t RequestCodeFirstPass = 0x05;
constexpr uint8_t RequestCodeSecondPass = 0x00;
constexpr uint8_t ConfigCodeMode = 0x04;
constexpr uint8_t ConfigCodeAddress = 0x01;
constexpr uint8_t ConfigCodeApply = 0x02;
constexpr size_t ConfigModeLength = 15;
constexpr size_t ConfigAddressLength = 19;
constexpr size_t ConfigApplyLength = 7;
// Bytes 8 to 14 of a mode datagram hold the access code.
constexpr size_t AccessCodeOffset = 8;
constexpr size_t AccessCodeLength = 7;

constexpr const char* DefaultAccessCode = "8062913";

// The access code that goes out: the setting when it is exactly seven ASCII
// digits, the default otherwise.
bool IsValidAccessCode(std::string_view code);
std::string EffectiveAccessCode(std::string_view setting);

// --- Outgoing datagrams ---
std::string DiscoveryRequest(uint8_t requestCode);
// The three configuration datagrams need the unit's full six-byte MAC; with any
// other length they give an empty string, so a datagram naming a wrong or
// partial address can never be built.
std::string ConfigModeMessage(std::string_view mac, bool dhcpOn, std::string_view accessCode);
std::string ConfigAddressMessage(std::string_view mac, uint32_t ip, uint32_t mask, uint32_t gateway);
std::string ConfigApplyMessage(std::string_view mac);

// --- Incoming responses ---
enum class TDhcpState { Unknown, On, Off };

struct TDiscoveryResponse {
    std::string mac;   // six bytes
    uint32_t ip = 0;
    uint32_t mask = 0;
    uint32_t gateway = 0;
    std::string serial;     // raw bytes 18..37
    std::string userData;   // raw bytes 31..200, fewer when the datagram ends sooner
    TDhcpState dhcp = TDhcpState::Unknown;
};

// The first up to six bytes of a stored response.
std::string MacField(std::string_view response);
// False (and `out` untouched) for a datagram shorter than MinShownResponseLength.
bool DecodeDiscoveryResponse(std::string_view data, TDiscoveryResponse& out);
// Four bytes at `offset`, first octet first; 0 when the data ends sooner.
uint32_t IpAt(std::string_view data, size_t offset);

// --- Texts for the grid and the log ---
std::string MacText(std::string_view mac);   // "00-1A-4E-10-20-01"
std::string IpDec3Text(uint32_t ip);         // "192.168.001.010"
std::string DhcpText(TDhcpState state);      // " YES", " NO", " ?? "
// Bytes from the network as display text: cut at the first NUL, invalid UTF-8
// replaced by U+FFFD, C0 controls and DEL as their visible control pictures
// (U+2400..), other control, format and line/paragraph separator characters
// (C1 controls, bidi overrides, zero-width marks) as "<U+XXXX>".
QString PayloadText(std::string_view bytes);
// "[ 01 AB 00 ]". With maskAccessCode a mode datagram shows "**" for each byte
// of its access code.
std::string HexDumpLine(std::string_view bytes, bool maskAccessCode = false);

// Dotted quad as the operator's address cells read it: up to four parts split
// at "."; blanks around a part are ignored; a missing or non-decimal part counts
// as 0; result = result * 256 + part for each part (a part above 255 spills into
// the one before); anything after the fourth part is ignored.
uint32_t DottedQuadToIp(std::string_view text);
// Four bytes in decimal without leading zeros, joined by ".".
std::string IpToDottedQuad(uint32_t ip);
