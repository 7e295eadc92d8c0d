// Program files: the "Timing" and "Curve" sections, and the File menu's load,
// save and save-as on the real main window.
#include <QAction>
#include <QLabel>
#include <QPushButton>
#include <QTabWidget>

#include <cerrno>
#include <cmath>
#include <cstring>
#include <optional>

#include "app/pathsu.h"
#include "common/ordinary_user.h"
#include "platform/inifile.h"
#include "programs_test_util.h"

using namespace progtest;

namespace {

TimingArray SampleTiming()
{
    TimingArray t{};
    for (int n = 1; n <= kTimingChannels; ++n) {
        t[n].OnTime = n * 10;
        t[n].OffTime = n;
        t[n].Blink = n % 2 ? 1 : -1;
        t[n].TotalTime = n * 100;
        t[n].Active = n % 3 == 0;
    }
    return t;
}

std::string CurveKeys(const plat::IniFile& ini)
{
    std::string out;
    for (const std::string& k : ini.Keys("Curve"))
        out += k + ",";
    return out;
}

} // namespace

TEST(ProgramSections, WrittenInFileOrderAndReadBackExactly)
{
    TimingArray timing = SampleTiming();
    CurveArray curve{};
    curve[1] = {12.5, 2.0, 60, 0};
    curve[2] = {0.0, -1.25, 0, 0};
    plat::IniFile ini;
    WriteTimingSection(ini, timing);
    WriteCurveSection(ini, curve, 2);

    const std::string text = ini.ToText();
    EXPECT_NE(text.find("[Timing]\nOn001=10\nOff001=1\nBlink001=1\nRuntime001=100\nActive001=0\nOn002=20\n"),
              std::string::npos)
        << text;
    EXPECT_NE(text.find("Active003=1\n"), std::string::npos);
    EXPECT_NE(text.find("[Curve]\nDuration001=60\nVolt001=12500\nAmpe001=2000\n"
                        "Duration002=0\nVolt002=0\nAmpe002=-1250\n"),
              std::string::npos)
        << text;

    plat::IniFile back;
    back.LoadFromText(text);
    TimingArray t2{};
    t2[4].ChanState = 1;
    t2[4].PhaseLeft = 7;
    t2[4].Elapsed = 33;
    CurveArray c2{};
    c2[1].StepLeft = 9;
    ReadTimingSection(back, t2);
    EXPECT_EQ(ReadCurveSection(back, c2), 2);
    for (int n = 1; n <= kTimingChannels; ++n) {
        SCOPED_TRACE(n);
        EXPECT_EQ(t2[n].OnTime, timing[n].OnTime);
        EXPECT_EQ(t2[n].OffTime, timing[n].OffTime);
        EXPECT_EQ(t2[n].Blink, timing[n].Blink);
        EXPECT_EQ(t2[n].TotalTime, timing[n].TotalTime);
        EXPECT_EQ(t2[n].Active, timing[n].Active);
    }
    // The run counters are not part of the file.
    EXPECT_EQ(t2[4].ChanState, 1);
    EXPECT_EQ(t2[4].PhaseLeft, 7);
    EXPECT_EQ(t2[4].Elapsed, 33);
    EXPECT_EQ(c2[1].StepLeft, 9);
    EXPECT_DOUBLE_EQ(c2[1].Volt.value(), 12.5);
    EXPECT_DOUBLE_EQ(c2[2].Ampe.value(), -1.25);
    EXPECT_EQ(c2[2].Duration, 0);
    // Beyond the written steps: the defaults.
    EXPECT_EQ(c2[3].Duration, -1);
    EXPECT_EQ(c2[3].Volt, std::nullopt);
}

// -1 thousandths is -0.001 V or A, a value like any other; a key that is
// missing or holds no number is no value. A save writes each back as it was
// read: the value as -1, no value as no key (a text that reads as none stays).
TEST(ProgramSections, MinusOneThousandthIsAValueAndAMissingKeyIsNone)
{
    plat::IniFile ini;
    ini.LoadFromText("[Curve]\nDuration001=10\nVolt001=-1\nDuration002=10\nAmpe002=-1\nVolt002=abc\n"
                     "Duration003=10\nVolt003=0\nAmpe003=0\n");
    CurveArray c{};
    ASSERT_EQ(ReadCurveSection(ini, c), 3);
    EXPECT_EQ(c[1].Volt, -0.001);
    EXPECT_EQ(c[1].Ampe, std::nullopt);
    EXPECT_EQ(c[2].Volt, std::nullopt);
    EXPECT_EQ(c[2].Ampe, -0.001);
    EXPECT_EQ(c[3].Volt, 0.0);
    EXPECT_EQ(c[3].Ampe, 0.0);

    // Step 3 loses its values; the others are written as read.
    c[3].Volt = std::nullopt;
    c[3].Ampe = std::nullopt;
    WriteCurveSection(ini, c, 3);
    EXPECT_EQ(ini.ToText(), "[Curve]\nDuration001=10\nVolt001=-1\nDuration002=10\nAmpe002=-1\nVolt002=abc\n"
                            "Duration003=10\n");
    CurveArray back{};
    ASSERT_EQ(ReadCurveSection(ini, back), 3);
    for (int n = 1; n <= 3; ++n) {
        SCOPED_TRACE(n);
        EXPECT_EQ(back[n].Volt, c[n].Volt);
        EXPECT_EQ(back[n].Ampe, c[n].Ampe);
    }
}

TEST(ProgramSections, MissingOrUnusableValuesReadAsTheirDefaults)
{
    plat::IniFile ini;
    ini.LoadFromText("garbage line without equals\n\x01\x02\xff\xfe\n[Timing]\nOn001=abc\nOff001=\n"
                     "Blink001=1.5\nRuntime001=99999999999\nActive001=true\nActive002=1yes\nOn002=  42 \n"
                     "[Curve]\nDuration001=5\nVolt001=12.5\nAmpe001=\nDuration002=x\nDuration004=7\n"
                     "Volt004=-3000\nAmpe004=1500\n=novalue\n[\n");
    TimingArray t{};
    CurveArray c{};
    ReadTimingSection(ini, t);
    EXPECT_EQ(t[1].OnTime, -1);
    EXPECT_EQ(t[1].OffTime, -1);
    EXPECT_EQ(t[1].Blink, -1);
    EXPECT_EQ(t[1].TotalTime, -1);
    EXPECT_EQ(t[1].Active, 0);   // only a leading "1" is true
    EXPECT_EQ(t[2].Active, 1);
    EXPECT_EQ(t[2].OnTime, 42);
    for (int n = 3; n <= kTimingChannels; ++n) {
        EXPECT_EQ(t[n].OnTime, -1);
        EXPECT_EQ(t[n].Active, 0);
    }
    EXPECT_EQ(ReadCurveSection(ini, c), 4);
    EXPECT_EQ(c[1].Duration, 5);
    EXPECT_EQ(c[1].Volt, std::nullopt);   // not an integer of millivolts
    EXPECT_EQ(c[1].Ampe, std::nullopt);
    EXPECT_EQ(c[2].Duration, -1);
    EXPECT_EQ(c[3].Duration, -1);
    EXPECT_DOUBLE_EQ(c[4].Volt.value(), -3.0);
    EXPECT_DOUBLE_EQ(c[4].Ampe.value(), 1.5);

    plat::IniFile empty;
    EXPECT_EQ(ReadCurveSection(empty, c), 0);
    EXPECT_EQ(CurveGridRowsFor(0), 3);
    EXPECT_EQ(CurveGridRowsFor(1), 2);
    EXPECT_EQ(CurveGridRowsFor(999), 1000);
}

TEST(ProgramSections, ThousandthsRoundHalfToEven)
{
    struct Case {
        double value;
        const char* stored;
    };
    const Case cases[] = {{1.2345, "1234"}, {0.0015, "2"}, {0.0005, "0"}, {0.0025, "2"},
                          {-0.0015, "-2"},  {12.3456, "12346"}, {-0.0, "0"}, {1e300, "9223372036854775807"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.value);
        CurveArray curve{};
        curve[1] = {c.value, c.value, 1, 0};
        plat::IniFile ini;
        WriteCurveSection(ini, curve, 1);
        EXPECT_EQ(ini.ReadString("Curve", "Volt001", "?"), c.stored);
        EXPECT_EQ(ini.ReadString("Curve", "Ampe001", "?"), c.stored);
    }
}

TEST(ProgramSections, CurveSectionHoldsExactlyTheGridStepsAndOtherContentSurvives)
{
    plat::IniFile ini;
    ini.LoadFromText("[Device]\nAddress=10.0.0.5\n[Curve]\nDuration001=1\nDuration010=10\nExtra=1\n"
                     "[Timing]\nOn001=5\nMine=keep\n");
    CurveArray curve{};
    for (int k = 1; k <= 4; ++k)
        curve[k] = {1.0 * k, 0.5, k, 0};
    WriteTimingSection(ini, TimingArray{});
    WriteCurveSection(ini, curve, 4);
    // The section keeps its place and the operator's own key in it.
    EXPECT_EQ(CurveKeys(ini), "Duration001,Extra,Volt001,Ampe001,Duration002,Volt002,Ampe002,"
                              "Duration003,Volt003,Ampe003,Duration004,Volt004,Ampe004,");
    EXPECT_EQ(ini.Sections(), (std::vector<std::string>{"Device", "Curve", "Timing"}));
    EXPECT_EQ(ini.ReadString("Device", "Address", ""), "10.0.0.5");
    EXPECT_EQ(ini.ReadString("Timing", "Mine", ""), "keep");
    EXPECT_EQ(ini.ReadString("Timing", "On001", ""), "0");
    // No row of the grid beyond step 999 has a place in the table.
    WriteCurveSection(ini, curve, 5000);
    EXPECT_EQ(ini.Keys("Curve").size(), 3u * 999u + 1u);
}

TEST(ProgramFileNames, SaveAsAppendsTheExtensionUnlessItIsThere)
{
    const std::pair<const char*, const char*> cases[] = {
        {"/d/prog", "/d/prog.time"},           {"/d/prog.time", "/d/prog.time"},
        {"/d/prog.Time", "/d/prog.Time"},      {"/d/prog.TIME", "/d/prog.TIME"},
        {"/d/prog.txt", "/d/prog.txt.time"},   {"/d/a.time.bak", "/d/a.time.bak.time"},
        {"/d/dir.time/prog", "/d/dir.time/prog.time"}, {"/d/.time", "/d/.time"},
    };
    for (const auto& [in, out] : cases)
        EXPECT_EQ(ProgramSaveAsName(in), out) << in;
    EXPECT_EQ(FileNamePart("/a/b/c.time"), "c.time");
    EXPECT_EQ(FileNamePart("c.time"), "c.time");
}

using ProgramFileWindow = ProgramsTest;

TEST_F(ProgramFileWindow, LoadFillsTablesGridAndLabels)
{
    const std::string path = home->Dir() + "/five.time";
    // Step 3 lacks its keys.
    WriteFile(path, "[Timing]\nOn001=5\nOff001=3\nBlink001=1\nRuntime001=20\nActive001=1\n"
                    "[Curve]\nDuration001=10\nVolt001=1000\nAmpe001=500\nDuration002=20\nVolt002=2000\n"
                    "Ampe002=-1500\nDuration004=40\nVolt004=4000\nAmpe004=400\nDuration005=50\nVolt005=5500\n"
                    "Ampe005=550\n");
    TimingTable[2].Elapsed = 17;   // a counter from an earlier run
    front->tabInfo->setCurrentWidget(front->Tabmanual);
    const TDateTime before = ProgramStartTime;
    openAnswer = path;

    front->readtimingmnClick();

    // Nothing saved yet: the data folder comes with the load.
    ASSERT_EQ(dialogDirs.size(), 1u);
    EXPECT_EQ(dialogDirs[0], HomeFolder());
    EXPECT_EQ(dialogFilters[0], "timing|*.time|all files|*.*");
    EXPECT_EQ(ProgramFileName, path);
    EXPECT_EQ(front->tabInfo->currentWidget(), front->Tabcurve);
    EXPECT_GE(ProgramStartTime, before);
    EXPECT_TRUE(std::filesystem::is_directory(DataDir));
    EXPECT_EQ(front->selprgl->text(), "five.time");
    EXPECT_EQ(front->selprgmn->text(), "five.time");
    EXPECT_EQ(StatusText(), " Loaded profile: five.time");
    EXPECT_TRUE(errors.empty());

    // Header and five steps.
    TProgramGrid* g = front->vacurvesg;
    ASSERT_EQ(g->RowCount(), 6);
    for (int n = 1; n <= 5; ++n)
        EXPECT_EQ(Cell(g, 0, n), QStringLiteral(" %1").arg(n));
    EXPECT_EQ(CurveTable[3].Duration, -1);
    EXPECT_EQ(CurveTable[3].Volt, std::nullopt);
    EXPECT_EQ(Cell(g, 2, 3), "0s");
    EXPECT_EQ(Cell(g, 3, 3), "0.00");
    EXPECT_EQ(Cell(g, 4, 3), "0.00");
    EXPECT_EQ(Cell(g, 2, 2), "0m 20s");
    EXPECT_EQ(Cell(g, 3, 5), "5.50");
    EXPECT_EQ(Cell(g, 4, 2), "-1.50");
    EXPECT_EQ(TimingTable[1].OnTime, 5);
    EXPECT_EQ(Cell(front->programsgrid, 4, 1), "Blink");
    EXPECT_EQ(Cell(front->programsgrid, 5, 1), "ON");
    // No counter is reset by a load.
    EXPECT_EQ(TimingTable[2].Elapsed, 17);

    // A later save keeps what is behind the untouched cells: step 3 stays
    // "none" (-1 s, no voltage, no current), not a real step of 0 s at 0 V,
    // nor one of -1 mV and -1 mA.
    front->savetimesmnClick();
    EXPECT_EQ(StatusText(), " Saved profile: five.time");
    plat::IniFile saved;
    ASSERT_TRUE(saved.LoadFromFile(path));
    EXPECT_EQ(saved.ReadString("Curve", "Duration003", "?"), "-1");
    EXPECT_FALSE(saved.ValueExists("Curve", "Volt003"));
    EXPECT_FALSE(saved.ValueExists("Curve", "Ampe003"));
    EXPECT_EQ(saved.ReadString("Curve", "Ampe002", "?"), "-1500");
    EXPECT_EQ(saved.ReadString("Curve", "Volt005", "?"), "5500");
    EXPECT_FALSE(saved.ValueExists("Curve", "Duration006"));
}

// A file dialog given a folder that does not exist opens in the working
// folder, wherever the program was started from. On a first start nothing
// has been saved and the data folder does not exist: the dialogs open in the
// home folder then, and in the data folder once it exists.
TEST_F(ProgramFileWindow, TheDialogsStartInTheDataFolderOnceItExistsElseInTheHomeFolder)
{
    ASSERT_FALSE(std::filesystem::exists(DataDir));
    openAnswer.clear();   // both dialogs cancelled
    saveAnswer.clear();
    front->readtimingmnClick();
    front->saveasmnClick();
    std::filesystem::create_directories(DataDir);
    front->readtimingmnClick();
    front->saveasmnClick();
    EXPECT_EQ(dialogDirs, (std::vector<std::string>{HomeFolder(), HomeFolder(), DataDir, DataDir}));
    EXPECT_TRUE(errors.empty());
}

TEST_F(ProgramFileWindow, RowCountFollowsTheLastValidStep)
{
    struct Case {
        std::string curve;
        int rows;
    };
    const Case cases[] = {
        {"", 3},                                            // no Curve section
        {"[Curve]\nDuration001=-1\nDuration002=-5\n", 3},   // no step of 0 s or more
        {"[Curve]\nDuration001=0\n", 2},
        {"[Curve]\nDuration001=4\nDuration007=-1\n", 2},
        {"[Curve]\nDuration999=1\n", 1000},
    };
    int i = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.curve);
        const std::string path = home->Dir() + "/rows" + std::to_string(i++) + ".time";
        WriteFile(path, c.curve);
        openAnswer = path;
        front->readtimingmnClick();
        EXPECT_EQ(front->vacurvesg->RowCount(), c.rows);
        if (c.curve.empty()) {
            for (int r = 1; r <= 2; ++r) {
                EXPECT_EQ(Cell(front->vacurvesg, 2, r), "0s");
                EXPECT_EQ(Cell(front->vacurvesg, 3, r), "0.00");
                EXPECT_EQ(Cell(front->vacurvesg, 4, r), "0.00");
            }
        }
    }
    EXPECT_EQ(Cell(front->vacurvesg, 0, 999), " 999");
}

TEST_F(ProgramFileWindow, RoundTripThroughTheGrids)
{
    // The operator's program, typed into the grids.
    TProgramGrid* p = front->programsgrid;
    SetCell(p, 2, 3, "1m");
    SetCell(p, 3, 3, "30");
    SetCell(p, 4, 3, "Blink");
    SetCell(p, 5, 3, "ON");
    SetCell(p, 6, 3, "2h");
    TProgramGrid* g = front->vacurvesg;
    g->SetRowCount(4);
    const char* cells[3][3] = {{"10s", "12.346", "1.5"}, {"1h 1m", "0", "-2.25"}, {"", "48", "0.0005"}};
    for (int r = 1; r <= 3; ++r)
        for (int c = 0; c < 3; ++c)
            SetCell(g, c + 2, r, cells[r - 1][c]);
    saveAnswer = home->Dir() + "/trip";
    front->saveasmnClick();
    const std::string path = home->Dir() + "/trip.time";
    ASSERT_TRUE(std::filesystem::exists(path));
    EXPECT_EQ(ProgramFileName, path);
    EXPECT_EQ(StatusText(), " Saved profile: trip.time");
    EXPECT_EQ(front->selprgl->text(), "trip.time");

    // Everything forgotten, then loaded again.
    ResetProgramTables();
    g->SetRowCount(2);
    SetCell(p, 2, 3, "");
    openAnswer = path;
    front->readtimingmnClick();
    EXPECT_EQ(TimingTable[3].OnTime, 60);
    EXPECT_EQ(TimingTable[3].OffTime, 30);
    EXPECT_EQ(TimingTable[3].Blink, 1);
    EXPECT_EQ(TimingTable[3].Active, 1);
    EXPECT_EQ(TimingTable[3].TotalTime, 7200);
    // The other channels as the table held them behind the untouched cells.
    EXPECT_EQ(TimingTable[1].OnTime, 0);
    EXPECT_EQ(TimingTable[1].Blink, 0);
    EXPECT_EQ(Cell(p, 2, 3), "1m 0s");
    EXPECT_EQ(Cell(p, 6, 3), "2h 0m");
    // The step whose duration was empty was written as -3 s: no step when
    // read, so the grid ends before it.
    ASSERT_EQ(g->RowCount(), 3);
    EXPECT_EQ(CurveTable[1].Duration, 10);
    EXPECT_DOUBLE_EQ(CurveTable[1].Volt.value(), 12.346);
    EXPECT_EQ(CurveTable[2].Duration, 3660);
    EXPECT_DOUBLE_EQ(CurveTable[2].Ampe.value(), -2.25);
    EXPECT_EQ(CurveTable[3].Duration, -3);
    EXPECT_DOUBLE_EQ(CurveTable[3].Ampe.value(), 0.0);
    EXPECT_EQ(Cell(g, 3, 1), "12.35");
    EXPECT_EQ(Cell(g, 2, 2), "1h 1m");
}

TEST_F(ProgramFileWindow, SaveAsAsksBeforeOverwritingAndDecliningChangesNothing)
{
    const std::string previous = ProgramFileName;
    const std::string existing = home->Dir() + "/taken.time";
    WriteFile(existing, "[Mine]\nx=1\n");
    saveAnswer = existing;
    questionAnswer = false;

    front->saveasmnClick();
    ASSERT_EQ(questions.size(), 1u);
    EXPECT_EQ(questions[0], "Warning - file exists!|Do you want to overwrite existing file?\n\n" + existing);
    EXPECT_EQ(StatusText(), " Aborted ");
    EXPECT_EQ(ProgramFileName, previous);
    EXPECT_EQ(ReadFile(existing), "[Mine]\nx=1\n");

    // "Save actual program!" then writes to the previous file.
    front->savetimesmnClick();
    EXPECT_TRUE(std::filesystem::exists(previous));
    EXPECT_EQ(ReadFile(existing), "[Mine]\nx=1\n");

    // Yes overwrites, keeping the file's other sections.
    questionAnswer = true;
    front->saveasmnClick();
    EXPECT_EQ(ProgramFileName, existing);
    plat::IniFile ini;
    ASSERT_TRUE(ini.LoadFromFile(existing));
    EXPECT_EQ(ini.ReadString("Mine", "x", ""), "1");
    EXPECT_TRUE(ini.ValueExists("Timing", "Active008"));

    // A cancelled dialog ends the command too.
    saveAnswer.clear();
    front->saveasmnClick();
    EXPECT_EQ(StatusText(), " Aborted ");
}

TEST_F(ProgramFileWindow, CurveCellThatIsNotANumberStopsTheSaveBeforeTheFileIsOpened)
{
    SetCell(front->vacurvesg, 2, 2, "7s");
    front->appendvaClick();   // a new row with empty V and A cells
    const int badRow = front->vacurvesg->RowCount() - 1;
    SetCell(front->vacurvesg, 2, badRow, "5s");
    front->frontstb->showMessage(QStringLiteral("before"));
    const int32_t durationBefore = CurveTable[2].Duration;

    front->savetimesmnClick();
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_NE(errors[0].find("step " + std::to_string(badRow)), std::string::npos) << errors[0];
    EXPECT_FALSE(std::filesystem::exists(ProgramFileName));
    EXPECT_EQ(StatusText(), "before");
    // Not even the rows before the bad one reached the table.
    EXPECT_EQ(CurveTable[2].Duration, durationBefore);

    const std::string previous = ProgramFileName;
    saveAnswer = home->Dir() + "/bad.time";
    front->saveasmnClick();
    EXPECT_EQ(errors.size(), 2u);
    EXPECT_EQ(StatusText(), " Aborted ");
    EXPECT_EQ(ProgramFileName, previous);
    EXPECT_FALSE(std::filesystem::exists(home->Dir() + "/bad.time"));

    // Filled in, it saves.
    SetCell(front->vacurvesg, 3, badRow, "1,5");   // not a number with "," either
    SetCell(front->vacurvesg, 4, badRow, "0.5");
    front->savetimesmnClick();
    EXPECT_EQ(errors.size(), 3u);
    SetCell(front->vacurvesg, 3, badRow, "1.5");
    front->savetimesmnClick();
    EXPECT_EQ(errors.size(), 3u);
    EXPECT_TRUE(std::filesystem::exists(ProgramFileName));
}

// A save refused for an empty inserted row leaves the program as it was
// before the save was tried: the next stepping pass shows the loaded
// program again, not half of the grid's edits, and the file is untouched.
TEST_F(ProgramFileWindow, ARefusedSaveLeavesTheProgramAsItWas)
{
    const std::string path = home->Dir() + "/three.time";
    const std::string text = "[Timing]\nOn001=5\nOff001=3\nBlink001=1\nRuntime001=20\nActive001=1\n"
                             "[Curve]\nDuration001=10\nVolt001=1000\nAmpe001=100\nDuration002=20\nVolt002=2000\n"
                             "Ampe002=200\nDuration003=30\nVolt003=3000\nAmpe003=300\n";
    WriteFile(path, text);
    openAnswer = path;
    front->readtimingmnClick();
    TProgramGrid* g = front->vacurvesg;
    ASSERT_EQ(g->RowCount(), 4);

    // The operator edits a channel, deletes the first step and inserts an
    // empty one in its place, then saves and is refused.
    SetCell(front->programsgrid, 2, 1, "1m");
    g->SetCurrentCell(2, 1);
    front->deletevaClick();
    g->SetCurrentCell(2, 2);
    front->insertvaClick();
    ASSERT_EQ(g->RowCount(), 4);
    front->savetimesmnClick();
    ASSERT_EQ(errors.size(), 1u);
    saveAnswer = home->Dir() + "/other.time";
    front->saveasmnClick();
    ASSERT_EQ(errors.size(), 2u);
    EXPECT_FALSE(std::filesystem::exists(home->Dir() + "/other.time"));
    EXPECT_EQ(ReadFile(path), text);

    front->StepProgram();
    const char* const want[3][3] = {{"0m 10s", "1.00", "0.10"}, {"0m 20s", "2.00", "0.20"}, {"0m 30s", "3.00", "0.30"}};
    for (int r = 1; r <= 3; ++r)
        for (int c = 0; c < 3; ++c)
            EXPECT_EQ(Cell(g, c + 2, r), want[r - 1][c]) << "row " << r << ", column " << c + 2;
    EXPECT_EQ(Cell(front->programsgrid, 2, 1), "0m 5s");
}

// A program file or data folder that the operator may not write: the save
// is refused with the reason, and what is on disk stays as it was.
TEST_F(ProgramFileWindow, AReadOnlyFileOrHomeIsReportedAndLeftAsItIs)
{
    const std::string before = "; bench program\r[Curve]\rDuration001=10\r";
    struct Case {
        const char* what;
        mode_t homeMode;
        bool fileThere;
        std::string error;   // with the file's path for %s
    };
    const Case cases[] = {
        {"read-only file", 0755, true, std::string("Cannot write \"%s\": ") + std::strerror(EACCES)},
        {"read-only home", 0555, false,
         "Cannot save \"%s\"\nCannot create directory \"" + DataDir + "\": " + std::strerror(EACCES)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::filesystem::remove_all(home->Dir() + "/Vost Brandel Service");
        if (c.fileThere) {
            std::filesystem::create_directories(DataDir);
            for (const std::string& dir : {home->Dir() + "/Vost Brandel Service", DataDir})
                ASSERT_TRUE(testutil::OwnForOrdinaryUser(dir, 0755));
            WriteFile(ProgramFileName, before);
            ASSERT_TRUE(testutil::OwnForOrdinaryUser(ProgramFileName, 0444));
        }
        ASSERT_TRUE(testutil::OwnForOrdinaryUser(home->Dir(), c.homeMode));
        front->frontstb->showMessage(QStringLiteral("before"));
        errors.clear();
        {
            testutil::AsOrdinaryUser user;
            if (!user.ok())
                GTEST_SKIP() << "cannot act as an ordinary user here";
            front->savetimesmnClick();
        }
        ASSERT_TRUE(testutil::OwnForOrdinaryUser(home->Dir(), 0755));
        std::string error = c.error;
        error.replace(error.find("%s"), 2, ProgramFileName);
        EXPECT_EQ(errors, std::vector<std::string>{error});
        EXPECT_EQ(StatusText(), "before");
        if (c.fileThere) {
            EXPECT_EQ(ReadFile(ProgramFileName), before);
        } else {
            EXPECT_FALSE(std::filesystem::exists(DataDir));
        }
    }
}

TEST_F(ProgramFileWindow, AFileThatCannotBeReadChangesNothing)
{
    const std::string good = home->Dir() + "/good.time";
    WriteFile(good, "[Curve]\nDuration001=10\nVolt001=1000\nAmpe001=1000\nDuration002=10\n");
    openAnswer = good;
    front->readtimingmnClick();
    ASSERT_EQ(front->vacurvesg->RowCount(), 3);
    errors.clear();

    // A folder is no program file.
    const std::string folder = home->Dir() + "/folder.time";
    std::filesystem::create_directories(folder);
    openAnswer = folder;
    front->readtimingmnClick();
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_NE(errors[0].find(folder), std::string::npos);
    EXPECT_EQ(ProgramFileName, good);
    EXPECT_EQ(front->selprgl->text(), "good.time");
    EXPECT_EQ(front->vacurvesg->RowCount(), 3);
    EXPECT_EQ(CurveTable[1].Duration, 10);
    EXPECT_EQ(StatusText(), " Not loaded: folder.time");

    // Nor is it overwritten by a save, which would lose what it holds.
    errors.clear();
    saveAnswer = folder;
    questionAnswer = true;
    front->saveasmnClick();
    EXPECT_EQ(errors.size(), 1u);
    EXPECT_EQ(StatusText(), " Aborted ");
    EXPECT_EQ(ProgramFileName, good);
    EXPECT_TRUE(std::filesystem::is_directory(folder));

    // A cancelled open dialog does nothing at all.
    openAnswer.clear();
    front->frontstb->showMessage(QStringLiteral("kept"));
    front->readtimingmnClick();
    EXPECT_EQ(StatusText(), "kept");
}

TEST_F(ProgramFileWindow, BinaryOrMissingFilesLoadAsDefaults)
{
    const std::string junk = home->Dir() + "/junk.time";
    std::string bytes;
    for (int i = 0; i < 4096; ++i)
        bytes += static_cast<char>((i * 37 + 11) & 0xFF);
    WriteFile(junk, bytes);
    openAnswer = junk;
    front->readtimingmnClick();
    EXPECT_TRUE(errors.empty());
    EXPECT_EQ(front->vacurvesg->RowCount(), 3);
    EXPECT_EQ(TimingTable[8].OnTime, -1);
    EXPECT_EQ(StatusText(), " Loaded profile: junk.time");

    openAnswer = home->Dir() + "/absent.time";
    front->readtimingmnClick();
    EXPECT_TRUE(errors.empty());
    EXPECT_EQ(ProgramFileName, home->Dir() + "/absent.time");
    EXPECT_EQ(front->vacurvesg->RowCount(), 3);
    EXPECT_FALSE(std::filesystem::exists(home->Dir() + "/absent.time"));
}

TEST_F(ProgramFileWindow, FileNameIsShownAsPlainText)
{
    const std::string path = home->Dir() + "/<i>R&D<i>.time";
    WriteFile(path, "");
    openAnswer = path;
    front->readtimingmnClick();
    EXPECT_EQ(front->selprgl->textFormat(), Qt::PlainText);
    EXPECT_EQ(front->selprgl->text(), "<i>R&D<i>.time");
    // A menu caption shows "&" only when doubled.
    EXPECT_EQ(front->selprgmn->text(), "<i>R&&D<i>.time");
}

namespace {

class ProgramSaveDuringRun : public ProgramsTest {
protected:
    void SetUp() override
    {
        withCommWindow = true;
        ProgramsTest::SetUp();
    }
    // The totals of channels 1 and 2 in a saved file.
    static std::pair<std::string, std::string> Totals(const std::string& path)
    {
        plat::IniFile ini;
        EXPECT_TRUE(ini.LoadFromFile(path)) << path;
        return {ini.ReadString("Timing", "Runtime001", "?"), ini.ReadString("Timing", "Runtime002", "?")};
    }
};

} // namespace

TEST_F(ProgramSaveDuringRun, EverySaveKeepsTheChannelsTotalsWhileTheTotalColumnShowsWhatIsLeft)
{
    const std::string path = home->Dir() + "/totals.time";
    WriteFile(path, "[Timing]\nOn001=2\nOff001=2\nBlink001=-1\nRuntime001=10\nActive001=1\n"
                    "On002=5\nOff002=5\nBlink002=1\nRuntime002=100\nActive002=1\n"
                    "[Curve]\nDuration001=200\nVolt001=1000\nAmpe001=100\n");
    openAnswer = path;
    front->readtimingmnClick();
    const std::pair<std::string, std::string> totals{"10", "100"};

    ProgramRunning = true;
    for (int t = 1; t <= 5; ++t)
        Refresh(t);
    ASSERT_EQ(Cell(front->programsgrid, 6, 1), "0m 5s");
    ASSERT_EQ(Cell(front->programsgrid, 6, 2), "1m 35s");

    // Saved while running, by each of the three commands.
    front->savetimesmnClick();
    EXPECT_EQ(Totals(path), totals);
    saveAnswer = home->Dir() + "/copy";
    front->saveasmnClick();
    EXPECT_EQ(Totals(home->Dir() + "/copy.time"), totals);
    comm->saveccfgmn->trigger();
    EXPECT_EQ(Totals(ConfigDir + "VostPSUtes.ini"), totals);
    EXPECT_TRUE(errors.empty());
    // The run itself goes on with the totals, not with what was left.
    EXPECT_EQ(TimingTable[1].TotalTime, 10);
    EXPECT_EQ(TimingTable[2].TotalTime, 100);
    Refresh(6);
    EXPECT_EQ(Cell(front->programsgrid, 6, 2), "1m 34s");

    // After channel 1 is done and after the run is stopped.
    for (int t = 7; t <= 12; ++t)
        Refresh(t);
    ASSERT_EQ(Cell(front->programsgrid, 1, 1), "Done...");
    front->savetimesmnClick();
    EXPECT_EQ(Totals(ProgramFileName), totals);
    front->statstopmenuClick();
    ASSERT_FALSE(ProgramRunning.load());
    comm->saveccfgmn->trigger();
    EXPECT_EQ(Totals(ConfigDir + "VostPSUtes.ini"), totals);
}
