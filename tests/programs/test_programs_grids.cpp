// The program grids: edits stored into the tables, the key filter of the
// number cells, the row commands, the selection labels, the colours and the
// Shift double click that applies one curve row.
#include <QAction>
#include <QHeaderView>
#include <QMouseEvent>
#include <QApplication>
#include <QComboBox>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QScrollBar>
#include <QTest>

#include "app/utilsu.h"
#include "platform/inifile.h"
#include "programs/program_grids.h"
#include "programs_test_util.h"

using namespace progtest;

namespace {

// Sizes the grid to one row per given step plus title row 0, renumbers the step column, then
// writes each triple into columns 2, 3 and 4 (Duration, V, A) of rows 1 upward. Column 1 (Runtime)
// is left as the grid has it.
void SetCurve(TProgramGrid* g, const std::vector<std::array<const char*, 3>>& rows)
{
    // The extra row is the title row, so three triples give a RowCount of 4.
    g->SetRowCount(static_cast<int>(rows.size()) + 1);
    // The step column is renumbered for the new row count before any data is written, so the data
    // writes only touch columns 2 to 4.
    RenumberCurveRows(g);
    for (size_t r = 0; r < rows.size(); ++r)
        for (int c = 0; c < 3; ++c)
            SetCell(g, c + 2, static_cast<int>(r) + 1, QString::fromLatin1(rows[r][c]));
}

// Collects one column's text from row 1 to the last row, leaving out title row 0. A grid with
// RowCount 5 gives four entries.
std::vector<QString> Column(const TProgramGrid* g, int col)
{
    std::vector<QString> out;
    for (int r = 1; r < g->RowCount(); ++r)
        out.push_back(Cell(g, col, r));
    return out;
}

// Sends only key presses, with Qt::Key_unknown and the character as the event text, so the widget
// reacts to the text alone. No release events are sent, unlike QTest::keyClicks.
void TypeKeys(QWidget* w, const QString& keys)
{
    for (const QChar ch : keys) {
        QKeyEvent press(QEvent::KeyPress, Qt::Key_unknown, Qt::NoModifier, QString(ch));
        QApplication::sendEvent(w, &press);
    }
}

} // namespace

using ProgramGrids = ProgramsTest;

TEST_F(ProgramGrids, TimingCellEditsAreStoredAndShownInNormalForm)
{
    struct Case {
        int col;
        const char* typed;
        const char* shown;
    };
    // Each column is typed into more than once, so the table ends with the last case of that
    // column. Column 2 ends on "xyz" shown as 0s, column 4 on "blink" shown as Light, and column 5
    // on "on" shown as off.
    const Case cases[] = {
        {2, "5m", "5m 0s"},   {2, "xyz", "0s"},     {3, "90", "1m 30s"}, {3, "", "0s"},
        {4, "Blink", "Blink"}, {4, "blink", "Light"}, {5, "ON", "ON"},     {5, "on", "off"},
        {6, "1h30m", "1h 30m"}, {6, "2d", "2d 0h"},
    };
    TProgramGrid* p = front->programsgrid;
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.typed) + " in column " + std::to_string(c.col));
        SetCell(p, c.col, 4, QString::fromLatin1(c.typed));
        // Validation is called directly with column and row, as the grid does after an edit, so no
        // editor widget is involved.
        front->programsgridValidateEntry(c.col, 4);
        EXPECT_EQ(Cell(p, c.col, 4), c.shown);
    }
    // The last value of each column is in the table.
    const TTimingChannel& ch = TimingTable[4];
    // The shown 0s and the stored value differ for text that is not a duration: "xyz" and the
    // empty text both store -3.
    EXPECT_EQ(ch.OnTime, -3);
    EXPECT_EQ(ch.OffTime, -3);
    EXPECT_EQ(ch.Blink, -1);
    EXPECT_EQ(ch.Active, 0);
    // "2d" is stored in seconds: 2 × 86400 = 172800.
    EXPECT_EQ(ch.TotalTime, 2 * 86400);

    // While a program runs an edit is not stored, and the cell keeps the text.
    ProgramRunning = true;
    SetCell(p, 2, 4, "7s");
    front->programsgridValidateEntry(2, 4);
    // The table still holds -3 from the "xyz" case, not the 7 seconds just typed.
    EXPECT_EQ(TimingTable[4].OnTime, -3);
    EXPECT_EQ(Cell(p, 2, 4), "7s");
}

TEST_F(ProgramGrids, CurveCellEditsAreStoredAndTheTotalFollows)
{
    TProgramGrid* g = front->vacurvesg;
    // Steps of 10, 20 and 30 s. GridToCurveTable then copies them into CurveTable, so the table is
    // complete before row 2 is edited.
    SetCurve(g, {{"10", "1", "1"}, {"20", "2", "2"}, {"30", "3", "3"}});
    front->GridToCurveTable();
    struct Case {
        int col;
        const char* typed;
        const char* shown;
    };
    // The V column ends on "12.345678": the cell rounds it to 12.35, but the table keeps every
    // digit. The A column ends on "1e400", which overflows a double and is shown and stored as 0.
    const Case cases[] = {{2, "5m", "5m 0s"}, {3, "1.5", "1.50"}, {3, "abc", "0.00"},
                          {4, "-2", "-2.00"}, {4, "1e400", "0.00"}, {3, "12.345678", "12.35"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.typed);
        SetCell(g, c.col, 2, QString::fromLatin1(c.typed));
        front->vacurvesgValidateEntry(c.col, 2);
        EXPECT_EQ(Cell(g, c.col, 2), c.shown);
    }
    EXPECT_EQ(CurveTable[2].Duration, 300);
    EXPECT_DOUBLE_EQ(CurveTable[2].Volt.value(), 12.345678);
    EXPECT_DOUBLE_EQ(CurveTable[2].Ampe.value(), 0.0);
    // 10 s + 5 min + 30 s
    EXPECT_EQ(front->tottimel->text(), "5m 40s");

    ProgramRunning = true;
    SetCell(g, 2, 1, "1h");
    front->vacurvesgValidateEntry(2, 1);
    // With a program running, row 1 keeps its 10 s from SetCurve instead of taking the typed 1h.
    EXPECT_EQ(CurveTable[1].Duration, 10);
}

// vacurvesgKeyPress returns the key to keep, a replacement, or 0 to drop it. In the sampled V and
// A columns, digits, '.', '-', 'E', 'e' and backspace (8) pass, ',' becomes '.', and letters,
// space and '\r' are dropped. Columns 1 and 2 pass every sampled key.
TEST_F(ProgramGrids, NumberCellsTakeOnlyNumberKeys)
{
    struct Case {
        int col;
        char key;
        char result;
    };
    const Case cases[] = {{3, '1', '1'}, {3, ',', '.'}, {3, '.', '.'}, {4, '-', '-'}, {4, 'E', 'E'},
                          {4, 'e', 'e'}, {3, 'a', 0},   {4, ' ', 0},   {3, '\r', 0},  {3, 8, 8},
                          {2, 'm', 'm'}, {2, ',', ','}, {1, 'x', 'x'}};
    for (const Case& c : cases)
        EXPECT_EQ(front->vacurvesgKeyPress(c.col, c.key), c.result) << c.col << " '" << c.key << "'";

    // Typed into the real cell editor, then committed with Enter.
    TProgramGrid* g = front->vacurvesg;
    g->SetCurrentCell(3, 1);   // selecting a V cell switches editing on
    EXPECT_TRUE(GridEditing(g));
    // edit() opens the cell's QLineEdit as a child of the grid, which findChild then locates.
    g->edit(g->IndexOf(3, 1));
    auto* editor = g->findChild<QLineEdit*>();
    ASSERT_NE(editor, nullptr);
    // Selecting the old text first makes the typed keys replace it rather than add to it.
    editor->selectAll();
    // The filter turns ',' into '.' and drops 'x', so "1,5x" leaves "1.5".
    TypeKeys(editor, QStringLiteral("1,5x"));
    EXPECT_EQ(editor->text(), "1.5");
    QKeyEvent enter(QEvent::KeyPress, Qt::Key_Return, Qt::NoModifier, QStringLiteral("\r"));
    QApplication::sendEvent(editor, &enter);
    // processEvents lets the commit reach the grid's validation, which reformats the cell to two
    // decimals and stores 1.5.
    QCoreApplication::processEvents();
    EXPECT_EQ(Cell(g, 3, 1), "1.50");
    EXPECT_DOUBLE_EQ(CurveTable[1].Volt.value(), 1.5);

    // A Duration cell takes any key and is read as a duration.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    ASSERT_EQ(g->findChild<QLineEdit*>(), nullptr);
    g->SetCurrentCell(2, 2);
    g->edit(g->IndexOf(2, 2));
    editor = g->findChild<QLineEdit*>();
    ASSERT_NE(editor, nullptr);
    editor->selectAll();
    TypeKeys(editor, QStringLiteral("5m"));
    QApplication::sendEvent(editor, &enter);
    QCoreApplication::processEvents();
    EXPECT_EQ(Cell(g, 2, 2), "5m 0s");
    EXPECT_EQ(CurveTable[2].Duration, 300);
}

TEST_F(ProgramGrids, AnEditorClosedWithoutAChangeKeepsTheExactValueBehindTheCell)
{
    const std::string path = home->Dir() + "/exact.time";
    // The file holds finer values than the cells show. Volt001=1234 shows as 1.23, On001 and
    // Duration001 are 3725 s (1h 2m 5s), and Blink001=5 shows as Light.
    WriteFile(path, "[Timing]\nBlink001=5\nOn001=3725\n[Curve]\nDuration001=3725\nVolt001=1234\nAmpe001=-1\n");
    openAnswer = path;
    front->readtimingmnClick();
    QKeyEvent enter(QEvent::KeyPress, Qt::Key_Return, Qt::NoModifier, QStringLiteral("\r"));
    // Each editor opened on its cell and closed with Enter, nothing typed.
    const auto openAndClose = [&](TProgramGrid* g, int col, int row) {
        SCOPED_TRACE(testing::Message() << "cell " << col << "," << row);
        g->SetCurrentCell(col, row);
        g->edit(g->IndexOf(col, row));
        // Cells that have no line edit are expected to open a combo box, so either kind is
        // accepted as the editor.
        QWidget* editor = g->findChild<QLineEdit*>();
        if (!editor)
            editor = g->findChild<QComboBox*>();
        ASSERT_NE(editor, nullptr);
        QApplication::sendEvent(editor, &enter);
        QCoreApplication::processEvents();
        // Flushing the closed editor keeps the next call from finding it with findChild.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    };
    for (int col = 2; col <= 4; ++col)
        openAndClose(front->vacurvesg, col, 1);
    openAndClose(front->programsgrid, 2, 1);
    openAndClose(front->programsgrid, 4, 1);
    EXPECT_EQ(Cell(front->vacurvesg, 3, 1), "1.23");
    EXPECT_EQ(Cell(front->programsgrid, 4, 1), "Light");

    // Every editor closed without a change, so the save writes the file's own values: 1234, not
    // the 1230 that the shown 1.23 would give, and Blink 5, not whatever Light maps to.
    front->savetimesmnClick();
    plat::IniFile saved;
    ASSERT_TRUE(saved.LoadFromFile(path));
    EXPECT_EQ(saved.ReadString("Curve", "Duration001", ""), "3725");
    EXPECT_EQ(saved.ReadString("Curve", "Volt001", ""), "1234");
    EXPECT_EQ(saved.ReadString("Curve", "Ampe001", ""), "-1");
    EXPECT_EQ(saved.ReadString("Timing", "On001", ""), "3725");
    EXPECT_EQ(saved.ReadString("Timing", "Blink001", ""), "5");
}

// Text typed into a cell is the operator's value, also where it reads as the
// cell did: 0.00 over a voltage missing from the file, 1.23 over 1.234. What
// no one typed over stays, and a save writes it back meaning the same.
TEST_F(ProgramGrids, TextTypedIntoACellIsTheOperatorsValueAlsoWhereItReadsAsBefore)
{
    const std::string path = home->Dir() + "/typed.time";
    // Step 1 has no Volt or Ampe key, so both of its cells show 0.00. Step 2's 1234 shows as 1.23.
    WriteFile(path, "[Curve]\nDuration001=60\nDuration002=60\nVolt002=1234\nAmpe002=500\n");
    openAnswer = path;
    front->readtimingmnClick();
    TProgramGrid* g = front->vacurvesg;
    ASSERT_EQ(Cell(g, 3, 1), "0.00");
    ASSERT_EQ(Cell(g, 4, 1), "0.00");
    ASSERT_EQ(Cell(g, 3, 2), "1.23");
    const auto typeInto = [&](int col, int row, const QString& text) {
        SCOPED_TRACE(testing::Message() << "cell " << col << "," << row);
        g->SetCurrentCell(col, row);
        g->edit(g->IndexOf(col, row));
        auto* editor = g->findChild<QLineEdit*>();
        ASSERT_NE(editor, nullptr);
        editor->selectAll();
        // QTest sends a press and a release per character and then Return, so the commit follows
        // the full path through the filter and validation.
        QTest::keyClicks(editor, text);
        QTest::keyClick(editor, Qt::Key_Return);
        QCoreApplication::processEvents();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    };
    typeInto(3, 1, QStringLiteral("0.00"));
    typeInto(3, 2, QStringLiteral("1.23"));
    EXPECT_EQ(CurveTable[1].Volt, 0.0);
    EXPECT_EQ(CurveTable[2].Volt, 1.23);
    // Ampe001 was never typed over, so it stays empty, and the save below writes no Ampe001 key.
    EXPECT_EQ(CurveTable[1].Ampe, std::nullopt);
    EXPECT_EQ(Cell(g, 3, 1), "0.00");

    front->savetimesmnClick();
    plat::IniFile saved;
    ASSERT_TRUE(saved.LoadFromFile(path));
    EXPECT_EQ(saved.ReadString("Curve", "Volt001", ""), "0");
    EXPECT_FALSE(saved.ValueExists("Curve", "Ampe001"));
    // The typed 1.23 is saved as 1230, three decimals in the file, so the 1.234 read earlier is
    // replaced.
    EXPECT_EQ(saved.ReadString("Curve", "Volt002", ""), "1230");
    EXPECT_EQ(saved.ReadString("Curve", "Ampe002", ""), "500");
}

TEST_F(ProgramGrids, TheStatusAndRuntimeColumnsAreNeverEdited)
{
    // Editing is switched on first, so only the Runtime column can be what stops the editor from
    // opening.
    SetGridEditing(front->vacurvesg, true);
    front->vacurvesg->SetCurrentCell(1, 1);
    front->vacurvesg->edit(front->vacurvesg->IndexOf(1, 1));
    EXPECT_EQ(front->vacurvesg->findChild<QLineEdit*>(), nullptr);

    // Choosing a channel's status cell moves on to its ON cell.
    TimingTable[3].PhaseLeft = 3723;
    // Column 1 of row 3 is chosen. The grid ends on column 2, and totaltimel shows PhaseLeft 3723
    // s as 1h 2m 3s.
    front->programsgrid->SetCurrentCell(1, 3);
    EXPECT_EQ(front->programsgrid->Col(), 2);
    EXPECT_EQ(front->programsgrid->Row(), 3);
    EXPECT_EQ(front->totaltimel->text(), " 0w 0d 1h 2m 3s");
}

TEST_F(ProgramGrids, SelectingACellShowsItsFullValue)
{
    TTimingChannel& ch = TimingTable[2];
    ch.OnTime = 90;
    ch.OffTime = 0;
    ch.Blink = 1;
    ch.Active = 1;
    ch.TotalTime = 86400 * 8;
    // Each label uses the full form: 90 s reads " 0w 0d 0h 1m30s" and 8 days read " 1w 1d 0h 0m
    // 0s". OffTime 0 reads "0s", and Blink and Active show as "1" and "ON".
    const std::pair<int, const char*> timing[] = {
        {2, " 0w 0d 0h 1m30s"}, {3, "0s"}, {4, "1"}, {5, "ON"}, {6, " 1w 1d 0h 0m 0s"}};
    for (const auto& [col, text] : timing) {
        front->programsgridSelectCell(col, 2);
        EXPECT_EQ(front->totaltimel->text(), text) << col;
    }

    // The fields are given in the order V, A, Duration: step 2 is 12.346 V, -2 A, 30 s. Only
    // CurveTable gets values here; the grid is just resized to three steps.
    CurveTable[1] = {1.0, 0.5, 60, 0};
    CurveTable[2] = {12.346, -2.0, 30, 0};
    CurveTable[3] = {3.0, 0.25, 40, 0};
    front->vacurvesg->SetRowCount(4);
    // Whichever column of step 2 is chosen, restimel shows 60 + 30 = 90 s, which is 1m 30s.
    const std::pair<int, const char*> curve[] = {{2, "0m 30s"}, {3, " 12.35"}, {4, " -2.00"}};
    for (const auto& [col, text] : curve) {
        front->vacurvesgSelectCell(col, 2);
        EXPECT_EQ(front->vacurla->text(), text) << col;
        // The run time at the end of the chosen step.
        EXPECT_EQ(front->restimel->text(), "1m 30s");
    }
    front->vacurla->setText(QStringLiteral("kept"));
    // The Runtime column leaves vacurla as it was, but restimel still moves to step 3: 60 + 30 +
    // 40 = 130 s, which is 2m 10s.
    front->vacurvesgSelectCell(1, 3);
    EXPECT_EQ(front->vacurla->text(), "kept");
    EXPECT_EQ(front->restimel->text(), "2m 10s");
}

TEST_F(ProgramGrids, RowCommandsRenumberAndStayWithin999Steps)
{
    TProgramGrid* g = front->vacurvesg;
    SetCurve(g, {{"1", "1", "1"}, {"2", "2", "2"}, {"3", "3", "3"}});
    g->SetCurrentCell(2, 2);
    // A blank row is inserted at the current row 2. The old steps 2 and 3 move down, and the step
    // column is renumbered 1 to 4.
    front->insertvaClick();
    ASSERT_EQ(g->RowCount(), 5);
    EXPECT_EQ(Column(g, 0), (std::vector<QString>{" 1", " 2", " 3", " 4"}));
    EXPECT_EQ(Column(g, 2), (std::vector<QString>{"1", "", "2", "3"}));

    // Append adds a blank step 5 after the last row, whichever cell is current.
    front->appendvaClick();
    EXPECT_EQ(Column(g, 0), (std::vector<QString>{" 1", " 2", " 3", " 4", " 5"}));
    EXPECT_EQ(Cell(g, 2, 5), "");

    g->SetCurrentCell(3, 2);
    // Deleting current row 2 removes the blank row that was inserted, and the numbers close up to
    // 1 to 4.
    front->deletevaClick();
    EXPECT_EQ(Column(g, 2), (std::vector<QString>{"1", "2", "3", ""}));
    EXPECT_EQ(Column(g, 0), (std::vector<QString>{" 1", " 2", " 3", " 4"}));

    // A full grid takes no more rows.
    g->SetRowCount(kMaxCurveRows);
    front->appendvaClick();
    front->insertvaClick();
    EXPECT_EQ(g->RowCount(), kMaxCurveRows);

    // Only the header row left: nothing to delete.
    g->SetRowCount(1);
    front->deletevaClick();
    EXPECT_EQ(g->RowCount(), 1);
    // Append also works from the title row alone and numbers the new row " 1".
    front->appendvaClick();
    EXPECT_EQ(g->RowCount(), 2);
    EXPECT_EQ(Cell(g, 0, 1), " 1");
}

TEST_F(ProgramGrids, DeletedRowReturnsFromTheTableUnlessSaved)
{
    TProgramGrid* g = front->vacurvesg;
    const std::vector<std::array<const char*, 3>> five = {
        {"10", "1", "1"}, {"20", "2", "2"}, {"30", "3", "3"}, {"40", "4", "4"}, {"50", "5", "5"}};
    SetCurve(g, five);
    front->GridToCurveTable();
    g->SetCurrentCell(2, 3);
    // The grid loses step 3 (30 s), but CurveTable still holds all five steps.
    front->deletevaClick();
    ASSERT_EQ(g->RowCount(), 5);
    // Stepping without a save rewrites the rows from the table by number.
    front->StepProgram();
    // The four grid rows are rewritten from table steps 1 to 4, so the deleted step 3 (3.00)
    // returns and step 5 no longer shows.
    EXPECT_EQ(Column(g, 3), (std::vector<QString>{"1.00", "2.00", "3.00", "4.00"}));

    // Deleted and saved: four steps in the file.
    SetCurve(g, five);
    front->GridToCurveTable();
    g->SetCurrentCell(2, 3);
    front->deletevaClick();
    // The save renumbers after the delete: step 40 s becomes 003 and step 50 s becomes 004. The 2
    // V and 2 A of step 2 are written as 2000.
    front->savetimesmnClick();
    ASSERT_TRUE(errors.empty());
    const std::string text = ReadFile(ProgramFileName);
    EXPECT_NE(text.find("Duration002=20\nVolt002=2000\nAmpe002=2000\nDuration003=40\n"), std::string::npos)
        << text;
    EXPECT_NE(text.find("Duration004=50"), std::string::npos);
    EXPECT_EQ(text.find("Duration005"), std::string::npos);
}

TEST_F(ProgramGrids, StepsBeforeTheActiveOneAreGreyAndTheActiveOneGreen)
{
    // The value expected wherever no step colour applies.
    constexpr uint32_t kDefault = 0x20000000;
    ActiveCurveStep = 4;
    for (int row = 1; row <= 6; ++row) {
        // With step 4 active, rows 1 to 3 expect grey 0x808080, row 4 green 0x008000 and later
        // rows the default, in columns 1 to 4. Column 0 and title row 0 always expect the default.
        const uint32_t expected = row < 4 ? 0x808080 : row == 4 ? 0x008000 : kDefault;
        for (int col = 1; col <= 4; ++col)
            EXPECT_EQ(front->vacurvesgPrepareCanvas(col, row), expected) << col << "," << row;
        EXPECT_EQ(front->vacurvesgPrepareCanvas(0, row), kDefault);
    }
    EXPECT_EQ(front->vacurvesgPrepareCanvas(2, 0), kDefault);
    // An active step of 0 or -1 colours no row.
    for (const int none : {0, -1}) {
        ActiveCurveStep = none;
        for (int row = 1; row <= 3; ++row)
            EXPECT_EQ(front->vacurvesgPrepareCanvas(2, row), kDefault);
    }
}

TEST_F(ProgramGrids, ShiftDoubleClickOnRuntimeAppliesTheRow)
{
    TProgramGrid* g = front->vacurvesg;
    // Step 2 has a negative current, which takes the two-command path further down.
    SetCurve(g, {{"10", "12.34", "2"}, {"10", "12", "-2"}});
    front->GridToCurveTable();
    SetCell(g, 3, 1, "12.34");
    g->SetCurrentCell(1, 1);

    struct Gate {
        bool running;
        int tag;
        bool shift;
        const char* status;
    };
    // Each case fails exactly one condition (running, tag other than 1, no Shift), gets its own
    // status text and sends nothing.
    const Gate gates[] = {{true, 1, true, " Disabled while program running..."},
                          {false, 2, true, " Not Connected! "},
                          {false, 1, false, " What about [Shift]? "}};
    for (const Gate& c : gates) {
        ProgramRunning = c.running;
        front->connectmiTag = c.tag;
        ShiftHeld = c.shift;
        front->vacurvesgDblClick();
        EXPECT_EQ(StatusText(), c.status);
    }
    EXPECT_TRUE(probe->events.empty());

    ProgramRunning = false;
    front->connectmiTag = 1;
    ShiftHeld = true;
    // Not on the Runtime column: nothing.
    g->SetCurrentCell(2, 1);
    front->frontstb->showMessage(QStringLiteral("before"));
    front->vacurvesgDblClick();
    EXPECT_EQ(StatusText(), "before");
    EXPECT_TRUE(probe->events.empty());

    g->SetCurrentCell(1, 1);
    front->vacurvesgDblClick();
    // One set-points command and no negative one, because the current of step 1 is positive.
    EXPECT_EQ(probe->Count(CW_SETPOINTS), 1);
    EXPECT_EQ(probe->Count(CW_NEGSETPOINTS), 0);
    // The row's values, not the bars' 0.1 V steps.
    EXPECT_DOUBLE_EQ(VoltSet.load(), 12.34);
    EXPECT_DOUBLE_EQ(CurrSet.load(), 2.0);
    // The spin boxes count tenths, so 12.34 V shows as 123 and 2 A as 20.
    EXPECT_EQ(front->voltsb->value(), 123);
    EXPECT_EQ(front->ampssb->value(), 20);
    EXPECT_EQ(StatusText(), " Setting 12.34 V and 2 A ...");

    // A negative current: the negative set-points first, then the voltage
    // with the current set-point unchanged.
    probe->events.clear();
    // Step 2 has -2 A. NegCurrSet takes it, while CurrSet keeps the 2.0 from step 1.
    g->SetCurrentCell(1, 2);
    front->vacurvesgDblClick();
    ASSERT_EQ(probe->events.size(), 2u);
    EXPECT_EQ(probe->events[0].first, CW_NEGSETPOINTS);
    EXPECT_EQ(probe->events[1].first, CW_SETPOINTS);
    EXPECT_DOUBLE_EQ(NegCurrSet.load(), -2.0);
    EXPECT_DOUBLE_EQ(CurrSet.load(), 2.0);
    EXPECT_DOUBLE_EQ(VoltSet.load(), 12.0);
    EXPECT_EQ(front->negampssb->value(), -20);
    EXPECT_EQ(StatusText(), " Setting 12 V and -2 A ...");
}

namespace {

// Sends a left-button press and release at a point in w's own coordinates, with the global
// position taken from mapToGlobal.
void Click(QWidget* w, const QPoint& at)
{
    const QPointF local(at), global(w->mapToGlobal(at));
    QMouseEvent press(QEvent::MouseButtonPress, local, global, Qt::LeftButton, Qt::LeftButton, Qt::NoModifier);
    QMouseEvent release(QEvent::MouseButtonRelease, local, global, Qt::LeftButton, Qt::NoButton, Qt::NoModifier);
    QApplication::sendEvent(w, &press);
    QApplication::sendEvent(w, &release);
}

} // namespace

TEST_F(ProgramGrids, TitleRowAndStepColumnStayInViewAndAreNeverSelected)
{
    // 100 steps of 10 s each, with Volt 1000 + k, so every row differs. The key names are built
    // from IndexText3 of the step number.
    std::string text = "[Curve]\n";
    for (int k = 1; k <= 100; ++k) {
        const std::string n = IndexText3(static_cast<uint16_t>(k));
        text += "Duration" + n + "=10\nVolt" + n + "=" + std::to_string(1000 + k) + "\nAmpe" + n + "=100\n";
    }
    WriteFile(home->Dir() + "/long.time", text);
    openAnswer = home->Dir() + "/long.time";
    front->readtimingmnClick();
    TProgramGrid* g = front->vacurvesg;
    // 100 steps plus the title row.
    ASSERT_EQ(g->RowCount(), 101);
    const QStringList titles = {"Step", "Runtime", "Duration", " V", " A"};
    for (int c = 0; c < 5; ++c)
        EXPECT_EQ(g->Cell(c, 0), titles[c]);
    EXPECT_EQ(g->Cell(0, 100), " 100");
    QHeaderView* titleRow = g->horizontalHeader();
    QHeaderView* stepColumn = g->verticalHeader();
    // The position of the titles is recorded before any scrolling, to be compared after the jump
    // to step 100.
    const QPoint titlesAt = titleRow->mapTo(g, QPoint(0, 0));
    // The titles live in the horizontal header and the step numbers in the vertical header. View
    // row r is therefore step r + 1, and view column c is grid column c + 1.
    ASSERT_EQ(g->rowAt(0) + 1, 1);   // step 1 at the top

    // The last step made current: the grid scrolls down to it.
    g->SetCurrentCell(2, 100);
    // Lets the grid finish scrolling to the new current cell before the view is measured.
    plat::ProcessMessages();
    EXPECT_GT(g->rowAt(0) + 1, 50);
    // The titles stay where they were, above the steps, in view.
    EXPECT_TRUE(titleRow->isVisible());
    EXPECT_EQ(titleRow->mapTo(g, QPoint(0, 0)), titlesAt);
    EXPECT_LE(titleRow->geometry().bottom(), g->viewport()->geometry().top());
    // Header section 1, plus one, is grid column 2, whose title is Duration.
    EXPECT_EQ(titleRow->logicalIndexAt(titleRow->sectionViewportPosition(1) + 2) + 1, 2);   // "Duration"
    // Beside the last step, in view, its number.
    const QRect last = g->visualRect(g->IndexOf(2, 100));
    ASSERT_TRUE(g->viewport()->rect().contains(last));
    EXPECT_TRUE(stepColumn->isVisible());
    EXPECT_LE(stepColumn->geometry().right(), g->viewport()->geometry().left());
    // The vertical header section level with the last step's cell maps back to grid row 100, whose
    // step cell reads " 100".
    EXPECT_EQ(g->Cell(0, stepColumn->logicalIndexAt(last.center().y()) + 1), " 100");

    // Clicking a step number or a title selects nothing and moves nothing.
    g->clearSelection();
    // One click goes on step 100's number and one on a title. Neither may select anything or move
    // the current cell from column 2, row 100.
    Click(stepColumn->viewport(), QPoint(5, last.center().y()));
    Click(titleRow->viewport(), QPoint(titleRow->sectionViewportPosition(3) + 5, 5));
    EXPECT_FALSE(g->selectionModel()->hasSelection());
    EXPECT_EQ(g->Row(), 100);
    EXPECT_EQ(g->Col(), 2);
    // A whole step selected in the editing mode highlights its data only.
    SetGridEditing(g, true);
    g->SetCurrentCell(3, 100);
    g->selectRow(g->IndexOf(3, 100).row());
    for (const QModelIndex& i : g->selectionModel()->selectedIndexes()) {
        EXPECT_EQ(TProgramGrid::RowOf(i), 100);
        EXPECT_GE(TProgramGrid::ColOf(i), 1);
    }
    // Header highlighting is off, so a selected row or column does not light up its title or step
    // number.
    EXPECT_FALSE(stepColumn->highlightSections());
    EXPECT_FALSE(titleRow->highlightSections());
}
