// A curve row's negative current reaches the negative current edit, also when
// the negative bar already stands at the row's position and so raises no
// change of its own.
#include <QLineEdit>
#include <QScrollBar>

#include "programs/program_grids.h"
#include "programs_test_util.h"

using namespace progtest;

namespace {

class CurveSetpointEdits : public ProgramsTest {
protected:
    void SetUp() override
    {
        withCommWindow = true;
        ProgramsTest::SetUp();
        front->connectmiTag = 1;
        IsCpModel = true;
    }
    void TearDown() override
    {
        RampActive = false;
        ShiftHeld = false;
        ProgramsTest::TearDown();
    }
};

} // namespace

TEST_F(CurveSetpointEdits, NegativeCurrentShowsInItsEditWhereTheBarStays)
{
    // -1.04 A rounds to the bar position -10, where the bar stands already.
    LoadCurve({{5.0, -1.04, 10, 0}, {6.0, -1.03, 10, 0}});
    front->negampssb->setValue(-10);
    front->negamped->clear();

    // A running program's step...
    front->statstopmenuClick();
    plat::ProcessMessages();
    ASSERT_TRUE(ProgramRunning.load());
    EXPECT_DOUBLE_EQ(NegCurrSet.load(), -1.04);
    EXPECT_EQ(front->negampssb->value(), -10);
    EXPECT_EQ(front->negamped->text().toStdString(), "-1.04");
    front->statstopmenuClick();
    ASSERT_FALSE(ProgramRunning.load());

    // ...and a row applied from the grid with Shift and a double click.
    ShiftHeld = true;
    front->vacurvesg->SetCurrentCell(1, 2);
    front->vacurvesgDblClick();
    EXPECT_DOUBLE_EQ(NegCurrSet.load(), -1.03);
    EXPECT_EQ(front->negampssb->value(), -10);
    EXPECT_EQ(front->negamped->text().toStdString(), "-1.03");
}
