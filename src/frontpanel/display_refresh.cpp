// RefreshDisplays: turns one snapshot of the client thread's published values
// into the displays, bars, statistics and status indicators of the main
// window, and keeps the statistics and data-log aggregates. The data log's
// lines are taken from here to the file (recording/datalog.cpp).
#include "frontpanel/display_refresh.h"

#include <QAction>
#include <QApplication>
#include <QFrame>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QStatusBar>
#include <QTabWidget>
#include <QTableWidget>
#include <algorithm>
#include <cmath>
#include <limits>
#include <mutex>
#include <optional>

#include "app/events.h"
#include "app/program_info.h"
#include "app/sharedu.h"
#include "app/utilsu.h"
#include "connection/commwindow.h"
#include "frontpanel/checkgroup.h"
#include "frontpanel/frontpanel.h"
#include "frontpanel/frontpanel_state.h"
#include "platform/messages.h"
#include "platform/numbers.h"
#include "platform/ticks.h"
#include "recording/datalog.h"
#include "recording/graphwindow.h"
#include "recording/meas_samples.h"

refresh::TStatistics Statistics;
// Reference aliases into Statistics: writing StatPoints or StatVoltMax writes the same storage as
// Statistics.points or Statistics.volt.max, so Statistics.Reset() shows up under both names.
int64_t& StatPoints = Statistics.points;
// Monotonic tick of the last ResetStatistics; each statistics refresh subtracts it from the
// current tick to get the run time shown in sruntime.
int64_t StatResetTick = 0;
double &StatVoltMax = Statistics.volt.max, &StatVoltMin = Statistics.volt.min, &StatVoltSum = Statistics.volt.sum;
double &StatCurrMax = Statistics.curr.max, &StatCurrMin = Statistics.curr.min, &StatCurrSum = Statistics.curr.sum;
double &StatResMax = Statistics.res.max, &StatResMin = Statistics.res.min, &StatResSum = Statistics.res.sum;
double &StatPowMax = Statistics.pow.max, &StatPowMin = Statistics.pow.min, &StatPowSum = Statistics.pow.sum;

double DisplayCurr = 0;
// Changed only by RefreshDisplays: it takes R when Statistics.Add returns true, and the resistance
// mean while the output-on bit is clear.
double LastRes = 0;
// Starts at 0, so the output indicator is first updated by the first refresh whose word A is not
// 0.
uint32_t LastStatusA = 0;
bool OutShownOn = false;
// Lets RefreshDisplays act on the falling edge of status word B's bit 0x08 only, not on every
// refresh without that bit.
bool SeqRunLatch = false;
bool ClearStatPending = false;

namespace refresh {

namespace {

// Bit 13 of status word A; RefreshDisplays also tests the same bit literally when it decides
// whether to keep the resistance.
constexpr uint32_t kOutputOnBit = 1u << 13;

// Bars and other pixel values computed from readings: a reading far beyond the
// rating must not overflow the integer it is rounded into.
int RoundPixels(double v)
{
    // For example, a computed 5e9 pixels is clamped to 1e6 before rounding, which fits in an int.
    constexpr double kLimit = 1e6;
    return static_cast<int>(plat::RoundHalfEven(std::clamp(v, -kLimit, kLimit)));
}

}   // namespace

TRefreshSnapshot TakeSnapshot()
{
    TRefreshSnapshot s;
    // The guard holds ClientLock until the return, so every field comes from the same publication
    // by the client thread.
    std::lock_guard<std::mutex> lock(ClientLock);
    s.measVolt = MeasVolt;
    s.measCurr = MeasCurr;
    s.measCurrFilt = MeasCurrFilt;
    s.statusA = static_cast<uint32_t>(StatusRegA);
    s.statusB = static_cast<uint32_t>(StatusRegB);
    s.watchdogMs = WatchdogMs;
    s.ioInBits = static_cast<uint32_t>(IoInBits);
    s.ioOutShown = static_cast<uint32_t>(IoOutShown);
    s.energySourceWh = EnergySourceWh;
    s.energySinkWh = EnergySinkWh;
    s.chargeSourceAh = ChargeSourceAh;
    s.chargeSinkAh = ChargeSinkAh;
    return s;
}

bool UsableReading(double volt, double curr)
{
    // MeasErrorValue is compared exactly, as the published sentinel; the finite checks come after
    // it.
    if (volt == MeasErrorValue || curr == MeasErrorValue)
        return false;
    // A product that overflows would put "inf" on the power display.
    return std::isfinite(volt) && std::isfinite(curr) && std::isfinite(volt * curr);
}

// With V=12 and I=0.5 (P=6) on a 3000 W rating the threshold is 2 W, so R=24; on a 5000 W rating
// the threshold is 20 W and R=0. Both tests use magnitudes, so sink currents count the same way.
double MomentaryResistance(double volt, double curr, double power, double powerLimit)
{
    if (std::fabs(curr) <= 0.1)
        return 0.0;
    const double threshold = powerLimit <= 3500.0 ? 2.0 : 20.0;
    if (std::fabs(power) <= threshold)
        return 0.0;
    return std::fabs(volt / curr);
}

double UsableRating(double rating)
{
    // NaN fails rating > 0.0 and infinity fails isfinite, so both also scale as 1.0.
    return rating > 0.0 && std::isfinite(rating) ? rating : 1.0;
}

// A full rating maps to 207 pixels plus one. For example, a voltage of 30 on a 60 rating gives
// 30/60*207 = 103.5, which rounds half-even to 104, for a width of 105.
TBarGeometry LoadBarGeometry(BarKind kind, double value, double rating)
{
    TBarGeometry g;
    const double r = UsableRating(rating);
    // A zero reading of any kind keeps the bar's left edge at width 0, so a current or power bar
    // last drawn leftward stays where it was.
    if (value == 0.0) {
        g.keepLeft = true;
        g.width = 0;
        return g;
    }
    switch (kind) {
    case BarKind::Voltage:
        g.keepLeft = true;
        // A negative voltage gives a negative rounded width, and max brings it to 0.
        g.width = std::max(RoundPixels(value / r * 207.0) + 1, 0);
        break;
    case BarKind::Current:
        if (value > 0.0) {
            g.left = 6;
            g.width = RoundPixels(value / r * 207.0) + 1;
        } else {
            // A negative current grows leftward from x 215. For example, -15 on a 60 rating gives
            // 51.75, rounded to 52, so the width is 53 and left is 162.
            g.width = RoundPixels(std::fabs(value) / r * 207.0) + 1;
            g.left = 215 - g.width;
        }
        break;
    case BarKind::Power:
        if (value > 0.0) {
            g.left = 6;
            // The power width stays between 1 and 208; twice the rating (414 + 1) is cut to 208.
            g.width = std::clamp(RoundPixels(value / r * 207.0) + 1, 1, 208);
        } else {
            g.width = std::clamp(RoundPixels(std::fabs(value) / r * 207.0) + 1, 1, 208);
            // With the width at most 208, the left edge of a negative power bar ends up no lower
            // than 7.
            g.left = std::clamp(215 - g.width, 1, 208);
        }
        break;
    }
    return g;
}

std::string VoltDisplayText(double volt, bool shortDigits, double voltLimit)
{
    if (!shortDigits)
        return FormatSI(volt) + "V";
    // For example, 12.5 V is shown as "12.50V" on a 60 V rating and as "12.5V" on a 1500 V rating.
    return plat::Format(voltLimit <= 100.0 ? "%.2fV" : "%.1fV", {volt});
}

std::string CurrDisplayText(double curr, bool shortDigits, double currLimit)
{
    if (!shortDigits)
        return FormatSI(curr) + "A";
    return plat::Format(currLimit <= 45.0 ? "%.2fA" : "%.1fA", {curr});
}

std::string PowerDisplayText(double power)
{
    if (std::fabs(power) <= 3999.0)
        return FormatSI(power) + "W";
    // Above 3999 W in magnitude, 4500 W becomes "  4.50kW", padded to six characters before the
    // unit.
    return plat::Format("%6.2f", {power * 0.001}) + "kW";
}

std::string ResDisplayText(double res)
{
    return FormatSI(res) + "\u03A9";
}

std::string ResDisplayHint(double lastRes, double res)
{
    // Shows the shown resistance and the momentary one side by side; they are equal after a
    // refresh whose Statistics.Add returned true.
    return plat::Format("Old R and R ... %.6f \u03A9   R %.6f \u03A9", {lastRes, res});
}

std::string StatusLabelText(uint32_t statusA, uint32_t webIndicators)
{
    struct Bit {
        uint32_t mask;
        const char* text;
    };
    static constexpr Bit kBits[] = {
        {0x0040, " DCF"}, {0x0080, " 1"}, {0x0200, " 5"}, {0x4000, " Lock"}, {0x8000, " 32"},
    };
    std::string text;
    // Texts are appended in table order, so word A 0x4040 gives " DCF Lock".
    for (const Bit& b : kBits) {
        if (statusA & b.mask)
            text += b.text;
    }
    // Bit 0 of webIndicators puts the prefix in front even when no word A bit is set, giving
    // "IntERR! ".
    if (webIndicators & 1u)
        text = "IntERR! " + text;
    return text;
}

std::string ResistanceFaultText(uint32_t statusA)
{
    // In rising bit order, so that the highest set bit is the one left.
    static constexpr const char* kTexts[] = {"OverTemp", "PS Over", "AC Fail", "Int.Lock", " RSD"};
    std::string text;
    // For example, word A 0x500 (bits 8 and 10) gives "AC Fail", because bit 10 is checked after
    // bit 8.
    for (int bit = 8; bit <= 12; ++bit) {
        if (statusA & (1u << bit))
            text = kTexts[bit - 8];
    }
    return text;
}

std::string DeviceErrorText(int32_t devError)
{
    if (devError == 0)
        return {};
    if (devError == -222)
        return "Limit! ";
    return "ERR" + std::to_string(devError);
}

TSeqIndicator SequencerIndicator(uint32_t statusB)
{
    // Bit 0x10 is tested first, so word B 0x18 shows the red "»" and the trigger button even
    // though 0x08 is set as well.
    if (statusB & 0x10)
        return {"\u00BB", clRed, true};
    if (statusB & 0x08)
        return {"\u25BA", clGreen, false};
    return {"\u25A0", clGray, false};
}

std::string StatusLineText(uint32_t statusA, uint32_t statusB, int watchdogMs, int commMs, double paintMs)
{
    // Both status words are shown in hex, for example "2001h 8h 12ms  40ms".
    return plat::Format("%xh %xh %dms %3dms %4fms", {statusA, statusB, watchdogMs, commMs, paintMs});
}

std::string TaskbarText(double power, double volt, double curr)
{
    // Switches to kW only above 1000 W in magnitude; the voltage and current are shown with one
    // decimal either way.
    if (std::fabs(power) <= 1000.0)
        return plat::Format("%0.1fW %0.1fV %0.1fA", {power, volt, curr});
    return plat::Format("%0.1fkW %0.1fV %0.1fA", {power * 0.001, volt, curr});
}

int32_t SampleFlags(uint32_t statusA, uint32_t statusB)
{
    // Unsigned arithmetic: an unreadable word B (268435455) would overflow a
    // signed multiplication by 65536.
    return static_cast<int32_t>(statusA + (statusB << 16));
}

std::string StatCellText(double value)
{
    return FormatSI(value) + " ";
}

}   // namespace refresh

namespace {

using namespace refresh;

QColor ColourOf(uint32_t bgr, const QColor& defaultColour)
{
    // clDefault lies outside the $BBGGRR range and stands for the default colour, which the caller
    // supplies.
    return bgr == clDefault ? defaultColour : BgrColor(bgr);
}

void SetTextIfChanged(QLabel* l, const QString& text)
{
    // Most refreshes produce the same texts as the last one; comparing first leaves those labels
    // untouched.
    if (l->text() != text)
        l->setText(text);
}

void SetFontColour(QWidget* w, uint32_t bgr)
{
    // statr's colour may be set several times in one refresh; the last call before control returns
    // decides what is painted.
    const QColor c = BgrColor(bgr);
    QPalette pal = w->palette();
    if (pal.color(QPalette::WindowText) == c)
        return;
    pal.setColor(QPalette::WindowText, c);
    w->setPalette(pal);
}

void SetWindowColour(QWidget* w, const QColor& c)
{
    QPalette pal = w->palette();
    if (pal.color(QPalette::Window) == c)
        return;
    pal.setColor(QPalette::Window, c);
    w->setPalette(pal);
}

// A set-point edit's background. The edits sit on the black display panels;
// on a black background their text takes the displays' colour to stay legible.
void SetEditBackground(QLineEdit* e, uint32_t bgr)
{
    // The application palette for this widget's class gives the colours an edit has when it is not
    // highlighted.
    const QPalette app = QApplication::palette(e);
    const QColor base = ColourOf(bgr, app.color(QPalette::Base));
    // Only a black background switches the text to the displays' colour; any other colour keeps
    // the palette's text colour.
    const QColor text = bgr == clBlack ? BgrColor(kDisplayColour) : app.color(QPalette::Text);
    QPalette pal = e->palette();
    if (pal.color(QPalette::Base) == base && pal.color(QPalette::Text) == text)
        return;
    pal.setColor(QPalette::Base, base);
    pal.setColor(QPalette::Text, text);
    e->setPalette(pal);
}

// Takes the column before the row, the reverse of QTableWidget's own order; a missing cell is
// created and handed to the table.
void SetCell(QTableWidget* grid, int col, int row, const std::string& text)
{
    const QString t = QString::fromStdString(text);
    QTableWidgetItem* item = grid->item(row, col);
    if (!item) {
        grid->setItem(row, col, new QTableWidgetItem(t));
        return;
    }
    if (item->text() != t)
        item->setText(t);
}

// The four value cells of one statistics row, without a number.
void ClearStatisticsRow(QTableWidget* grid, int row)
{
    if (!grid)
        return;
    // Column 0 holds the row's caption and is left as it is.
    for (int col = 1; col <= 4; ++col)
        SetCell(grid, col, row, "");
}

// Keeps RefreshBusy set for exactly the life of one refresh, whichever way it
// ends.
class BusyGuard {
public:
    BusyGuard() { RefreshBusy = true; }
    ~BusyGuard() { RefreshBusy = false; }
    BusyGuard(const BusyGuard&) = delete;
    BusyGuard& operator=(const BusyGuard&) = delete;
};

}   // namespace

void TPsuFrontpF::RefreshDisplays(bool full, int commMs)
{
    // One snapshot per refresh, taken before anything is decided, so that
    // voltage, current and status words belong to the same poll.
    const TRefreshSnapshot snap = TakeSnapshot();
    // RefreshBusy is set by BusyGuard for the whole refresh, so a call that arrives during one
    // does nothing.
    if (RefreshBusy)
        return;
    const double V = snap.measVolt;
    const double I = CurrentFilterOn ? snap.measCurrFilt : snap.measCurr;
    // Both pairs are checked, because a usable raw current does not make the filtered one usable.
    if (!UsableReading(snap.measVolt, snap.measCurr) || !UsableReading(V, I))
        return;

    // Qt paints later from the event loop, so the many small changes below
    // reach the screen together without holding the layout explicitly.
    const BusyGuard busy;

    DisplayCurr = I;
    // Power uses the displayed current, so the filter setting also affects P, R and the power bar.
    const double P = V * I;
    const uint32_t regA = snap.statusA;
    const uint32_t regB = snap.statusB;

    double R = MomentaryResistance(V, I, P, PowerLimit.load());
    // With the output-on bit clear, R is kept only while sinking; for example, I = -1.0 keeps it
    // and I = 0.2 clears it.
    if (!(regA & (1u << 13))) {
        // A sink current of -0.5 A or more keeps the resistance.
        if (I > -0.5)
            R = 0.0;
        if (const std::optional<double> mean = Statistics.Mean(StatQuantity::Resistance))
            LastRes = *mean;
    }

    // Statistics.
    const bool paused = spointslTag != 0;
    if (!paused) {
        if (Statistics.Add(V, I, P, R, LastRes)) {
            LastRes = R;
            SetFontColour(statr, kDisplayColour);
        } else {
            SetFontColour(statr, clGray);
        }
        SetTextIfChanged(spointsl, QString::number(StatPoints));
    } else {
        SetTextIfChanged(spointsl, QString::number(StatPoints) + QStringLiteral(" Points. Paused!"));
    }

    // The grid is written only while its tab is showing, so the other tabs pay nothing for it.
    if (tabInfo->currentWidget() == Tabstatistic) {
        constexpr StatQuantity kRows[4] = {StatQuantity::Voltage, StatQuantity::Current, StatQuantity::Resistance,
                                           StatQuantity::Power};
        for (int r = 0; r < 4; ++r) {
            const TStatQuantity& row = Statistics.Of(kRows[r]);
            const std::optional<double> mean = Statistics.Mean(kRows[r]);
            if (!mean) {
                // No sample since the reset: the start values measure nothing.
                ClearStatisticsRow(StatSG, r + 1);
                continue;
            }
            SetCell(StatSG, 1, r + 1, StatCellText(row.min));
            // A sum of exactly 0 keeps the mean shown before.
            if (row.sum != 0.0)
                SetCell(StatSG, 2, r + 1, StatCellText(*mean));
            SetCell(StatSG, 3, r + 1, StatCellText(row.max));
            SetCell(StatSG, 4, r + 1, StatCellText(row.max - row.min));
        }
        const bool ah = whahmn->isChecked();
        const double sink = ah ? snap.chargeSinkAh : snap.energySinkWh;
        const double source = ah ? snap.chargeSourceAh : snap.energySourceWh;
        // Row 5 shows charge or energy depending on the menu check; column 4 holds the sum of
        // source and sink.
        SetCell(StatSG, 0, 5, ah ? "Energy Ah" : "Energy Wh");
        SetCell(StatSG, 1, 5, StatCellText(sink));
        SetCell(StatSG, 2, 5, "");
        SetCell(StatSG, 3, 5, StatCellText(source));
        SetCell(StatSG, 4, 5, StatCellText(source + sink));
        const int64_t sinceMs = static_cast<int64_t>(plat::GetTickCount64()) - StatResetTick;
        // For example, 90500 ms gives 90 s. The clamp keeps the value in int range before the
        // cast.
        const int64_t seconds = std::clamp<int64_t>(sinceMs / 1000, 0, std::numeric_limits<int>::max());
        SetTextIfChanged(sruntime, QString::fromStdString(SecondsToLongText(static_cast<int>(seconds))));
    }

    // Data-log aggregates, whether or not the statistics are paused.
    AddDataLogPoint(V, I);

    // Only a full refresh rewrites the four large display texts; bars, colours and indicators are
    // updated every time.
    if (full) {
        const bool shortDigits = ShortDisplayMN->isChecked();
        SetTextIfChanged(statv, QString::fromStdString(VoltDisplayText(V, shortDigits, VoltLimit.load())));
        SetTextIfChanged(stata, QString::fromStdString(CurrDisplayText(I, shortDigits, CurrLimit.load())));
        SetTextIfChanged(statp, QString::fromStdString(PowerDisplayText(P)));
        SetTextIfChanged(statr, QString::fromStdString(ResDisplayText(LastRes)));
        statr->setToolTip(QString::fromStdString(ResDisplayHint(LastRes, R)));
    }

    // Load bars.
    {
        const TBarGeometry vg = LoadBarGeometry(BarKind::Voltage, V, VoltLimit.load());
        voltbarp->resize(vg.width, voltbarp->height());
        // The current bar uses the raw current, not the filtered one that the display and the
        // power use.
        const TBarGeometry ag = LoadBarGeometry(BarKind::Current, snap.measCurr, CurrLimit.load());
        if (ag.keepLeft)
            ampbarp->resize(ag.width, ampbarp->height());
        else
            ampbarp->setGeometry(ag.left, ampbarp->y(), ag.width, ampbarp->height());
        const TBarGeometry pg = LoadBarGeometry(BarKind::Power, P, PowerLimit.load());
        if (pg.keepLeft)
            wattbarp->resize(pg.width, wattbarp->height());
        else
            wattbarp->setGeometry(pg.left, wattbarp->y(), pg.width, wattbarp->height());
    }

    SetDataLogFlags(static_cast<int32_t>(snap.ioOutShown));

    // Digital inputs of the IO card.
    for (int k = 0; k < 8; ++k)
        outsgb->SetChecked(8 + k, (snap.ioInBits >> k) & 1u);

    // Status register A: regulation limits on the set-point edits, limits
    // reached on the displays.
    SetEditBackground(volted, (regA & 0x1) ? clYellow : voltedTag);
    // Bits 0 to 2 of word A turn the voltage, current and power edits yellow; otherwise each edit
    // gets its own tag colour back.
    SetEditBackground(amped, (regA & 0x2) ? clYellow : ampedTag);
    SetEditBackground(watted, (regA & 0x4) ? clYellow : wattedTag);
    // Bits 3 to 5 turn the matching display red.
    SetFontColour(statv, (regA & 0x08) ? clRed : kDisplayColour);
    SetFontColour(stata, (regA & 0x10) ? clRed : kDisplayColour);
    SetFontColour(statp, (regA & 0x20) ? clRed : kDisplayColour);

    SetTextIfChanged(statuslabel,
                     QString::fromStdString(StatusLabelText(regA, static_cast<uint32_t>(WebIndicators.load()))));

    // A fault replaces the resistance text in red; it is written after the statistics colour, so
    // it takes precedence over it.
    const std::string fault = ResistanceFaultText(regA);
    if (!fault.empty()) {
        SetFontColour(statr, clRed);
        SetTextIfChanged(statr, QString::fromStdString(fault));
    }

    // Status register B: the device sequencer.
    const TSeqIndicator seq = SequencerIndicator(regB);
    trigb->setVisible(seq.triggerVisible);
    SetTextIfChanged(seqstl, QString::fromStdString(seq.text));
    SetFontColour(seqstl, seq.colour);
    const bool seqRunning = (regB & 0x08) != 0;
    // A rising edge only sets the latch. The falling edge, when the sequencer stops, sets
    // SequenceState to 1 and shows it.
    if (!SeqRunLatch && seqRunning) {
        SeqRunLatch = true;
    } else if (SeqRunLatch && !seqRunning) {
        SeqRunLatch = false;
        SequenceState = 1;
        ShowSequencerState();
    }

    const int32_t devError = DevError;
    // Written after the fault text, a device error takes precedence on the resistance display, in
    // yellow.
    if (devError != 0) {
        SetFontColour(statr, clYellow);
        SetTextIfChanged(statr, QString::fromStdString(DeviceErrorText(devError)));
    } else if (paused && fault.empty()) {
        // Paused statistics no longer set the colour: take back a fault colour
        // once the fault has gone instead of keeping it until they resume.
        SetFontColour(statr, kDisplayColour);
    }

    SetTextIfChanged(psustatusl,
                     QString::fromStdString(StatusLineText(regA, regB, snap.watchdogMs, commMs, PaintTimeMs)));
    LastCommMs = commMs;

    // For example, word A going from 0x2000 to 0x2040 leaves OutShownOn set, so only outindpan
    // takes the panel colour again.
    if (regA != LastStatusA) {
        const bool on = (regA & kOutputOnBit) != 0;
        if (on && !OutShownOn) {
            SetWindowColour(outpan, BgrColor(clLime));
            OutputMN->setText(QStringLiteral("&OUTPUT !"));
            OutputMN->setIcon(enabledoutmn->icon());
            OutShownOn = true;
        } else if (!on && OutShownOn) {
            SetWindowColour(outpan, QApplication::palette(outpan).color(QPalette::Window));
            OutputMN->setText(QStringLiteral("&output"));
            OutputMN->setIcon(disabledoutmn->icon());
            OutShownOn = false;
        }
        // Also a colour the output check gave the panel.
        SetWindowColour(outindpan, outpan->palette().color(QPalette::Window));
        LastStatusA = regA;
    }

    // A negative MeasInterval means no measurement samples are buffered.
    if (MeasInterval >= 0)
        BufferRefreshedMeasurement(SampleFlags(regA, regB), V, I);

    if (vatittlemn->isChecked())
        SetApplicationTitle(TaskbarText(P, V, I));

    if (ClearStatPending) {
        // The reset is posted, so it runs from the event loop after this refresh has ended.
        plat::PostMessage(FrontWnd, plat::LM_FRONTWND, FW_CLEARSTATS, 0);
        ClearStatPending = false;
    }
}

void TPsuFrontpF::BufferRefreshedMeasurement(int32_t flags, double volt, double curr)
{
    // Samples are buffered only while connectmiTag is 1.
    if (connectmiTag != 1)
        return;
    const int result = BufferMeasurement(flags, volt, curr);
    // kMeasNoHandOver means the buffer handed nothing over to the file, so no message is shown.
    if (result != kMeasNoHandOver && frontstb)
        frontstb->showMessage(QStringLiteral(" Writing data to measurement file %1").arg(result));
}

void TPsuFrontpF::ResetStatistics()
{
    Statistics.Reset();
    // The run time shown on the statistics tab counts from this tick.
    StatResetTick = static_cast<int64_t>(plat::GetTickCount64());
    // Nothing measured yet: no number until the first sample, on any tab.
    for (int r = 1; r <= 4; ++r)
        ClearStatisticsRow(StatSG, r);
}

// Creation: the aggregates start as after a line.
void TPsuFrontpF::ResetDataLogAccumulators()
{
    ResetDataLogAggregates();
}

void TPsuFrontpF::WriteDataLogLine()
{
    const int runTime = RunTimeSec.load();
    // At most one line per second of run time: a second call within the same second returns here.
    if (runTime == LogLastSecond)
        return;
    LogLastSecond = runTime;
    frontstb->showMessage(QStringLiteral(" Writing data to log file"));

    DataLogInfo info;
    info.programFile = ProgramFileName;
    info.title = ProgramCommandLine.Value(cmdopt::Title);
    // The address is empty when there is no communication window or no host edit.
    info.address = psucomf && psucomf->hoste ? psucomf->hoste->text().toStdString() : std::string();
    info.idn = LockedCopy(IdnText);
    info.pud = LockedCopy(PsuPud);
    WriteDataLogFile(ProgramStartTime, plat::Now(), info);
}
