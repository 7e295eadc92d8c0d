#pragma once
// Fitting the front panel to the connected model (ratings, optional controls,
// device information, limit indicators, default negative set-points, slave
// refusal) and the start-up picture that fills the graph area until the graph
// window is shown.
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

// Set only while the device-information handling marks the three sink check
// boxes, so that their change handler sends nothing back to the unit.
extern bool SinkBoxesUpdating;

// The slave refusal's information box. Tests replace it (no modal boxes
// there); the default shows a modal box on the main window.
extern std::function<void(const std::string& text)> SlaveMessageHook;

namespace devinfo {

// The shortest decimal text of a double ("12.5", "61", "-1000").
std::string ValueText(double v);
// "ON" or "OFF".
std::string OnOffText(bool on);

// Everything the information text is made of; the device's own texts are
// shown as they came (the label that shows them is plain text).
struct TInfoInputs {
    bool isSlave = false, isMaster = false, isCpModel = false;
    int msUnits = 0, msUnitId = 0;
    std::string idnText, psuPud, psuInterfaces, address;
    double voltLimit = 0, currLimit = 0, negCurrLimit = 0, powerLimit = 0, negPowerLimit = 0;
    double protVolt = 0, protCurr = 0, protNegCurr = 0, protPower = 0, protNegPower = 0;
    bool protVoltOn = false, protCurrOn = false, protNegCurrOn = false, protPowerOn = false, protNegPowerOn = false;
};
TInfoInputs CurrentInfoInputs(const std::string& address);
std::string DeviceInfoText(const TInfoInputs& in);

// One limit indicator beside a set-point.
struct TLimitIndicator {
    bool visible = false;
    std::string caption;
    std::string hint;
};
// Current and power indicators take the negative limit into account on
// "-CP-" models; the voltage indicator has none.
TLimitIndicator VoltLimitIndicator(double limit, bool on);
TLimitIndicator BipolarLimitIndicator(double posLimit, bool posOn, double negLimit, bool negOn, bool cpModel);

// Built-in pictures, looked up by name ("zobrazok" is the start-up picture,
// a PNG). An empty view when the name is not registered.
void RegisterPictureResource(const std::string& name, std::string_view bytes);
void UnregisterPictureResource(const std::string& name);
std::string_view FindPictureResource(const std::string& name);
// Registers the program's own pictures (done once before the main window).
void RegisterBuiltInPictures();
// The start-up picture's file among the program's Qt resources, the bytes
// registered as "zobrazok".
constexpr const char* kStartupPicturePath = ":/pictures/startup_picture.png";

// The start-up notice as it is drawn: without control characters.
std::string NoticeDrawText(const std::string& notice);

}   // namespace devinfo
