// The main window's menu items and the click handlers of its displays, labels
// and status lines.
#include <QAction>
#include <QClipboard>
#include <QDir>
#include <QGuiApplication>
#include <QLabel>
#include <QPushButton>
#include <QTabWidget>
#include <QStyledItemDelegate>
#include <QTableWidget>
#include <QTemporaryDir>
#include <QFileInfo>
#include <QUrl>

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <sys/stat.h>
#include <unistd.h>

#include "app/notice_sink.h"
#include "app/pathsu.h"
#include "app/utilsu.h"
#include "discovery/discoverywindow.h"
#include "frontpanel/display_refresh.h"
#include "frontpanel/frontpanel_menus.h"
#include "recording/graph_buffer.h"
#include "test_setpoints_util.h"

using namespace sptest;

// StatSGCellLook is checked case by case. Column 0 keeps its alignment and row 0 is centred from
// column 1 on; neither is monospaced or coloured. Every other cell listed is right-aligned,
// monospaced and coloured, and its colour follows its row, for example (2,2) expects 0x000040.
TEST(MenuRules, StatisticsCellsAreAlignedAndColouredByRow)
{
    using A = TStatCellLook::Align;
    struct Case {
        int col, row;
        A align;
        bool mono;
        bool coloured;
        uint32_t colour;
    };
    for (const Case c : {Case{0, 0, A::Unchanged, false, false, 0}, Case{0, 3, A::Unchanged, false, false, 0},
                         Case{1, 0, A::Centre, false, false, 0}, Case{4, 0, A::Centre, false, false, 0},
                         Case{1, 1, A::Right, true, true, 0x804000}, Case{2, 2, A::Right, true, true, 0x000040},
                         Case{3, 3, A::Right, true, true, 0x0080FF}, Case{4, 4, A::Right, true, true, 0xFF0080},
                         Case{4, 5, A::Right, true, true, 0x436343}}) {
        // The "col,row" trace names the failing case, because one loop runs all nine.
        SCOPED_TRACE(std::to_string(c.col) + "," + std::to_string(c.row));
        const TStatCellLook look = StatSGCellLook(c.col, c.row);
        EXPECT_EQ(look.align, c.align);
        EXPECT_EQ(look.monospace, c.mono);
        EXPECT_EQ(look.coloured, c.coloured);
        if (c.coloured) {
            EXPECT_EQ(look.colour, c.colour);
        }
    }
}

// A run of n line feeds becomes ceil(n/2). For example, 1 stays 1, 2 and 3 become 1 and 2, 4
// becomes 2, and "\n\n" alone becomes "\n"; the empty string stays empty.
TEST(MenuRules, InformationTextLosesOneLineFeedOfEveryPair)
{
    struct Case {
        const char* in;
        const char* out;
    };
    for (const Case c : {Case{"a\nb", "a\nb"}, Case{"a\n\nb", "a\nb"}, Case{"a\n\n\nb", "a\n\nb"},
                         Case{"a\n\n\n\nb", "a\n\nb"}, Case{"\n\n", "\n"}, Case{"", ""}}) {
        SCOPED_TRACE(c.in);
        EXPECT_EQ(InfoTextForClipboard(c.in), c.out);
    }
}

// A non-empty title comes after the short program name and " - ". An empty one gives the long
// default title instead.
TEST(MenuRules, PlainTitleCarriesTheCommandLineTitle)
{
    EXPECT_EQ(PlainApplicationTitle("Lab 3"), "KV-Tes - Lab 3");
    EXPECT_EQ(PlainApplicationTitle(""), "Vost KV-Tessera power supply controller");
}

namespace {

// The fixture swaps the program's opener for a recorder and keeps every warning notice. It saves
// and later restores DataDir, the opener and the application title.
class MenuItems : public SetpointTest {
protected:
    void SetUp() override
    {
        SetpointTest::SetUp();
        savedOpen = OpenUrlHook;
        // The recorder reports inside the call: an empty string when an opener is there,
        // kNoDesktopOpener when it is not. Any warning is therefore in place as soon as trigger
        // returns, with no waiting.
        OpenUrlHook = [this](const QUrl& u, const TOpenReport& report) {
            opened.push_back(u);
            report(openerThere ? "" : kNoDesktopOpener);
        };
        // Only Warning notices are kept. The receiver is keyed by this fixture and removed with
        // the same key in TearDown.
        InstallNoticeReceiver(this, [this](const TNotice& n) {
            if (n.kind == TNoticeKind::Warning)
                warnings.push_back(n.text);
        });
        savedDataDir = DataDir;
    }
    void TearDown() override
    {
        // The receiver is removed first because its lambda writes into this fixture's vector. A
        // notice arriving during base teardown would otherwise reach it.
        UninstallNoticeReceiver(this);
        OpenUrlHook = savedOpen;
        DataDir = savedDataDir;
        // This undoes titles that tests set, such as the one the taskbar test writes.
        SetApplicationTitle(kDefaultApplicationTitle);
        SetpointTest::TearDown();
    }
    std::function<void(const QUrl&, const TOpenReport&)> savedOpen;
    std::vector<QUrl> opened;
    // Whether the desktop has an opener for what is handed to it.
    bool openerThere = true;
    std::vector<std::string> warnings;
    std::string savedDataDir;
};

// Notes every LM_GRAPHWND event in place of the graph window.
class GraphProbe : public plat::MessageReceiver {
public:
    // The probe registers itself as a window and takes over GraphWnd, so LM_GRAPHWND events sent
    // to the graph window land here. The previous handle is kept for the destructor.
    GraphProbe()
    {
        handle = plat::RegisterWindow(this);
        previous = GraphWnd.load();
        GraphWnd = handle;
    }
    // GraphWnd is put back before the probe's handle is unregistered.
    ~GraphProbe() override
    {
        GraphWnd = previous;
        plat::UnregisterWindow(handle);
    }
    // Every message returns 0. Only the code of LM_GRAPHWND messages is noted, in arrival order.
    intptr_t HandleMessage(int msg, intptr_t code, intptr_t) override
    {
        if (msg == plat::LM_GRAPHWND)
            codes.push_back(static_cast<int>(code));
        return 0;
    }
    plat::HWND handle = 0, previous = 0;
    std::vector<int> codes;
};

} // namespace

TEST_F(MenuItems, SettingsItemsPostTheirEvents)
{
    // A single measurement is offered while automatic measuring is off; the
    // main timer may already have had its first tick on a slow machine.
    PollingPaused = true;
    front->singlemeasuremn->setEnabled(true);
    front->singlemeasuremn->trigger();
    front->timerinf->trigger();
    // The short delay lets the posted events arrive before the codes are read. The expected order
    // follows the order of the triggers.
    plat::Delay(10);
    EXPECT_EQ(sp->Codes(), (std::vector<int>{CW_MEASURE, CW_FASTMODETOGGLE}));
}

TEST_F(MenuItems, ConnectWithAnAddressSendsConnectThenLoggingOff)
{
    // A real communication window for its address edit; the probe stays the
    // receiver of the events.
    auto* comm = new Tpsucomf();
    // With the real communication window present, it is probe2's codes that are checked, not the
    // fixture's probe.
    auto probe2 = std::make_unique<SetpointProbe>();
    comm->hoste->setText(QStringLiteral("127.0.0.1"));
    front->connectmi->trigger();
    // Connecting with an address posts CW_CONNECT and then CW_LOGGINGOFF, in that order.
    EXPECT_EQ(probe2->Codes(), (std::vector<int>{CW_CONNECT, CW_LOGGINGOFF}));

    probe2->Clear();
    // Tag 1 makes the item disconnect. Tag 2 is put back afterwards so the next trigger takes the
    // connect branch again.
    front->connectmiTag = 1;
    front->connectmi->trigger();
    EXPECT_EQ(probe2->Codes(), std::vector<int>{CW_DISCONNECT});
    front->connectmiTag = 2;

    // Without an address: the discovery window, nothing sent.
    probe2->Clear();
    comm->hoste->clear();
    front->connectmi->trigger();
    EXPECT_TRUE(probe2->seen.empty());
    EXPECT_NE(DiscoveryWnd.load(), 0);
    // Everything made here is torn down in turn, and pending messages are then handled, before the
    // fixture's own TearDown runs.
    probe2.reset();
    delete comm;
    delete DiscoveryF;
    plat::ProcessMessages();
}

TEST_F(MenuItems, DataFolderOpensAsALocalFileUrlOnlyWhenItExists)
{
    // The opener is asked only for a folder that exists; before anything was
    // saved the operator is told so.
    QTemporaryDir tmp;
    ASSERT_TRUE(tmp.isValid());
    // The folder name holds blanks and a shell separator. The URL must still map back to exactly
    // this folder, as the canonical-path comparison checks.
    const QString folder = tmp.path() + QStringLiteral("/Vost Brandel Service/PSU KV-Tes; echo x/");
    ASSERT_TRUE(QDir().mkpath(folder));

    DataDir = folder.toStdString();
    front->opendatadirmn->trigger();
    ASSERT_EQ(opened.size(), 1u);
    EXPECT_TRUE(opened[0].isLocalFile());
    // Canonical paths are compared so that a trailing slash or a symbolic link in the temporary
    // path does not matter.
    EXPECT_EQ(QDir(opened[0].toLocalFile()).canonicalPath(), QDir(folder).canonicalPath());

    EXPECT_TRUE(warnings.empty());

    // For a folder that does not exist, the opener is not asked (opened stays at one entry). A
    // warning names the folder instead.
    DataDir = (tmp.path() + QStringLiteral("/missing/")).toStdString();
    front->opendatadirmn->trigger();
    ASSERT_EQ(warnings.size(), 1u);
    EXPECT_NE(warnings[0].find("Nothing has been saved yet"), std::string::npos) << warnings[0];
    EXPECT_NE(warnings[0].find(DataDir), std::string::npos) << warnings[0];
    // With an empty DataDir, the item neither opens anything nor warns.
    DataDir.clear();
    front->opendatadirmn->trigger();
    EXPECT_EQ(opened.size(), 1u);
    EXPECT_EQ(warnings.size(), 1u);
}

TEST_F(MenuItems, WithoutAnOpenerTheOperatorIsToldWhereToLook)
{
    // With no opener, each item still hands its URL over, so opened grows. The reported failure
    // then becomes a warning that names the folder or the web address.
    openerThere = false;
    QTemporaryDir tmp;
    ASSERT_TRUE(tmp.isValid());
    DataDir = tmp.path().toStdString() + "/";
    front->opendatadirmn->trigger();
    ASSERT_EQ(opened.size(), 1u);
    ASSERT_EQ(warnings.size(), 1u);
    EXPECT_NE(warnings[0].find("data folder could not be opened"), std::string::npos) << warnings[0];
    EXPECT_NE(warnings[0].find(tmp.path().toStdString()), std::string::npos) << warnings[0];

    front->vostMN->trigger();
    ASSERT_EQ(warnings.size(), 2u);
    EXPECT_NE(warnings[1].find("web page could not be opened"), std::string::npos) << warnings[1];
    EXPECT_NE(warnings[1].find("https://www.vostbrandel.com/"), std::string::npos) << warnings[1];
}

namespace {

// A stand-in for the desktop's opener: an "xdg-open" first on PATH that notes
// its arguments and then does what the test asks (exit with a code, wait to
// be let go, end by a signal). The items use the program's own opener.
class MenuItemsWithStandInOpener : public MenuItems {
protected:
    // This setup puts the program's own opener back and puts the temporary directory first on
    // PATH. The program's launch of the opener then finds the script written there.
    void SetUp() override
    {
        MenuItems::SetUp();
        ASSERT_TRUE(dir.isValid());
        OpenUrlHook = savedOpen;   // the program's own opener, not the recorder
        const char* path = std::getenv("PATH");
        savedPath = path ? path : "";
        ::setenv("PATH", (dir.path().toStdString() + ":" + savedPath).c_str(), 1);
    }
    void TearDown() override
    {
        ::setenv("PATH", savedPath.c_str(), 1);
        MenuItems::TearDown();
    }
    // The opener's script: `body` runs after the arguments are noted.
    void WriteOpener(const std::string& body)
    {
        const std::string file = Path("xdg-open");
        // The script writes each of its arguments on its own line into "args", replacing the file
        // each run, and then runs the body. One argument containing blanks therefore shows as one
        // line.
        std::ofstream(file) << "#!/bin/sh\nprintf '%s\\n' \"$@\" > '" << Path("args") << "'\n" << body << "\n";
        ASSERT_EQ(::chmod(file.c_str(), 0755), 0);
    }
    std::string Path(const std::string& name) const { return dir.filePath(QString::fromStdString(name)).toStdString(); }
    std::string Args() const
    {
        // This reads the whole args file. It is empty if the script never ran.
        std::ifstream in(Path("args"));
        return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
    // Runs the window's events until a warning arrives (the opener reports
    // when it has ended).
    bool WaitForWarning(size_t count = 1)
    {
        // DelayUntil handles events while it waits. This is needed because the report comes as an
        // event once the opener has ended.
        return plat::DelayUntil([&] { return warnings.size() >= count; }, 30000);
    }
    QTemporaryDir dir;
    std::string savedPath;
};

// Children of this process that ended and were never waited for.
int ZombieChildren()
{
    // Each /proc entry's stat line is read. Entries that are not processes give no line and are
    // skipped, and the error_code keeps a missing /proc from throwing, which leaves the count at
    // zero.
    int zombies = 0;
    const std::string self = std::to_string(::getpid());
    std::error_code ec;
    for (const auto& e : std::filesystem::directory_iterator("/proc", ec)) {
        std::ifstream in(e.path() / "stat");
        std::string stat;
        if (!std::getline(in, stat))
            continue;
        // pid (name) state ppid ...: the name may hold blanks, so read after its ')'.
        const size_t close = stat.rfind(')');
        if (close == std::string::npos)
            continue;
        std::istringstream rest(stat.substr(close + 1));
        std::string state, ppid;
        // After the name come the state and then the parent pid. Only children of this process in
        // state Z are counted.
        rest >> state >> ppid;
        if (ppid == self && state == "Z")
            ++zombies;
    }
    return zombies;
}

} // namespace

// The opener starts but cannot open the folder (no handler on a minimal
// desktop): the operator hears which folder, and why, once it has ended.
TEST_F(MenuItemsWithStandInOpener, AFailingOpenerIsReportedWithTheFolder)
{
    const std::string folder = Path("Vost Brandel Service/PSU KV-Tes/");
    ASSERT_TRUE(QDir().mkpath(QString::fromStdString(folder)));
    DataDir = folder;
    // The absolute path is what the warning ends with and what the opener must receive as its
    // single argument.
    const std::string shown = QFileInfo(QString::fromStdString(folder)).absoluteFilePath().toStdString();
    struct Case {
        const char* body;
        std::string why;
    };
    // Exit codes 3 and 4 carry an explanation in parentheses and code 9 carries none. A signal is
    // reported by its number and the text strsignal gives for it.
    for (const Case& c : {Case{"exit 3", "the desktop's opener xdg-open failed with exit code 3 (a required tool "
                                         "could not be found)"},
                          Case{"exit 4", "the desktop's opener xdg-open failed with exit code 4 (the action failed)"},
                          Case{"exit 9", "the desktop's opener xdg-open failed with exit code 9"},
                          Case{"kill -TERM $$", "the desktop's opener xdg-open was ended by signal 15 (" +
                                                    std::string(::strsignal(SIGTERM)) + ")"}}) {
        SCOPED_TRACE(c.body);
        // Warnings are cleared for each case so that exactly one warning is expected from each
        // run.
        warnings.clear();
        ASSERT_NO_FATAL_FAILURE(WriteOpener(c.body));
        front->opendatadirmn->trigger();
        ASSERT_TRUE(WaitForWarning()) << "no warning after the opener failed";
        // The warning is the whole message: a fixed lead, the reason, a full stop, a line feed and
        // then the folder.
        EXPECT_EQ(warnings, std::vector<std::string>{"The data folder could not be opened: " + c.why + ".\n" + shown});
        // The folder itself was handed over, as one argument.
        EXPECT_EQ(Args(), shown + "\n");
        // No zombie child means the program waited for every opener that ended.
        EXPECT_EQ(ZombieChildren(), 0);
    }

    // The maker's web page, the same way.
    warnings.clear();
    ASSERT_NO_FATAL_FAILURE(WriteOpener("exit 4"));
    front->vostMN->trigger();
    ASSERT_TRUE(WaitForWarning());
    EXPECT_EQ(warnings, std::vector<std::string>{"The web page could not be opened: the desktop's opener xdg-open "
                                                 "failed with exit code 4 (the action failed).\n" +
                                                 std::string(kMakerWebPage)});
    EXPECT_EQ(Args(), std::string(kMakerWebPage) + "\n");
}

// The window goes on while the opener runs (a file manager or browser may
// run in its place until closed); its end is reported when it comes.
TEST_F(MenuItemsWithStandInOpener, TheWindowDoesNotWaitForTheOpener)
{
    // Path("") is the temporary directory itself. It exists, so the item does call the opener.
    DataDir = Path("");
    // The script marks that it has started, then loops until the release file appears, and exits
    // with code 3.
    ASSERT_NO_FATAL_FAILURE(WriteOpener("touch '" + Path("started") + "'\nwhile [ ! -e '" + Path("release") +
                                        "' ]; do sleep 0.02; done\nexit 3"));
    front->opendatadirmn->trigger();
    // The item has returned; the opener is still running.
    ASSERT_TRUE(plat::DelayUntil([&] { return std::filesystem::exists(Path("started")); }, 30000));
    // The pause gives an early or blocking report a chance to show before the empty-warnings
    // check.
    plat::Delay(50);
    EXPECT_TRUE(warnings.empty());
    // The window still handles its events meanwhile.
    sp->Clear();
    // The timer item still posts its event while the opener is running.
    front->timerinf->trigger();
    plat::Delay(10);
    EXPECT_EQ(sp->Codes(), std::vector<int>{CW_FASTMODETOGGLE});

    // Creating the release file ends the script's loop, and the exit-3 warning follows.
    std::ofstream(Path("release")).put('\n');
    ASSERT_TRUE(WaitForWarning());
    EXPECT_NE(warnings[0].find("exit code 3"), std::string::npos) << warnings[0];
    EXPECT_EQ(ZombieChildren(), 0);
}

// The opener as the program runs it: a success says nothing; a missing
// opener is the "no program" reason at once.
TEST_F(MenuItemsWithStandInOpener, WhatTheOpenerReports)
{
    ASSERT_NO_FATAL_FAILURE(WriteOpener("exit 0"));
    std::vector<std::string> reports;
    // This calls the program's own opener directly, because SetUp restored it. Exit 0 is reported
    // as an empty string.
    OpenUrlHook(QUrl(QStringLiteral("http://192.168.1.20")), [&](const std::string& r) { reports.push_back(r); });
    ASSERT_TRUE(plat::DelayUntil([&] { return !reports.empty(); }, 30000));
    EXPECT_EQ(reports, std::vector<std::string>{""});
    EXPECT_EQ(Args(), "http://192.168.1.20\n");

    // DesktopOpenerFailure maps results as follows. A start failing with ENOENT gives
    // kNoDesktopOpener; any other start error gives strerror in parentheses; exit codes with a
    // known meaning carry it in parentheses.
    EXPECT_EQ(DesktopOpenerFailure({plat::TProcessEnd::Kind::NotStarted, ENOENT}), kNoDesktopOpener);
    EXPECT_EQ(DesktopOpenerFailure({plat::TProcessEnd::Kind::NotStarted, EACCES}),
              "the desktop's opener xdg-open could not be started (" + std::string(std::strerror(EACCES)) + ")");
    EXPECT_EQ(DesktopOpenerFailure({plat::TProcessEnd::Kind::Exited, 1}),
              "the desktop's opener xdg-open failed with exit code 1 (error in command line syntax)");
    EXPECT_EQ(DesktopOpenerFailure({plat::TProcessEnd::Kind::Exited, 2}),
              "the desktop's opener xdg-open failed with exit code 2 (one of the files passed on the command line "
              "did not exist)");
}

TEST_F(MenuItems, MakerItemOpensTheWebPage)
{
    front->vostMN->trigger();
    ASSERT_EQ(opened.size(), 1u);
    // Only the scheme and the host are checked, not the full address.
    EXPECT_EQ(opened[0].scheme(), "https");
    EXPECT_EQ(opened[0].host(), "www.vostbrandel.com");
}

TEST_F(MenuItems, FirewallItemIsHiddenAndDoesNothing)
{
    EXPECT_FALSE(front->allowinfirewallMN->isVisible());
    // Even when triggered, the hidden item posts nothing and opens nothing.
    front->allowinfirewallMN->trigger();
    plat::Delay(5);
    EXPECT_TRUE(sp->seen.empty());
    EXPECT_TRUE(opened.empty());
}

TEST_F(MenuItems, ViewOptionsSetTheirVariables)
{
    // Each trigger flips the checkable item and, with it, CurrentFilterOn.
    front->cur_filter_mn->trigger();
    EXPECT_TRUE(CurrentFilterOn.load());
    front->cur_filter_mn->trigger();
    EXPECT_FALSE(CurrentFilterOn.load());

    // Ticked, but off with the fixed scale it belongs to.
    EXPECT_TRUE(front->adaptfixmn->isChecked());
    EXPECT_FALSE(front->fixedscalemn->isChecked());
    EXPECT_FALSE(front->adaptfixmn->isEnabled());
    front->fixedscalemn->trigger();
    EXPECT_TRUE(ScaleFixed.load());
    EXPECT_TRUE(front->adaptfixmn->isEnabled());
    front->fixedscalemn->trigger();
    EXPECT_FALSE(ScaleFixed.load());
    EXPECT_FALSE(front->adaptfixmn->isEnabled());

    front->fixedscalemn->trigger();
    // With the fixed scale on, the adaptive item is enabled, so this trigger unchecks it and
    // clears ScaleAdaptive.
    front->adaptfixmn->trigger();   // unchecked
    EXPECT_FALSE(ScaleAdaptive.load());
    EXPECT_TRUE(ScaleFixed.load());
    front->adaptfixmn->trigger();
    EXPECT_TRUE(ScaleAdaptive.load());
}

TEST_F(MenuItems, UncheckingTheTaskbarItemRestoresTheTitle)
{
    // Both a custom title and an empty one are tried. The empty one must give the long default
    // title.
    for (const std::string& title : {std::string("Lab 3"), std::string()}) {
        SCOPED_TRACE(title);
        CustomTitle = title;
        front->vatittlemn->trigger();   // checked
        ASSERT_TRUE(front->vatittlemn->isChecked());
        // The refresh writes readings into the title while the item is checked. Unchecking must
        // rebuild the title rather than keep this text.
        SetApplicationTitle("12.0 V 1.0 A");   // what the refresh writes meanwhile
        front->vatittlemn->trigger();   // unchecked
        EXPECT_EQ(ApplicationTitle(), title.empty() ? "Vost KV-Tessera power supply controller" : "KV-Tes - " + title);
    }
    CustomTitle.clear();
}

TEST_F(MenuItems, ClearGraphEmptiesTheBuffer)
{
    AddGraphPoint(12.0, 1.0, 12.0, 12.0);
    AddGraphPoint(12.5, 1.0, 12.5, 12.5);
    // Clearing sets GraphCount to 0 and zeroes the stored points; the first two are checked under
    // ClientLock.
    front->ClerGraphMN->trigger();
    std::lock_guard<std::mutex> lock(ClientLock);
    EXPECT_EQ(GraphCount, 0);
    EXPECT_EQ(GraphPoints[0].Volt, 0.0);
    EXPECT_EQ(GraphPoints[1].Volt, 0.0);
}

TEST_F(MenuItems, ClearStatisticResetsAndClearsTheEnergyCounters)
{
    StatPoints = 12;
    StatVoltMax = 30.0;
    front->clearstatmn->trigger();
    EXPECT_EQ(StatPoints, 0);
    // The maximum is reset to -1e14 and the minimum to 1e14, so the first new reading replaces
    // both.
    EXPECT_EQ(StatVoltMax, -1e14);
    EXPECT_EQ(StatVoltMin, 1e14);
    EXPECT_EQ(sp->Codes(), std::vector<int>{CW_CLEARENERGY});

    // A double click on the time since the reset does the same.
    StatPoints = 5;
    sp->Clear();
    // The double click on the runtime label both resets the statistics and posts CW_CLEARENERGY.
    DoubleClick(front->sruntime);
    EXPECT_EQ(StatPoints, 0);
    EXPECT_EQ(sp->Codes(), std::vector<int>{CW_CLEARENERGY});
    // A single click does nothing.
    StatPoints = 5;
    Click(front->sruntime);
    EXPECT_EQ(StatPoints, 5);
}

TEST_F(MenuItems, DisplayClicksToggleTheGraphSeries)
{
    struct Case {
        QLabel* display;
        bool* flag;
    };
    // Each display toggles its own series flag. The flag is restored after each case so later
    // tests see the starting value.
    for (const Case c : {Case{front->statv, &ShowVolt}, Case{front->stata, &ShowCurr}, Case{front->statp, &ShowPow},
                         Case{front->statr, &ShowRes}}) {
        SCOPED_TRACE(c.display->objectName().toStdString());
        const bool before = *c.flag;
        Click(c.display);
        EXPECT_EQ(*c.flag, !before);
        Click(c.display);
        EXPECT_EQ(*c.flag, before);
        // A double click is one click.
        DoubleClick(c.display);
        EXPECT_EQ(*c.flag, !before);
        *c.flag = before;
    }
}

TEST_F(MenuItems, PointCounterClickPausesAndResumesTheStatistics)
{
    // The tag flips between 0 and 1 with each click, starting from 0.
    front->spointslTag = 0;
    Click(front->spointsl);
    EXPECT_EQ(front->spointslTag, 1);
    Click(front->spointsl);
    EXPECT_EQ(front->spointslTag, 0);
}

TEST_F(MenuItems, StatusPanelClickRedrawsTheGraph)
{
    GraphProbe graphProbe;
    // A click on the status panel sends GW_REDRAW to whatever GraphWnd names, which here is the
    // probe.
    Click(front->runpan);
    plat::Delay(5);
    EXPECT_EQ(graphProbe.codes, std::vector<int>{GW_REDRAW});
}

TEST_F(MenuItems, InformationTextsAreCopied)
{
    QClipboard* clip = QGuiApplication::clipboard();
    ASSERT_NE(clip, nullptr);
    // Runs of three and two line feeds become two and one, under the clipboard rule tested above.
    front->psuinfost->setText(QStringLiteral("NORDA\n\n\nKV-Tes 60-10\n\nSN1"));
    DoubleClick(front->psuinfost);
    EXPECT_EQ(clip->text(), "NORDA\n\nKV-Tes 60-10\nSN1");

    // Either status line copies the web status line.
    front->psuwebinfl->setText(QStringLiteral("38 C  1450 rpm"));
    front->psustatusl->setText(QStringLiteral("A:2000 B:0"));
    // With Connected false, the double click still copies the web status line and posts
    // CW_WEBPOLL. A single click polls only while connected, as the next test shows.
    Connected = false;
    sp->Clear();
    DoubleClick(front->psustatusl);
    EXPECT_EQ(clip->text(), "38 C  1450 rpm");
    plat::Delay(5);
    EXPECT_EQ(sp->Codes(), std::vector<int>{CW_WEBPOLL});   // the double click polls; the click does not
}

TEST_F(MenuItems, StatusLineClickPollsTheWebPageOnlyWhileConnected)
{
    for (bool connected : {false, true}) {
        SCOPED_TRACE(connected);
        Connected = connected;
        sp->Clear();
        Click(front->psuwebinfl);
        Click(front->psustatusl);
        plat::Delay(5);
        // Connected, the two single clicks post CW_WEBPOLL once each; disconnected, they post
        // nothing.
        EXPECT_EQ(sp->Count(CW_WEBPOLL), connected ? 2 : 0);
    }
    Connected = false;
}

TEST_F(MenuItems, StatisticsGridDrawsCellsByTheirLook)
{
    auto* delegate = dynamic_cast<TStatGridDelegate*>(front->StatSG->itemDelegate());
    ASSERT_NE(delegate, nullptr);
    // A known font name is set so that the family of the prepared font can be compared with it.
    MonospaceFontName = "DejaVu Sans Mono";
    QStyleOptionViewItem value;
    value.displayAlignment = Qt::AlignLeft;
    // Value cell (3,2) becomes right-aligned and vertically centred, monospaced, with the row-2
    // colour from the table above passed through BgrColor.
    delegate->StatSGPrepareCanvas(&value, 3, 2);
    EXPECT_EQ(value.displayAlignment, Qt::AlignRight | Qt::AlignVCenter);
    EXPECT_EQ(value.palette.color(QPalette::Text), BgrColor(0x000040));
    EXPECT_EQ(value.font.family(), "DejaVu Sans Mono");
    QStyleOptionViewItem title;
    title.displayAlignment = Qt::AlignLeft;
    // Heading row 0 is centred, while the row title in column 0 keeps the left alignment it came
    // with.
    delegate->StatSGPrepareCanvas(&title, 2, 0);
    EXPECT_EQ(title.displayAlignment, Qt::AlignCenter);
    QStyleOptionViewItem rowTitle;
    rowTitle.displayAlignment = Qt::AlignLeft;
    delegate->StatSGPrepareCanvas(&rowTitle, 0, 4);
    EXPECT_EQ(rowTitle.displayAlignment, Qt::AlignLeft);
}

TEST_F(MenuItems, ShowingTheManualTabShowsTheSequencerState)
{
    // The test starts on another tab because Qt reports a tab change only when the current tab
    // really changes. Switching to the manual tab then runs its handler.
    front->tabInfo->setCurrentWidget(front->Tabcurve);
    SequenceState = 1;   // stopped
    front->seqpauseb->setEnabled(true);
    front->seqstopb->setEnabled(true);
    front->tabInfo->setCurrentWidget(front->Tabmanual);
    // With the sequence stopped (SequenceState 1), pause and stop are disabled and run is enabled.
    // The state is reset to 0 afterwards.
    EXPECT_FALSE(front->seqpauseb->isEnabled());
    EXPECT_FALSE(front->seqstopb->isEnabled());
    EXPECT_TRUE(front->seqrunb->isEnabled());
    SequenceState = 0;
}
