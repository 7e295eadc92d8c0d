#pragma once
// Fixtures of the program tests: the real main window with a probe in place
// of the communication window, the home folder in a temporary directory, and
// dialogs that never open.
#include <gtest/gtest.h>

#include <QStatusBar>
#include <QTableWidget>
#include <QTimer>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "app/events.h"
#include "app/program_info.h"
#include "app/sharedu.h"
#include "common/frontpanel_fixture.h"
#include "connection/commwindow.h"
#include "connection/mailbox.h"
#include "frontpanel/frontpanel.h"
#include "frontpanel/frontpanel_state.h"
#include "platform/messages.h"
#include "programs/program_file.h"
#include "programs/program_grid_util.h"
#include "programs/program_grids.h"
#include "programs/program_tables.h"

namespace progtest {

using testutil::CommProbe;
using testutil::DrainMailbox;

// HOME (and so DataDir) in a fresh temporary folder for one test.
class TempHome {
public:
    TempHome()
    {
        if (const char* h = std::getenv("HOME"))
            old_ = h;
        char tmpl[] = "/tmp/psu-programs-XXXXXX";
        const char* made = mkdtemp(tmpl);
        dir_ = made ? made : "/tmp";
        setenv("HOME", dir_.c_str(), 1);
    }
    ~TempHome()
    {
        if (old_)
            setenv("HOME", old_->c_str(), 1);
        else
            unsetenv("HOME");
        std::error_code ec;
        if (dir_ != "/tmp")
            std::filesystem::remove_all(dir_, ec);
    }
    const std::string& Dir() const { return dir_; }

private:
    std::optional<std::string> old_;
    std::string dir_;
};

// HOME in a fresh temporary folder, and the shared state, the program tables
// and the command line as the program starts with them.
inline std::unique_ptr<TempHome> FreshProgramState()
{
    auto home = std::make_unique<TempHome>();
    InitSharedState();
    ResetProgramTables();
    ProgramCommandLine = TCommandLine();
    return home;
}

inline std::string ReadFile(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

inline void WriteFile(const std::string& path, const std::string& text)
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << text;
}

inline QString Cell(const TProgramGrid* g, int col, int row)
{
    return g->Cell(col, row);
}

// A data cell's text as the operator's edit leaves it (whatever was behind the
// old text no longer counts); the fixed row and column as the program writes them.
inline void SetCell(TProgramGrid* g, int col, int row, const QString& text)
{
    if (col >= 1 && row >= 1)
        g->model()->setData(g->IndexOf(col, row), text);
    else
        g->SetCell(col, row, text);
}

// The main window shown, its timer stopped (tests run the tick themselves),
// and a probe in place of the communication window.
class ProgramsTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        home = FreshProgramState();
        SetHooks();
        // The communication window's menu items are read by the stepping and
        // the timer; the probe takes its place as the receiver of events.
        if (withCommWindow)
            comm = new Tpsucomf();
        probe = std::make_unique<CommProbe>();
        front = new TPsuFrontpF();
        front->show();
        front->HlavnyCasovac->stop();
        plat::Delay(5);
        probe->events.clear();
    }
    void TearDown() override
    {
        delete front;
        front = nullptr;
        probe.reset();
        delete comm;
        comm = nullptr;
        plat::ProcessMessages();
        DrainMailbox();
        ProgramOpenDialogHook = nullptr;
        ProgramSaveDialogHook = nullptr;
        ProgramQuestionHook = nullptr;
        ProgramErrorHook = nullptr;
        ResetProgramTables();
        home.reset();
        InitSharedState();
    }
    void SetHooks()
    {
        ProgramOpenDialogHook = [this](const std::string& dir, const std::string& filter) {
            dialogDirs.push_back(dir);
            dialogFilters.push_back(filter);
            return openAnswer;
        };
        ProgramSaveDialogHook = [this](const std::string& dir, const std::string& filter) {
            dialogDirs.push_back(dir);
            dialogFilters.push_back(filter);
            return saveAnswer;
        };
        ProgramQuestionHook = [this](const std::string& caption, const std::string& text) {
            questions.push_back(caption + "|" + text);
            return questionAnswer;
        };
        ProgramErrorHook = [this](const std::string& text) { errors.push_back(text); };
    }
    QString StatusText() const { return front->frontstb->currentMessage(); }
    // A stepping pass as the client thread's refresh gives one.
    void Refresh(int runTime)
    {
        RunTimeSec = runTime;
        front->FrontWndMessage(FW_REFRESH, 86);
    }
    // The curve of `steps` (from step 1) in the table and its grid.
    void LoadCurve(const std::vector<TCurveStep>& steps)
    {
        for (size_t i = 0; i < steps.size(); ++i)
            CurveTable[i + 1] = steps[i];
        front->vacurvesg->SetRowCount(static_cast<int>(steps.size()) + 1);
        RenumberCurveRows(front->vacurvesg);
    }

    bool withCommWindow = false;
    Tpsucomf* comm = nullptr;
    std::unique_ptr<TempHome> home;
    std::unique_ptr<CommProbe> probe;
    TPsuFrontpF* front = nullptr;
    std::string openAnswer;
    std::string saveAnswer;
    bool questionAnswer = false;
    std::vector<std::string> dialogDirs, dialogFilters, questions, errors;
};

} // namespace progtest
