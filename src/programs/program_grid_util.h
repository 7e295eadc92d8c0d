#pragma once
// The string grid of the two program grids, addressed (column, row) as the
// program speaks of them: row 0 is the title row, column 0 the step or
// channel column, row n is step or channel n. Those two are fixed: the widget
// shows them as its header row and header column, so they stay in view while
// the grid scrolls and are never selected, highlighted or edited as data.
// Every translation between the program's numbers and the widget's is here.
#include <QString>
#include <QTableWidget>

#include <functional>
#include <optional>
#include <string>

class QAbstractButton;

class TProgramGrid : public QTableWidget {
public:
    TProgramGrid(int cols, int rows, QWidget* parent = nullptr);

    // Rows and columns, the fixed ones included.
    int RowCount() const;
    void SetRowCount(int rows);
    int ColCount() const;
    void SetColWidth(int col, int width);

    // A cell that was never written reads as empty.
    QString Cell(int col, int row) const;
    // Writes only a changed text, so stepping five times a second over a long
    // curve does not repaint cells that stay the same. A data cell written
    // this way has no exact value behind it.
    void SetCell(int col, int row, const QString& text);
    void SetCell(int col, int row, const std::string& text) { SetCell(col, row, QString::fromStdString(text)); }
    // A data cell that shows `text` for the exact value `exact` (a voltage
    // shown with two decimals, a duration shown as weeks and days). NaN may
    // stand for a value that is not there.
    void SetCell(int col, int row, const QString& text, double exact);
    void SetCell(int col, int row, const std::string& text, double exact)
    {
        SetCell(col, row, QString::fromStdString(text), exact);
    }
    // The exact value behind a data cell while it still shows the text it was
    // written with; none once its text was edited, or when it never had one.
    std::optional<double> ExactValue(int col, int row) const;

    // The current cell; 0 when there is none (the fixed row and column are
    // never current).
    int Row() const;
    int Col() const;
    void SetCurrentCell(int col, int row);
    // Calls `handler`(col, row) whenever the current cell changes.
    void OnCurrentCellChanged(QObject* context, const std::function<void(int col, int row)>& handler);
    // An empty row inserted before `row` (at the end for RowCount()), or `row` removed.
    void InsertRowAt(int row);
    void DeleteRow(int row);

    // The widget's model index of a data cell.
    QModelIndex IndexOf(int col, int row) const { return model()->index(row - 1, col - 1); }
    // The program's numbers of a cell of the widget's model.
    static int RowOf(const QModelIndex& index) { return index.row() + 1; }
    static int ColOf(const QModelIndex& index) { return index.column() + 1; }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    // The widget's own numbering is not the program's: hidden, so that no
    // caller mixes them up.
    using QTableWidget::columnCount;
    using QTableWidget::currentColumn;
    using QTableWidget::currentRow;
    using QTableWidget::insertRow;
    using QTableWidget::item;
    using QTableWidget::removeRow;
    using QTableWidget::rowCount;
    using QTableWidget::setColumnCount;
    using QTableWidget::setColumnWidth;
    using QTableWidget::setCurrentCell;
    using QTableWidget::setItem;
    using QTableWidget::setRowCount;

    QTableWidgetItem* headerItem(int col, int row) const;

    QString cornerText_;   // the title of column 0
    QAbstractButton* corner_ = nullptr;
};

namespace progrid {

// The Step (or channel) column: row n shows " " followed by n.
inline QString RowNumberText(int row)
{
    return QStringLiteral(" %1").arg(row);
}

}   // namespace progrid
