#pragma once
// Helpers of the set-point, output and menu tests: a probe in place of the
// communication window that also notes the set-points at every event, key
// and mouse input for the edits and labels, and a fixture with a unit's
// ratings applied to the bars.
#include <QApplication>
#include <QKeyEvent>
#include <QLineEdit>
#include <QMouseEvent>
#include <QScrollBar>
#include <QWheelEvent>

#include <string>
#include <vector>

#include "frontpanel/setpoints.h"
#include "platform/numbers.h"
#include "test_frontpanel_util.h"

namespace sptest {

// Every LM_COMMWND event with the set-points and output word as they stood
// when it arrived (a sent event is handled within the sender's call).
class SetpointProbe : public fptest::CommProbe {
public:
    struct Seen {
        int code = -1;
        double volt = 0, curr = 0, power = 0, negCurr = 0, negPower = 0;
        bool output = false;
    };
    intptr_t HandleMessage(int msg, intptr_t code, intptr_t arg) override
    {
        if (msg == plat::LM_COMMWND)
            seen.push_back({static_cast<int>(code), VoltSet.load(), CurrSet.load(), PowerSet.load(),
                            NegCurrSet.load(), NegPowerSet.load(), OutputOn.load()});
        return CommProbe::HandleMessage(msg, code, arg);
    }
    std::vector<Seen> Of(int code) const
    {
        std::vector<Seen> out;
        for (const Seen& s : seen)
            if (s.code == code)
                out.push_back(s);
        return out;
    }
    void Clear()
    {
        seen.clear();
        events.clear();
    }
    std::vector<Seen> seen;
};

inline void SendKey(QWidget* w, int key, const QString& text, Qt::KeyboardModifiers mods = Qt::NoModifier)
{
    QKeyEvent press(QEvent::KeyPress, key, mods, text);
    QApplication::sendEvent(w, &press);
    QKeyEvent release(QEvent::KeyRelease, key, mods, text);
    QApplication::sendEvent(w, &release);
}

// Types the characters one by one, as the keyboard would.
inline void Type(QWidget* w, const std::string& chars)
{
    for (char c : chars) {
        int key = Qt::Key_unknown;
        if (c >= '0' && c <= '9')
            key = Qt::Key_0 + (c - '0');
        else if (c >= 'a' && c <= 'z')
            key = Qt::Key_A + (c - 'a');
        else if (c >= 'A' && c <= 'Z')
            key = Qt::Key_A + (c - 'A');
        else
            key = static_cast<unsigned char>(c);   // Qt's key codes for ASCII punctuation are the characters
        SendKey(w, key, QString(QChar::fromLatin1(c)));
    }
}

// Replaces the edit's text by typing, then presses Enter (with Shift when asked).
inline void Enter(QLineEdit* edit, const std::string& chars, bool shift = false)
{
    edit->clear();
    Type(edit, chars);
    if (shift)
        SendKey(edit, Qt::Key_Shift, QString(), Qt::ShiftModifier);
    SendKey(edit, Qt::Key_Return, QStringLiteral("\r"), shift ? Qt::ShiftModifier : Qt::NoModifier);
}

inline void Wheel(QWidget* w, int delta)
{
    const QPointF pos(5, 5);
    QWheelEvent e(pos, w->mapToGlobal(pos), QPoint(), QPoint(0, delta), Qt::NoButton, Qt::NoModifier,
                  Qt::NoScrollPhase, false);
    QApplication::sendEvent(w, &e);
}

inline void MouseEvent(QWidget* w, QEvent::Type type)
{
    const QPointF pos(2, 2);
    QMouseEvent e(type, pos, w->mapToGlobal(pos), Qt::LeftButton,
                  type == QEvent::MouseButtonRelease ? Qt::NoButton : Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(w, &e);
}

inline void Click(QWidget* w)
{
    MouseEvent(w, QEvent::MouseButtonPress);
    MouseEvent(w, QEvent::MouseButtonRelease);
}

// Press, release, double-click press, release: what a double click delivers.
inline void DoubleClick(QWidget* w)
{
    Click(w);
    MouseEvent(w, QEvent::MouseButtonDblClick);
    MouseEvent(w, QEvent::MouseButtonRelease);
}

inline void ResetRamp()
{
    RampActive = false;
    RampStepNo = 0;
    RampLastCurr = RampLastVolt = RampLastPower = 0.0;
    RampStepCurr = RampStepVolt = RampStepPower = 0.0;
}

// The main window with a probe in place of the communication window and the
// ratings of a 60 V / 10 A / 600 W unit applied to the bars as the
// device-ready handling does (a "-CP-" model with -10 A and -600 W when asked).
class SetpointTest : public fptest::FrontPanelTest {
protected:
    void SetUp() override
    {
        FrontPanelTest::SetUp();
        ResetRamp();
        ApplyRatings(false);
        sp = std::make_unique<SetpointProbe>();
        // Start from a state where the last applied values are the set-points.
        front->RampSetpoints(false);
        sp->Clear();
        probe->events.clear();
    }
    void TearDown() override
    {
        sp.reset();
        ResetRamp();
        ShiftHeld = false;
        FrontPanelTest::TearDown();
    }
    void ApplyRatings(bool cp)
    {
        IsCpModel = cp;
        VoltLimit = 60.0;
        CurrLimit = 10.0;
        PowerLimit = 600.0;
        NegCurrLimit = cp ? -10.0 : 0.0;
        NegPowerLimit = cp ? -600.0 : 0.0;
        const double f = cp ? 10.1 : 10.0;
        front->voltsb->setMaximum(static_cast<int>(plat::RoundHalfEven(f * 60.0)));
        front->ampssb->setMaximum(static_cast<int>(plat::RoundHalfEven(f * 10.0)));
        front->wattsb->setMaximum(static_cast<int>(plat::RoundHalfEven(1.019 * 600.0)));
        if (cp) {
            front->negampssb->setMinimum(static_cast<int>(plat::RoundHalfEven(10.1 * -10.0)));
            front->negwattsb->setMinimum(static_cast<int>(plat::RoundHalfEven(1.019 * -600.0)));
        }
    }
    // Places a positive bar without the operator: the set-point follows it.
    void PlaceBar(QScrollBar* bar, int pos)
    {
        front->client->setFocus();
        bar->setValue(pos);
    }
    std::unique_ptr<SetpointProbe> sp;
};

} // namespace sptest
