// The two program grids: the timing program (`programsgrid`) and the
// voltage/current curve (`vacurvesg`) with its row commands and the Shift
// double click that applies one row at once.
#include "programs/program_grids.h"

#include <QAbstractItemView>
#include <QComboBox>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QScrollBar>
#include <QStatusBar>
#include <QStyledItemDelegate>
#include <QTableWidget>

#include <algorithm>
#include <cmath>
#include <limits>

#include "app/events.h"
#include "app/sharedu.h"
#include "app/utilsu.h"
#include "frontpanel/frontpanel.h"
#include "frontpanel/setpoints.h"
#include "platform/messages.h"
#include "platform/numbers.h"
#include "programs/program_grid_util.h"
#include "programs/program_tables.h"

namespace {

// The high byte set keeps this value apart from any colour passed to BgrColor; it tells the
// delegate to leave the palette as it is.
constexpr uint32_t kDefaultColour = 0x20000000;
constexpr uint32_t kGray = 0x808080;
constexpr uint32_t kGreen = 0x008000;

QString Fixed2(double v)
{
    return QString::fromStdString(plat::Format("%.2f", {v}));
}

QString Duration(int32_t s)
{
    return QString::fromStdString(SecondsToText(s));
}

// Half-even rounding, then a clamp to the int32 range; for example 12.345 V times 10 is 123.45 and
// gives bar position 123.
int BarPos(double barUnits)
{
    return ClampToInt32(plat::RoundHalfEven(barUnits));
}

// A cell's number as the curve grid stores an edit: 0.0 when it is not one.
double CellNumber(const QString& text)
{
    // A cell that is not a finite number, such as "abc" or "inf", is stored as 0.0.
    double v = 0;
    if (!plat::TryStrToFloat(text.toStdString(), v) || !std::isfinite(v))
        return 0.0;
    return v;
}

// The step row under the cursor; a grid with steps always has one.
int CurrentStepRow(const TProgramGrid* g)
{
    // With no current cell the first step is used; the result is then capped at the last step row,
    // so with RowCount 5 a current row of 7 gives 4.
    const int rows = g->RowCount();
    int r = g->Row();
    if (r < 1)
        r = 1;
    return std::min(r, std::max(rows - 1, 1));
}

// Passes a typed character through the curve grid's key handler.
class NumberKeyFilter : public QObject {
public:
    NumberKeyFilter(TPsuFrontpF* w, int col, QObject* parent) : QObject(parent), w_(w), col_(col) {}

protected:
    // Control characters and Delete pass through unchanged; text of more than one character or
    // beyond ASCII is swallowed. The key handler's answer decides the rest: the same character is
    // typed normally, another character is inserted instead, and '\0' drops the key.
    bool eventFilter(QObject* watched, QEvent* e) override
    {
        if (e->type() != QEvent::KeyPress)
            return QObject::eventFilter(watched, e);
        auto* k = static_cast<QKeyEvent*>(e);
        const QString text = k->text();
        // Editing and navigation keys (Enter, Tab, Backspace, arrows) carry
        // no printable character and keep their usual meaning.
        if (text.isEmpty() || text.at(0).unicode() < 0x20 || text.at(0).unicode() == 0x7F)
            return false;
        if (text.size() != 1 || text.at(0).unicode() > 0x7E)
            return true;
        const char typed = static_cast<char>(text.at(0).unicode());
        const char use = w_->vacurvesgKeyPress(col_, typed);
        if (use == typed)
            return false;
        if (use != '\0') {
            if (auto* edit = qobject_cast<QLineEdit*>(watched))
                edit->insert(QString(QChar(use)));
        }
        return true;
    }

private:
    TPsuFrontpF* w_;
    int col_;
};

class ProgramGridDelegate : public QStyledItemDelegate {
public:
    ProgramGridDelegate(TPsuFrontpF* w, bool curve, QObject* parent) : QStyledItemDelegate(parent), w_(w), curve_(curve)
    {
    }

    // The timing grid edits its Blink and Active columns (4 and 5) with a list of their two texts;
    // every other editable column gets a line edit, and the curve's V and A columns also get the
    // key filter.
    QWidget* createEditor(QWidget* parent, const QStyleOptionViewItem&, const QModelIndex& index) const override
    {
        const int col = TProgramGrid::ColOf(index);
        const int row = TProgramGrid::RowOf(index);
        // The status column is never edited (nor are the fixed row and column,
        // which are no cells of the model).
        if (row < 1 || col < 2)
            return nullptr;
        if (!curve_ && (col == 4 || col == 5)) {
            auto* box = new QComboBox(parent);
            if (col == 4)
                box->addItems({QStringLiteral("Light"), QStringLiteral("Blink")});
            else
                box->addItems({QStringLiteral("ON"), QStringLiteral("off")});
            return box;
        }
        auto* edit = new QLineEdit(parent);
        edit->setFrame(false);
        if (curve_ && (col == 3 || col == 4))
            edit->installEventFilter(new NumberKeyFilter(w_, col, edit));
        // Each change the operator types is reported with its column, so the window can react
        // while the editor is still open.
        QObject::connect(edit, &QLineEdit::textEdited, edit, [w = w_, curve = curve_, col] {
            if (curve)
                w->vacurvesgSetEditText(col);
            else
                w->programsgridSetEditText(col);
        });
        return edit;
    }

    void setEditorData(QWidget* editor, const QModelIndex& index) const override
    {
        // A cell whose text is not in the list opens with the first item selected.
        if (auto* box = qobject_cast<QComboBox*>(editor)) {
            const int i = box->findText(index.data().toString());
            box->setCurrentIndex(i < 0 ? 0 : i);
            return;
        }
        QStyledItemDelegate::setEditorData(editor, index);
    }

    void setModelData(QWidget* editor, QAbstractItemModel* model, const QModelIndex& index) const override
    {
        if (auto* box = qobject_cast<QComboBox*>(editor)) {
            model->setData(index, box->currentText());
        } else {
            QStyledItemDelegate::setModelData(editor, model, index);
            // Text the operator typed is the operator's value, also where it
            // reads as the cell did ("0.00" over a value missing from the
            // file): what stood behind the old text no longer counts.
            auto* edit = qobject_cast<QLineEdit*>(editor);
            // isModified is only set by typing, so an editor closed without typing keeps the exact
            // value behind the cell; after typing, the plain SetCell clears it and the validation
            // below parses the text.
            if (edit && edit->isModified())
                (curve_ ? w_->vacurvesg : w_->programsgrid)
                    ->SetCell(TProgramGrid::ColOf(index), TProgramGrid::RowOf(index), edit->text());
        }
        // Every commit, typed or not, goes through the window's validation, which either keeps the
        // exact value or turns the text into the table's value.
        if (curve_)
            w_->vacurvesgValidateEntry(TProgramGrid::ColOf(index), TProgramGrid::RowOf(index));
        else
            w_->programsgridValidateEntry(TProgramGrid::ColOf(index), TProgramGrid::RowOf(index));
    }

protected:
    void initStyleOption(QStyleOptionViewItem* option, const QModelIndex& index) const override
    {
        QStyledItemDelegate::initStyleOption(option, index);
        // Only the curve grid is coloured: steps already done are gray and the active step green.
        if (!curve_)
            return;
        const uint32_t c = w_->vacurvesgPrepareCanvas(TProgramGrid::ColOf(index), TProgramGrid::RowOf(index));
        if (c != kDefaultColour) {
            option->palette.setColor(QPalette::Text, BgrColor(c));
            option->palette.setColor(QPalette::HighlightedText, BgrColor(c));
        }
    }

private:
    TPsuFrontpF* w_;
    bool curve_;
};

void Status(TPsuFrontpF& w, const QString& text)
{
    w.frontstb->showMessage(text);
}

}   // namespace

void SetGridEditing(QTableWidget* grid, bool on)
{
    // Editing on selects whole rows and opens an editor on double click, a click on a selected
    // cell, the edit key or any typed key; off allows single cells and no editor.
    if (on) {
        grid->setEditTriggers(QAbstractItemView::DoubleClicked | QAbstractItemView::SelectedClicked |
                              QAbstractItemView::EditKeyPressed | QAbstractItemView::AnyKeyPressed);
        grid->setSelectionBehavior(QAbstractItemView::SelectRows);
    } else {
        grid->setEditTriggers(QAbstractItemView::NoEditTriggers);
        grid->setSelectionBehavior(QAbstractItemView::SelectItems);
    }
    grid->setTabKeyNavigation(true);
    grid->setShowGrid(true);
    grid->setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
}

bool GridEditing(const QTableWidget* grid)
{
    // Whether editing is on is read back from the edit triggers alone.
    return grid->editTriggers() != QAbstractItemView::NoEditTriggers;
}

void InstallProgramGridDelegates(TPsuFrontpF& w)
{
    w.programsgrid->setItemDelegate(new ProgramGridDelegate(&w, false, w.programsgrid));
    w.vacurvesg->setItemDelegate(new ProgramGridDelegate(&w, true, w.vacurvesg));
}

// Each cell is written with its table value behind it, so closing an editor on an unchanged cell
// keeps that value.
void ShowChannelCells(TProgramGrid* grid, int n, const TTimingChannel& ch, const ChannelRowTexts& texts)
{
    grid->SetCell(2, n, texts.on, ch.OnTime);
    grid->SetCell(3, n, texts.off, ch.OffTime);
    grid->SetCell(4, n, texts.blink, ch.Blink);
    grid->SetCell(5, n, texts.active, ch.Active);
    grid->SetCell(6, n, texts.total, ch.TotalTime);
}

double CurveCellExact(const std::optional<double>& v)
{
    // A missing value becomes NaN behind the cell; CurveValueFromExact turns NaN back into no
    // value.
    return v ? *v : std::numeric_limits<double>::quiet_NaN();
}

std::optional<double> CurveValueFromExact(double exact)
{
    if (std::isnan(exact))
        return std::nullopt;
    return exact;
}

void ShowCurveStepCells(TProgramGrid* grid, int k, const TCurveStep& st)
{
    grid->SetCell(2, k, Duration(st.Duration), st.Duration);
    grid->SetCell(3, k, Fixed2(CurveStepValue(st.Volt)), CurveCellExact(st.Volt));
    grid->SetCell(4, k, Fixed2(CurveStepValue(st.Ampe)), CurveCellExact(st.Ampe));
}

void ShowTablesInGridCells(TPsuFrontpF& w)
{
    // Only channels that have a row in the grid are written, and the total column uses
    // SecondsToText in place of the text ChannelTexts gave.
    for (int n = 1; n <= kTimingChannels && n < w.programsgrid->RowCount(); ++n) {
        const TTimingChannel& ch = TimingTable[n];
        ChannelRowTexts t = ChannelTexts(ch);
        t.total = SecondsToText(ch.TotalTime);
        ShowChannelCells(w.programsgrid, n, ch, t);
    }
    // Rows beyond kMaxCurveRows are left alone even when the grid has more.
    const int rows = std::min(w.vacurvesg->RowCount(), kMaxCurveRows);
    for (int k = 1; k < rows; ++k)
        ShowCurveStepCells(w.vacurvesg, k, CurveTable[k]);
}

void RenumberCurveRows(TProgramGrid* grid)
{
    for (int n = 1; n < grid->RowCount(); ++n)
        grid->SetCell(0, n, progrid::RowNumberText(n));
}

double CurveVoltSetpoint(const TPsuFrontpF& w, const std::optional<double>& volt)
{
    // A missing value counts as CurveStepValue gives it; with a limit known, the value is fitted
    // to that limit and its scroll bar.
    const double v = CurveStepValue(volt);
    // Before the first connection the ratings are 0 and no unit listens; the
    // bars take the unit's ranges when it is ready.
    const double limit = VoltLimit.load();
    return limit > 0.0 ? PositiveSetpointWithin(v, limit, w.voltsb, 10.0) : v;
}

double CurveCurrSetpoint(const TPsuFrontpF& w, const std::optional<double>& ampe)
{
    const double a = CurveStepValue(ampe);
    // Zero and positive currents use the positive rating; a negative one is kept as it is unless a
    // negative rating is known.
    if (a >= 0.0) {
        const double limit = CurrLimit.load();
        return limit > 0.0 ? PositiveSetpointWithin(a, limit, w.ampssb, 10.0) : a;
    }
    // Only "-CP-" models have a negative rating, and only they get the
    // negative set-points.
    const double limit = NegCurrLimit.load();
    return limit < 0.0 ? NegativeSetpointWithin(a, limit, w.negampssb, 10.0) : a;
}

// Takes a copy of the five set-points; the destructor puts back any that changed while it lived
// and rewrites that set-point's edit box, so that setting a scroll bar's position inside its scope
// leaves the set-points as they were.
SetpointKeeper::SetpointKeeper(TPsuFrontpF& w)
    : w_(w), volt_(VoltSet), curr_(CurrSet), power_(PowerSet), negCurr_(NegCurrSet), negPower_(NegPowerSet)
{
}

SetpointKeeper::~SetpointKeeper()
{
    if (VoltSet != volt_) {
        VoltSet = volt_;
        w_.volted->setText(Fixed2(volt_));
    }
    if (CurrSet != curr_) {
        CurrSet = curr_;
        w_.amped->setText(Fixed2(curr_));
    }
    if (PowerSet != power_) {
        PowerSet = power_;
        w_.watted->setText(QString::fromStdString(plat::Format("%.0f", {power_})));
    }
    if (NegCurrSet != negCurr_) {
        NegCurrSet = negCurr_;
        w_.negamped->setText(Fixed2(negCurr_));
    }
    if (NegPowerSet != negPower_) {
        NegPowerSet = negPower_;
        w_.negwatted->setText(QString::fromStdString(plat::Format("%.0f", {negPower_})));
    }
}

// --- programsgrid ---

void TPsuFrontpF::programsgridSelectCell(int col, int row)
{
    // Column 1 is never current: the cursor moves to column 2 with the grid's signals blocked, so
    // this handler is not entered again for that move.
    if (row < 1 || row > kTimingChannels || col < 1)
        return;
    if (col == 1) {
        const QSignalBlocker block(programsgrid);
        programsgrid->SetCurrentCell(2, row);
    }
    SetGridEditing(programsgrid, true);
    const TTimingChannel& ch = TimingTable[row];
    QString text;
    switch (col) {
    case 1:
        text = QString::fromStdString(SecondsToFixedText(ch.PhaseLeft));
        break;
    case 2:
        text = QString::fromStdString(SecondsToFixedText(ch.OnTime));
        break;
    case 3:
        text = QString::fromStdString(SecondsToFixedText(ch.OffTime));
        break;
    case 4:
        text = QString::number(ch.Blink);
        break;
    case 5:
        text = ch.Active ? QStringLiteral("ON") : QStringLiteral("off");
        break;
    case 6:
        text = QString::fromStdString(SecondsToFixedText(ch.TotalTime));
        break;
    default:
        return;
    }
    // The label shows the table's value in fixed form, which for times may differ from the cell's
    // text.
    totaltimel->setText(text);
}

void TPsuFrontpF::programsgridSetEditText(int col)
{
    // Column 1 never gets an editor from the delegate, so this only turns editing off when called
    // for it from elsewhere.
    if (col == 1)
        SetGridEditing(programsgrid, false);
}

void TPsuFrontpF::programsgridValidateEntry(int col, int row)
{
    // While a program runs the next stepping pass puts the table's value back.
    if (ProgramRunning || row < 1 || row > kTimingChannels)
        return;
    // An editor closed on the text the cell already showed changes nothing:
    // the exact value behind it (a blink value of 5, say) stays.
    if (programsgrid->ExactValue(col, row))
        return;
    TTimingChannel& ch = TimingTable[row];
    const QString text = programsgrid->Cell(col, row);
    switch (col) {
    case 2:
        ch.OnTime = TextToSeconds(text.toStdString());
        programsgrid->SetCell(col, row, Duration(ch.OnTime), ch.OnTime);
        break;
    case 3:
        ch.OffTime = TextToSeconds(text.toStdString());
        programsgrid->SetCell(col, row, Duration(ch.OffTime), ch.OffTime);
        break;
    case 4:
        // Any text other than "Blink" reads as Light (-1); any text other than "ON" below reads as
        // off (0).
        ch.Blink = text == QLatin1String("Blink") ? 1 : -1;
        programsgrid->SetCell(col, row, ch.Blink == 1 ? QStringLiteral("Blink") : QStringLiteral("Light"), ch.Blink);
        break;
    case 5:
        ch.Active = text == QLatin1String("ON") ? 1 : 0;
        programsgrid->SetCell(col, row, ch.Active ? QStringLiteral("ON") : QStringLiteral("off"), ch.Active);
        break;
    case 6:
        ch.TotalTime = TextToSeconds(text.toStdString());
        programsgrid->SetCell(col, row, Duration(ch.TotalTime), ch.TotalTime);
        break;
    default:
        break;
    }
}

// --- vacurvesg ---

char TPsuFrontpF::vacurvesgKeyPress(int col, char key)
{
    // Only the V and A columns filter keys; NumKeyFilter decides which characters a number may
    // take.
    if (col == 3 || col == 4)
        return NumKeyFilter(key);
    return key;
}

void TPsuFrontpF::vacurvesgSelectCell(int col, int row)
{
    if (row < 1 || row > kMaxCurveSteps || col < 1)
        return;
    // Selecting the Step column does not turn editing on, so a Shift double click there applies
    // the row instead of opening an editor.
    if (col != 1)
        SetGridEditing(vacurvesg, true);
    const TCurveStep& st = CurveTable[row];
    if (col == 2)
        vacurla->setText(Duration(st.Duration));
    else if (col == 3)
        vacurla->setText(QString::fromStdString(plat::Format("%6.2f", {CurveStepValue(st.Volt)})));
    else if (col == 4)
        vacurla->setText(QString::fromStdString(plat::Format("%6.2f", {CurveStepValue(st.Ampe)})));
    // The label shows the running time of steps 1 up to the selected one.
    restimel->setText(Duration(CurveDurationSum(CurveTable, 1, row)));
}

void TPsuFrontpF::vacurvesgSetEditText(int col)
{
    if (col == 1)
        SetGridEditing(vacurvesg, false);
}

void TPsuFrontpF::vacurvesgValidateEntry(int col, int row)
{
    if (ProgramRunning || row < 1 || row > kMaxCurveSteps)
        return;
    TCurveStep& st = CurveTable[row];
    const QString text = vacurvesg->Cell(col, row);
    // An editor closed on the text the cell already showed changes nothing:
    // 1.234 V shown as 1.23 stays 1.234 V.
    switch (vacurvesg->ExactValue(col, row) ? 0 : col) {
    case 2:
        st.Duration = TextToSeconds(text.toStdString());
        vacurvesg->SetCell(col, row, Duration(st.Duration), st.Duration);
        break;
    case 3:
        // A typed V or A always gets a value, 0.0 for text that is not a number, so it can no
        // longer be missing.
        st.Volt = CellNumber(text);
        vacurvesg->SetCell(col, row, Fixed2(*st.Volt), *st.Volt);
        break;
    case 4:
        st.Ampe = CellNumber(text);
        vacurvesg->SetCell(col, row, Fixed2(*st.Ampe), *st.Ampe);
        break;
    default:
        break;
    }
    // The total is recomputed over every step row of the grid after each commit, even an unchanged
    // one.
    tottimel->setText(Duration(CurveDurationSum(CurveTable, 1, vacurvesg->RowCount() - 1)));
}

uint32_t TPsuFrontpF::vacurvesgPrepareCanvas(int col, int row) const
{
    if (col >= 1 && row >= 1) {
        if (row < ActiveCurveStep)
            return kGray;
        if (row == ActiveCurveStep)
            return kGreen;
    }
    return kDefaultColour;
}

void TPsuFrontpF::deletevaClick()
{
    // A RowCount of 1 means only the title row is left, so there is no step to delete.
    if (vacurvesg->RowCount() <= 1)
        return;
    vacurvesg->DeleteRow(CurrentStepRow(vacurvesg));
    RenumberCurveRows(vacurvesg);
}

void TPsuFrontpF::appendvaClick()
{
    // Appending stops at kMaxCurveRows, the title row included.
    if (vacurvesg->RowCount() >= kMaxCurveRows)
        return;
    vacurvesg->InsertRowAt(vacurvesg->RowCount());
    RenumberCurveRows(vacurvesg);
}

void TPsuFrontpF::insertvaClick()
{
    const int rows = vacurvesg->RowCount();
    if (rows >= kMaxCurveRows)
        return;
    // The new empty row goes before the current step, or before step 1 when no cell is current.
    int r = vacurvesg->Row();
    if (r < 1)
        r = 1;
    vacurvesg->InsertRowAt(std::min(r, rows));
    RenumberCurveRows(vacurvesg);
}

void TPsuFrontpF::vacurvesgDblClick()
{
    // The checks run in this order, so only the first failing one is reported in the status bar.
    if (ProgramRunning) {
        Status(*this, QStringLiteral(" Disabled while program running..."));
        return;
    }
    if (connectmiTag != 1) {
        Status(*this, QStringLiteral(" Not Connected! "));
        return;
    }
    if (!ShiftHeld) {
        Status(*this, QStringLiteral(" What about [Shift]? "));
        return;
    }
    // Only a double click in the Step column applies the row.
    if (vacurvesg->Col() != 1)
        return;
    const int r = vacurvesg->Row();
    if (r < 1 || r > kMaxCurveSteps)
        return;
    const TCurveStep& st = CurveTable[r];
    VoltSet = CurveVoltSetpoint(*this, st.Volt);
    const double ampe = CurveCurrSetpoint(*this, st.Ampe);
    // A current of exactly 0 takes the negative branch and is sent as a negative set-point.
    if (ampe > 0) {
        CurrSet = ampe;
        RampSetpoints(true);
    } else {
        NegCurrSet = ampe;
        negamped->setText(Fixed2(NegCurrSet.load()));
        {
            // Moving the negative bar inside the keeper leaves the set-points just chosen in
            // place.
            const SetpointKeeper keep(*this);
            negampssb->setValue(BarPos(ampe * 10.0));
        }
        // The negative set-points go to the communication window at once, before the ramp starts.
        plat::SendMessage(CommWnd, plat::LM_COMMWND, CW_NEGSETPOINTS, 0);
        RampSetpoints(true);
    }
    {
        // Both bars are moved inside one keeper, so their handlers cannot alter the voltage or
        // current just applied.
        const SetpointKeeper keep(*this);
        voltsb->setValue(BarPos(VoltSet * 10.0));
        ampssb->setValue(BarPos(CurrSet * 10.0));
    }
    // The edits show what was applied, also where a bar did not move.
    volted->setText(Fixed2(VoltSet.load()));
    amped->setText(Fixed2(CurrSet.load()));
    // The status repeats the cells' texts, which may be rounded to two decimals, rather than the
    // values sent.
    Status(*this, QStringLiteral(" Setting ") + vacurvesg->Cell(3, r) + QStringLiteral(" V and ") +
                      vacurvesg->Cell(4, r) + QStringLiteral(" A ..."));
}
