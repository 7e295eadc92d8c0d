// The settings file: defaults, every key's round trip, number and flag rules,
// the clamped check delay, damaged files, the curve rows, what a save keeps,
// the events posted while loading, fonts, and that nothing is saved on exit.
#include <gtest/gtest.h>

#include <QAction>
#include <QFont>
#include <QFontInfo>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QStatusBar>
#include <QTableWidget>
#include <QTemporaryDir>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "app/events.h"
#include "app/pathsu.h"
#include "app/program_start.h"
#include "app/sharedu.h"
#include "app/utilsu.h"
#include "common/frontpanel_fixture.h"
#include "common/ordinary_user.h"
#include "connection/commwindow.h"
#include "frontpanel/frontpanel.h"
#include "frontpanel/frontpanel_state.h"
#include "frontpanel/settings_file.h"
#include "platform/inifile.h"
#include "platform/messages.h"
#include "programs/program_file.h"
#include "programs/program_grid_util.h"
#include "programs/program_grids.h"
#include "programs/program_tables.h"
#include "recording/graphwindow.h"

namespace {

// Reads the whole file as bytes, so CR-only line ends and stray control bytes come back exactly as
// written. A file that cannot be opened gives an empty string rather than an error.
std::string ReadFile(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

// Binary and truncating, so the text lands byte for byte, embedded NULs and bare CRs included. The
// folder must already exist; WriteSettings makes it first.
void WriteFile(const std::string& path, const std::string& text)
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << text;
}

// Records the events of both windows in one list, so their order shows.
class OrderProbe : public plat::MessageReceiver {
public:
    // Saves the current front and communication window handles, then points both at this receiver.
    // Every message posted to either window while the probe lives arrives here, in one list, in
    // posting order.
    OrderProbe()
    {
        handle = plat::RegisterWindow(this);
        oldFront = FrontWnd.load();
        oldComm = CommWnd.load();
        FrontWnd = handle;
        CommWnd = handle;
    }
    // Puts the real window handles back before unregistering, so messages posted after the probe's
    // scope reach the real windows again.
    ~OrderProbe() override
    {
        FrontWnd = oldFront;
        CommWnd = oldComm;
        plat::UnregisterWindow(handle);
    }
    // Only the message id and its code are kept; the third argument is not needed to tell the two
    // posted events apart.
    intptr_t HandleMessage(int msg, intptr_t code, intptr_t) override
    {
        events.emplace_back(msg, static_cast<int>(code));
        return 0;
    }
    plat::HWND handle = 0, oldFront = 0, oldComm = 0;
    // Each entry is (message id, code) in the order the messages were handled.
    std::vector<std::pair<int, int>> events;
};

// The main, communication and graph windows as the program creates them,
// with the settings folder in a temporary directory.
class SettingsFile : public ::testing::Test {
protected:
    // The ASSERT comes first so a missing temporary directory stops the test before any shared
    // state is touched. Tables and shared state are reset so no value carries over from an earlier
    // test. The settings folder has a space and two levels that do not exist yet, so loading and
    // saving must create nested folders. The trailing slash matters because File() appends the
    // name directly.
    void SetUp() override
    {
        ASSERT_TRUE(tmp.isValid());
        InitSharedState();
        ResetProgramTables();
        ProgramCommandLine = TCommandLine();
        ConfigDir = tmp.path().toStdString() + "/config dir/nested/";
        // No installed font families, so no monospace font is detected unless a test installs its
        // own hook.
        FontFamiliesHook = [] { return std::vector<std::string>{}; };
        // Error messages are collected instead of shown, so tests can count them and read their
        // text.
        ProgramErrorHook = [this](const std::string& text) { warnings.push_back(text); };
        CreateProgramWindows();
        front = PsuFrontpF;
        comm = psucomf;
    }
    // The windows are destroyed before pending events and the mailbox are drained, so nothing
    // posted during teardown reaches a window that is gone. The hooks are cleared and the state
    // reset so the next test starts from the same point as SetUp.
    void TearDown() override
    {
        DestroyProgramWindows();
        plat::ProcessMessages();
        testutil::DrainMailbox();
        ProgramErrorHook = nullptr;
        FontFamiliesHook = nullptr;
        ResetProgramTables();
        InitSharedState();
    }
    std::string File() const { return ConfigDir + "VostPSUtes.ini"; }
    // The folder is created here because SetUp only names it; at the start of each test it does
    // not exist.
    void WriteSettings(const std::string& text)
    {
        std::filesystem::create_directories(ConfigDir);
        WriteFile(File(), text);
    }
    // Loads with the events it posts run afterwards, as the event loop would.
    void Load()
    {
        // LoadConfiguration only posts some of its work, such as fast mode and the wide layout.
        // Processing messages straight after runs those events, so checks see the state a running
        // program would reach.
        front->LoadConfiguration();
        plat::ProcessMessages();
    }
    // EXPECT rather than ASSERT, because ASSERT cannot be used in a function that returns a value.
    // On failure, an empty IniFile is returned and later lookups fall back to their defaults.
    plat::IniFile SavedIni() const
    {
        plat::IniFile ini;
        EXPECT_TRUE(ini.LoadFromFile(File()));
        return ini;
    }
    // A data cell's text as the operator's edit leaves it.
    void SetCell(TProgramGrid* g, int row, int col, const QString& text)
    {
        // Data cells, with row and column at least 1, go through the model's setData, as an edit
        // in the grid would. The header row and column have no editor and are set directly through
        // the grid.
        if (col >= 1 && row >= 1)
            g->model()->setData(g->IndexOf(col, row), text);
        else
            g->SetCell(col, row, text);
    }
    // The curve as the table holds it and the grid shows it.
    void SetCurve(const std::vector<std::tuple<int, double, double>>& steps)
    {
        // The row count is one more than the steps because row 0 is the header, so three steps
        // give four rows. The tables get the values directly. ShowTablesInGridCells then copies
        // them into the grid, so table and grid agree before a save reads the grid.
        TProgramGrid* g = front->vacurvesg;
        g->SetRowCount(static_cast<int>(steps.size()) + 1);
        for (size_t i = 0; i < steps.size(); ++i) {
            const int k = static_cast<int>(i) + 1;
            const auto [d, v, a] = steps[i];
            // The step's row header is a space followed by its number, e.g. " 2" for step 2,
            // matching what a load puts there.
            SetCell(g, k, 0, QStringLiteral(" %1").arg(k));
            CurveTable[k].Duration = d;
            CurveTable[k].Volt = v;
            CurveTable[k].Ampe = a;
        }
        ShowTablesInGridCells(*front);
    }
    // Blink is kept as 1 or -1, not 1 or 0, while Active is 1 or 0. The grid is refreshed so a
    // save sees the new channel.
    void SetChannel(int n, int on, int off, bool blink, bool active, int total)
    {
        TTimingChannel& ch = TimingTable[n];
        ch.OnTime = on;
        ch.OffTime = off;
        ch.Blink = blink ? 1 : -1;
        ch.Active = active ? 1 : 0;
        ch.TotalTime = total;
        ShowTablesInGridCells(*front);
    }
    // Every channel gets values derived from its number, so a mix-up between channels shows.
    // Channel 3, for example, gets on 30, off 15, Blink -1, Active 1 and a total of 300. The
    // curve's 12.3456 tests rounding to thousandths, and its zero step tests a step with no
    // voltage or current.
    void SetUpTypicalPrograms()
    {
        for (int n = 1; n <= 8; ++n)
            SetChannel(n, n * 10, n * 5, n % 2 == 0, n % 3 == 0, n * 100);
        SetCurve({{10, 1.5, 0.25}, {20, 12.3456, -0.5}, {30, 0, 0}});
    }

    // Removed with its contents when the fixture is destroyed, so each test gets a fresh settings
    // folder.
    QTemporaryDir tmp;
    TPsuFrontpF* front = nullptr;
    Tpsucomf* comm = nullptr;
    std::vector<std::string> warnings;
};

TEST_F(SettingsFile, FirstStartWithoutAFileGivesEveryDefault)
{
    // Table values and a status text are set first, to show that a load without a file leaves them
    // alone.
    TimingTable[1].OnTime = 77;
    CurveTable[1].Duration = 55;
    front->frontstb->showMessage(QStringLiteral("before"));
    // The folder must not exist yet, so the load is the thing that creates it.
    ASSERT_FALSE(std::filesystem::exists(ConfigDir));

    Load();

    EXPECT_TRUE(std::filesystem::is_directory(ConfigDir));   // made for the later save
    EXPECT_FALSE(std::filesystem::exists(File()));           // loading writes nothing
    EXPECT_EQ(front->selprgl->text(), "Program loaded from Program configuration...");
    EXPECT_EQ(front->selprgmn->text(), "Program loaded from Program configuration...");

    EXPECT_EQ(comm->hoste->text(), "");
    EXPECT_EQ(comm->porte->text(), "8462");
    // Only the first init string has a default; the other five are empty.
    EXPECT_EQ(InitStrings[0], "syst:fro:hig");
    for (int i = 1; i < 6; ++i)
        EXPECT_EQ(InitStrings[static_cast<size_t>(i)], "") << i;
    EXPECT_TRUE(ResetOnConnect);
    EXPECT_FALSE(DoDiscoveryAfterShow);
    EXPECT_FALSE(comm->prgrestartmn->isChecked());
    EXPECT_FALSE(comm->fastmodecb->isChecked());
    // 86 ms is the poll interval with fast mode off; fast mode gives 7 ms, as a later test shows.
    EXPECT_EQ(PollIntervalMs.load(), 86);
    EXPECT_FALSE(front->cur_filter_mn->isChecked());
    EXPECT_FALSE(CurrentFilterOn.load());
    EXPECT_FALSE(comm->autoconnectmn->isChecked());
    EXPECT_FALSE(comm->psuwebstmn->isChecked());
    EXPECT_EQ(WebPort, "80");
    EXPECT_TRUE(PUD2Title);
    EXPECT_EQ(MeasInterval.load(), 10);
    EXPECT_EQ(GraphSampleMs.load(), 20);
    EXPECT_EQ(ConfigAccessCode, "8062913");

    EXPECT_FALSE(OutputCheckOn.load());
    EXPECT_FALSE(CheckResOn.load() || CheckPowOn.load() || CheckVoltOn.load() || CheckAmpOn.load());
    EXPECT_EQ(CheckDelayMs.load(), 200);
    // The limits are held as doubles; the file stores them as thousandths.
    EXPECT_DOUBLE_EQ(ResMin.load(), 0.4);
    EXPECT_DOUBLE_EQ(ResMax.load(), 1.2);
    EXPECT_DOUBLE_EQ(PowMin.load(), 1.3);
    EXPECT_DOUBLE_EQ(PowMax.load(), 1.4);
    EXPECT_DOUBLE_EQ(VoltMin.load(), 1.5);
    EXPECT_DOUBLE_EQ(VoltMax.load(), 1.6);
    EXPECT_DOUBLE_EQ(AmpMin.load(), 1.7);
    EXPECT_DOUBLE_EQ(AmpMax.load(), 1.8);
    EXPECT_DOUBLE_EQ(CheckTestVolt.load(), 1.9);
    EXPECT_DOUBLE_EQ(CheckTestCurr.load(), 2.0);

    EXPECT_FALSE(front->vatittlemn->isChecked());
    EXPECT_FALSE(front->OnOutpuClearStatMN->isChecked());
    EXPECT_TRUE(DirForSN);
    EXPECT_TRUE(EnableSearchPSU && EnableComm && EnableAllowFirewall);
    EXPECT_TRUE(front->SearchPSuMN->isEnabled());
    EXPECT_TRUE(front->commmn->isEnabled());
    // A hidden item always reads as disabled; shown, it has the state it was given.
    front->allowinfirewallMN->setVisible(true);
    EXPECT_TRUE(front->allowinfirewallMN->isEnabled());
    EXPECT_FALSE(WideLayout);
    EXPECT_DOUBLE_EQ(DefaultWatt, -1.0);
    EXPECT_DOUBLE_EQ(DefNegWatt, 1.0);
    EXPECT_DOUBLE_EQ(DefNegAmp, 1.0);
    EXPECT_EQ(DisplaysFontSize, 32);
    EXPECT_EQ(MonospaceFontName, "");

    // Without a file the program sections and the status text are skipped.
    EXPECT_EQ(TimingTable[1].OnTime, 77);
    EXPECT_EQ(CurveTable[1].Duration, 55);
    EXPECT_EQ(front->frontstb->currentMessage(), "before");
    EXPECT_TRUE(warnings.empty());
}

// Every value is set away from its default, so a key that is not saved, or not loaded, fails the
// check. The init strings include an empty one, both kinds of quotes and surrounding spaces, so
// all of these must survive the round trip.
TEST_F(SettingsFile, EveryKeySurvivesASaveAndTheNextLoad)
{
    comm->hoste->setText(QStringLiteral("192.168.7.21"));
    comm->porte->setText(QStringLiteral("5025"));
    InitStrings = {"syst:beep", "", "*cls", "\"quoted\"", "'single'", " padded "};
    ResetOnConnect = false;
    DoDiscoveryAfterShow = true;
    comm->prgrestartmn->setChecked(true);
    comm->fastmodecb->setChecked(true);
    front->cur_filter_mn->setChecked(true);
    comm->autoconnectmn->setChecked(true);
    comm->psuwebstmn->setChecked(true);
    WebPort = "8080";
    PUD2Title = false;
    // A negative interval must also round-trip.
    MeasInterval = -1;
    GraphSampleMs = 35;
    ConfigAccessCode = "1234567";
    OutputCheckOn = CheckResOn = CheckPowOn = CheckVoltOn = CheckAmpOn = true;
    CheckDelayMs = 750;
    ResMin = 0.25;
    ResMax = 2.5;
    PowMin = 10.125;
    PowMax = 20.5;
    VoltMin = 3.3;
    VoltMax = 5.05;
    AmpMin = 0.001;
    AmpMax = 9.999;
    CheckTestVolt = 4.2;
    CheckTestCurr = 0.75;
    front->vatittlemn->setChecked(true);
    front->OnOutpuClearStatMN->setChecked(true);
    DirForSN = false;
    EnableSearchPSU = false;
    EnableComm = false;
    EnableAllowFirewall = false;
    WideLayout = true;
    MonospaceFontName = "Some Mono";
    DisplaysFontSize = 20;
    DefaultWatt = 150.5;
    DefNegWatt = 75.25;
    DefNegAmp = 2.5;
    SetUpTypicalPrograms();

    front->SaveConfiguration();
    // The streamed message is evaluated only when the assertion fails, so front() is never called
    // on an empty list.
    ASSERT_TRUE(warnings.empty()) << warnings.front();
    EXPECT_EQ(front->frontstb->currentMessage(), " Saved configuration: VostPSUtes.ini");

    // Start over as a new run would, then load what was saved.
    DestroyProgramWindows();
    plat::ProcessMessages();
    InitSharedState();
    ResetProgramTables();
    ConfigDir = tmp.path().toStdString() + "/config dir/nested/";
    EnableSearchPSU = EnableComm = EnableAllowFirewall = true;
    DisplaysFontSize = 32;
    CreateProgramWindows();
    front = PsuFrontpF;
    comm = psucomf;
    Load();

    EXPECT_EQ(comm->hoste->text(), "192.168.7.21");
    EXPECT_EQ(comm->porte->text(), "5025");
    // The init strings are a fixed array of six, compared as a whole.
    EXPECT_EQ(InitStrings, (std::array<std::string, 6>{"syst:beep", "", "*cls", "\"quoted\"", "'single'", " padded "}));
    EXPECT_FALSE(ResetOnConnect);
    EXPECT_TRUE(DoDiscoveryAfterShow);
    EXPECT_TRUE(comm->prgrestartmn->isChecked());
    EXPECT_TRUE(front->cur_filter_mn->isChecked());
    EXPECT_TRUE(CurrentFilterOn.load());
    EXPECT_TRUE(comm->autoconnectmn->isChecked());
    EXPECT_TRUE(comm->psuwebstmn->isChecked());
    EXPECT_EQ(WebPort, "8080");
    EXPECT_FALSE(PUD2Title);
    EXPECT_EQ(MeasInterval.load(), -1);
    EXPECT_EQ(GraphSampleMs.load(), 35);
    EXPECT_EQ(ConfigAccessCode, "1234567");
    EXPECT_TRUE(OutputCheckOn.load() && CheckResOn.load() && CheckPowOn.load() && CheckVoltOn.load() &&
                CheckAmpOn.load());
    EXPECT_EQ(CheckDelayMs.load(), 750);
    EXPECT_DOUBLE_EQ(ResMin.load(), 0.25);
    EXPECT_DOUBLE_EQ(ResMax.load(), 2.5);
    EXPECT_DOUBLE_EQ(PowMin.load(), 10.125);
    EXPECT_DOUBLE_EQ(PowMax.load(), 20.5);
    EXPECT_DOUBLE_EQ(VoltMin.load(), 3.3);
    EXPECT_DOUBLE_EQ(VoltMax.load(), 5.05);
    EXPECT_DOUBLE_EQ(AmpMin.load(), 0.001);
    EXPECT_DOUBLE_EQ(AmpMax.load(), 9.999);
    EXPECT_DOUBLE_EQ(CheckTestVolt.load(), 4.2);
    EXPECT_DOUBLE_EQ(CheckTestCurr.load(), 0.75);
    EXPECT_TRUE(front->vatittlemn->isChecked());
    EXPECT_TRUE(front->OnOutpuClearStatMN->isChecked());
    EXPECT_FALSE(DirForSN);
    EXPECT_FALSE(EnableSearchPSU || EnableComm || EnableAllowFirewall);
    EXPECT_FALSE(front->SearchPSuMN->isEnabled());
    EXPECT_FALSE(front->commmn->isEnabled());
    front->allowinfirewallMN->setVisible(true);
    EXPECT_FALSE(front->allowinfirewallMN->isEnabled());
    EXPECT_EQ(MonospaceFontName, "Some Mono");
    EXPECT_EQ(DisplaysFontSize, 20);
    EXPECT_DOUBLE_EQ(DefaultWatt, 150.5);
    EXPECT_DOUBLE_EQ(DefNegWatt, 75.25);
    EXPECT_DOUBLE_EQ(DefNegAmp, 2.5);
    // Fast mode and the wide layout came back through their events; the wide
    // layout, handled second, switched fast mode off again.
    EXPECT_TRUE(WideLayout);
    EXPECT_FALSE(comm->fastmodecb->isChecked());
    // With fast mode switched off again, the poll interval is back at the normal 86 ms.
    EXPECT_EQ(PollIntervalMs.load(), 86);

    for (int n = 1; n <= 8; ++n) {
        EXPECT_EQ(TimingTable[n].OnTime, n * 10) << n;
        EXPECT_EQ(TimingTable[n].OffTime, n * 5) << n;
        EXPECT_EQ(TimingTable[n].Blink, n % 2 == 0 ? 1 : -1) << n;
        EXPECT_EQ(TimingTable[n].Active != 0, n % 3 == 0) << n;
        EXPECT_EQ(TimingTable[n].TotalTime, n * 100) << n;
    }
    // Three saved steps plus the header row.
    EXPECT_EQ(front->vacurvesg->RowCount(), 4);
    EXPECT_EQ(CurveTable[1].Duration, 10);
    EXPECT_DOUBLE_EQ(CurveTable[1].Volt.value(), 1.5);
    EXPECT_DOUBLE_EQ(CurveTable[1].Ampe.value(), 0.25);
    EXPECT_EQ(CurveTable[2].Duration, 20);
    EXPECT_DOUBLE_EQ(CurveTable[2].Volt.value(), 12.346);   // thousandths
    EXPECT_DOUBLE_EQ(CurveTable[2].Ampe.value(), -0.5);
    EXPECT_EQ(CurveTable[3].Duration, 30);
    // Past the last saved step, the duration reads as -1, which means no step.
    EXPECT_EQ(CurveTable[4].Duration, -1);
    EXPECT_EQ(front->frontstb->currentMessage(), " Loaded configuration: VostPSUtes.ini");
}

TEST_F(SettingsFile, ANewFileHasItsSectionsAndKeysInTheWrittenOrder)
{
    // Typical programs are set up so the curve grid holds numbers; the save reads the grid.
    SetUpTypicalPrograms();
    front->SaveConfiguration();
    ASSERT_TRUE(warnings.empty());
    const plat::IniFile ini = SavedIni();
    EXPECT_EQ(ini.Sections(), (std::vector<std::string>{"Device", "Program", "Output", "Timing", "Curve"}));
    EXPECT_EQ(ini.Keys("Device"),
              (std::vector<std::string>{"Address", "Port", "ResetOnConnect", "RestartProgramAtEnd", "FastMode",
                                        "CurrentFilter", "ConnectAutomatically", "GetWebStatus", "WebPort",
                                        "PUD2Title", "DoDiscoveryAfterShow", "SaveMeasEvery", "GraphAddEvery",
                                        "ConfigAccessCode", "InitString0", "InitString1", "InitString2",
                                        "InitString3", "InitString4", "InitString5"}));
    EXPECT_EQ(ini.Keys("Program"),
              (std::vector<std::string>{"TaskbarVAW", "OnOutClearStat", "DirForSN", "EnableSearchPSU", "EnableComm",
                                        "EnableAllowFirewall", "WideWindow", "MonospaceFont", "DisplaysFontSize",
                                        "DefaultWatt", "DefNegWatt", "DefNegAmp"}));
    EXPECT_EQ(ini.Keys("Output"),
              (std::vector<std::string>{"OutputCheck", "CheckRES", "CheckPOW", "CheckVOLT", "CheckAMP", "MeasDelay",
                                        "ResMIN", "ResMAX", "PowMIN", "PowMAX", "VoltMIN", "VoltMAX", "AmpMIN",
                                        "AmpMAX", "SetVolt", "SetAMP"}));
    const std::vector<std::string> timing = ini.Keys("Timing");
    // Eight channels times five keys each.
    ASSERT_EQ(timing.size(), 40u);
    // Each channel writes On, Off, Blink, Runtime and Active with a three-digit index before the
    // next channel starts.
    EXPECT_EQ(std::vector<std::string>(timing.begin(), timing.begin() + 6),
              (std::vector<std::string>{"On001", "Off001", "Blink001", "Runtime001", "Active001", "On002"}));
    EXPECT_EQ(timing.back(), "Active008");
    EXPECT_EQ(ini.Keys("Curve"), (std::vector<std::string>{"Duration001", "Volt001", "Ampe001", "Duration002",
                                                           "Volt002", "Ampe002", "Duration003", "Volt003",
                                                           "Ampe003"}));
    // Exact values as text: flags, integers and thousandths.
    const std::string text = ReadFile(File());
    // No load ran, so these are the values InitSharedState leaves, not the load defaults.
    // ResetOnConnect is written as 0 here, although a load without a file gives true.
    EXPECT_NE(text.find("[Device]\nAddress=\nPort=8462\nResetOnConnect=0\n"), std::string::npos) << text;
    // Limits are written as thousandths: 0.2 s is stored as 200 and 0.4 as 400.
    EXPECT_NE(text.find("MeasDelay=200\nResMIN=400\nResMAX=1200\n"), std::string::npos);
    EXPECT_NE(text.find("SetVolt=1900\nSetAMP=2000\n"), std::string::npos);
    // 12.3456 rounds to 12346 thousandths; -0.5 becomes -500.
    EXPECT_NE(text.find("Volt002=12346\nAmpe002=-500\n"), std::string::npos);
    EXPECT_NE(text.find("InitString0=\n"), std::string::npos);   // what the variables held
}

TEST_F(SettingsFile, ThousandthsAreRoundedHalfToEven)
{
    // Ties go to the even neighbour: 0.0005 is 0.5 thousandths and gives 0, 0.0015 gives 2, 0.0025
    // also gives 2, and -1.2345 gives -1234. 999.9999 rounds up across the thousand to 1000000.
    const std::vector<std::pair<double, std::string>> cases = {
        {12.3456, "12346"}, {0.0005, "0"}, {0.0015, "2"}, {0.0025, "2"}, {-0.0015, "-2"}, {-1.2345, "-1234"},
        {0, "0"},           {999.9999, "1000000"},
    };
    // Each case becomes a one-second step whose voltage and current are both that value, so both
    // keys are checked.
    std::vector<std::tuple<int, double, double>> steps;
    for (const auto& c : cases)
        steps.emplace_back(1, c.first, c.first);
    SetCurve(steps);
    front->SaveConfiguration();
    ASSERT_TRUE(warnings.empty());
    const plat::IniFile ini = SavedIni();
    for (size_t i = 0; i < cases.size(); ++i) {
        // IndexText3 gives the three-digit key suffix, e.g. 1 gives "001". The "?" fallback tells
        // a missing key from a wrong value.
        const std::string idx = IndexText3(static_cast<uint16_t>(i + 1));
        EXPECT_EQ(ini.ReadString("Curve", "Volt" + idx, "?"), cases[i].second) << cases[i].first;
        EXPECT_EQ(ini.ReadString("Curve", "Ampe" + idx, "?"), cases[i].second) << cases[i].first;
    }
}

TEST_F(SettingsFile, FlagsAreTrueOnlyWithALeadingOne)
{
    struct Case {
        const char* line;   // nullptr: no key at all
        bool resetOnConnect;
    };
    // A missing key and an empty value both keep the default, true. Otherwise only a value
    // starting with 1 is true: "10" is true, while "true" and "yes" are false. Spaces around the
    // key and value are ignored, and so is the key's letter case.
    const Case cases[] = {
        {nullptr, true},   {"ResetOnConnect=", true},      {"ResetOnConnect=true", false},
        {"ResetOnConnect=0", false}, {"ResetOnConnect=1", true}, {"ResetOnConnect=10", true},
        {"ResetOnConnect = 1 ", true}, {"resetonconnect=1", true}, {"ResetOnConnect=yes", false},
    };
    for (const Case& c : cases) {
        // The flag is set to the opposite of the expected result each time, so only the load can
        // make the check pass.
        ResetOnConnect = !c.resetOnConnect;
        // When there is no flag line, a Port line keeps the section from being empty.
        WriteSettings(std::string("[Device]\n") + (c.line ? c.line : "Port=1") + "\n");
        Load();
        EXPECT_EQ(ResetOnConnect, c.resetOnConnect) << (c.line ? c.line : "(missing)");
    }
}

TEST_F(SettingsFile, CheckDelayIsBroughtIntoItsRange)
{
    // Whole numbers are clamped to 10..5000, so 3 gives 10, -5 gives 10 and 5001 gives 5000. The
    // largest int also gives 5000, without overflowing. Text that is no whole number, such as
    // "abc", an empty value or "1e3", gives the default of 200 instead.
    const std::pair<const char*, int> cases[] = {
        {"3", 10},      {"99999", 5000}, {"10", 10},   {"9", 10},          {"5000", 5000}, {"5001", 5000},
        {"-5", 10},     {"abc", 200},    {"", 200},    {"2147483647", 5000}, {"1e3", 200},
    };
    for (const auto& [value, expected] : cases) {
        WriteSettings(std::string("[Output]\nMeasDelay=") + value + "\n");
        Load();
        EXPECT_EQ(CheckDelayMs.load(), expected) << value;
    }
}

TEST_F(SettingsFile, UnusableValuesGiveTheirDefaults)
{
    // Each unusable value stands next to a usable one in the same section, so a section dropped as
    // a whole would fail too.
    WriteSettings("[Device]\n"
                  "Address='10.1.2.3'\n"
                  "Port=\n"
                  "InitString0=\n"
                  "InitString2=\"*rst\"\n"
                  "SaveMeasEvery=ten\n"
                  "GraphAddEvery=\n"
                  "ConfigAccessCode=12345\n"
                  "[Output]\n"
                  "ResMIN=abc\n"
                  "ResMAX=1.5\n"
                  "PowMIN=\n"
                  "VoltMIN=2500\n"
                  "[Program]\n"
                  "DisplaysFontSize=big\n"
                  "DefaultWatt=x\n");
    Load();
    EXPECT_EQ(comm->hoste->text(), "10.1.2.3");   // one pair of quotes dropped
    EXPECT_EQ(comm->porte->text(), "");           // present but empty: empty
    // An empty init string stays empty instead of getting the default.
    EXPECT_EQ(InitStrings[0], "");
    EXPECT_EQ(InitStrings[2], "*rst");
    EXPECT_EQ(MeasInterval.load(), 10);
    EXPECT_EQ(GraphSampleMs.load(), 20);
    // Five digits are not a usable access code, so the default applies.
    EXPECT_EQ(ConfigAccessCode, "8062913");
    EXPECT_DOUBLE_EQ(ResMin.load(), 0.4);
    EXPECT_DOUBLE_EQ(ResMax.load(), 1.2);   // thousandths are whole numbers
    EXPECT_DOUBLE_EQ(PowMin.load(), 1.3);
    // 2500 thousandths are read as 2.5.
    EXPECT_DOUBLE_EQ(VoltMin.load(), 2.5);
    EXPECT_EQ(DisplaysFontSize, 32);
    EXPECT_DOUBLE_EQ(DefaultWatt, -1.0);
}

// A display font size of 0 or less, edited by hand, is no more usable than one
// that is no number: the displays get the default size and a save writes it.
TEST_F(SettingsFile, AFontSizeOfZeroOrLessGivesTheDefault)
{
    // At 45 pixels high, the default size fits without reaching the floor. The fitted size is kept
    // so each unusable value can be shown to give the same fitted size.
    front->stata->setFixedHeight(45);
    WriteSettings("[Program]\nDisplaysFontSize=32\n");
    Load();
    const int fitted = front->stata->font().pointSize();
    // Above the floor, so an unusable value that fell to the minimum would be caught.
    ASSERT_GT(fitted, kDisplayFontMinPt);
    for (const char* size : {"big", "0", "-4", "-2147483648"}) {
        SCOPED_TRACE(size);
        WriteSettings(std::string("[Program]\nDisplaysFontSize=") + size + "\n");
        Load();
        EXPECT_EQ(DisplaysFontSize, 32);
        EXPECT_EQ(front->stata->font().pointSize(), fitted);
        // The curve grid gets numbers again so the save is not refused over a curve cell.
        SetUpTypicalPrograms();
        front->SaveConfiguration();
        EXPECT_EQ(SavedIni().ReadString("Program", "DisplaysFontSize", ""), "32");
    }
}

TEST_F(SettingsFile, DamagedFilesLoadAsDefaults)
{
    static const char kBinary[] = "\x00\x01\xff\xfe garbage \x00 [[[ ===\n";
    // sizeof minus one keeps the embedded NULs and drops only the terminating one.
    const std::string damaged[] = {
        std::string(kBinary, sizeof kBinary - 1),
        "Address=10.0.0.9\nPort=1\n",                       // keys before any section
        "[Device\nAddress=10.0.0.9\n[Output]MeasDelay=3\n",  // broken section lines
        "[Device]\nAddress",                                 // cut off mid-line
        "",
    };
    for (const std::string& text : damaged) {
        // Stale values before each load show that the load sets them, rather than leaving them.
        comm->hoste->setText(QStringLiteral("stale"));
        CheckDelayMs = 1234;
        TimingTable[2].OnTime = 42;
        WriteSettings(text);
        Load();
        EXPECT_EQ(comm->porte->text(), "8462");
        EXPECT_EQ(CheckDelayMs.load(), 200);
        EXPECT_EQ(InitStrings[0], "syst:fro:hig");
        // The file is there, so the program sections are read, as defaults.
        EXPECT_EQ(TimingTable[2].OnTime, -1);
        // An empty or unreadable curve still gives the grid two empty steps plus the header.
        EXPECT_EQ(front->vacurvesg->RowCount(), 3);
        EXPECT_EQ(CurveTable[1].Duration, -1);
        EXPECT_EQ(CurveTable[1].Volt, std::nullopt);
        EXPECT_EQ(CurveTable[1].Ampe, std::nullopt);
        EXPECT_EQ(front->frontstb->currentMessage(), " Loaded configuration: VostPSUtes.ini");
    }
    // The one usable line of a broken file still counts.
    WriteSettings("[Device]\nAddress=10.0.0.9\n\x01\x02\n[Output\n");
    Load();
    EXPECT_EQ(comm->hoste->text(), "10.0.0.9");
}

TEST_F(SettingsFile, CurveGridEndsAtTheLastStepWithADuration)
{
    struct Case {
        std::string curve;
        int rows;
    };
    // Steps 1, 2, 4 and 5 get their number as duration and step 3 is left out, so the grid must
    // run to step 5 across the gap. The "Duration00" prefix works only because k stays below 10.
    std::string fiveSteps;
    for (int k = 1; k <= 5; ++k)
        if (k != 3)
            fiveSteps += "Duration00" + std::to_string(k) + "=" + std::to_string(k) + "\n";
    // Only a duration of 0 or more counts. Two negative steps give the same three rows as an empty
    // curve, a duration of 0 gives a one-step grid, a single step 999 gives 1000 rows, and -1 or
    // "x" after step 1 add nothing.
    const Case cases[] = {
        {fiveSteps, 6},
        {"Duration001=-1\nDuration002=-5\n", 3},
        {"", 3},
        {"Duration001=0\n", 2},
        {"Duration999=1\n", 1000},
        {"Duration001=5\nDuration040=-1\nDuration041=x\n", 2},
    };
    for (const Case& c : cases) {
        WriteSettings("[Curve]\n" + c.curve);
        Load();
        EXPECT_EQ(front->vacurvesg->RowCount(), c.rows) << c.curve;
    }
    // A missing step inside the curve reads as "no step" with -1 thousandths.
    WriteSettings("[Curve]\n" + fiveSteps + "Volt001=5000\nAmpe001=-250\n");
    Load();
    EXPECT_EQ(CurveTable[3].Duration, -1);
    EXPECT_EQ(CurveTable[3].Volt, std::nullopt);
    EXPECT_DOUBLE_EQ(CurveTable[1].Volt.value(), 5.0);
    EXPECT_DOUBLE_EQ(CurveTable[1].Ampe.value(), -0.25);
    // Column 0, row 5 is the header of the last step.
    EXPECT_EQ(front->vacurvesg->Cell(0, 5), " 5");
}

TEST_F(SettingsFile, ASaveKeepsWhatItDoesNotWriteAndTrimsTheCurve)
{
    std::string curve = "[Curve]\n";
    // Ten full steps, so a shorter saved curve has to remove the keys of steps 5 to 10.
    for (int k = 1; k <= 10; ++k)
        curve += "Duration" + IndexText3(static_cast<uint16_t>(k)) + "=5\nVolt" + IndexText3(static_cast<uint16_t>(k)) +
                 "=1000\nAmpe" + IndexText3(static_cast<uint16_t>(k)) + "=100\n";
    // A comment, an unknown section, and unknown keys in known sections, mixed into the sections
    // the program writes.
    WriteSettings("; hand-written\n"
                  "[Extra]\nKeep=me\n"
                  "[Output]\nMyNote=output note\nMeasDelay=300\n" +
                  curve +
                  "[Device]\nAddress=10.9.8.7\nCustomKey=custom value\n"
                  "[Timing]\nOn001=1\nHandTiming=7\n");
    Load();
    SetCurve({{1, 1.0, 0.5}, {2, 2.0, 0.5}, {3, 3.0, 0.5}, {4, 4.0, 0.5}});
    front->SaveConfiguration();
    ASSERT_TRUE(warnings.empty());

    const plat::IniFile ini = SavedIni();
    EXPECT_EQ(ini.ReadString("Extra", "Keep", ""), "me");
    EXPECT_EQ(ini.ReadString("Output", "MyNote", ""), "output note");
    EXPECT_EQ(ini.ReadString("Device", "CustomKey", ""), "custom value");
    EXPECT_EQ(ini.ReadString("Timing", "HandTiming", ""), "7");
    // The save writes back the 300 the load read, not the default.
    EXPECT_EQ(ini.ReadString("Output", "MeasDelay", ""), "300");
    EXPECT_EQ(ini.ReadString("Device", "Address", ""), "10.9.8.7");
    // The existing order stays, the curve's included; new sections are appended.
    EXPECT_EQ(ini.Sections(), (std::vector<std::string>{"Extra", "Output", "Curve", "Device", "Timing", "Program"}));
    EXPECT_EQ(ini.Keys("Device").at(0), "Address");
    EXPECT_EQ(ini.Keys("Device").at(1), "CustomKey");
    // Four steps times three keys; the old steps 5 to 10 are gone.
    EXPECT_EQ(ini.Keys("Curve").size(), 12u);
    EXPECT_FALSE(ini.ValueExists("Curve", "Duration005"));
    // Step 4's 4.0 volts written as thousandths.
    EXPECT_EQ(ini.ReadString("Curve", "Volt004", ""), "4000");
}

TEST_F(SettingsFile, FastModeAndWideLayoutArePostedInThatOrder)
{
    WriteSettings("[Device]\nFastMode=1\n[Program]\nWideWindow=1\n");
    {
        // While the probe lives, both posted events land in its list instead of reaching the real
        // windows.
        OrderProbe probe;
        front->LoadConfiguration();
        // Nothing runs before the event loop does.
        EXPECT_TRUE(probe.events.empty());
        // The checkbox is set during the load itself; only the switch to fast mode waits for its
        // event.
        EXPECT_TRUE(comm->fastmodecb->isChecked());
        plat::ProcessMessages();
        EXPECT_EQ(probe.events, (std::vector<std::pair<int, int>>{{plat::LM_COMMWND, CW_FASTMODEON},
                                                                  {plat::LM_FRONTWND, FW_WIDELAYOUT}}));
    }
    // With the real windows: fast mode on, then off again by the wide layout.
    front->narrowMNClick();
    Load();
    EXPECT_TRUE(WideLayout);
    EXPECT_FALSE(comm->fastmodecb->isChecked());
    EXPECT_EQ(PollIntervalMs.load(), 86);

    // Fast mode alone stays on.
    front->narrowMNClick();
    WriteSettings("[Device]\nFastMode=1\n");
    Load();
    EXPECT_FALSE(WideLayout);
    EXPECT_TRUE(comm->fastmodecb->isChecked());
    // Fast mode gives the 7 ms poll interval.
    EXPECT_EQ(PollIntervalMs.load(), 7);
}

TEST_F(SettingsFile, TheCommunicationWindowsSaveItemWritesTheFile)
{
    comm->hoste->setText(QStringLiteral("10.20.30.40"));
    SetUpTypicalPrograms();
    // The file does not exist beforehand, so the menu item must create it.
    ASSERT_FALSE(std::filesystem::exists(File()));
    // Triggering the action runs the same save as the front window's.
    comm->saveccfgmn->trigger();
    ASSERT_TRUE(warnings.empty());
    EXPECT_EQ(SavedIni().ReadString("Device", "Address", ""), "10.20.30.40");
    EXPECT_EQ(front->frontstb->currentMessage(), " Saved configuration: VostPSUtes.ini");
}

TEST_F(SettingsFile, NothingIsSavedOnExit)
{
    WriteSettings("[Device]\nAddress=10.0.0.1\n");
    Load();
    // The file as loaded, compared byte for byte after closing.
    const std::string before = ReadFile(File());
    // The state is changed so that a save on exit would show in the file.
    comm->hoste->setText(QStringLiteral("10.0.0.2"));
    CheckDelayMs = 999;
    front->show();
    // The window gets a short time in the event loop before it is closed.
    plat::Delay(5);
    // Confirms the close without a dialog.
    CloseConfirmHook = [] { return true; };
    EXPECT_TRUE(front->close());
    CloseConfirmHook = nullptr;
    EXPECT_EQ(ReadFile(File()), before);

    // Nor without a file: closing does not create one.
    std::filesystem::remove(File());
    // The windows are created again, so this second load runs without a file.
    DestroyProgramWindows();
    plat::ProcessMessages();
    CreateProgramWindows();
    front = PsuFrontpF;
    comm = psucomf;
    Load();
    front->show();
    plat::Delay(5);
    EXPECT_TRUE(front->close());
    EXPECT_FALSE(std::filesystem::exists(File()));
}

TEST_F(SettingsFile, AFailedSaveIsReportedAndShowsNoSuccess)
{
    // The settings folder cannot be made: a file stands where a folder should.
    std::filesystem::create_directories(tmp.path().toStdString());
    // A plain file named blocker, so the folder below it cannot be created.
    WriteFile(tmp.path().toStdString() + "/blocker", "x");
    ConfigDir = tmp.path().toStdString() + "/blocker/sub/";
    SetUpTypicalPrograms();
    front->frontstb->showMessage(QStringLiteral("before"));
    front->SaveConfiguration();
    // Exactly one warning, naming the file, and the status bar keeps the earlier text.
    ASSERT_EQ(warnings.size(), 1u);
    EXPECT_NE(warnings[0].find("VostPSUtes.ini"), std::string::npos) << warnings[0];
    EXPECT_EQ(front->frontstb->currentMessage(), "before");

    // A settings file that is there but cannot be read is not replaced.
    warnings.clear();
    ConfigDir = tmp.path().toStdString() + "/unreadable/";
    // A folder with the file's name: it exists, but cannot be read as a file, and must still be a
    // folder afterwards.
    std::filesystem::create_directories(ConfigDir + "VostPSUtes.ini");
    front->SaveConfiguration();
    ASSERT_EQ(warnings.size(), 1u);
    EXPECT_TRUE(std::filesystem::is_directory(ConfigDir + "VostPSUtes.ini"));
    EXPECT_EQ(front->frontstb->currentMessage(), "before");
}

TEST_F(SettingsFile, ACurveCellThatIsNoNumberStopsTheSaveBeforeTheFileIsOpened)
{
    WriteSettings("[Device]\nAddress=10.0.0.1\n");
    const std::string before = ReadFile(File());
    SetUpTypicalPrograms();
    comm->hoste->setText(QStringLiteral("10.0.0.2"));
    // Row 2 is step 2 and column 3 its voltage; an empty cell is no number.
    SetCell(front->vacurvesg, 2, 3, QString());   // step 2 has no voltage
    // Set after the grid was filled, so table and grid now differ. If the refused save had copied
    // the grid into the tables, this would read 1.5.
    CurveTable[1].Volt = 99;
    front->frontstb->showMessage(QStringLiteral("before"));
    front->SaveConfiguration();
    ASSERT_EQ(warnings.size(), 1u);
    // The host was changed as well, so an unchanged file also shows nothing was written before the
    // refusal.
    EXPECT_EQ(ReadFile(File()), before);
    EXPECT_EQ(front->frontstb->currentMessage(), "before");
    // A refused save changes nothing, the tables included.
    EXPECT_DOUBLE_EQ(CurveTable[1].Volt.value(), 99);
}

// A file whose line ends an editor turned into CR alone: every key counts,
// and a save keeps its lines and line ends and adds its own the same way.
TEST_F(SettingsFile, ACrOnlyFileIsReadLineByLineAndSavedWithItsLineEnds)
{
    // A comment line and blank lines between sections must survive, along with the keys.
    const std::string before = "; bench 3\r[Device]\rAddress=10.1.2.3\rPort=5025\rConnectAutomatically=1\r"
                               "\r[Output]\rMeasDelay=300\r\r[Curve]\rDuration001=7\rVolt001=1500\rAmpe001=250\r";
    WriteSettings(before);
    Load();
    EXPECT_EQ(comm->hoste->text(), "10.1.2.3");
    EXPECT_EQ(comm->porte->text(), "5025");
    EXPECT_TRUE(comm->autoconnectmn->isChecked());
    EXPECT_EQ(CheckDelayMs.load(), 300);
    EXPECT_EQ(CurveTable[1].Duration, 7);
    EXPECT_EQ(front->vacurvesg->RowCount(), 2);

    comm->saveccfgmn->trigger();
    ASSERT_TRUE(warnings.empty());
    const std::string after = ReadFile(File());
    // No LF anywhere: lines the save adds also end with CR alone.
    EXPECT_EQ(after.find('\n'), std::string::npos);
    // The operator's lines are still there, in order, and each key once.
    const QStringList saved = QString::fromStdString(after).split(QLatin1Char('\r'));
    // Each original line must be found at or after the line after the previous match, so the
    // operator's lines appear in their order, with new lines allowed between them.
    qsizetype at = 0;
    for (const QString& line : QString::fromStdString(before).split(QLatin1Char('\r'))) {
        const qsizetype found = saved.indexOf(line, at);
        EXPECT_GE(found, at) << line.toStdString();
        at = found + 1;
    }
    const plat::IniFile ini = SavedIni();
    // The file's own sections keep their order; Program and Timing, which it lacked, are appended.
    EXPECT_EQ(ini.Sections(), (std::vector<std::string>{"Device", "Output", "Curve", "Program", "Timing"}));
    EXPECT_EQ(ini.Keys("Device").at(0), "Address");
    EXPECT_EQ(ini.ReadString("Device", "Address", ""), "10.1.2.3");
    EXPECT_EQ(ini.ReadString("Device", "ConnectAutomatically", ""), "1");
    EXPECT_EQ(ini.ReadString("Output", "MeasDelay", ""), "300");
    EXPECT_EQ(ini.ReadString("Curve", "Volt001", ""), "1500");
    // A second save finds nothing to change.
    comm->saveccfgmn->trigger();
    EXPECT_EQ(ReadFile(File()), after);
}

// A settings file or folder that the operator may not write: the save is
// refused with the reason, the file stays as it was, and no success shows.
TEST_F(SettingsFile, AReadOnlyFileOrHomeIsReportedAndLeftAsItIs)
{
    const std::string top = tmp.path().toStdString();
    // The temporary directory is handed to the ordinary user so the chosen modes are what govern
    // access.
    ASSERT_TRUE(testutil::OwnForOrdinaryUser(top, 0755));
    const std::string before = "[Device]\rAddress=10.0.0.1\r";
    struct Case {
        const char* what;
        std::string configDir;
        bool fileThere;
        std::string error;   // with the file's path for %s
    };
    const std::string readOnlyHome = top + "/home";
    // The error text is compared in full. For the read-only file, it names the file. For the
    // read-only home, it names both the file and the folder that could not be created.
    const Case cases[] = {
        {"read-only file", top + "/cfg/", true, std::string("Cannot write \"%s\": ") + std::strerror(EACCES)},
        {"read-only home", readOnlyHome + "/.config/PSU/", false,
         "Cannot save \"%s\"\nCannot create directory \"" + readOnlyHome + "/.config/PSU/\": " +
             std::strerror(EACCES)},
    };
    std::filesystem::create_directories(top + "/cfg");
    ASSERT_TRUE(testutil::OwnForOrdinaryUser(top + "/cfg", 0755));
    std::filesystem::create_directories(readOnlyHome);
    // A home the ordinary user cannot write, so .config below it cannot be made.
    ASSERT_TRUE(testutil::OwnForOrdinaryUser(readOnlyHome, 0555));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ConfigDir = c.configDir;
        if (c.fileThere) {
            WriteFile(File(), before);
            // Read-only for everyone, so the save must fail to open it for writing.
            ASSERT_TRUE(testutil::OwnForOrdinaryUser(File(), 0444));
        }
        comm->hoste->setText(QStringLiteral("10.0.0.2"));
        front->frontstb->showMessage(QStringLiteral("before"));
        warnings.clear();
        {
            // The save runs inside the ordinary user's scope, and the scope ends before the file
            // is read back. If the switch is not possible, the test is skipped.
            testutil::AsOrdinaryUser user;
            if (!user.ok())
                GTEST_SKIP() << "cannot act as an ordinary user here";
            comm->saveccfgmn->trigger();
        }
        std::string error = c.error;
        // The file's path replaces the %s placeholder.
        error.replace(error.find("%s"), 2, File());
        EXPECT_EQ(warnings, std::vector<std::string>{error});
        EXPECT_EQ(front->frontstb->currentMessage(), "before");
        if (c.fileThere) {
            EXPECT_EQ(ReadFile(File()), before);
        } else {
            EXPECT_FALSE(std::filesystem::exists(c.configDir));
        }
    }
}

TEST_F(SettingsFile, AccessCodeMustBeSevenAsciiDigits)
{
    // Exactly seven ASCII digits are kept, leading zeros included. Surrounding spaces are ignored
    // and one pair of quotes is dropped. Anything shorter, longer, mixed with letters, empty or
    // made of other digits gives the default.
    const std::pair<std::string, std::string> cases[] = {
        {"1234567", "1234567"}, {"0000000", "0000000"}, {"123456", "8062913"},  {"12345678", "8062913"},
        {"12a4567", "8062913"}, {"", "8062913"},        {" 1234567 ", "1234567"}, {"\"7654321\"", "7654321"},
        {"\xd9\xa1\xd9\xa2\xd9\xa3\xd9\xa4", "8062913"},   // Arabic-Indic digits
    };
    for (const auto& [value, expected] : cases) {
        WriteSettings("[Device]\nConfigAccessCode=" + value + "\n");
        Load();
        EXPECT_EQ(ConfigAccessCode, expected) << value;
    }
    // A code set to something unusable in memory is saved as the default.
    ConfigAccessCode = "12";
    front->SaveConfiguration();
    EXPECT_EQ(SavedIni().ReadString("Device", "ConfigAccessCode", ""), "8062913");
    ConfigAccessCode = "7654321";
    front->SaveConfiguration();
    EXPECT_EQ(SavedIni().ReadString("Device", "ConfigAccessCode", ""), "7654321");
}

TEST(SettingsFonts, TheLastInstalledCandidateWins)
{
    // Matching ignores letter case and returns the candidate's own spelling, and only whole names
    // match, so "Noto Sans Mono Bold" does not. Which candidate wins does not follow the installed
    // list's order: DejaVu Sans Mono wins though it comes first, and Liberation Mono wins over
    // Noto Mono.
    const std::pair<std::vector<std::string>, std::string> cases[] = {
        {{}, ""},
        {{"Sans", "Serif"}, ""},
        {{"noto sans mono"}, "Noto Sans Mono"},
        {{"DejaVu Sans Mono", "Noto Sans Mono"}, "DejaVu Sans Mono"},
        {{"Liberation Mono", "Noto Mono", "Sans"}, "Liberation Mono"},
        {{"LIBERATION MONO", "Noto Mono"}, "Liberation Mono"},
        {{"Noto Sans Mono Bold"}, ""},
    };
    for (const auto& [families, expected] : cases)
        EXPECT_EQ(DetectMonospaceFont(families), expected);
}

TEST_F(SettingsFile, MonospaceFontGoesToTheTextControlsAndTheLog)
{
    // The families before any load, to show that a load with nothing detected and no key leaves
    // them as they are.
    const QString displayFamily = front->stata->font().family();
    const QString logFamily = comm->LogMemo->font().family();
    Load();   // no font installed, no key: the fonts stay as they were
    EXPECT_EQ(MonospaceFontName, "");
    EXPECT_EQ(front->stata->font().family(), displayFamily);
    EXPECT_EQ(comm->LogMemo->font().family(), logFamily);

    // A lower-case installed name is found and applied in the candidate's own spelling.
    FontFamiliesHook = [] { return std::vector<std::string>{"Sans", "liberation mono"}; };
    Load();
    EXPECT_EQ(MonospaceFontName, "Liberation Mono");
    // Status labels, the status bar, the four displays and the communication log all get the font.
    for (QWidget* w : std::initializer_list<QWidget*>{front->psuwebinfl, front->psustatusl, front->sruntime,
                                                      front->psuinfost, front->frontstb, front->statv, front->stata,
                                                      front->statr, front->statp, comm->LogMemo})
        EXPECT_EQ(w->font().family(), "Liberation Mono") << w->objectName().toStdString();

    // The key overrides the detected font.
    WriteSettings("[Program]\nMonospaceFont=\"Other Mono\"\n");
    Load();
    EXPECT_EQ(MonospaceFontName, "Other Mono");
    EXPECT_EQ(comm->LogMemo->font().family(), "Other Mono");
}

TEST_F(SettingsFile, DisplayFontShrinksUntilACharacterFits)
{
    // A font fits when its pixel height plus one is below the label's height.
    auto fits = [this] { return std::abs(QFontInfo(front->stata->font()).pixelSize()) + 1 < front->stata->height(); };
    struct Case {
        const char* size;
        int height;
    };
    // A roomy label, a tight one, sizes above the maximum, including a huge one, a negative size,
    // and a zero-height label that nothing fits.
    const Case cases[] = {{"32", 45}, {"32", 20}, {"200", 45}, {"2000000000", 30}, {"-4", 45}, {"32", 0}};
    for (const Case& c : cases) {
        front->stata->setFixedHeight(c.height);
        WriteSettings(std::string("[Program]\nDisplaysFontSize=") + c.size + "\n");
        Load();
        const int pt = front->stata->font().pointSize();
        EXPECT_GE(pt, kDisplayFontMinPt) << c.size;
        EXPECT_LE(pt, kDisplayFontMaxPt) << c.size;
        // Either it fits, or it stopped at the floor.
        EXPECT_TRUE(fits() || pt == kDisplayFontMinPt) << c.size << " " << c.height;
        // One size smaller would have been chosen only if this one did not fit.
        if (pt < std::clamp(DisplaysFontSize, kDisplayFontMinPt, kDisplayFontMaxPt)) {
            QFont bigger = front->stata->font();
            bigger.setPointSize(pt + 1);
            EXPECT_GE(std::abs(QFontInfo(bigger).pixelSize()) + 1, c.height) << c.size;
        }
        // The other three displays share the fitted size of stata.
        for (QLabel* l : {front->statv, front->statr, front->statp})
            EXPECT_EQ(l->font().pointSize(), pt) << l->objectName().toStdString();
    }
    // The configured size, not the fitted one, is what a save writes back.
    front->stata->setFixedHeight(20);
    WriteSettings("[Program]\nDisplaysFontSize=32\n");
    Load();
    ASSERT_LT(front->stata->font().pointSize(), 32);
    SetUpTypicalPrograms();
    front->SaveConfiguration();
    EXPECT_EQ(SavedIni().ReadString("Program", "DisplaysFontSize", ""), "32");
}

} // namespace
