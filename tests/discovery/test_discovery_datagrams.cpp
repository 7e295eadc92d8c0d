// Byte layouts of the discovery and configuration datagrams, the decoding of a
// unit's answer and the texts made of it.
#include <gtest/gtest.h>

#include <QString>

#include "discovery/datagrams.h"
#include "discovery_test_util.h"

namespace {

using disctest::Bytes;

// Six bytes used as the MAC throughout; in every configuration datagram below they sit at offsets
// 1..6, right after the code byte.
const std::string kMac = Bytes({0x00, 0x1A, 0x4E, 0x10, 0x20, 0xAB});

TEST(DiscoveryDatagrams, RequestIsTheSingleCodeByte)
{
    // A request is nothing but the pass code: 0x05 on the first pass, 0x00 on the second.
    EXPECT_EQ(DiscoveryRequest(RequestCodeFirstPass), Bytes({0x05}));
    EXPECT_EQ(DiscoveryRequest(RequestCodeSecondPass), Bytes({0x00}));
}

// Each configuration datagram is a code byte followed by the MAC. A mode datagram is 1+6+1+7 = 15
// bytes, an address datagram 1+6+3×4 = 19 bytes with big-endian addresses, and an apply datagram 7
// bytes.
TEST(DiscoveryDatagrams, ConfigurationDatagramsByteForByte)
{
    // Static mode: code, MAC, mode 0, the seven ASCII digits.
    EXPECT_EQ(ConfigModeMessage(kMac, false, "8062913"),
              Bytes({0x04, 0x00, 0x1A, 0x4E, 0x10, 0x20, 0xAB, 0x00, '8', '0', '6', '2', '9', '1', '3'}));
    // DHCP differs only in byte 7.
    const std::string st = ConfigModeMessage(kMac, false, "1234567");
    const std::string dh = ConfigModeMessage(kMac, true, "1234567");
    ASSERT_EQ(st.size(), 15u);
    ASSERT_EQ(dh.size(), 15u);
    // Every byte except offset 7, the mode byte, must match between the static and DHCP forms.
    for (size_t i = 0; i < st.size(); ++i)
        if (i != 7) {
            EXPECT_EQ(st[i], dh[i]) << i;
        }
    EXPECT_EQ(dh[7], '\x01');

    // 192.168.1.10 lands as C0 A8 01 0A at offsets 7..10.
    EXPECT_EQ(ConfigAddressMessage(kMac, 0xC0A8010A, 0xFFFFFF00, 0xC0A80101),
              Bytes({0x01, 0x00, 0x1A, 0x4E, 0x10, 0x20, 0xAB, 0xC0, 0xA8, 0x01, 0x0A, 0xFF, 0xFF, 0xFF, 0x00, 0xC0,
                     0xA8, 0x01, 0x01}));
    EXPECT_EQ(ConfigApplyMessage(kMac), Bytes({0x02, 0x00, 0x1A, 0x4E, 0x10, 0x20, 0xAB}));
}

TEST(DiscoveryDatagrams, NoConfigurationDatagramWithoutAFullMac)
{
    // MAC lengths 0, 3, 5 and 7: anything but exactly six bytes, longer included, makes every
    // builder return an empty string.
    for (const std::string& mac : {std::string(), std::string("\x01\x02\x03", 3), std::string(5, 'x'), std::string(7, 'x')}) {
        EXPECT_EQ(ConfigModeMessage(mac, false, "8062913"), "") << mac.size();
        EXPECT_EQ(ConfigModeMessage(mac, true, "8062913"), "") << mac.size();
        EXPECT_EQ(ConfigAddressMessage(mac, 1, 2, 3), "") << mac.size();
        EXPECT_EQ(ConfigApplyMessage(mac), "") << mac.size();
    }
}

TEST(DiscoveryDatagrams, AccessCodeMustBeSevenAsciiDigits)
{
    struct Case {
        std::string setting;
        std::string sent;
    };
    // Each rejected setting falls back to "8062913": the wrong length, a letter l, a leading
    // space, a newline or a multi-byte digit. substr(8) skips the code, MAC and mode bytes to
    // reach the seven digits actually sent.
    const Case cases[] = {
        {"8062913", "8062913"}, {"0000000", "0000000"}, {"1234567", "1234567"},
        {"", "8062913"},        {"123456", "8062913"},  {"12345678", "8062913"},
        {"80629l3", "8062913"}, {" 806291", "8062913"}, {"806291\n", "8062913"},
        {"\xEF\xBC\x90" "123456", "8062913"},   // a full-width digit is no ASCII digit
    };
    for (const Case& c : cases) {
        EXPECT_EQ(EffectiveAccessCode(c.setting), c.sent) << c.setting;
        EXPECT_EQ(ConfigModeMessage(kMac, false, c.setting).substr(8), c.sent) << c.setting;
    }
}

// A response as a unit sends it, `len` bytes long.
std::string Response(size_t len, int dhcpByte = -1)
{
    // Built at no less than 256 bytes so every field and the DHCP flag can be written first.
    // resize then cuts to len, so a short response loses its tail fields the way a short real
    // answer would.
    std::string d(std::max<size_t>(len, 256), '\0');
    d.replace(0, 6, kMac);
    d.replace(6, 4, Bytes({192, 168, 1, 10}));
    d.replace(10, 4, Bytes({255, 255, 255, 0}));
    d.replace(14, 4, Bytes({192, 168, 1, 1}));
    // Serial 18..37 and user data 31..200 overlap in 31..37.
    for (size_t i = 18; i < 38; ++i)
        d[i] = static_cast<char>('A' + (i - 18));
    // User-data bytes 38..200 cycle through lowercase letters, so a misplaced slice shows up as a
    // different letter run.
    for (size_t i = 38; i < 201; ++i)
        d[i] = static_cast<char>('a' + (i % 26));
    // With dhcpByte -1 the flag byte keeps whatever the pattern put there.
    if (dhcpByte >= 0)
        d[DhcpFlagOffset] = static_cast<char>(dhcpByte);
    d.resize(len);
    return d;
}

TEST(DiscoveryDatagrams, DecodesEveryFieldFromItsOwnOffset)
{
    const std::string d = Response(256, 1);
    TDiscoveryResponse r;
    ASSERT_TRUE(DecodeDiscoveryResponse(d, r));
    EXPECT_EQ(r.mac, kMac);
    EXPECT_EQ(r.ip, 0xC0A8010Au);
    EXPECT_EQ(r.mask, 0xFFFFFF00u);
    EXPECT_EQ(r.gateway, 0xC0A80101u);
    EXPECT_EQ(r.serial, d.substr(18, 20));
    // User data runs 170 bytes from offset 31, through offset 200.
    EXPECT_EQ(r.userData, d.substr(31, 170));
    EXPECT_EQ(r.serial.substr(13), r.userData.substr(0, 7));   // the shared bytes 31..37
    EXPECT_EQ(r.dhcp, TDhcpState::On);

    EXPECT_EQ(MacText(r.mac), "00-1A-4E-10-20-AB");
    // IpDec3Text pads each octet to three digits.
    EXPECT_EQ(IpDec3Text(r.ip), "192.168.001.010");
    EXPECT_EQ(IpDec3Text(r.mask), "255.255.255.000");
}

TEST(DiscoveryDatagrams, LengthDecidesWhatIsShownAndTheDhcpColumn)
{
    struct Case {
        size_t len;
        int dhcpByte;
        bool shown;
        std::string dhcp;
        size_t userDataLen;
    };
    const Case cases[] = {
        {0, -1, false, "", 0},         {5, -1, false, "", 0},       {105, -1, false, "", 0},
        {106, 1, true, " ?? ", 75},    {107, 1, true, " ?? ", 76},  {108, 1, true, " YES", 77},
        {108, 0, true, " NO", 77},     {200, 1, true, " YES", 169}, {200, 2, true, " NO", 169},
        {200, 0xFF, true, " NO", 169}, {300, 1, true, " YES", 170},
    };
    for (const Case& c : cases) {
        TDiscoveryResponse r;
        // Presetting ip shows that a failed decode leaves the result untouched.
        r.ip = 77;
        const bool ok = DecodeDiscoveryResponse(Response(c.len, c.dhcpByte), r);
        EXPECT_EQ(ok, c.shown) << c.len;
        if (!ok) {
            EXPECT_EQ(r.ip, 77u) << "untouched";
            continue;
        }
        EXPECT_EQ(DhcpText(r.dhcp), c.dhcp) << c.len << "/" << c.dhcpByte;
        EXPECT_EQ(r.userData.size(), c.userDataLen) << c.len;
        // Even the shortest accepted length covers the whole serial, offsets 18..37.
        EXPECT_EQ(r.serial.size(), 20u);
    }
}

TEST(DiscoveryDatagrams, MacFieldAndAddressReadsStayInsideTheData)
{
    // Data shorter than six bytes comes back whole as the MAC field, and longer data gives its
    // first six bytes.
    EXPECT_EQ(MacField(""), "");
    EXPECT_EQ(MacField("abc"), "abc");
    EXPECT_EQ(MacField(Response(300)), kMac);
    // Nine bytes cannot hold four bytes at offset 6, so the read gives 0 instead of running past
    // the end; with ten bytes it gives 10.0.0.1.
    EXPECT_EQ(IpAt(Bytes({1, 2, 3, 4, 5, 6, 7, 8, 9}), 6), 0u);
    EXPECT_EQ(IpAt(Bytes({0, 0, 0, 0, 0, 0, 10, 0, 0, 1}), 6), 0x0A000001u);
}

TEST(DiscoveryDatagrams, PayloadTextIsShownSafely)
{
    struct Case {
        std::string bytes;
        QString shown;
    };
    // The text stops at the first NUL and invalid UTF-8 becomes U+FFFD. Tab, newline, ESC and DEL
    // become visible picture characters. Bidi overrides, C1 controls and zero-width characters are
    // spelled out as <U+XXXX>, while markup stays literal text.
    const Case cases[] = {
        {"SN12345", "SN12345"},
        {std::string("SN1\0garbage", 11), "SN1"},                                   // cut at the first NUL
        {"Bench \xC3\xA9", QString::fromUtf8("Bench \xC3\xA9")},                    // valid UTF-8 stays
        {"A\xFF" "B", QString::fromUtf8("A\xEF\xBF\xBD" "B")},                      // invalid byte -> U+FFFD
        {"a\tb\nc\x1B[31m", QString::fromUtf8("a\xE2\x90\x89" "b\xE2\x90\x8A" "c\xE2\x90\x9B[31m")},
        {"x\x7Fy", QString::fromUtf8("x\xE2\x90\xA1y")},
        {"<b>bold</b>&amp;", "<b>bold</b>&amp;"},                                   // stays literal text
        {"ab\xE2\x80\xAE" "cd", "ab<U+202E>cd"},                                    // bidi override made visible
        {"\xC2\x85x", "<U+0085>x"},                                                 // C1 control
        {"z\xE2\x80\x8Bw", "z<U+200B>w"},                                           // zero-width space
    };
    for (const Case& c : cases)
        EXPECT_EQ(PayloadText(c.bytes), c.shown) << c.bytes;
}

TEST(DiscoveryDatagrams, HexDumpAndAccessCodeMask)
{
    // Bytes are printed as uppercase two-digit hex between brackets, and empty data gives "[ ]".
    EXPECT_EQ(HexDumpLine(Bytes({0x01, 0xAB, 0x00})), "[ 01 AB 00 ]");
    EXPECT_EQ(HexDumpLine(""), "[ ]");
    const std::string mode = ConfigModeMessage(kMac, false, "8062913");
    // With masking on, only the seven access-code bytes of a mode datagram turn into "**".
    EXPECT_EQ(HexDumpLine(mode, true), "[ 04 00 1A 4E 10 20 AB 00 ** ** ** ** ** ** ** ]");
    EXPECT_EQ(HexDumpLine(mode, false), "[ 04 00 1A 4E 10 20 AB 00 38 30 36 32 39 31 33 ]");
    // Only a mode datagram carries the code.
    const std::string apply = ConfigApplyMessage(kMac);
    EXPECT_EQ(HexDumpLine(apply, true), "[ 02 00 1A 4E 10 20 AB ]");
    const std::string address = ConfigAddressMessage(kMac, 0x0A000001, 0xFF000000, 0x0A0000FE);
    EXPECT_EQ(HexDumpLine(address, true), HexDumpLine(address, false));
}

TEST(DiscoveryDatagrams, DottedQuadAsTheAddressCellsReadIt)
{
    struct Case {
        std::string text;
        std::string back;
    };
    const Case cases[] = {
        {"192.168.001.010", "192.168.1.10"},
        {"10.0.0.300", "10.0.1.44"},          // a part above 255 spills into the one before
        {" 10 . 1 . 2 . 3 ", "10.1.2.3"},
        {"10.x.2.3", "10.0.2.3"},             // not a number counts as 0
        {"10..2.3", "10.0.2.3"},
        {"1.2", "1.2.0.0"},                   // missing parts are 0
        {"", "0.0.0.0"},
        {"1.2.3.4.5", "1.2.3.4"},             // text after the fourth part is ignored
        {"1.2.3.4x", "1.2.3.0"},
        {"-1.2.3.4", "0.2.3.4"},
        {"99999999999.1.1.1", "0.1.1.1"},     // beyond a 32-bit number reads as 0
        {"255.255.255.255", "255.255.255.255"},
        {"0.0.0.65536", "0.1.0.0"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(IpToDottedQuad(DottedQuadToIp(c.text)), c.back) << c.text;
    // A plain value converts back without zero padding, unlike IpDec3Text.
    EXPECT_EQ(IpToDottedQuad(0xC0A8010A), "192.168.1.10");
}

} // namespace
