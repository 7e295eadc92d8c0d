#pragma once
// Program files (".time", INI text in DataDir): section "Timing" with the
// eight channels and section "Curve" with the curve steps, numbers as decimal
// integers (volts and amperes in thousandths). The settings file keeps a copy
// of the same two sections with the same keys, so the section routines here
// serve both.
#include <functional>
#include <stdexcept>
#include <string>

#include "programs/program_tables.h"

// What GridToCurveTable throws for a V or A cell that is not a number; the
// table is then unchanged, and the command that copied the grid ends before
// it writes anything.
class CurveGridError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

namespace plat {
class IniFile;
}
class TPsuFrontpF;

// --- Sections (no window involved) ---

// Reads the eight channels; ChanState, PhaseLeft and Elapsed keep their values.
void ReadTimingSection(const plat::IniFile& ini, TimingArray& table);
// Reads steps 1 to 999 (a missing Duration reads as -1, a Volt or Ampe that
// is missing or not a number as no value); StepLeft keeps its value. Returns
// the highest step whose Duration is 0 or more, 0 when there is none.
int ReadCurveSection(const plat::IniFile& ini, CurveArray& table);
// The curve grid's row count for that highest step: one row per step plus
// the header, or two empty step rows when the curve has no step.
int CurveGridRowsFor(int lastStep);
// Writes the 40 timing keys of all eight channels.
void WriteTimingSection(plat::IniFile& ini, const TimingArray& table);
// Writes steps 1 to `stepCount` (at most 999) into the "Curve" section and
// removes the keys of the steps beyond; the section keeps its place and every
// other line in it. A Volt or Ampe without a value is left out.
void WriteCurveSection(plat::IniFile& ini, const CurveArray& table, int stepCount);

// --- File names ---

// The name without its folder.
std::string FileNamePart(const std::string& path);
// The save-as name: ".time" is appended unless the name's extension is
// ".time" in any case.
std::string ProgramSaveAsName(const std::string& chosen);

// --- The window's side ---

// Reads a program file into `ini`. A missing file gives an empty image (all
// defaults). An existing file that cannot be read gives false, with the
// reason in `error`, so that nothing is loaded from it.
bool LoadProgramImage(const std::string& path, plat::IniFile& ini, std::string* error);
// Puts a program image into the tables and the curve grid's rows (only the
// Step column is written; stepping fills the other cells).
void ReadProgramSections(TPsuFrontpF& w, const plat::IniFile& ini);
// Writes the tables into `path`, keeping every other section and key of the
// file; the "Curve" section gets exactly the steps of the curve grid. An
// existing file that cannot be read is not overwritten (its other sections
// would be lost). False, with the reason in `error`, when nothing was written.
bool WriteProgramSections(TPsuFrontpF& w, const std::string& path, std::string* error);
// Copies both grids into the tables before a save (timing, then curve). A
// curve cell that is not a number is reported and leaves both tables as they
// were (false): a refused save changes nothing.
bool CopyGridsForSave(TPsuFrontpF& w);
// Gives the curve grid the rows of a table just read: the Step column of
// every row numbered, and the row count from the highest step.
void ShowCurveRowsFromTable(TPsuFrontpF& w, int lastStep);

// --- Dialogs (tests replace them; none may be modal in a test) ---

// The open and save dialogs: start folder and filter in, the chosen path out
// ("" when cancelled).
using ProgramFileDialog = std::function<std::string(const std::string& startDir, const std::string& filter)>;
extern ProgramFileDialog ProgramOpenDialogHook;
extern ProgramFileDialog ProgramSaveDialogHook;
// A Yes/No question with a question icon: true only for Yes.
extern std::function<bool(const std::string& caption, const std::string& text)> ProgramQuestionHook;
// The error report of a command that failed (a bad number in the curve grid,
// a file that cannot be read or written).
extern std::function<void(const std::string& text)> ProgramErrorHook;

// The dialogs' filter.
constexpr const char* kProgramFileFilter = "timing|*.time|all files|*.*";

bool AskProgramQuestion(const std::string& caption, const std::string& text);
void ShowProgramError(const std::string& text);
