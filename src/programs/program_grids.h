#pragma once
// Pieces of the two program grids that the wiring and the stepping share.
#include <optional>

class QTableWidget;
class TPsuFrontpF;
class TProgramGrid;
struct TTimingChannel;
struct TCurveStep;
struct ChannelRowTexts;

// Editing on: cells can be edited, Tab moves between cells and the current
// row is highlighted; off: the same without editing and highlight.
void SetGridEditing(QTableWidget* grid, bool on);
bool GridEditing(const QTableWidget* grid);
// Gives both grids their cell editors (pick lists, number keys, validation
// after an edit) and the curve grid its cell colours.
void InstallProgramGridDelegates(TPsuFrontpF& w);
// Fills the editable cells of both grids from the tables (the grids' content
// as designed, so that every cell holds a valid value from the start).
void ShowTablesInGridCells(TPsuFrontpF& w);
// The editable cells of channel row n from `texts`, each with the channel's
// exact value behind it, so that copying the grid back into the table keeps
// what the normal form of a cell cannot show (a blink value of 5, a "none" of
// -1 s) and the channel's total while the Total cell shows what is left of it.
void ShowChannelCells(TProgramGrid* grid, int n, const TTimingChannel& ch, const ChannelRowTexts& texts);
// The Duration, V and A cells of step row k, with the step's exact values
// behind their normal form (two decimals, weeks and days).
void ShowCurveStepCells(TProgramGrid* grid, int k, const TCurveStep& st);
// A V or A value of a curve step as the exact value behind its cell, and
// back: a value the file did not give is NaN there, which no edit can give.
double CurveCellExact(const std::optional<double>& v);
std::optional<double> CurveValueFromExact(double exact);
// The Step column: row n shows " " followed by n.
void RenumberCurveRows(TProgramGrid* grid);

// The set-points that a curve step's voltage and current become: no value
// is 0, and once the unit's ratings are known a value beyond them is limited
// as a typed one is (the 110 % rule, then the bar's range). A current below 0
// is the negative current set-point.
double CurveVoltSetpoint(const TPsuFrontpF& w, const std::optional<double>& volt);
double CurveCurrSetpoint(const TPsuFrontpF& w, const std::optional<double>& ampe);

// Set-points are read back from the scroll bars' positions when those move
// (steps of 0.1 V and 0.1 A). While one of these lives, bars may be moved to
// show the set-points; when it ends, every set-point that a bar changed gets
// its own value back, and its edit shows it again.
class SetpointKeeper {
public:
    explicit SetpointKeeper(TPsuFrontpF& w);
    ~SetpointKeeper();
    SetpointKeeper(const SetpointKeeper&) = delete;
    SetpointKeeper& operator=(const SetpointKeeper&) = delete;

private:
    TPsuFrontpF& w_;
    double volt_, curr_, power_, negCurr_, negPower_;
};
