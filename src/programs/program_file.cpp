// Program files and the File menu's load, save and save-as, plus the copies
// from the two program grids into the tables.
#include "programs/program_file.h"

#include <QAction>
#include <QFileDialog>
#include <QLabel>
#include <QMessageBox>
#include <QStatusBar>
#include <QTabWidget>
#include <QTableWidget>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <limits>
#include <optional>
#include <system_error>
#include <vector>

#include "app/pathsu.h"
#include "app/sharedu.h"
#include "app/utilsu.h"
#include "frontpanel/frontpanel.h"
#include "platform/datetime.h"
#include "platform/inifile.h"
#include "platform/numbers.h"
#include "programs/program_grid_util.h"
#include "programs/program_grids.h"

ProgramFileDialog ProgramOpenDialogHook;
ProgramFileDialog ProgramSaveDialogHook;
std::function<bool(const std::string&, const std::string&)> ProgramQuestionHook;
std::function<void(const std::string&)> ProgramErrorHook;

namespace {

constexpr const char* kTiming = "Timing";
constexpr const char* kCurve = "Curve";

std::string Key(const char* stem, int n)
{
    return std::string(stem) + IndexText3(static_cast<uint16_t>(n));
}

// Qt's form of the "name|pattern|name|pattern" filter.
QString QtFilter(const std::string& filter)
{
    const QStringList parts = QString::fromStdString(filter).split(QLatin1Char('|'));
    QStringList out;
    for (int i = 0; i + 1 < parts.size(); i += 2)
        out << parts[i] + QStringLiteral(" (") + parts[i + 1] + QLatin1Char(')');
    return out.join(QStringLiteral(";;"));
}

std::string RunFileDialog(const ProgramFileDialog& hook, bool save, const std::string& startDir)
{
    // A dialog given a folder that does not exist opens in the working
    // folder, wherever the program was started from: before anything has
    // been saved the data folder does not exist, and the dialog opens in the
    // home folder instead.
    std::error_code ec;
    const std::string dir = !startDir.empty() && std::filesystem::is_directory(startDir, ec) ? startDir : HomeFolder();
    if (hook)
        return hook(dir, kProgramFileFilter);
    QWidget* parent = PsuFrontpF;
    const QString d = QString::fromStdString(dir);
    const QString f = QtFilter(kProgramFileFilter);
    // The overwrite question is the command's own.
    const QString chosen = save ? QFileDialog::getSaveFileName(parent, QString(), d, f, nullptr,
                                                               QFileDialog::DontConfirmOverwrite)
                                : QFileDialog::getOpenFileName(parent, QString(), d, f);
    return chosen.toStdString();
}

// Absent as opposed to present but unreadable.
bool FileIsMissing(const std::string& path)
{
    std::error_code ec;
    const auto st = std::filesystem::status(path, ec);
    return st.type() == std::filesystem::file_type::not_found;
}

// A menu item's caption shows "&" only when doubled.
QString MenuText(const std::string& text)
{
    return QString::fromStdString(text).replace(QLatin1Char('&'), QStringLiteral("&&"));
}

void ShowProgramName(TPsuFrontpF& w, const std::string& path)
{
    const std::string name = FileNamePart(path);
    w.selprgl->setText(QString::fromStdString(name));
    w.selprgmn->setText(MenuText(name));
}

void Status(TPsuFrontpF& w, const std::string& text)
{
    w.frontstb->showMessage(QString::fromStdString(text));
}

}   // namespace

// --- Sections ---

void ReadTimingSection(const plat::IniFile& ini, TimingArray& table)
{
    for (int n = 1; n <= kTimingChannels; ++n) {
        TTimingChannel& ch = table[n];
        ch.OnTime = ini.ReadInteger(kTiming, Key("On", n), -1);
        ch.OffTime = ini.ReadInteger(kTiming, Key("Off", n), -1);
        ch.Blink = ini.ReadInteger(kTiming, Key("Blink", n), -1);
        ch.TotalTime = ini.ReadInteger(kTiming, Key("Runtime", n), -1);
        ch.Active = ini.ReadBool(kTiming, Key("Active", n), false) ? 1 : 0;
    }
}

namespace {

// A "Volt" or "Ampe" key of the curve: none when it is missing or not a
// number. Its default of -1 thousandths would be a value like any other.
std::optional<double> ReadCurveValue(const plat::IniFile& ini, const std::string& key)
{
    const double v = ini.ReadThousandths(kCurve, key, std::numeric_limits<double>::quiet_NaN());
    if (std::isnan(v))
        return std::nullopt;
    return v;
}

// A value goes in as thousandths. No value is left out: a key that holds a
// number goes (the file would give that number back), one whose text reads
// as no value stays as it is.
void WriteCurveValue(plat::IniFile& ini, const std::string& key, const std::optional<double>& v)
{
    if (v)
        ini.WriteThousandths(kCurve, key, *v);
    else if (ReadCurveValue(ini, key))
        ini.DeleteKey(kCurve, key);
}

}   // namespace

int ReadCurveSection(const plat::IniFile& ini, CurveArray& table)
{
    int last = 0;
    for (int n = 1; n <= kMaxCurveSteps; ++n) {
        TCurveStep& st = table[n];
        st.Duration = ini.ReadInteger(kCurve, Key("Duration", n), -1);
        st.Volt = ReadCurveValue(ini, Key("Volt", n));
        st.Ampe = ReadCurveValue(ini, Key("Ampe", n));
        if (st.Duration >= 0)
            last = n;
    }
    return last;
}

int CurveGridRowsFor(int lastStep)
{
    return lastStep > 0 ? std::min(lastStep, kMaxCurveSteps) + 1 : 3;
}

void WriteTimingSection(plat::IniFile& ini, const TimingArray& table)
{
    for (int n = 1; n <= kTimingChannels; ++n) {
        const TTimingChannel& ch = table[n];
        ini.WriteInteger(kTiming, Key("On", n), ch.OnTime);
        ini.WriteInteger(kTiming, Key("Off", n), ch.OffTime);
        ini.WriteInteger(kTiming, Key("Blink", n), ch.Blink);
        ini.WriteInteger(kTiming, Key("Runtime", n), ch.TotalTime);
        ini.WriteBool(kTiming, Key("Active", n), ch.Active != 0);
    }
}

namespace {

// A key of a curve step: "Duration", "Volt" or "Ampe" and a step number.
int CurveKeyStep(std::string_view key)
{
    for (const char* stem : {"Duration", "Volt", "Ampe"}) {
        const std::string_view st(stem);
        if (key.size() == st.size() + 3 && plat::ToLowerAscii(key.substr(0, st.size())) == plat::ToLowerAscii(st)) {
            int n = 0;
            for (char c : key.substr(st.size())) {
                if (c < '0' || c > '9')
                    return 0;
                n = n * 10 + (c - '0');
            }
            return n;
        }
    }
    return 0;
}

}   // namespace

void WriteCurveSection(plat::IniFile& ini, const CurveArray& table, int stepCount)
{
    stepCount = std::clamp(stepCount, 0, kMaxCurveSteps);
    // The section keeps its place and whatever else the operator put in it;
    // the steps beyond the grid's last row go.
    ini.DeleteKeysWhere(kCurve, [stepCount](std::string_view key) { return CurveKeyStep(key) > stepCount; });
    for (int n = 1; n <= stepCount; ++n) {
        const TCurveStep& st = table[n];
        ini.WriteInteger(kCurve, Key("Duration", n), st.Duration);
        WriteCurveValue(ini, Key("Volt", n), st.Volt);
        WriteCurveValue(ini, Key("Ampe", n), st.Ampe);
    }
}

// --- File names ---

std::string FileNamePart(const std::string& path)
{
    const size_t slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

std::string ProgramSaveAsName(const std::string& chosen)
{
    const std::string name = FileNamePart(chosen);
    const size_t dot = name.rfind('.');
    const std::string ext = dot == std::string::npos ? std::string() : name.substr(dot);
    return plat::ToUpperAscii(ext) == ".TIME" ? chosen : chosen + ".time";
}

// --- Dialog and error hooks ---

bool AskProgramQuestion(const std::string& caption, const std::string& text)
{
    if (ProgramQuestionHook)
        return ProgramQuestionHook(caption, text);
    QMessageBox box(QMessageBox::Question, QString::fromStdString(caption), QString::fromStdString(text),
                    QMessageBox::Yes | QMessageBox::No, PsuFrontpF);
    box.setTextFormat(Qt::PlainText);
    return box.exec() == QMessageBox::Yes;
}

void ShowProgramError(const std::string& text)
{
    if (ProgramErrorHook) {
        ProgramErrorHook(text);
        return;
    }
    QMessageBox box(QMessageBox::Critical, QString::fromStdString(FrontCaption), QString::fromStdString(text),
                    QMessageBox::Ok, PsuFrontpF);
    box.setTextFormat(Qt::PlainText);
    box.exec();
}

// --- The window's side ---

bool LoadProgramImage(const std::string& path, plat::IniFile& ini, std::string* error)
{
    if (ini.LoadFromFile(path) || FileIsMissing(path))
        return true;
    ini.Clear();
    if (error)
        *error = "Cannot read program file:\n" + path;
    return false;
}

void ShowCurveRowsFromTable(TPsuFrontpF& w, int lastStep)
{
    TProgramGrid* g = w.vacurvesg;
    g->SetRowCount(kMaxCurveRows);
    for (int n = 1; n <= kMaxCurveSteps; ++n)
        g->SetCell(0, n, progrid::RowNumberText(n));
    g->SetRowCount(CurveGridRowsFor(lastStep));
}

void ReadProgramSections(TPsuFrontpF& w, const plat::IniFile& ini)
{
    ReadTimingSection(ini, TimingTable);
    const int last = ReadCurveSection(ini, CurveTable);
    ShowCurveRowsFromTable(w, last);
}

bool WriteProgramSections(TPsuFrontpF& w, const std::string& path, std::string* error)
{
    plat::IniFile ini;
    if (!LoadProgramImage(path, ini, error)) {
        if (error)
            *error += "\nThe file was not changed.";
        return false;
    }
    WriteTimingSection(ini, TimingTable);
    WriteCurveSection(ini, CurveTable, w.vacurvesg->RowCount() - 1);
    return ini.SaveToFile(path, error);
}

namespace {

// The exact value behind a cell that the operator has not edited; only an
// edited text is read, by `read`.
template <typename T, typename Read>
T CellValue(const TProgramGrid* g, int col, int row, Read read)
{
    if (const auto exact = g->ExactValue(col, row))
        return static_cast<T>(*exact);
    return read(g->Cell(col, row));
}

int32_t CellSeconds(const QString& text)
{
    return TextToSeconds(text.toStdString());
}

// An edited V or A cell; a text that is no number stops the copy.
double CurveCellNumber(const QString& cell, int step, const char* unit)
{
    const std::string text = cell.toStdString();
    double v = 0;
    if (!plat::TryStrToFloat(text, v) || !std::isfinite(v))
        throw CurveGridError("\"" + text + "\" is not a valid number (step " + std::to_string(step) + ", " + unit +
                             ")");
    return v;
}

// A V or A cell: the value behind it while it shows what it was written
// with (a value the file did not give stays none), else its edited text.
std::optional<double> CurveCellValue(const TProgramGrid* g, int col, int row, const char* unit)
{
    if (const auto exact = g->ExactValue(col, row))
        return CurveValueFromExact(*exact);
    return CurveCellNumber(g->Cell(col, row), row, unit);
}

}   // namespace

void TPsuFrontpF::GridToTimingTable()
{
    const TProgramGrid* g = programsgrid;
    for (int n = 1; n <= kTimingChannels && n < g->RowCount(); ++n) {
        TTimingChannel& ch = TimingTable[n];
        ch.OnTime = CellValue<int32_t>(g, 2, n, CellSeconds);
        ch.OffTime = CellValue<int32_t>(g, 3, n, CellSeconds);
        ch.Blink = CellValue<int32_t>(g, 4, n, [](const QString& t) { return t == QLatin1String("Blink") ? 1 : -1; });
        ch.Active = CellValue<bool>(g, 5, n, [](const QString& t) { return t == QLatin1String("ON"); }) ? 1 : 0;
        ch.TotalTime = CellValue<int32_t>(g, 6, n, CellSeconds);
    }
}

void TPsuFrontpF::GridToCurveTable()
{
    const TProgramGrid* g = vacurvesg;
    const int rows = std::min(g->RowCount(), kMaxCurveRows);
    // Every row is read before the table changes, so that a cell that is not
    // a number leaves the table whole, not half the grid's.
    std::vector<TCurveStep> read(static_cast<size_t>(std::max(rows, 1)));
    for (int n = 1; n < rows; ++n) {
        TCurveStep& st = read[static_cast<size_t>(n)];
        st.Duration = CellValue<int32_t>(g, 2, n, CellSeconds);
        st.Volt = CurveCellValue(g, 3, n, "volts");
        st.Ampe = CurveCellValue(g, 4, n, "amperes");
    }
    for (int n = 1; n < rows; ++n) {
        TCurveStep& st = CurveTable[n];
        st.Duration = read[static_cast<size_t>(n)].Duration;
        st.Volt = read[static_cast<size_t>(n)].Volt;
        st.Ampe = read[static_cast<size_t>(n)].Ampe;
    }
}

bool CopyGridsForSave(TPsuFrontpF& w)
{
    const TimingArray timing = TimingTable;
    w.GridToTimingTable();
    try {
        w.GridToCurveTable();
    } catch (const CurveGridError& e) {
        TimingTable = timing;
        ShowProgramError(e.what());
        return false;
    }
    return true;
}

// --- File menu ---

void TPsuFrontpF::readtimingmnClick()
{
    const std::string path = RunFileDialog(ProgramOpenDialogHook, false, programDialogDir.toStdString());
    if (path.empty())
        return;
    // Read before anything changes: a file that exists but cannot be read
    // must not replace the program with defaults.
    plat::IniFile ini;
    std::string error;
    if (!LoadProgramImage(path, ini, &error)) {
        Status(*this, " Not loaded: " + FileNamePart(path));
        ShowProgramError(error);
        return;
    }
    ProgramFileName = path;
    tabInfo->setCurrentWidget(Tabcurve);
    ForceDirectoriesLogged(DataDir);
    ProgramStartTime = plat::Now();
    ShowProgramName(*this, ProgramFileName);
    ReadProgramSections(*this, ini);
    StepProgram();
    Status(*this, " Loaded profile: " + FileNamePart(ProgramFileName));
}

void TPsuFrontpF::savetimesmnClick()
{
    if (!CopyGridsForSave(*this))
        return;
    std::string folderError;
    ForceDirectoriesLogged(DataDir, &folderError);
    std::string error;
    if (!WriteProgramSections(*this, ProgramFileName, &error)) {
        ShowProgramError(SaveFailureCause(ProgramFileName, error, folderError));
        return;
    }
    Status(*this, " Saved profile: " + FileNamePart(ProgramFileName));
}

void TPsuFrontpF::saveasmnClick()
{
    Status(*this, " Aborted ");
    const std::string chosen = RunFileDialog(ProgramSaveDialogHook, true, programDialogDir.toStdString());
    if (chosen.empty())
        return;
    const std::string name = ProgramSaveAsName(chosen);
    std::error_code ec;
    if (std::filesystem::exists(name, ec) &&
        !AskProgramQuestion("Warning - file exists!", "Do you want to overwrite existing file?\n\n" + name))
        return;
    ProgramStartTime = plat::Now();
    if (!CopyGridsForSave(*this))
        return;
    std::string error;
    if (!WriteProgramSections(*this, name, &error)) {
        // The current program file stays the one that was last saved or loaded.
        ShowProgramError(error);
        return;
    }
    ProgramFileName = name;
    ShowProgramName(*this, ProgramFileName);
    Status(*this, " Saved profile: " + FileNamePart(ProgramFileName));
}
