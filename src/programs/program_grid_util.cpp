/*
 * Wraps a QTableWidget so that callers address cells as (column, row) with the title row and step
 * column included, while the widget itself holds only the data cells and shows row 0 and column 0
 * as its header row and header column; every index is moved by one on the way in and out. A data
 * cell may carry two extra values: the exact number behind it and the text it was shown as.
 * ExactValue returns that number only while the cell still shows that text, so an edited cell
 * reads as having none. The corner button stands in for the title cell of column 0 and is painted
 * by the event filter.
 */
#include "programs/program_grid_util.h"

#include <QAbstractButton>
#include <QEvent>
#include <QHeaderView>
#include <QStyleOptionHeader>
#include <QStylePainter>

#include <algorithm>
#include <cmath>

namespace {

// Behind a data cell: the exact value, and the text it was shown as.
constexpr int kExactRole = Qt::UserRole;
// Both roles are set together by the exact SetCell; the shown text is what ExactValue later
// compares with the cell's text to notice an edit.
constexpr int kShownRole = Qt::UserRole + 1;

// Headers that cannot be clicked, highlighted or resized behave as plain title cells, not as
// selection handles.
void SetUpFixedHeader(QHeaderView* h)
{
    h->setVisible(true);
    h->setSectionsClickable(false);
    h->setHighlightSections(false);
    h->setSectionResizeMode(QHeaderView::Fixed);
    h->setDefaultAlignment(Qt::AlignLeft | Qt::AlignVCenter);
}

}   // namespace

// `cols` and `rows` count the fixed column and row, so the widget gets one less of each; for
// example (7, 9) makes 8 data rows and 6 data columns, and 0 or 1 gives none.
TProgramGrid::TProgramGrid(int cols, int rows, QWidget* parent)
    : QTableWidget(std::max(rows - 1, 0), std::max(cols - 1, 0), parent)
{
    SetUpFixedHeader(horizontalHeader());
    SetUpFixedHeader(verticalHeader());
    // The corner is the title cell of column 0: a label, not "select all".
    setCornerButtonEnabled(false);
    // When no corner button is found, the title of column 0 is still kept in cornerText_ but
    // nothing draws it.
    corner_ = findChild<QAbstractButton*>(QString(), Qt::FindDirectChildrenOnly);
    if (corner_)
        corner_->installEventFilter(this);
}

int TProgramGrid::RowCount() const
{
    return rowCount() + 1;
}

void TProgramGrid::SetRowCount(int rows)
{
    setRowCount(std::max(rows - 1, 0));
}

int TProgramGrid::ColCount() const
{
    return columnCount() + 1;
}

void TProgramGrid::SetColWidth(int col, int width)
{
    if (col == 0)
        verticalHeader()->setFixedWidth(width);
    else
        setColumnWidth(col - 1, width);
}

QTableWidgetItem* TProgramGrid::headerItem(int col, int row) const
{
    // Only for the title row or step column: row 0 picks the horizontal header item of column col
    // - 1, any other row the vertical header item of row - 1.
    return row == 0 ? horizontalHeaderItem(col - 1) : verticalHeaderItem(row - 1);
}

QString TProgramGrid::Cell(int col, int row) const
{
    // A cell outside the grid reads as empty rather than failing.
    if (row < 0 || col < 0 || row >= RowCount() || col >= ColCount())
        return {};
    if (row == 0 && col == 0)
        return cornerText_;
    const QTableWidgetItem* it = (row == 0 || col == 0) ? headerItem(col, row) : item(row - 1, col - 1);
    return it ? it->text() : QString();
}

void TProgramGrid::SetCell(int col, int row, const QString& text)
{
    if (row < 0 || col < 0 || row >= RowCount() || col >= ColCount())
        return;
    if (row == 0 && col == 0) {
        cornerText_ = text;
        if (corner_)
            corner_->update();
        return;
    }
    // Header items are created on first write, which is why a header cell never written reads as
    // empty.
    if (row == 0 || col == 0) {
        QTableWidgetItem* it = headerItem(col, row);
        if (!it) {
            if (row == 0)
                setHorizontalHeaderItem(col - 1, new QTableWidgetItem(text));
            else
                setVerticalHeaderItem(row - 1, new QTableWidgetItem(text));
        } else if (it->text() != text) {
            it->setText(text);
        }
        return;
    }
    QTableWidgetItem* it = item(row - 1, col - 1);
    if (!it) {
        setItem(row - 1, col - 1, new QTableWidgetItem(text));
        return;
    }
    if (it->text() != text)
        it->setText(text);
    // A plain text write drops the exact value, so a later ExactValue gives none and the text is
    // taken as typed.
    if (it->data(kShownRole).isValid()) {
        it->setData(kExactRole, QVariant());
        it->setData(kShownRole, QVariant());
    }
}

// Only data cells can hold an exact value; the title row and step column are refused.
void TProgramGrid::SetCell(int col, int row, const QString& text, double exact)
{
    if (row < 1 || col < 1 || row >= RowCount() || col >= ColCount())
        return;
    QTableWidgetItem* it = item(row - 1, col - 1);
    if (!it) {
        it = new QTableWidgetItem(text);
        setItem(row - 1, col - 1, it);
    } else if (it->text() != text) {
        it->setText(text);
    }
    // Compared first: a change of data repaints the cell. A NaN behind a
    // cell stays the same NaN.
    const QVariant e = it->data(kExactRole);
    // NaN never equals itself, so without the isnan test a missing value would be rewritten, and
    // its cell repainted, on every call.
    if (!e.isValid() || (e.toDouble() != exact && !(std::isnan(e.toDouble()) && std::isnan(exact))))
        it->setData(kExactRole, exact);
    if (it->data(kShownRole).toString() != text || !it->data(kShownRole).isValid())
        it->setData(kShownRole, text);
}

std::optional<double> TProgramGrid::ExactValue(int col, int row) const
{
    if (row < 1 || col < 1 || row >= RowCount() || col >= ColCount())
        return std::nullopt;
    const QTableWidgetItem* it = item(row - 1, col - 1);
    if (!it)
        return std::nullopt;
    const QVariant shown = it->data(kShownRole);
    const QVariant exact = it->data(kExactRole);
    // For example a cell written as "1.23" for 1.234 gives 1.234; once the operator types "1.5"
    // the text no longer matches and it gives none.
    if (!shown.isValid() || !exact.isValid() || shown.toString() != it->text())
        return std::nullopt;
    return exact.toDouble();
}

int TProgramGrid::Row() const
{
    return currentRow() + 1;
}

int TProgramGrid::Col() const
{
    return currentColumn() + 1;
}

void TProgramGrid::SetCurrentCell(int col, int row)
{
    setCurrentCell(row - 1, col - 1);
}

void TProgramGrid::OnCurrentCellChanged(QObject* context, const std::function<void(int col, int row)>& handler)
{
    connect(this, &QTableWidget::currentCellChanged, context,
            [handler](int row, int col, int, int) { handler(col + 1, row + 1); });
}

void TProgramGrid::InsertRowAt(int row)
{
    // The clamp keeps the title row fixed: InsertRowAt(4) on a grid with RowCount 4 (three steps)
    // inserts widget row 3, a new last step; 0 or less inserts before step 1.
    insertRow(std::clamp(row, 1, RowCount()) - 1);
}

void TProgramGrid::DeleteRow(int row)
{
    // The title row (0) and rows past the end are ignored.
    if (row >= 1 && row < RowCount())
        removeRow(row - 1);
}

bool TProgramGrid::eventFilter(QObject* watched, QEvent* event)
{
    // Only the corner button's paint is taken over; every other event goes on to the table's own
    // filter.
    if (watched == corner_ && event->type() == QEvent::Paint) {
        // Drawn as one more section of the title row.
        QStylePainter painter(corner_);
        QStyleOptionHeader opt;
        opt.initFrom(corner_);
        // The button is disabled so that it selects nothing; its title is not.
        opt.state |= QStyle::State_Enabled;
        opt.palette.setCurrentColorGroup(QPalette::Active);
        opt.rect = corner_->rect();
        opt.text = cornerText_;
        opt.textAlignment = Qt::AlignLeft | Qt::AlignVCenter;
        opt.position = QStyleOptionHeader::OnlyOneSection;
        opt.orientation = Qt::Horizontal;
        painter.drawControl(QStyle::CE_Header, opt);
        return true;
    }
    return QTableWidget::eventFilter(watched, event);
}
