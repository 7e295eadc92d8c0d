// Hand-written settings and program files through a load, the window shown, a
// short run against the simulated power supply, a stop and a save: every
// value the operator did not edit comes out as it went in, byte for byte, and
// the run applies the exact values of the file.
#include <QAction>
#include <QLineEdit>
#include <QTableWidget>

#include <string>

#include "app/pathsu.h"
#include "frontpanel/frontpanel.h"
#include "frontpanel/settings_file.h"
#include "programs/program_grid_util.h"
#include "programs_test_util.h"
#include "psusim.h"

using namespace progtest;

namespace {

std::string Crlf(std::initializer_list<std::string> lines)
{
    std::string out;
    for (const std::string& l : lines)
        out += l + "\r\n";
    return out;
}

// The Timing and Curve sections as an operator writes them: comments, blanks
// around "=", a blink value of 5, week-long totals, channels and a step
// without values (-1, or no keys at all), 1.234 V.
std::string ProgramSections()
{
    std::string s = Crlf({
        "[Timing]",
        "; channel 1 blinks its lamp for a week",
        "On001 = 5",
        "Off001 = 3",
        "Blink001 = 5",
        "Runtime001 = 604805",
        "Active001 = 1",
        "On002=3725",
        "Off002=0",
        "Blink002=1",
        "Runtime002=10",
        "Active002=1",
    });
    for (int n = 3; n <= 8; ++n) {
        const std::string i = "00" + std::to_string(n);
        s += Crlf({"On" + i + "=-1", "Off" + i + "=-1", "Blink" + i + "=-1", "Runtime" + i + "=-1", "Active" + i + "=0"});
    }
    s += Crlf({
        "",
        "[Curve]",
        "; burn-in: one hour, two minutes and five seconds at 1.234 V",
        "Duration001 = 3725",
        "Volt001 = 1234",
        "Ampe001 = 250",
        "; step 2 is left out on purpose",
        "Duration003=604805",
        "Volt003=5000",
    });
    s += "Ampe003=-1";   // the last line has no line end
    return s;
}

// A save writes every step of the grid: the one without keys gets its
// duration of "none" below the section's last key, and still no voltage or
// current, which it had none of.
std::string SavedProgramSections(std::string text)
{
    return text + "\r\nDuration002=-1\r\n";
}

class FilesRoundTrip : public testutil::ConnectedTest {
protected:
    // As the program starts: the windows, the settings file, then the window
    // shown; the simulator is there first so that the file can name its port.
    void SetUp() override
    {
        home = FreshProgramState();
        CloseConfirmHook = nullptr;
        MainWindowClosedHook = nullptr;
        testutil::DrainMailbox();
        ProgramErrorHook = [this](const std::string& text) { errors.push_back(text); };
        ASSERT_NO_FATAL_FAILURE(StartSimulator("plain"));
        CreateProgramWindows();
    }
    void TearDown() override
    {
        ConnectedTest::TearDown();
        ProgramErrorHook = nullptr;
        ProgramOpenDialogHook = nullptr;
        ResetProgramTables();
        home.reset();
    }
    void ShowAndConnect()
    {
        PsuFrontpF->show();
        plat::Delay(5);
        ASSERT_NO_FATAL_FAILURE(Connect());
    }
    // Started, run until the run time has counted a second (so the channels'
    // Total cells show what they have left), and stopped.
    void ShortRun()
    {
        TPsuFrontpF* f = PsuFrontpF;
        sim->ClearLines();
        f->statstopmenuClick();
        ASSERT_TRUE(ProgramRunning.load());
        // The file's exact values, not the grid's two decimals.
        EXPECT_TRUE(SimSaw("SYST:COM:WAT SET,5000;sour:volt 1.234;sour:curr 0.250;output 1"));
        ASSERT_TRUE(plat::DelayUntil([] { return RunTimeSec.load() >= 1; }, 5000));
        ASSERT_TRUE(plat::DelayUntil([f] { return f->programsgrid->Cell(6, 2) != "0m 10s"; }, 3000));
        EXPECT_EQ(f->programsgrid->Cell(4, 1), "Light");   // Blink 5 shows as the grid's normal form
        EXPECT_EQ(f->vacurvesg->Cell(3, 1), "1.23");
        EXPECT_EQ(f->vacurvesg->Cell(3, 2), "0.00");     // the step without keys
        f->statstopmenuClick();
        ASSERT_FALSE(ProgramRunning.load());
    }
    // What the operator's edit of a cell does: the text, then its validation.
    void Type(TProgramGrid* g, int col, int row, const QString& text)
    {
        SetCell(g, col, row, text);
        if (g == PsuFrontpF->vacurvesg)
            PsuFrontpF->vacurvesgValidateEntry(col, row);
        else
            PsuFrontpF->programsgridValidateEntry(col, row);
    }

    std::unique_ptr<TempHome> home;
    std::vector<std::string> errors;
};

} // namespace

TEST_F(FilesRoundTrip, TheSettingsFileKeepsEveryValueTheOperatorDidNotEdit)
{
    const std::string port = std::to_string(sim->TcpPort());
    std::string text = "\xEF\xBB\xBF" + Crlf({
                                            "; bench 3, edited by hand",
                                            "Owner = lab two",
                                            "",
                                            "[Device]",
                                            "Address = \"127.0.0.1\"",
                                            "Port = " + port,
                                            "InitString0 = 'syst:fro:hig'",
                                            "InitString1 =",
                                            "InitString2=",
                                            "InitString3=",
                                            "InitString4=",
                                            "InitString5=",
                                            "ResetOnConnect=1",
                                            "DoDiscoveryAfterShow=0",
                                            "RestartProgramAtEnd=0",
                                            "FastMode=0",
                                            "CurrentFilter = 1",
                                            "ConnectAutomatically = 1",
                                            "GetWebStatus=0",
                                            "WebPort=80",
                                            "PUD2Title=1",
                                            "SaveMeasEvery=10",
                                            "GraphAddEvery=20",
                                            "ConfigAccessCode=8062913",
                                            "# the other unit on this bench, kept for later",
                                            "Address=10.0.0.99",
                                            "this line has no equals sign",
                                            "",
                                            "[Output]",
                                            "OutputCheck=0",
                                            "CheckRES=0",
                                            "CheckPOW=0",
                                            "CheckVOLT=0",
                                            "CheckAMP=0",
                                            "MeasDelay=200",
                                            "ResMIN=400",
                                            "ResMAX=1200",
                                            "PowMIN=1300",
                                            "PowMAX=1400",
                                            "VoltMIN=1500",
                                            "VoltMAX=1600",
                                            "AmpMIN=1700",
                                            "AmpMAX=1800",
                                            "SetVolt=1900",
                                            "SetAMP=2000",
                                            "",
                                            "[Program]",
                                            "TaskbarVAW=0",
                                            "OnOutClearStat=0",
                                            "DirForSN=1",
                                            "EnableSearchPSU=1",
                                            "EnableComm=1",
                                            "EnableAllowFirewall=1",
                                            "WideWindow=0",
                                            "MonospaceFont = \"Bench Mono\"",
                                            "DisplaysFontSize=32",
                                            "DefaultWatt=-1000",
                                            "DefNegWatt=1000",
                                            "DefNegAmp=1000",
                                            "",
                                        }) +
                       ProgramSections();
    std::filesystem::create_directories(ConfigDir);
    WriteFile(ConfigFileName(), text);

    PsuFrontpF->LoadConfiguration();
    plat::ProcessMessages();
    // The first section is read in spite of the byte-order mark, and the
    // values in spite of the blanks and quotes around them.
    EXPECT_EQ(psucomf->hoste->text(), "127.0.0.1");
    EXPECT_EQ(psucomf->porte->text(), QString::fromStdString(port));
    EXPECT_TRUE(psucomf->autoconnectmn->isChecked());
    EXPECT_TRUE(PsuFrontpF->cur_filter_mn->isChecked());
    EXPECT_EQ(InitStrings[0], "syst:fro:hig");
    EXPECT_EQ(MonospaceFontName, "Bench Mono");
    ASSERT_NO_FATAL_FAILURE(ShowAndConnect());
    ASSERT_NO_FATAL_FAILURE(ShortRun());

    // The settings saved untouched: the same bytes.
    psucomf->saveccfgmn->trigger();
    EXPECT_TRUE(errors.empty()) << errors.front();
    text = SavedProgramSections(text);
    EXPECT_EQ(ReadFile(ConfigFileName()), text);

    // One value typed: only its line changes, and 1.2345 V is stored as 1234
    // (the product 1234.5 rounds to the even neighbour).
    Type(PsuFrontpF->vacurvesg, 3, 3, "1.2345");
    EXPECT_EQ(PsuFrontpF->vacurvesg->Cell(3, 3), "1.23");
    psucomf->saveccfgmn->trigger();
    const std::string was = "Volt003=5000\r\n";
    text.replace(text.find(was), was.size(), "Volt003=1234\r\n");
    EXPECT_EQ(ReadFile(ConfigFileName()), text);
}

TEST_F(FilesRoundTrip, AProgramFileKeepsEveryValueTheOperatorDidNotEdit)
{
    const std::string path = home->Dir() + "/burn-in.time";
    std::string text = "\xEF\xBB\xBF" + Crlf({"; burn-in program of bench 3", "Author = lab two", "",
                                            "[Notes]", "Purpose = \"a week at 5 V\"", ""}) +
                       ProgramSections();
    WriteFile(path, text);
    ProgramOpenDialogHook = [path](const std::string&, const std::string&) { return path; };

    PsuFrontpF->show();
    plat::Delay(5);
    PsuFrontpF->readtimingmnClick();
    EXPECT_TRUE(errors.empty());
    ASSERT_EQ(ProgramFileName, path);
    ASSERT_NO_FATAL_FAILURE(Connect());
    ASSERT_NO_FATAL_FAILURE(ShortRun());

    PsuFrontpF->savetimesmnClick();
    EXPECT_TRUE(errors.empty()) << errors.front();
    text = SavedProgramSections(text);
    EXPECT_EQ(ReadFile(path), text);

    // A channel's ON time typed: only its line changes.
    Type(PsuFrontpF->programsgrid, 2, 3, "2m");
    PsuFrontpF->savetimesmnClick();
    const std::string was = "On003=-1\r\n";
    text.replace(text.find(was), was.size(), "On003=120\r\n");
    EXPECT_EQ(ReadFile(path), text);
}
