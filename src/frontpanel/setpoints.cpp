// Set-point entry on the main window: the five edits with their key filter,
// Enter handling and 110 % rule, the scroll bars coupled to them, the mouse
// wheel, the Alt shortcuts, and the slow ramp that applies positive
// set-points in fifty steps.
#include "frontpanel/setpoints.h"

#include <QAction>
#include <QApplication>
#include <QEvent>
#include <QKeyEvent>
#include <QLineEdit>
#include <QScrollBar>
#include <QTabWidget>
#include <QWheelEvent>
#include <algorithm>
#include <cmath>
#include <map>

#include "app/events.h"
#include "app/sharedu.h"
#include "app/utilsu.h"
#include "frontpanel/frontpanel.h"
#include "frontpanel/frontpanel_state.h"
#include "platform/numbers.h"
#include "programs/program_grids.h"

int32_t RampStepNo = 0;
double RampLastCurr = 0.0;
double RampLastVolt = 0.0;
double RampLastPower = 0.0;
double RampStepCurr = 0.0;
double RampStepVolt = 0.0;
double RampStepPower = 0.0;

double LimitPositiveSetpoint(double value, double limit)
{
    return value > limit * 1.1 ? limit : value;
}

double LimitNegativeSetpoint(double value, double limit)
{
    return value < limit * 1.1 ? limit : value;
}

double WithinBarRange(double value, const QScrollBar* bar, double scale)
{
    const double lo = bar->minimum() / scale;
    const double hi = bar->maximum() / scale;
    return std::isnan(value) ? lo : std::clamp(value, lo, hi);
}

double PositiveSetpointWithin(double value, double limit, const QScrollBar* bar, double scale)
{
    return WithinBarRange(LimitPositiveSetpoint(value, limit), bar, scale);
}

double NegativeSetpointWithin(double value, double limit, const QScrollBar* bar, double scale)
{
    return WithinBarRange(LimitNegativeSetpoint(value, limit), bar, scale);
}

int BarPosition(double barUnits)
{
    // Far outside every bar's range: keep the conversion to int defined.
    constexpr double kReach = 1e9;
    if (std::isnan(barUnits))
        return 0;
    return static_cast<int>(plat::RoundHalfEven(std::clamp(barUnits, -kReach, kReach)));
}

double ReadPositiveEditValue(std::string_view text)
{
    return plat::StrToFloatDef(text, 0.0);
}

bool ReadNegativeEditValue(std::string_view text, double& value)
{
    return plat::TryStrToFloat(text, value);
}

std::string NotANumberMessage(std::string_view text)
{
    std::string message(1, '"');
    message += text;
    message += "\" is not a valid floating point value";
    return message;
}

namespace {

void SendComm(int code)
{
    plat::SendMessage(CommWnd, plat::LM_COMMWND, code, 0);
}

// A wheel notch moves the bar one position; the bar's handler updates the
// edit and the new set-points go out at once.
void WheelStep(QScrollBar* bar, int delta)
{
    bar->setValue(bar->value() + delta);
    SendComm(CW_SETPOINTS);
}

QString FormatValue(const char* format, double v)
{
    return QString::fromStdString(plat::Format(format, {v}));
}

std::string TextOf(const QLineEdit* edit)
{
    return edit->text().toStdString();
}

// The character a key press types, as the key handlers see it: Enter 13,
// backspace 8, or a printable character (anything beyond ASCII becomes DEL,
// which the numeric filter drops). Navigation and function keys, Tab, Escape
// and shortcuts with Ctrl, Alt or Meta type nothing and are left to the edit.
bool TypedCharacter(const QKeyEvent* k, char& key)
{
    if (k->modifiers() & (Qt::ControlModifier | Qt::AltModifier | Qt::MetaModifier))
        return false;
    switch (k->key()) {
    case Qt::Key_Return:
    case Qt::Key_Enter:
        key = 13;
        return true;
    case Qt::Key_Backspace:
        key = 8;
        return true;
    default:
        break;
    }
    const QString t = k->text();
    if (t.isEmpty() || t.at(0).unicode() < 0x20)
        return false;
    const char16_t c = t.at(0).unicode();
    key = (t.size() == 1 && c < 0x7F) ? static_cast<char>(c) : '\x7F';
    return true;
}

// Routes the key presses, wheel turns and focus changes of the set-point
// edits to the main window's handlers.
class TSetpointEditInput : public QObject {
public:
    using KeyHandler = void (TPsuFrontpF::*)(char&);
    using Handler = void (TPsuFrontpF::*)();
    struct Routes {
        KeyHandler key = nullptr;
        Handler wheelUp = nullptr;
        Handler wheelDown = nullptr;
        Handler enter = nullptr;
        Handler exit = nullptr;
    };

    explicit TSetpointEditInput(TPsuFrontpF* front) : QObject(front) {}

    void Watch(QLineEdit* edit, const Routes& routes)
    {
        routes_[edit] = routes;
        edit->installEventFilter(this);
    }

protected:
    bool eventFilter(QObject* watched, QEvent* e) override
    {
        const auto it = routes_.find(watched);
        if (it == routes_.end())
            return false;
        // The edits still lose the focus while the main window is being
        // destroyed, when it is no longer a front panel to hand events to.
        auto* front = qobject_cast<TPsuFrontpF*>(parent());
        if (!front)
            return false;
        const Routes& r = it->second;
        switch (e->type()) {
        case QEvent::KeyPress: {
            char key = 0;
            if (!TypedCharacter(static_cast<QKeyEvent*>(e), key))
                return false;
            const char typed = key;
            (front->*r.key)(key);
            if (key == 0)
                return true;   // dropped (Enter always is, once handled)
            if (key != typed) {
                // "," typed: the filter asks for the decimal character.
                static_cast<QLineEdit*>(watched)->insert(QString(QChar::fromLatin1(key)));
                return true;
            }
            return false;
        }
        case QEvent::Wheel: {
            if (!r.wheelUp)
                return false;
            // One step per notch; fine-grained wheels add up to a notch.
            int& rest = wheelRest_[watched];
            rest += static_cast<QWheelEvent*>(e)->angleDelta().y();
            for (int i = 0; i < 100 && rest >= 120; ++i, rest -= 120)
                (front->*r.wheelUp)();
            for (int i = 0; i < 100 && rest <= -120; ++i, rest += 120)
                (front->*r.wheelDown)();
            rest = std::clamp(rest, -119, 119);
            return true;
        }
        case QEvent::FocusIn:
            if (r.enter)
                (front->*r.enter)();
            return false;
        case QEvent::FocusOut:
            if (r.exit)
                (front->*r.exit)();
            return false;
        default:
            return false;
        }
    }

private:
    std::map<QObject*, Routes> routes_;
    std::map<QObject*, int> wheelRest_;
};

// The action list's Alt shortcuts. Alt+W and Alt+M are also the mnemonics of
// the "Vie&w" menu and the " &Manual " tab; the actions take precedence, so
// the key is claimed before Qt's shortcut map could call it ambiguous.
class TSetpointShortcuts : public QObject {
public:
    explicit TSetpointShortcuts(TPsuFrontpF* front) : QObject(front), front_(front) {}

    void Add(int key, QAction* action) { actions_[key] = action; }

protected:
    bool eventFilter(QObject* watched, QEvent* e) override
    {
        const QEvent::Type t = e->type();
        if (t != QEvent::ShortcutOverride && t != QEvent::KeyPress)
            return false;
        auto* k = static_cast<QKeyEvent*>(e);
        const Qt::KeyboardModifiers mods = k->modifiers() & ~Qt::KeypadModifier;
        if (mods != Qt::AltModifier)
            return false;
        const auto it = actions_.find(k->key());
        if (it == actions_.end())
            return false;
        auto* w = qobject_cast<QWidget*>(watched);
        if (!w || w->window() != front_)
            return false;
        e->accept();
        if (t == QEvent::KeyPress && !k->isAutoRepeat())
            it->second->trigger();
        return true;
    }

private:
    TPsuFrontpF* front_;
    std::map<int, QAction*> actions_;
};

// One set-point with the edit that enters it and the bar that follows it.
struct SetpointEdit {
    QLineEdit* edit;
    QScrollBar* bar;
    std::atomic<double>& value;
    const std::atomic<double>& limit;
    double scale;         // bar positions per unit
    const char* format;   // the edit's
};

SetpointEdit VoltEdit(TPsuFrontpF& w)
{
    return {w.volted, w.voltsb, VoltSet, VoltLimit, 10.0, "%.2f"};
}

SetpointEdit CurrEdit(TPsuFrontpF& w)
{
    return {w.amped, w.ampssb, CurrSet, CurrLimit, 10.0, "%.2f"};
}

SetpointEdit PowerEdit(TPsuFrontpF& w)
{
    return {w.watted, w.wattsb, PowerSet, PowerLimit, 1.0, "%.0f"};
}

SetpointEdit NegCurrEdit(TPsuFrontpF& w)
{
    return {w.negamped, w.negampssb, NegCurrSet, NegCurrLimit, 10.0, "%.2f"};
}

SetpointEdit NegPowerEdit(TPsuFrontpF& w)
{
    return {w.negwatted, w.negwattsb, NegPowerSet, NegPowerLimit, 1.0, "%.0f"};
}

// A set-point entered with Enter is the unit's as it is, and its edit shows
// it. The bar only moves to the position nearest to it: its change handler
// would read the set-point back in 0.1 V or 0.1 A steps, so the keeper gives
// the set-point its value back.
void TakeEnteredSetpoint(TPsuFrontpF& w, const SetpointEdit& s, double value)
{
    s.value = value;
    {
        const SetpointKeeper keep(w);
        s.bar->setValue(BarPosition(value * s.scale));
    }
    s.edit->setText(FormatValue(s.format, value));
}

// Enter in a positive edit. A negative number in the current or power edit
// (`neg` given) is the negative set-point instead.
void EnterPositiveSetpoint(TPsuFrontpF& w, const SetpointEdit& pos, const SetpointEdit* neg)
{
    const double typed = ReadPositiveEditValue(TextOf(pos.edit));
    if (typed >= 0.0 || !neg) {
        TakeEnteredSetpoint(w, pos, PositiveSetpointWithin(typed, pos.limit.load(), pos.bar, pos.scale));
        w.RampSetpoints(!ShiftHeld.load());
        return;
    }
    // No 110 % rule on this path: the negative bar's range limits the value.
    TakeEnteredSetpoint(w, *neg, WithinBarRange(typed, neg->bar, neg->scale));
    SendComm(CW_NEGSETPOINTS);
    // The positive set-point stays what it was, and its edit shows it again.
    pos.edit->setText(FormatValue(pos.format, pos.value.load()));
    w.tabInfo->setCurrentWidget(w.Tabmanual);
}

// Enter in a negative set-point edit. A positive number is taken as its
// negative; text that is not a number changes and sends nothing (false).
bool EnterNegativeSetpoint(TPsuFrontpF& w, const SetpointEdit& s)
{
    const std::string text = TextOf(s.edit);
    double value = 0.0;
    if (!ReadNegativeEditValue(text, value)) {
        ShowWarningBox(NotANumberMessage(text));
        return false;
    }
    if (value > 0.0)
        value = -value;
    TakeEnteredSetpoint(w, s, NegativeSetpointWithin(value, s.limit.load(), s.bar, s.scale));
    SendComm(CW_NEGSETPOINTS);
    return true;
}

// Like Tab, the shortcut selects the edit's text, so that what is typed next
// replaces it instead of being added to the old value.
void FocusForEntry(QLineEdit* edit)
{
    edit->setFocus(Qt::ShortcutFocusReason);
    edit->selectAll();
}

}   // namespace

// --- slow ramp ----------------------------------------------------------------

void TPsuFrontpF::RampSetpoints(bool slow)
{
    if (slow && animateMN->isChecked() && !RampActive) {
        const double dc = CurrSet.load() - RampLastCurr;
        const double dv = VoltSet.load() - RampLastVolt;
        const double dp = PowerSet.load() - RampLastPower;
        if (std::fabs(dc) > kRampMinChange || std::fabs(dv) > kRampMinChange || std::fabs(dp) > kRampMinChange) {
            RampActive = true;
            RampStepNo = 0;
            RampStepCurr = dc * kRampStepFraction;
            RampStepVolt = dv * kRampStepFraction;
            RampStepPower = dp * kRampStepFraction;
        }
    }
    if (slow && RampActive) {
        RampStepNo += 1;
        CurrSet = RampLastCurr + RampStepCurr * RampStepNo;
        VoltSet = RampLastVolt + RampStepVolt * RampStepNo;
        PowerSet = RampLastPower + RampStepPower * RampStepNo;
        // The bars follow, but the ramp sends its own values, not the bars'
        // 0.1 V and 0.1 A steps read back, so that no step goes back; the
        // edits show them also where a bar stays where it was.
        {
            const SetpointKeeper keep(*this);
            ampssb->setValue(BarPosition(CurrSet.load() * 10.0));
            voltsb->setValue(BarPosition(VoltSet.load() * 10.0));
            wattsb->setValue(BarPosition(PowerSet.load()));
        }
        amped->setText(FormatValue("%.2f", CurrSet.load()));
        volted->setText(FormatValue("%.2f", VoltSet.load()));
        watted->setText(FormatValue("%.0f", PowerSet.load()));
        if (RampStepNo >= kRampSteps) {
            RampActive = false;
            RampLastCurr = CurrSet.load();
            RampLastVolt = VoltSet.load();
            RampLastPower = PowerSet.load();
        }
        SendComm(CW_SETPOINTS);
        return;
    }
    RampLastCurr = CurrSet.load();
    RampLastVolt = VoltSet.load();
    RampLastPower = PowerSet.load();
    RampStepCurr = 0.0;
    RampStepVolt = 0.0;
    RampStepPower = 0.0;
    SendComm(CW_SETPOINTS);
}

void TPsuFrontpF::animateMNClick()
{
    // Unchecked in the middle of a ramp: take the last step at once.
    if (!animateMN->isChecked()) {
        RampStepNo = kRampSteps - 1;
        RampSetpoints(true);
    }
}

// --- Enter in the edits ---------------------------------------------------------

void TPsuFrontpF::voltedKeyPress(char& key)
{
    if (key == 13)
        EnterPositiveSetpoint(*this, VoltEdit(*this), nullptr);
    key = NumKeyFilter(key);
}

void TPsuFrontpF::ampedKeyPress(char& key)
{
    if (key == 13) {
        const SetpointEdit neg = NegCurrEdit(*this);
        EnterPositiveSetpoint(*this, CurrEdit(*this), &neg);
    }
    key = NumKeyFilter(key);
}

void TPsuFrontpF::wattedKeyPress(char& key)
{
    if (key == 13) {
        const SetpointEdit neg = NegPowerEdit(*this);
        EnterPositiveSetpoint(*this, PowerEdit(*this), &neg);
    }
    key = NumKeyFilter(key);
}

void TPsuFrontpF::negampedKeyPress(char& key)
{
    if (key == 13 && !EnterNegativeSetpoint(*this, NegCurrEdit(*this))) {
        key = 0;
        return;
    }
    key = NumKeyFilter(key);
}

void TPsuFrontpF::negwattedKeyPress(char& key)
{
    if (key == 13 && !EnterNegativeSetpoint(*this, NegPowerEdit(*this))) {
        key = 0;
        return;
    }
    key = NumKeyFilter(key);
}

// --- scroll bars ----------------------------------------------------------------

void TPsuFrontpF::voltsbChange()
{
    // Before the first show the bars are only placed from the set-points.
    if (!FrontReady)
        return;
    VoltSet = voltsb->value() * 0.1;
    volted->setText(FormatValue("%.2f", VoltSet.load()));
    if (focusWidget() == voltsb)
        RampSetpoints(false);
}

void TPsuFrontpF::ampssbChange()
{
    if (!FrontReady)
        return;
    CurrSet = ampssb->value() * 0.1;
    amped->setText(FormatValue("%.2f", CurrSet.load()));
    if (focusWidget() == ampssb)
        RampSetpoints(false);
}

void TPsuFrontpF::wattsbChange()
{
    if (!FrontReady)
        return;
    PowerSet = static_cast<double>(wattsb->value());
    watted->setText(FormatValue("%.0f", PowerSet.load()));
    if (focusWidget() == wattsb)
        RampSetpoints(false);
}

void TPsuFrontpF::negampssbChange()
{
    NegCurrSet = negampssb->value() * 0.1;
    negamped->setText(FormatValue("%.2f", NegCurrSet.load()));
    if (focusWidget() == negampssb)
        SendComm(CW_NEGSETPOINTS);
}

void TPsuFrontpF::negwattsbChange()
{
    NegPowerSet = static_cast<double>(negwattsb->value());
    negwatted->setText(FormatValue("%.0f", NegPowerSet.load()));
    if (focusWidget() == negwattsb)
        SendComm(CW_NEGSETPOINTS);
}

// --- mouse wheel: one bar position, applied at once, never ramped ---------------

void TPsuFrontpF::voltedMouseWheelUp()
{
    WheelStep(voltsb, +1);
}

void TPsuFrontpF::voltedMouseWheelDown()
{
    WheelStep(voltsb, -1);
}

void TPsuFrontpF::ampedMouseWheelUp()
{
    WheelStep(ampssb, +1);
}

void TPsuFrontpF::ampedMouseWheelDown()
{
    WheelStep(ampssb, -1);
}

void TPsuFrontpF::wattedMouseWheelUp()
{
    WheelStep(wattsb, +1);
}

void TPsuFrontpF::wattedMouseWheelDown()
{
    WheelStep(wattsb, -1);
}

// --- focus: the display refresh paints the edits with their tag ----------------

void TPsuFrontpF::voltedEnter()
{
    voltedTag = kEditTagFocused;
}

void TPsuFrontpF::voltedExit()
{
    voltedTag = kEditTagUnfocused;
}

void TPsuFrontpF::ampedEnter()
{
    ampedTag = kEditTagFocused;
}

void TPsuFrontpF::ampedExit()
{
    ampedTag = kEditTagUnfocused;
}

void TPsuFrontpF::wattedEnter()
{
    wattedTag = kEditTagFocused;
}

void TPsuFrontpF::wattedExit()
{
    wattedTag = kEditTagUnfocused;
}

// --- keyboard actions -------------------------------------------------------------

void TPsuFrontpF::nastvoltExecute()
{
    FocusForEntry(volted);
}

void TPsuFrontpF::nastprudExecute()
{
    FocusForEntry(amped);
}

void TPsuFrontpF::nastwattExecute()
{
    FocusForEntry(watted);
}

void TPsuFrontpF::nastavnegiExecute()
{
    tabInfo->setCurrentWidget(Tabmanual);
    FocusForEntry(negamped);
}

void TPsuFrontpF::nastavnegwExecute()
{
    tabInfo->setCurrentWidget(Tabmanual);
    FocusForEntry(negwatted);
}

void TPsuFrontpF::manualmodeaExecute()
{
    tabInfo->setCurrentWidget(Tabmanual);
}

// --- wiring -----------------------------------------------------------------------

void TPsuFrontpF::WireSetpointControls()
{
    // The bars take the focus when the operator uses them: that is how their
    // handlers tell the operator's move from a move made by code.
    for (QScrollBar* bar : {voltsb, ampssb, wattsb, negampssb, negwattsb})
        bar->setFocusPolicy(Qt::StrongFocus);
    // valueChanged fires for code and operator alike, only on a real change.
    connect(voltsb, &QScrollBar::valueChanged, this, [this] { voltsbChange(); });
    connect(ampssb, &QScrollBar::valueChanged, this, [this] { ampssbChange(); });
    connect(wattsb, &QScrollBar::valueChanged, this, [this] { wattsbChange(); });
    connect(negampssb, &QScrollBar::valueChanged, this, [this] { negampssbChange(); });
    connect(negwattsb, &QScrollBar::valueChanged, this, [this] { negwattsbChange(); });

    auto* input = new TSetpointEditInput(this);
    input->Watch(volted, {&TPsuFrontpF::voltedKeyPress, &TPsuFrontpF::voltedMouseWheelUp,
                          &TPsuFrontpF::voltedMouseWheelDown, &TPsuFrontpF::voltedEnter, &TPsuFrontpF::voltedExit});
    input->Watch(amped, {&TPsuFrontpF::ampedKeyPress, &TPsuFrontpF::ampedMouseWheelUp,
                         &TPsuFrontpF::ampedMouseWheelDown, &TPsuFrontpF::ampedEnter, &TPsuFrontpF::ampedExit});
    input->Watch(watted, {&TPsuFrontpF::wattedKeyPress, &TPsuFrontpF::wattedMouseWheelUp,
                          &TPsuFrontpF::wattedMouseWheelDown, &TPsuFrontpF::wattedEnter, &TPsuFrontpF::wattedExit});
    input->Watch(negamped, {&TPsuFrontpF::negampedKeyPress, nullptr, nullptr, nullptr, nullptr});
    input->Watch(negwatted, {&TPsuFrontpF::negwattedKeyPress, nullptr, nullptr, nullptr, nullptr});

    auto* shortcuts = new TSetpointShortcuts(this);
    const auto makeAction = [this, shortcuts](const char* name, int key, void (TPsuFrontpF::*handler)()) {
        auto* a = new QAction(this);
        a->setObjectName(QString::fromLatin1(name));
        a->setShortcut(QKeySequence(static_cast<int>(Qt::ALT) | key));
        a->setShortcutContext(Qt::WindowShortcut);
        this->addAction(a);
        connect(a, &QAction::triggered, this, [this, handler] { (this->*handler)(); });
        shortcuts->Add(key, a);
        return a;
    };
    nastvolt = makeAction("nastvolt", Qt::Key_V, &TPsuFrontpF::nastvoltExecute);
    nastprud = makeAction("nastprud", Qt::Key_A, &TPsuFrontpF::nastprudExecute);
    nastwatt = makeAction("nastwatt", Qt::Key_W, &TPsuFrontpF::nastwattExecute);
    nastavnegi = makeAction("nastavnegi", Qt::Key_N, &TPsuFrontpF::nastavnegiExecute);
    nastavnegw = makeAction("nastavnegw", Qt::Key_E, &TPsuFrontpF::nastavnegwExecute);
    manualmodea = makeAction("manualmodea", Qt::Key_M, &TPsuFrontpF::manualmodeaExecute);
    qApp->installEventFilter(shortcuts);

    // The item checks itself before its handler runs.
    connect(animateMN, &QAction::triggered, this, [this] { animateMNClick(); });

    WireOutputControls();
    WireMenuItems();
}
