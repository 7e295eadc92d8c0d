// The device information text, the limit indicators and the built-in
// start-up picture, without a window.
#include <gtest/gtest.h>

#include <QByteArray>
#include <QFile>
#include <QImage>
#include <string_view>

#include "app/sharedu.h"
#include "frontpanel/device_info.h"

using namespace devinfo;

namespace {

// PlainUnit describes a single 60 V / 10 A unit, and the text tests copy it and change only the
// fields they need. Sink limits and negative protections keep the TInfoInputs defaults, which the
// expected text prints as 0.00.
TInfoInputs PlainUnit()
{
    TInfoInputs in;
    in.idnText = "NORDA,KV-Tes 60-10,SN12345,1.20";
    in.psuPud = "Bench 1";
    in.psuInterfaces = "DIGIO;NONE;NONE;NONE;";
    in.address = "192.168.1.20";
    in.voltLimit = 60;
    in.currLimit = 10;
    in.powerLimit = 600;
    in.protVolt = 61;
    in.protVoltOn = true;
    in.protCurr = 10.5;
    in.protCurrOn = false;
    in.protPower = 600;
    return in;
}

} // namespace

// The limit line names only the voltage and current protections, each as a shortest decimal
// followed by ON or OFF. The power protection of 600 does not appear, and the IP address closes
// the text with no trailing line feed.
TEST(DevinfoText, SingleUnit)
{
    EXPECT_EQ(DeviceInfoText(PlainUnit()),
              "Single PSU\n"
              "NORDA,KV-Tes 60-10,SN12345,1.20\n"
              "Bench 1\n"
              "\n"
              "Max. Voltage:     60.00 V\n"
              "Max. Current:     10.00 A\n"
              "Sink Current:      0.00 A\n"
              "Max. Power:      600.00 W\n"
              "Sink Power:        0.00 W\n"
              "\n"
              "Interfaces: DIGIO NONE NONE NONE \n"
              "Limit: 61V ON, 10.5A OFF\n"
              "IP Address: 192.168.1.20");
}

// On a CP model the limit line gains the negative current, the power and the negative power, each
// with its own switch: -122 ON, 5100W ON, and -5100.5 OFF because protNegPowerOn is left at its
// default.
TEST(DevinfoText, CpUnitAddsItsNegativeLimits)
{
    TInfoInputs in = PlainUnit();
    in.isCpModel = true;
    in.isMaster = true;
    in.msUnits = 2;
    in.msUnitId = 0;
    in.voltLimit = 80;
    in.currLimit = 120;
    in.negCurrLimit = -120;
    in.powerLimit = 5000;
    in.negPowerLimit = -5000;
    in.protNegCurr = -122;
    in.protNegCurrOn = true;
    in.protPower = 5100;
    in.protPowerOn = true;
    in.protNegPower = -5100.5;
    const std::string t = DeviceInfoText(in);
    // The 28 characters are the 27-character master header plus its line feed.
    EXPECT_EQ(t.substr(0, 28), "Master PSU of 2 units, ID 0\n");
    EXPECT_NE(t.find("Sink Current:   -120.00 A\nMax. Power:     5000.00 W\nSink Power:    -5000.00 W\n"),
              std::string::npos)
        << t;
    EXPECT_NE(t.find("\nLimit: 61V ON, 10.5A OFF -122 ON, 5100W ON -5100.5 OFF\nIP Address: "), std::string::npos)
        << t;
}

// The slave flag decides the header even when the master flag is also set. The identity text keeps
// its markup and entities exactly as given, with no escaping.
TEST(DevinfoText, SlaveWinsOverMasterAndDeviceTextStaysAsItCame)
{
    TInfoInputs in = PlainUnit();
    in.isSlave = true;
    in.isMaster = true;
    in.msUnits = 3;
    in.msUnitId = -1;
    in.idnText = "<b>NORDA</b>,&amp;";
    const std::string t = DeviceInfoText(in);
    EXPECT_EQ(t.substr(0, 27), "Slave PSU of 3 units, ID -1");
    EXPECT_NE(t.find("\n<b>NORDA</b>,&amp;\n"), std::string::npos);
}

TEST(DevinfoText, ValuesAreShortestDecimals)
{
    // Trailing zeros are dropped, so 61.0 gives "61" and -1000.0 gives "-1000". Needed decimals
    // stay, as in 0.001.
    EXPECT_EQ(ValueText(61.0), "61");
    EXPECT_EQ(ValueText(10.5), "10.5");
    EXPECT_EQ(ValueText(-1000.0), "-1000");
    EXPECT_EQ(ValueText(0.001), "0.001");
    EXPECT_EQ(OnOffText(true), "ON");
    EXPECT_EQ(OnOffText(false), "OFF");
}

// The caption is L+ for the positive limit only, L- for the negative only and L± for both. With
// neither it is a hidden "L". The negative switch and the "-12" in the hint count only when cp is
// true.
TEST(DevinfoLimits, IndicatorTable)
{
    struct Case {
        bool cp, posOn, negOn;
        bool visible;
        const char* caption;
        const char* hint;
    };
    const Case cases[] = {
        {false, true, false, true, "L+", "Limit: 10.5"},
        {false, false, false, false, "L", "Limit: 10.5"},
        // The negative limit counts only on "-CP-" models.
        {false, false, true, false, "L", "Limit: 10.5"},
        {true, true, false, true, "L+", "Limit: 10.5 -12"},
        {true, false, true, true, "L-", "Limit: 10.5 -12"},
        {true, true, true, true, "L\u00B1", "Limit: 10.5 -12"},
        {true, false, false, false, "L", "Limit: 10.5 -12"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.cp << c.posOn << c.negOn);
        const TLimitIndicator ind = BipolarLimitIndicator(10.5, c.posOn, -12.0, c.negOn, c.cp);
        EXPECT_EQ(ind.visible, c.visible);
        EXPECT_EQ(ind.caption, c.caption);
        EXPECT_EQ(ind.hint, c.hint);
    }
    // The voltage indicator has a single limit: it is visible only when the limit is on, and its
    // hint carries the value.
    const TLimitIndicator v = VoltLimitIndicator(61.0, true);
    EXPECT_TRUE(v.visible);
    EXPECT_EQ(v.hint, "Limit: 61");
    EXPECT_FALSE(VoltLimitIndicator(61.0, false).visible);
}

TEST(DevinfoPicture, BuiltInPictureIsAnRgbaPngOfTheDesignedSize)
{
    // Bytes 1 to 3 of any PNG signature read "PNG". The decoded image must be 477 × 208 with
    // alpha, and an unknown name gives an empty view.
    const std::string_view png = FindPictureResource("zobrazok");
    ASSERT_FALSE(png.empty());
    EXPECT_EQ(png.substr(1, 3), "PNG");
    QImage img;
    ASSERT_TRUE(img.loadFromData(reinterpret_cast<const uchar*>(png.data()), static_cast<int>(png.size()), "PNG"));
    EXPECT_EQ(img.width(), 477);
    EXPECT_EQ(img.height(), 208);
    EXPECT_TRUE(img.hasAlphaChannel());
    EXPECT_TRUE(FindPictureResource("no such picture").empty());
}

// The picture path loads through Qt at the same size, and its raw bytes equal the built-in
// resource, so the registered file and the embedded data are the same picture.
TEST(DevinfoPicture, ResourceFileLoadsAsThePictureTheProgramRegisters)
{
    const QImage img(QString::fromUtf8(kStartupPicturePath));
    ASSERT_FALSE(img.isNull());
    EXPECT_EQ(img.size(), QSize(477, 208));

    QFile file(QString::fromUtf8(kStartupPicturePath));
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const QByteArray bytes = file.readAll();
    EXPECT_EQ(std::string_view(bytes.constData(), static_cast<size_t>(bytes.size())),
              FindPictureResource("zobrazok"));
}

TEST(DevinfoPicture, NoticeIsDrawnWithoutItsLineFeed)
{
    // The line feed, tab and carriage return are dropped, while other control bytes such as 0x1f
    // are kept.
    EXPECT_EQ(NoticeDrawText("\u26A0\n"), "\u26A0");
    EXPECT_EQ(NoticeDrawText("a\tb\rc\x1f"), "abc\x1f");
}
