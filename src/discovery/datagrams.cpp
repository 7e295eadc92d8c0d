/*
 * Builds the outgoing discovery and configuration datagrams byte by byte, picks received responses
 * apart into a TDiscoveryResponse, and turns the values into grid and log text. Addresses are
 * 32-bit values written and read most significant byte first, so AppendIp and IpAt mirror each
 * other. Every reader checks the length before indexing and gives an empty or zero field rather
 * than reading past the end. DottedQuadToIp and IpToDottedQuad convert between the operator's
 * typed address and the 32-bit form.
 */
#include "discovery/datagrams.h"

#include <QChar>
#include <QList>

#include "app/utilsu.h"

namespace {

// Writes the address most significant byte first, so 0xC0A8010A goes out as C0 A8 01 0A, the order
// IpAt reads back.
void AppendIp(std::string& out, uint32_t ip)
{
    out.push_back(static_cast<char>((ip >> 24) & 0xFF));
    out.push_back(static_cast<char>((ip >> 16) & 0xFF));
    out.push_back(static_cast<char>((ip >> 8) & 0xFF));
    out.push_back(static_cast<char>(ip & 0xFF));
}

// Reads through uint8_t so bytes at or above 0x80 are not sign-extended when shifted or printed;
// callers keep i below data.size().
uint8_t ByteAt(std::string_view data, size_t i)
{
    return static_cast<uint8_t>(data[i]);
}

// At most `len` bytes from `offset`, fewer (or none) when the data ends sooner.
std::string_view Field(std::string_view data, size_t offset, size_t len)
{
    // An offset past the end would make substr throw, so it gives an empty view instead.
    if (offset >= data.size())
        return {};
    // substr clips len to what remains: with 25 bytes, Field(data, 18, 20) gives the 7 bytes
    // 18..24.
    return data.substr(offset, len);
}

bool IsBlank(char c)
{
    return c == ' ' || c == '\t';
}

// One part of a dotted quad: decimal digits between optional blanks; anything
// else, or a value beyond a signed 32-bit number, reads as 0.
uint32_t PartValue(std::string_view part)
{
    // Blanks are trimmed from both ends first, so " 10 " reads as 10.
    size_t b = 0;
    size_t e = part.size();
    while (b < e && IsBlank(part[b]))
        ++b;
    while (e > b && IsBlank(part[e - 1]))
        --e;
    // An empty or all-blank part counts as 0.
    if (b == e)
        return 0;
    uint64_t v = 0;
    for (size_t i = b; i < e; ++i) {
        const char c = part[i];
        if (c < '0' || c > '9')
            return 0;
        v = v * 10 + static_cast<uint64_t>(c - '0');
        // Stops once the running value passes 0x7FFFFFFF, so a long digit string cannot overflow;
        // the whole part then counts as 0, e.g. "3000000000" gives 0.
        if (v > 0x7FFFFFFFull)
            return 0;
    }
    return static_cast<uint32_t>(v);
}

}   // namespace

bool IsValidAccessCode(std::string_view code)
{
    // The length is tested before the characters, so an empty setting fails at once; only '0'..'9'
    // pass, no signs or blanks.
    if (code.size() != AccessCodeLength)
        return false;
    for (char c : code)
        if (c < '0' || c > '9')
            return false;
    return true;
}

std::string EffectiveAccessCode(std::string_view setting)
{
    return IsValidAccessCode(setting) ? std::string(setting) : std::string(DefaultAccessCode);
}

std::string DiscoveryRequest(uint8_t requestCode)
{
    // A single byte: the pass code the caller chose.
    return std::string(1, static_cast<char>(requestCode));
}

std::string ConfigModeMessage(std::string_view mac, bool dhcpOn, std::string_view accessCode)
{
    if (mac.size() != MacLength)
        return {};
    std::string m;
    m.reserve(ConfigModeLength);
    // Layout: code byte 0, MAC bytes 1..6, DHCP flag byte 7, access code bytes 8..14; 1 + 6 + 1 +
    // 7 gives ConfigModeLength, and bytes 8..14 are what HexDumpLine masks.
    m.push_back(static_cast<char>(ConfigCodeMode));
    m.append(mac);
    m.push_back(dhcpOn ? '\x01' : '\x00');
    // An invalid setting sends the default code instead, so the datagram always has its full
    // length.
    m.append(EffectiveAccessCode(accessCode));
    return m;
}

std::string ConfigAddressMessage(std::string_view mac, uint32_t ip, uint32_t mask, uint32_t gateway)
{
    if (mac.size() != MacLength)
        return {};
    std::string m;
    m.reserve(ConfigAddressLength);
    // Code byte, six MAC bytes, then three four-byte addresses: 1 + 6 + 12 = 19 bytes.
    m.push_back(static_cast<char>(ConfigCodeAddress));
    m.append(mac);
    AppendIp(m, ip);
    AppendIp(m, mask);
    AppendIp(m, gateway);
    return m;
}

std::string ConfigApplyMessage(std::string_view mac)
{
    if (mac.size() != MacLength)
        return {};
    std::string m;
    // 1 + 6 bytes, matching ConfigApplyLength.
    m.push_back(static_cast<char>(ConfigCodeApply));
    m.append(mac);
    return m;
}

std::string MacField(std::string_view response)
{
    // substr clips, so a response shorter than six bytes gives a shorter MAC, which the
    // configuration builders then refuse.
    return std::string(response.substr(0, MacLength));
}

uint32_t IpAt(std::string_view data, size_t offset)
{
    // All four bytes must exist: IpAt(data, 10) on a 12-byte datagram gives 0 rather than a
    // partial address.
    if (offset + 4 > data.size())
        return 0;
    return (uint32_t(ByteAt(data, offset)) << 24) | (uint32_t(ByteAt(data, offset + 1)) << 16) |
           (uint32_t(ByteAt(data, offset + 2)) << 8) | uint32_t(ByteAt(data, offset + 3));
}

bool DecodeDiscoveryResponse(std::string_view data, TDiscoveryResponse& out)
{
    // With at least 106 bytes the MAC, the three addresses and the whole serial (to byte 37) are
    // present; only userData may come out shorter than 170 bytes.
    if (data.size() < MinShownResponseLength)
        return false;
    // Decoding into a local and moving it out only on success is what leaves `out` untouched for a
    // short datagram.
    TDiscoveryResponse r;
    r.mac = std::string(data.substr(0, MacLength));
    r.ip = IpAt(data, 6);
    r.mask = IpAt(data, 10);
    r.gateway = IpAt(data, 14);
    r.serial = std::string(Field(data, 18, 20));
    r.userData = std::string(Field(data, 31, 170));
    // A 106- or 107-byte response has no flag byte, so DHCP shows as unknown; any flag value other
    // than 1 counts as Off.
    if (data.size() <= DhcpFlagOffset)
        r.dhcp = TDhcpState::Unknown;
    else
        r.dhcp = ByteAt(data, DhcpFlagOffset) == 1 ? TDhcpState::On : TDhcpState::Off;
    out = std::move(r);
    return true;
}

std::string MacText(std::string_view mac)
{
    std::string s;
    for (size_t i = 0; i < mac.size(); ++i) {
        // Dashes go between bytes only: six bytes give 17 characters, an empty MAC an empty
        // string.
        if (i)
            s += '-';
        s += ByteToHex2(ByteAt(mac, i));
    }
    return s;
}

std::string IpDec3Text(uint32_t ip)
{
    // Each octet is padded to three digits so the grid column lines up; DottedQuadToIp reads this
    // form back, leading zeros included.
    return ByteToDec3(uint8_t(ip >> 24)) + "." + ByteToDec3(uint8_t(ip >> 16)) + "." + ByteToDec3(uint8_t(ip >> 8)) +
           "." + ByteToDec3(uint8_t(ip));
}

std::string DhcpText(TDhcpState state)
{
    switch (state) {
    case TDhcpState::On:
        return " YES";
    case TDhcpState::Off:
        return " NO";
    case TDhcpState::Unknown:
        break;
    }
    return " ?? ";
}

QString PayloadText(std::string_view bytes)
{
    // Cutting at the first NUL before decoding makes zero-padded fixed-width fields show only
    // their text.
    const size_t nul = bytes.find('\0');
    if (nul != std::string_view::npos)
        bytes = bytes.substr(0, nul);
    const QString decoded = QString::fromUtf8(bytes.data(), static_cast<qsizetype>(bytes.size()));
    QString out;
    out.reserve(decoded.size());
    // Working on whole code points via toUcs4 keeps characters outside the BMP as one unit instead
    // of two surrogate halves.
    for (char32_t cp : decoded.toUcs4()) {
        if (cp < 0x20) {
            // C0 controls map onto the Control Pictures block by offset: 0x0A becomes U+240A.
            out += QChar(char16_t(0x2400 + cp));
            continue;
        }
        if (cp == 0x7F) {
            out += QChar(char16_t(0x2421));
            continue;
        }
        const QChar::Category cat = QChar::category(cp);
        if (cat == QChar::Other_Control || cat == QChar::Other_Format || cat == QChar::Separator_Line ||
            cat == QChar::Separator_Paragraph) {
            // Example: U+0085 (a C1 control) shows as "<U+0085>"; the number is padded to at least
            // four hex digits and uppercased.
            out += QStringLiteral("<U+%1>").arg(uint(cp), 4, 16, QLatin1Char('0')).toUpper();
            continue;
        }
        out += QString::fromUcs4(&cp, 1);
    }
    return out;
}

std::string HexDumpLine(std::string_view bytes, bool maskAccessCode)
{
    // The size test comes before ByteAt(bytes, 0), so an empty or short datagram is never indexed;
    // only a mode datagram long enough to hold all seven code bytes is masked.
    const bool mask = maskAccessCode && bytes.size() >= AccessCodeOffset + AccessCodeLength &&
                      ByteAt(bytes, 0) == ConfigCodeMode;
    std::string s = "[ ";
    for (size_t i = 0; i < bytes.size(); ++i) {
        // Example: a 15-byte mode datagram shows bytes 0..7 in hex and bytes 8..14 as "**".
        if (mask && i >= AccessCodeOffset && i < AccessCodeOffset + AccessCodeLength)
            s += "**";
        else
            s += ByteToHex2(ByteAt(bytes, i));
        s += ' ';
    }
    s += ']';
    return s;
}

uint32_t DottedQuadToIp(std::string_view text)
{
    uint32_t result = 0;
    // Four parts are always consumed; once the dots run out the remaining pieces are empty and add
    // 0, so "10.1" gives ((10 * 256 + 1) * 256) * 256 = 0x0A010000.
    for (int part = 0; part < 4; ++part) {
        const size_t dot = text.find('.');
        std::string_view piece = text.substr(0, dot);
        text = dot == std::string_view::npos ? std::string_view() : text.substr(dot + 1);
        result = result * 256u + PartValue(piece);
    }
    return result;
}

std::string IpToDottedQuad(uint32_t ip)
{
    return std::to_string(ip >> 24) + "." + std::to_string((ip >> 16) & 0xFF) + "." + std::to_string((ip >> 8) & 0xFF) +
           "." + std::to_string(ip & 0xFF);
}
