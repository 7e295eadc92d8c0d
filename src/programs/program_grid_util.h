#pragma once
// Cell access of the program grids, addressed (column, row) as the program
// speaks of them. A cell that was never written reads as empty.
#include <QString>
#include <QTableWidget>

namespace progrid {

inline QString CellText(const QTableWidget* grid, int col, int row)
{
    const QTableWidgetItem* item = grid->item(row, col);
    return item ? item->text() : QString();
}

// Writes only a changed text, so stepping five times a second over a long
// curve does not repaint cells that stay the same.
inline void SetCellText(QTableWidget* grid, int col, int row, const QString& text)
{
    if (row < 0 || col < 0 || row >= grid->rowCount() || col >= grid->columnCount())
        return;
    QTableWidgetItem* item = grid->item(row, col);
    if (!item) {
        grid->setItem(row, col, new QTableWidgetItem(text));
        return;
    }
    if (item->text() != text)
        item->setText(text);
}

inline void SetCellText(QTableWidget* grid, int col, int row, const std::string& text)
{
    SetCellText(grid, col, row, QString::fromStdString(text));
}

// The Step (or channel) column: row n shows " " followed by n.
inline QString RowNumberText(int row)
{
    return QStringLiteral(" %1").arg(row);
}

} // namespace progrid
