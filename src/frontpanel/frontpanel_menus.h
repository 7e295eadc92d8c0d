#pragma once
// The main window's menu items and the click handlers of its displays: the
// rules they use that need no window.
#include <QStyledItemDelegate>
#include <cstdint>
#include <string>

// The maker's web page behind the File menu's web address item.
extern const char* const kMakerWebPage;   // "https://www.vostbrandel.com/"

// How one cell of the statistics grid is drawn.
struct TStatCellLook {
    enum class Align { Unchanged, Centre, Right };
    Align align = Align::Unchanged;
    bool monospace = false;   // drawn in the font MonospaceFontName
    bool coloured = false;
    uint32_t colour = 0;   // $BBGGRR when coloured
};
// Column 0 as it is; the column titles centred; every value cell right-aligned
// in the monospace font with the colour of its row (the rows of voltage,
// current, resistance and power use the graph's series colours).
TStatCellLook StatSGCellLook(int col, int row);

// The application title once the taskbar no longer shows the values.
std::string PlainApplicationTitle(const std::string& customTitle);

// The device information as it is copied: every pair of line feeds becomes
// one, in one pass over the text.
std::string InfoTextForClipboard(const std::string& caption);

// The statistics grid's cell drawing (StatSGPrepareCanvas): each cell in the
// look above, the value cells in the font MonospaceFontName.
class TStatGridDelegate : public QStyledItemDelegate {
public:
    using QStyledItemDelegate::QStyledItemDelegate;
    void StatSGPrepareCanvas(QStyleOptionViewItem* option, int col, int row) const;

protected:
    void initStyleOption(QStyleOptionViewItem* option, const QModelIndex& index) const override;
};
