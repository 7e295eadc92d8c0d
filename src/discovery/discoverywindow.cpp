/*
 * Runs the window that searches the local network for power supplies over UDP, lists their
 * responses in a grid whose address cells can be edited, and sends configuration datagrams or a
 * connect request for the chosen row. A QTimer drives the search as a tick counter: tick 0 clears
 * the grid and starts the listener, ticks 1 and 22 start sender passes with the two request codes,
 * ticks 21 and 42 stop them, and the tick after 42 ends the search. Worker threads report through
 * LM_DISCOVERYWND messages handled in DiscoveryWndMessage. DiscoveryF and DiscoveryWnd name the
 * one open window.
 */
#include "discovery/discoverywindow.h"

#include <QApplication>
#include <QCloseEvent>
#include <QComboBox>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QPlainTextEdit>
#include <QPointer>
#include <QProgressBar>
#include <QPushButton>
#include <QScrollArea>
#include <QStatusBar>
#include <QStatusTipEvent>
#include <QStyledItemDelegate>
#include <QTableWidget>
#include <QTimer>

#include <algorithm>
#include <iterator>
#include <vector>

#include "app/events.h"
#include "app/sharedu.h"
#include "connection/commwindow.h"
#include "discovery/datagrams.h"
#include "discovery/udp_net.h"
#include "frontpanel/app_properties.h"
#include "frontpanel/work_area.h"
#include "platform/tcp_socket.h"
#include "platform/ticks.h"

// Set by OpenDiscoveryWindow and cleared when that window closes or is destroyed; the free
// functions reach the live form through it and do nothing while it is null.
TDiscoveryF* DiscoveryF = nullptr;

namespace {

// Design size of the form; controls anchored to the bottom keep their distance
// to the bottom edge of this design.
constexpr int kDesignWidth = 890;
constexpr int kDesignHeight = 459;
constexpr int kGridTop = 16;
// From the grid's bottom edge to the button row, as designed.
constexpr int kGridToRowGap = 392 - (16 + 352);
// Grid height in verbose mode at the design size; PlaceControls takes one pixel off for each pixel
// the form is shorter than 459.
constexpr int kVerboseGridHeight = 240;
// 459 - 392 = 67: the button row's designed top, measured up from the form's bottom edge with the
// status line included.
constexpr int kButtonRowGap = kDesignHeight - 392;
// The least room of the grid and the log (verbose mode) above the button row;
// with less the page scrolls.
constexpr int kMinGridHeight = 40;
constexpr int kMinLogHeight = 30;
// Margins of the page's right edge and bottom edge, and between the controls
// of the button row, where the page is too small for their designed places.
constexpr int kRightMargin = 16;
constexpr int kBottomMargin = 8;
constexpr int kRowGap = 8;
// Where the status bar draws its text (and the hint of a control).
constexpr int kStatusTextMargin = 6;
constexpr int kColumns = 7;
// The QTableWidget has one row fewer, since grid numbering counts the header as row 0: grid row g
// is table row g - 1 throughout.
constexpr int kCreatedGridRows = 255;   // header included
constexpr int kSearchGridRows = 256;
// The second pass's sender stops on this tick; the progress bar runs one further, to the tick that
// ends the search.
constexpr int kLastTick = 42;
constexpr int kProgressMax = 43;
// One width per column label; FormResize then sets the last column to fill the grid.
constexpr int kColumnWidths[kColumns] = {156, 121, 122, 121, 53, 115, 539};

const char* const kNoUnitSelected = " Select a unit found by the current search first - nothing sent.";
const char* const kNoAddress = " The selected unit reports no IP address - not connected.";

// "Search Done.", and what kept the search from working when a socket
// failed: without it an empty list would look like a network without units.
std::string SearchDoneText(int sendError, int bindError, int listenPort)
{
    const auto reason = [](int code) {
        // A code of zero or below has no system text, so it reads as unknown error.
        return code > 0 ? plat::TcpSocket::ErrorText(code) + ", error " + std::to_string(code) : "unknown error";
    };
    std::string text = "Search Done.";
    if (sendError != 0)
        text += " A search request could not be sent (" + reason(sendError) +
                ") - check the network connection and the interface chosen.";
    if (bindError != 0)
        text += " Answers could not be received on UDP port " + std::to_string(listenPort) + " (" + reason(bindError) +
                ") - another program may be using that port.";
    return text;
}

bool IsAddressColumn(int col)
{
    // Columns 1..3 are IP address, mask and gateway, the only cells that can be edited.
    return col >= 1 && col <= 3;
}

QString Q(const std::string& s)
{
    return QString::fromStdString(s);
}

// The cell an editor was opened for, kept on the editor itself: when editing
// ends with Tab the view has moved on to the next cell before it says so.
const char* const kEditedCell = "editedCell";

QModelIndex EditedCell(const QWidget* editor)
{
    if (!editor)
        return {};
    // An editor without the property gives an invalid index, which the closeEditor handler answers
    // by using the current cell.
    return editor->property(kEditedCell).value<QPersistentModelIndex>();
}

// Draws the grid as designed (vertical lines only, the whole row of the
// current cell highlighted) and lets the window follow the text of an
// address cell while it is edited.
class TUnitGridDelegate : public QStyledItemDelegate {
public:
    TUnitGridDelegate(TDiscoveryF* form, QAbstractItemView* view) : QStyledItemDelegate(view), form_(form), view_(view)
    {
    }

    QWidget* createEditor(QWidget* parent, const QStyleOptionViewItem& option, const QModelIndex& index) const override
    {
        QWidget* editor = QStyledItemDelegate::createEditor(parent, option, index);
        if (!editor)
            return editor;
        // Stored as a persistent index so it stays valid while the editor is open, following the
        // cell it was made for.
        editor->setProperty(kEditedCell, QVariant::fromValue(QPersistentModelIndex(index)));
        if (auto* line = qobject_cast<QLineEdit*>(editor)) {
            // Guarded, because the connection lives as long as the editor; a keystroke after the
            // form is gone does nothing.
            QPointer<TDiscoveryF> form = form_;
            // textEdited fires for typing only, not for setText, so the status line follows the
            // operator's own edits.
            QObject::connect(line, &QLineEdit::textEdited, line, [form](const QString& text) {
                if (form)
                    form->PSUsSGSetEditText(text);
            });
        }
        return editor;
    }

    void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override
    {
        // The base paints the cell; a line in the style's grid colour is then drawn on its right
        // edge, since the built-in grid is switched off.
        QStyledItemDelegate::paint(painter, option, index);
        const QWidget* w = option.widget;
        QStyle* style = w ? w->style() : QApplication::style();
        const auto rgba = static_cast<QRgb>(style->styleHint(QStyle::SH_Table_GridLineColor, &option, w));
        painter->save();
        painter->setPen(QColor::fromRgba(rgba));
        painter->drawLine(option.rect.topRight(), option.rect.bottomRight());
        painter->restore();
    }

protected:
    void initStyleOption(QStyleOptionViewItem* option, const QModelIndex& index) const override
    {
        QStyledItemDelegate::initStyleOption(option, index);
        // Marks every cell of the current row selected, so the whole row highlights; the viewport
        // update on currentCellChanged repaints the rows that change.
        if (view_ && index.row() == view_->currentIndex().row())
            option->state |= QStyle::State_Selected;
    }

private:
    TDiscoveryF* form_;
    QPointer<QAbstractItemView> view_;
};

// Keeps the aboutToQuit hook to one connection per process, however many windows are created.
bool QuitHookConnected = false;

}   // namespace

TDiscoveryF::TDiscoveryF(QWidget* parent) : QWidget(parent)
{
    setObjectName("DiscoveryF");
    setWindowTitle("Search for Devices on Local Network");
    setWindowFlags(Qt::Window | Qt::WindowSystemMenuHint | Qt::WindowMaximizeButtonHint | Qt::WindowCloseButtonHint);
    resize(kDesignWidth, kDesignHeight);

    // The controls sit on a page that scrolls where the screen is smaller
    // than the form; the status bar stays in view below it.
    scroll_ = new QScrollArea(this);
    scroll_->setObjectName("DiscScroll");
    scroll_->setFrameShape(QFrame::NoFrame);
    scroll_->setWidgetResizable(true);
    page_ = new QWidget;
    page_->setObjectName("DiscPage");
    scroll_->setWidget(page_);
    page_->installEventFilter(this);

    // 254 table rows, i.e. 255 grid rows counting the header.
    PSUsSG = new QTableWidget(kCreatedGridRows - 1, kColumns, page_);
    PSUsSG->setObjectName("PSUsSG");
    PSUsSG->setHorizontalHeaderLabels(
        {"MAC Address", "IP Address", "Mask", "Gateway", "DHCP", "Serial Number", "User data"});
    for (int c = 0; c < kColumns; ++c)
        PSUsSG->setColumnWidth(c, kColumnWidths[c]);
    PSUsSG->verticalHeader()->setVisible(false);
    PSUsSG->horizontalHeader()->setSectionResizeMode(QHeaderView::Interactive);
    PSUsSG->verticalHeader()->setSectionResizeMode(QHeaderView::Interactive);
    PSUsSG->setSelectionMode(QAbstractItemView::ExtendedSelection);
    PSUsSG->setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
    PSUsSG->setHorizontalScrollMode(QAbstractItemView::ScrollPerPixel);
    PSUsSG->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    // Editing starts off; PSUsSGSelectCell turns it on only while an address column is current.
    PSUsSG->setEditTriggers(QAbstractItemView::NoEditTriggers);
    // Vertical lines only: the delegate draws them beside every cell.
    PSUsSG->setShowGrid(false);
    PSUsSG->setItemDelegate(new TUnitGridDelegate(this, PSUsSG));
    PSUsSG->setToolTip(" list of Power Supplies found on network, edit addresses to desired and clisk on "
                       "[Set Static IP Adsress] button to send setting to selected unit ");
    // The hint doubles as status tip, which event() routes to the status bar while the pointer
    // rests on the grid.
    PSUsSG->setStatusTip(PSUsSG->toolTip());
    connect(PSUsSG, &QTableWidget::cellClicked, this, [this](int r, int c) { PSUsSGClick(r, c); });
    connect(PSUsSG, &QTableWidget::currentCellChanged, this, [this](int r, int c, int, int) {
        PSUsSGSelectCell(r, c);
        // The highlight follows the current row.
        PSUsSG->viewport()->update();
    });
    // Without a stored index on the editor, the edit is taken to have ended in the current cell.
    connect(PSUsSG->itemDelegate(), &QAbstractItemDelegate::closeEditor, this, [this](QWidget* editor) {
        const QModelIndex cell = EditedCell(editor);
        if (cell.isValid())
            PSUsSGEditingDone(cell.row(), cell.column());
        else
            PSUsSGEditingDone(PSUsSG->currentRow(), PSUsSG->currentColumn());
    });

    nlogm = new QPlainTextEdit(page_);
    nlogm->setObjectName("nlogm");
    nlogm->setReadOnly(true);
    nlogm->setLineWrapMode(QPlainTextEdit::NoWrap);
    nlogm->setToolTip(" log window ");
    nlogm->setStatusTip(nlogm->toolTip());
    // Hidden until verbose mode or a failed search calls ShowLog.
    nlogm->hide();

    SearchB = new QPushButton("&Find devices", page_);
    SearchB->setObjectName("SearchB");
    SearchB->setToolTip(" search for Power Supplies on Network ");
    connect(SearchB, &QPushButton::clicked, this, [this] { SearchBClick(); });

    SearchPB = new QProgressBar(page_);
    SearchPB->setObjectName("SearchPB");
    // One step per tick, 0 to 43.
    SearchPB->setRange(0, kProgressMax);
    SearchPB->setValue(0);
    SearchPB->setTextVisible(false);

    AdrListCB = new QComboBox(page_);
    AdrListCB->setObjectName("AdrListCB");

    SetDHCPb = new QPushButton("Enable &DHCP", page_);
    SetDHCPb->setObjectName("SetDHCPb");
    SetDHCPb->setToolTip(" enable DHCP fore selected unit ");
    connect(SetDHCPb, &QPushButton::clicked, this, [this] { SetDHCPbClick(); });

    SetStaticAddrB = new QPushButton("Set Static IP &Address", page_);
    SetStaticAddrB->setObjectName("SetStaticAddrB");
    SetStaticAddrB->setToolTip(" disable DHCP and set static address (change address in table) to selected unit ");
    connect(SetStaticAddrB, &QPushButton::clicked, this, [this] { SetStaticAddrBClick(); });

    connectb = new QPushButton("&Connect", page_);
    connectb->setObjectName("connectb");
    connectb->setToolTip(" connect to selected unit ");
    connect(connectb, &QPushButton::clicked, this, [this] { connectbClick(); });

    for (QPushButton* b : {SearchB, SetDHCPb, SetStaticAddrB, connectb})
        b->setStatusTip(b->toolTip());

    DiscSTB = new QStatusBar(this);
    DiscSTB->setObjectName("DiscSTB");
    DiscSTB->setSizeGripEnabled(false);
    // The status line wraps, so that a long reason shows whole; a control's
    // hint covers it only while the pointer rests on that control.
    statusText_ = new QLabel(DiscSTB);
    statusText_->setObjectName("DiscStatusText");
    statusText_->setTextFormat(Qt::PlainText);
    statusText_->setWordWrap(true);
    statusText_->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    // The bar's own message is the hover hint; while one is shown the wrapped status label hides,
    // and an empty message brings it back.
    connect(DiscSTB, &QStatusBar::messageChanged, statusText_,
            [this](const QString& hint) { statusText_->setVisible(hint.isEmpty()); });

    DiscoveryTimer = new QTimer(this);
    DiscoveryTimer->setObjectName("DiscoveryTimer");
    // This interval holds only until SearchBClick sets DiscoverySettings.TickMs.
    DiscoveryTimer->setInterval(100);
    connect(DiscoveryTimer, &QTimer::timeout, this, [this] { DiscoveryTimerTimer(); });

    FormCreate();
    LayoutControls();
    KeepOnWorkArea(this);
}

TDiscoveryF::~TDiscoveryF()
{
    FormDestroy();
}

// --- Lifecycle ---

void TDiscoveryF::FormCreate()
{
    // The handle lets other threads post to this form; DiscoveryWnd publishes it to them.
    OwnHandle = plat::RegisterWindow(this);
    DiscoveryWnd = OwnHandle;
    nlogm->clear();
    // Writing grid row 1 creates its items with the right flags and clears any text.
    for (int c = 0; c < kColumns; ++c)
        SetCell(1, c, QString());
    if (!QuitHookConnected && qApp) {
        QuitHookConnected = true;
        QObject::connect(qApp, &QCoreApplication::aboutToQuit, qApp, [] { DiscoveryShutdown(); });
    }
}

void TDiscoveryF::ReleaseHandle()
{
    // Stopping the timer first means no tick runs once the handle is gone.
    DiscoveryTimer->stop();
    if (OwnHandle) {
        plat::UnregisterWindow(OwnHandle);
        // The shared handle is cleared only if it still names this window; a newer window may
        // already own it.
        if (DiscoveryWnd.load() == OwnHandle)
            DiscoveryWnd = 0;
        OwnHandle = 0;
    }
}

void TDiscoveryF::FormDestroy()
{
    ReleaseHandle();
    // The discovery threads belong to the open window; a window closed earlier
    // and only deleted now must not stop the search of its successor.
    if (DiscoveryF == this || DiscoveryF == nullptr) {
        if (DiscoveryF == this)
            DiscoveryF = nullptr;
        StopUdpThreads();
    }
}

void TDiscoveryF::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    // Spontaneous shows come from the window system, such as restoring a minimised window; only
    // the program's own show() runs FormShow, so the interface list is not rebuilt on each
    // restore.
    if (!event->spontaneous())
        FormShow();
}

void TDiscoveryF::FormShow()
{
    // Shift held while the window opens starts it in verbose mode with the log shown.
    if (ShiftHeld.load())
        SetVerbose();
    // The list is rebuilt from the current local addresses; the earlier choice can only be
    // restored by index.
    const int previous = AdrListCB->currentIndex();
    AdrListCB->clear();
    AdrListCB->addItem("Default NIC");
    AdrListCB->addItem("All Network Interfaces");
    for (const std::string& a : SplitSendTargets(LocalAddresses()))
        AdrListCB->addItem(Q(a));
    // More than three entries means at least two local addresses, so all interfaces becomes the
    // choice; otherwise the earlier index is kept if it still exists.
    if (AdrListCB->count() > 3)
        AdrListCB->setCurrentIndex(1);
    else if (previous >= 0 && previous < AdrListCB->count())
        AdrListCB->setCurrentIndex(previous);
    // The search is asked of the front window through its queue, so it starts after the show has
    // finished.
    if (DoDiscoveryAfterShow)
        plat::PostMessage(FrontWnd.load(), plat::LM_FRONTWND, FW_STARTSEARCH, 0);
}

bool TDiscoveryF::FormCloseQuery()
{
    // SearchB is disabled during a search or configuration run: the close is refused and
    // remembered, and SearchEndTick posts DW_CLOSE once the search ends.
    if (SearchB->isEnabled())
        return true;
    DiscoveryClosePending = true;
    setWindowTitle("Closing, please wait...");
    return false;
}

void TDiscoveryF::closeEvent(QCloseEvent* event)
{
    if (!FormCloseQuery()) {
        event->ignore();
        return;
    }
    event->accept();
    FormClose();
}

void TDiscoveryF::FormClose()
{
    // Gone for everybody at once; the object itself goes when control is back
    // in the event loop, since a handler of it may still be on the stack.
    ReleaseHandle();
    // Only the window named by DiscoveryF stops the shared threads.
    if (DiscoveryF == this) {
        DiscoveryF = nullptr;
        StopUdpThreads();
    }
    deleteLater();
}

void TDiscoveryF::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    LayoutControls();
    FormResize();
}

bool TDiscoveryF::eventFilter(QObject* watched, QEvent* event)
{
    // The scroll area gives the page the room the form has.
    if (watched == page_ && event->type() == QEvent::Resize) {
        PlaceControls();
        FormResize();
    }
    // The base result is passed on so the page's own resize handling still runs.
    return QWidget::eventFilter(watched, event);
}

void TDiscoveryF::FormResize()
{
    int others = 0;
    for (int c = 0; c < kColumns - 1; ++c)
        others += PSUsSG->columnWidth(c);
    // The last column takes what is left after the other six columns, the vertical scroll bar and
    // 5 pixels, never less than 40: a 858-pixel grid with a 17-pixel bar gives 858 - 688 - 17 - 5
    // = 148.
    const int last = PSUsSG->width() - others - VertScrollBarWidth() - 5;
    PSUsSG->setColumnWidth(kColumns - 1, std::max(last, 40));
}

void TDiscoveryF::LayoutControls()
{
    const int w = width();
    const int h = height();
    // As designed the status bar holds one line; a longer status wraps and
    // the bar grows upwards.
    const int oneLine = DiscSTB->sizeHint().height();
    const int lineH = statusText_->fontMetrics().height();
    const int textW = std::max(w - 2 * kStatusTextMargin, 20);
    const int textH = std::max(statusText_->heightForWidth(textW), lineH);
    // One line keeps the designed height; each wrapped line adds lineH. Example: oneLine 22, lineH
    // 16, text wrapping to 32 gives 32 + 22 - 16 = 38.
    const int statusH = std::max(oneLine, textH + oneLine - lineH);
    DiscSTB->setGeometry(0, h - statusH, w, statusH);
    statusText_->setGeometry(kStatusTextMargin, (statusH - textH) / 2, textW, textH);
    // The scroll area gets everything above the bar, never a negative height.
    scroll_->setGeometry(0, 0, w, std::max(h - statusH, 0));
    PlaceControls();
}

void TDiscoveryF::PlaceControls()
{
    // The designed places count from the form's edges; the form's bottom
    // lies one status line below the page.
    const int oneLine = DiscSTB->sizeHint().height();
    const int w = page_->width();
    // Measured as if the form ended one status line below the page, so designed offsets from the
    // form's bottom still apply when the status bar has grown.
    const int h = page_->height() + oneLine;

    // The button row at its designed places where the page has room for
    // them; on a narrower page the controls close up from the right, larger
    // controls (a large font) move the row up, and where the page is too
    // narrow even for that, the row wraps onto more lines. Only a page
    // narrower than its widest control scrolls sideways.
    struct RowItem {
        QWidget* widget;
        int x, yOffset, width, height;
        int line = 0;
    };
    // x is each control's designed left edge; the progress bar is fixed at 100x20 and sits 2
    // pixels lower, the interface box is 200 wide, the buttons take their size hints.
    RowItem row[] = {
        {SearchB, 24, 0, SearchB->sizeHint().width(), SearchB->sizeHint().height()},
        {SearchPB, 128, 2, 100, 20},
        {AdrListCB, 240, 0, 200, AdrListCB->sizeHint().height()},
        {SetDHCPb, 464, 0, SetDHCPb->sizeHint().width(), SetDHCPb->sizeHint().height()},
        {SetStaticAddrB, 568, 0, SetStaticAddrB->sizeHint().width(), SetStaticAddrB->sizeHint().height()},
        {connectb, 784, 0, connectb->sizeHint().width(), connectb->sizeHint().height()},
    };
    constexpr int kRowLeft = 24;
    const int rowRight = w - kRightMargin;
    // packed becomes the right edge of all six side by side from kRowLeft with kRowGap between
    // them; starting one gap early cancels the gap before the first.
    int packed = kRowLeft - kRowGap;
    int widest = 0;
    for (const RowItem& item : row) {
        packed += kRowGap + item.width;
        widest = std::max(widest, item.width);
    }
    std::vector<int> lineHeights(1, 0);
    // All fit on one line: first each control is pulled left so it ends before its right neighbour
    // (or rowRight), then pushed right so it starts after its left neighbour; controls with room
    // stay at their designed x.
    if (packed <= rowRight) {
        int limit = rowRight;
        for (auto it = std::rbegin(row); it != std::rend(row); ++it) {
            it->x = std::min(it->x, limit - it->width);
            limit = it->x - kRowGap;
        }
        int right = kRowLeft;
        for (RowItem& item : row) {
            item.x = std::max(item.x, right);
            right = item.x + item.width + kRowGap;
        }
    } else {
        int right = kRowLeft;
        for (RowItem& item : row) {
            // A new line starts when a control would pass rowRight, unless it is first on its
            // line, so a control wider than the page is still placed and the page scrolls
            // sideways.
            if (right > kRowLeft && right + item.width > rowRight) {
                lineHeights.push_back(0);
                right = kRowLeft;
            }
            item.x = right;
            item.line = static_cast<int>(lineHeights.size()) - 1;
            right += item.width + kRowGap;
        }
    }
    for (const RowItem& item : row)
        lineHeights[item.line] = std::max(lineHeights[item.line], item.yOffset + item.height);
    int rowH = 0;
    std::vector<int> lineTops;
    for (const int lineH : lineHeights) {
        // The first line starts at 0, each later one kRowGap below the one before.
        lineTops.push_back(rowH == 0 ? 0 : rowH + kRowGap);
        rowH = lineTops.back() + lineH;
    }
    // The row sits at its designed distance from the form's bottom, or higher when the row and the
    // bottom margin would not fit below that.
    const int rowY = std::min(h - kButtonRowGap, page_->height() - rowH - kBottomMargin);
    for (const RowItem& item : row)
        item.widget->setGeometry(item.x, rowY + lineTops[item.line] + item.yOffset, item.width, item.height);

    const int gridW = std::max(w - 32, 100);
    // The grid ends 24 pixels (392 - 368) above the button row, as designed.
    const int gridBottom = rowY - kGridToRowGap;
    if (logShown_) {
        // The grid gives the log the room below it; they never overlap.
        const int gridH = std::max(kVerboseGridHeight - (kDesignHeight - h), kMinGridHeight);
        PSUsSG->setGeometry(16, kGridTop, gridW, gridH);
        const int logTop = kGridTop + gridH + 8;
        nlogm->setGeometry(16, logTop, std::max(w - 33, 100), std::max(gridBottom - logTop, kMinLogHeight));
    } else {
        PSUsSG->setGeometry(16, kGridTop, gridW, std::max(gridBottom - kGridTop, kMinGridHeight));
    }
    // The least page covers the widest control and the smallest grid, log and row; a smaller form
    // makes the scroll area scroll.
    page_->setMinimumSize(kRowLeft + widest + kRightMargin,
                          kGridTop + kMinGridHeight + 8 + kMinLogHeight + kGridToRowGap + rowH + kBottomMargin);
}

void TDiscoveryF::mouseDoubleClickEvent(QMouseEvent* event)
{
    QWidget::mouseDoubleClickEvent(event);
    // A double-click that reaches the form turns on verbose mode.
    FormDblClick();
}

void TDiscoveryF::FormDblClick()
{
    SetVerbose();
}

void TDiscoveryF::keyPressEvent(QKeyEvent* event)
{
    // Keys reach the form only when the focused control did not take them.
    if (event->key() != Qt::Key_Return && event->key() != Qt::Key_Enter) {
        QWidget::keyPressEvent(event);
        return;
    }
    // Enter presses the focused button; on the grid (and its cell editor) or
    // the interface box it does nothing, since a search would empty the grid
    // with every address typed into it; anywhere else it means "Find devices".
    QWidget* focus = focusWidget();
    if (auto* button = qobject_cast<QPushButton*>(focus)) {
        if (button->isEnabled())
            button->click();
        return;
    }
    // The focus may be a child, such as the cell editor inside the grid, so the whole parent chain
    // is checked.
    for (const QWidget* w = focus; w && w != this; w = w->parentWidget()) {
        if (w == PSUsSG || w == AdrListCB)
            return;
    }
    if (SearchB->isEnabled())
        SearchB->click();
}

bool TDiscoveryF::event(QEvent* event)
{
    if (event->type() == QEvent::StatusTip) {
        // The hint goes to the bar's temporary message, which hides the wrapped status label
        // through messageChanged.
        DiscSTB->showMessage(static_cast<QStatusTipEvent*>(event)->tip());
        return true;
    }
    return QWidget::event(event);
}

void TDiscoveryF::SetVerbose()
{
    // Sets the shared UdpVerbose flag and shows the log together.
    UdpVerbose = true;
    ShowLog();
}

void TDiscoveryF::ShowLog()
{
    logShown_ = true;
    nlogm->show();
    LayoutControls();
}

// --- Messages ---

intptr_t TDiscoveryF::HandleMessage(int msg, intptr_t wParam, intptr_t lParam)
{
    // Other messages are ignored; the result is always 0.
    if (msg == plat::LM_DISCOVERYWND)
        DiscoveryWndMessage(wParam, lParam);
    return 0;
}

void TDiscoveryF::DiscoveryWndMessage(intptr_t code, intptr_t arg)
{
    switch (code) {
    case DW_CONNSTATE:
        // arg 1 shows Disconnect, 2 shows Connect; any other value changes nothing.
        if (arg == 1 || arg == 2) {
            const QString caption = arg == 1 ? "&Disconnect" : "&Connect";
            // The button sizes itself to its caption.
            if (connectb->text() != caption) {
                connectb->setText(caption);
                PlaceControls();
            }
        }
        break;
    case DW_LOGLINE:
        // arg is the address of a std::string, read here at once and not kept; zero is skipped.
        if (arg)
            AddLog(Q(*reinterpret_cast<const std::string*>(arg)));
        break;
    case DW_RESPONSEFROM:
        NoteResponse(static_cast<uint32_t>(arg));
        break;
    case DW_SENDERDONE:
        // A message from a sender already replaced carries another Id and is ignored, so it cannot
        // stop the new pass.
        if (UdpSender && UdpSender->Id() == arg)
            UdpSender->Stop();
        break;
    case DW_NEWRESPONSE:
        if (arg) {
            const auto* r = reinterpret_cast<const TNewResponse*>(arg);
            // slot is the grid row to fill with this response.
            DecodeResponse(r->data, r->slot);
        }
        break;
    case DW_HEXDUMP:
        if (arg)
            LogHexDump(*reinterpret_cast<const std::string*>(arg));
        break;
    case DW_SEARCHINGON:
        // arg carries the 32-bit interface address.
        SetStatus(" Searching on " + Q(IpToDottedQuad(static_cast<uint32_t>(arg))));
        break;
    case DW_CLOSE:
        // close() runs closeEvent again; SearchEndTick has enabled SearchB before posting this, so
        // the close now goes through.
        close();
        break;
    default:
        break;
    }
}

void TDiscoveryF::SetStatus(const QString& text)
{
    statusText_->setText(text);
    // A new status shows at once, also over a hint shown before it.
    DiscSTB->clearMessage();
    // The new text may wrap to a different number of lines, so the bar and page are laid out
    // again.
    LayoutControls();
}

QString TDiscoveryF::StatusText() const
{
    return statusText_->text();
}

void TDiscoveryF::AddLog(const QString& line)
{
    nlogm->appendPlainText(line);
}

void TDiscoveryF::LogHexDump(const std::string& bytes)
{
    AddLog(Q(HexDumpLine(bytes)));
}

// --- Grid ---

int TDiscoveryF::SelectedGridRow() const
{
    const int r = PSUsSG->currentRow();
    // Table row 0 is grid row 1; no current row gives 0, which CurrentResponseOfRow rejects.
    return r < 0 ? 0 : r + 1;
}

int TDiscoveryF::GridRowCount() const
{
    // Table rows plus the header row.
    return PSUsSG->rowCount() + 1;
}

QString TDiscoveryF::CellText(int gridRow, int col) const
{
    const QTableWidgetItem* item = PSUsSG->item(gridRow - 1, col);
    return item ? item->text() : QString();
}

void TDiscoveryF::SetCell(int gridRow, int col, const QString& text)
{
    const int r = gridRow - 1;
    // Rows outside the table are ignored.
    if (r < 0 || r >= PSUsSG->rowCount())
        return;
    QTableWidgetItem* item = PSUsSG->item(r, col);
    // Items are created on first write, editable only in address columns; later writes keep those
    // flags.
    if (!item) {
        item = new QTableWidgetItem;
        Qt::ItemFlags flags = Qt::ItemIsSelectable | Qt::ItemIsEnabled;
        if (IsAddressColumn(col))
            flags |= Qt::ItemIsEditable;
        item->setFlags(flags);
        PSUsSG->setItem(r, col, item);
    }
    item->setText(text);
}

void TDiscoveryF::SetGridRows(int gridRows)
{
    // Never below zero, even for a count of 0.
    PSUsSG->setRowCount(std::max(gridRows - 1, 0));
}

void TDiscoveryF::PSUsSGClick(int row, int col)
{
    const int g = row + 1;
    // Shows the row's MAC and the clicked cell's text.
    SetStatus(" " + CellText(g, 0) + " " + CellText(g, col));
}

void TDiscoveryF::PSUsSGSelectCell(int, int col)
{
    // Any key starts editing only in address columns; elsewhere cells can be selected but not
    // edited.
    PSUsSG->setEditTriggers(IsAddressColumn(col)
                                ? QAbstractItemView::DoubleClicked | QAbstractItemView::EditKeyPressed |
                                      QAbstractItemView::AnyKeyPressed
                                : QAbstractItemView::NoEditTriggers);
}

void TDiscoveryF::PSUsSGSetEditText(const QString& text)
{
    SetStatus(text);
}

void TDiscoveryF::PSUsSGEditingDone(int row, int col)
{
    // normalizing_ keeps a call that arrives while SetCell rewrites the cell from normalising it
    // again.
    if (row < 0 || !IsAddressColumn(col) || normalizing_)
        return;
    const int g = row + 1;
    normalizing_ = true;
    SetCell(g, col, Q(IpToDottedQuad(DottedQuadToIp(CellText(g, col).toStdString()))));
    normalizing_ = false;
}

void TDiscoveryF::DecodeResponse(const std::string& data, int slot)
{
    TDiscoveryResponse r;
    // A short response clears its row and is logged instead of listed.
    if (!DecodeDiscoveryResponse(data, r)) {
        AddLog(" UDP message too short");
        for (int c = 0; c < kColumns; ++c)
            SetCell(slot, c, QString());
        return;
    }
    SetCell(slot, 0, Q(MacText(r.mac)));
    SetCell(slot, 1, Q(IpDec3Text(r.ip)));
    SetCell(slot, 2, Q(IpDec3Text(r.mask)));
    SetCell(slot, 3, Q(IpDec3Text(r.gateway)));
    SetCell(slot, 4, Q(DhcpText(r.dhcp)));
    // Serial and user data are raw network bytes, so they go through PayloadText.
    SetCell(slot, 5, PayloadText(r.serial));
    SetCell(slot, 6, PayloadText(r.userData));
}

bool TDiscoveryF::CurrentResponseOfRow(int gridRow, std::string& response) const
{
    // Only rows filled by a search in this window, up to ResponseCount, map to a response slot,
    // and the slot must still hold a full response.
    if (!searchedHere_ || gridRow < 1 || gridRow > ResponseCount.load())
        return false;
    response = ResponseSlot(gridRow);
    return response.size() >= MinShownResponseLength;
}

// --- Search ---

void TDiscoveryF::ReadInterfaceChoice()
{
    const int i = AdrListCB->currentIndex();
    // Index 0 is the default NIC, 1 all interfaces, 2 and up a listed local address parsed back to
    // its 32-bit form.
    UseAllInterfaces = i == 1;
    UseChosenInterface = i >= 2;
    ChosenInterfaceIp = i >= 2 ? DottedQuadToIp(AdrListCB->itemText(i).toStdString()) : 0u;
}

void TDiscoveryF::SetSearchButtons(bool enabled)
{
    // connectb stays usable throughout.
    SearchB->setEnabled(enabled);
    SetDHCPb->setEnabled(enabled);
    SetStaticAddrB->setEnabled(enabled);
}

void TDiscoveryF::SearchBClick()
{
    if (configuring_) {
        // The run holds the interface choice until it ends.
        SetStatus(" Configuration in progress - search not started.");
        return;
    }
    // Only arms the timer; the search starts at the first tick, which sees DiscoveryTick 0.
    // searching_ is set now so the configuration buttons refuse at once.
    searching_ = true;
    searchStartMs_ = plat::GetTickCount64();
    DiscoveryTick = 0;
    // A TickMs below 1 still gives a 1 ms timer.
    DiscoveryTimer->setInterval(std::max(DiscoverySettings.TickMs, 1));
    DiscoveryTimer->start();
}

void TDiscoveryF::DiscoveryTimerTimer()
{
    // A tick that waits for a thread keeps the event loop running; a tick due
    // meanwhile is left out rather than run inside the first one.
    if (inTick_)
        return;
    inTick_ = true;
    // Stopping a thread keeps the event loop running, during which the window can be closed and
    // deleted; self then turns null and the tick ends without touching members.
    QPointer<TDiscoveryF> self(this);

    // Once SearchMaxMs has passed, any tick in the running range jumps to the ending tick; a
    // negative SearchMaxMs counts as 0, so the search ends at tick 1.
    if (DiscoveryTick > 0 && DiscoveryTick <= kLastTick &&
        plat::GetTickCount64() - searchStartMs_ >= uint64_t(std::max(DiscoverySettings.SearchMaxMs, 0)))
        DiscoveryTick = kLastTick + 1;

    if (DiscoveryTick <= 0) {
        SearchStartTick();
    } else if (DiscoveryTick == 1 || DiscoveryTick == 22) {
        // Set before the sender is made, so each pass goes out with its own request code.
        DiscoveryRequestByte = DiscoveryTick == 1 ? RequestCodeFirstPass : RequestCodeSecondPass;
        if (UdpSender)
            UdpSender->Stop();
        if (!self)
            return;
        UdpSender = std::make_unique<TUDPcl>();
        UdpSender->Start();
    } else if (DiscoveryTick == 21 || DiscoveryTick == kLastTick) {
        if (UdpSender)
            UdpSender->Stop();
    } else if (DiscoveryTick > kLastTick) {
        SearchEndTick();
    }
    // SearchStartTick and SearchEndTick also stop threads, so the window may be gone here too.
    if (!self)
        return;
    // After SearchEndTick has reset the counter to 0, the bar returns to empty on this last tick.
    SearchPB->setValue(std::clamp(DiscoveryTick, 0, kProgressMax));
    ++DiscoveryTick;
    // Cleared on every path that returns normally; the early returns happen only once the window
    // is gone.
    inTick_ = false;
}

void TDiscoveryF::SearchStartTick()
{
    QPointer<TDiscoveryF> self(this);
    searching_ = true;
    searchedHere_ = true;
    SetSearchButtons(false);
    // A search started while one runs replaces it: its threads end first.
    StopUdpThreads();
    if (!self)
        return;
    nlogm->clear();
    // clearContents deletes the items; SetCell creates them again as responses arrive.
    PSUsSG->clearContents();
    SetGridRows(kSearchGridRows);
    {
        std::lock_guard<std::mutex> lock(ResponseLock);
        ResponseCount = 0;
    }
    SearchSendError = 0;
    SearchBindError = 0;
    // Read at the first tick, so changing the box later does not change this search.
    ReadInterfaceChoice();
    if (UseChosenInterface.load())
        DiscoveryWndMessage(DW_SEARCHINGON, static_cast<intptr_t>(ChosenInterfaceIp.load()));
    UdpListener = std::make_unique<TUDPls>();
    UdpListener->Start();
}

void TDiscoveryF::SearchEndTick()
{
    QPointer<TDiscoveryF> self(this);
    // After the time cap the sender may still be out on its pass.
    if (UdpSender)
        UdpSender->Stop();
    if (!self)
        return;
    if (UdpListener && UdpListener->Running())
        UdpListener->Stop();
    if (!self)
        return;
    // The table shrinks to the units received plus the header row.
    SetGridRows(ResponseCount.load() + 1);
    searching_ = false;
    SetSearchButtons(true);
    if (DiscoveryClosePending)
        plat::PostMessage(OwnHandle, plat::LM_DISCOVERYWND, DW_CLOSE, 0);
    DiscoveryTimer->stop();
    const int sendError = SearchSendError.load();
    const int bindError = SearchBindError.load();
    // The status line gives way to the next hint; the log keeps the failures.
    if (sendError != 0 || bindError != 0)
        ShowLog();
    SetStatus(Q(SearchDoneText(sendError, bindError, UdpListenPort.load())));
    DiscoveryTick = 0;
}

void TDiscoveryF::NoteResponse(uint32_t fromIp)
{
    SetStatus(" Response " + QString::number(ResponseCount.load()) + " from: " + Q(IpToDottedQuad(fromIp)));
    // Outside a search or after the cap, a response only updates the status.
    if (!searching_ || plat::GetTickCount64() - searchStartMs_ >= uint64_t(std::max(DiscoverySettings.SearchMaxMs, 0)))
        return;
    // A response gives the current pass its full span again: above 22 the counter goes back to 23,
    // from 3 to 22 back to 3, and at 1 or 2 it is left alone; SearchMaxMs still bounds the whole
    // search.
    if (DiscoveryTick > 22)
        DiscoveryTick = 23;
    else if (DiscoveryTick > 2)
        DiscoveryTick = 3;
}

// --- Connect and configuration ---

void TDiscoveryF::connectbClick()
{
    std::string resp;
    if (!CurrentResponseOfRow(SelectedGridRow(), resp)) {
        SetStatus(kNoUnitSelected);
        return;
    }
    // Bytes 6..9 of the stored response hold the unit's address.
    const uint32_t ip = IpAt(resp, 6);
    if (ip == 0) {
        SetStatus(kNoAddress);
        return;
    }
    if (!psucomf || !psucomf->hoste) {
        SetStatus(" Communication window not available - not connected.");
        return;
    }
    psucomf->hoste->setText(Q(IpToDottedQuad(ip)));
    // The connect itself is left to the front window through FW_CONNECTTOGGLE.
    plat::PostMessage(FrontWnd.load(), plat::LM_FRONTWND, FW_CONNECTTOGGLE, 0);
}

void TDiscoveryF::EndConfigRun()
{
    configuring_ = false;
    // While a search runs its buttons stay disabled; SearchEndTick enables them.
    if (!searching_)
        SetSearchButtons(true);
}

void TDiscoveryF::SetStaticAddrBClick()
{
    if (searching_ || configuring_)
        return;
    const int row = SelectedGridRow();
    std::string resp;
    if (!CurrentResponseOfRow(row, resp)) {
        SetStatus(kNoUnitSelected);
        return;
    }
    configuring_ = true;
    SetSearchButtons(false);
    QPointer<TDiscoveryF> self(this);
    const std::string mac = MacField(resp);
    // The address cells are read as shown, so edits made in the grid are what is sent; the locals
    // below keep this run's values for every target.
    StaticIp = DottedQuadToIp(CellText(row, 1).toStdString());
    StaticMask = DottedQuadToIp(CellText(row, 2).toStdString());
    StaticGateway = DottedQuadToIp(CellText(row, 3).toStdString());
    const uint32_t ip = StaticIp, mask = StaticMask, gateway = StaticGateway;
    ReadInterfaceChoice();
    // Each send target of the current interface choice gets the full mode, address and apply
    // sequence.
    const std::vector<std::string> targets = SplitSendTargets(SendTargetList());
    for (const std::string& target : targets) {
        ConfigMessage = ConfigModeMessage(mac, false, ConfigAccessCode);
        SendUdpConfig(target, ConfigMessage);
        // self is checked after every pause because the window can be gone when the pause returns;
        // EndConfigRun is then never reached.
        plat::Delay(DiscoverySettings.StaticModePauseMs);
        if (!self)
            return;
        const std::string address = ConfigAddressMessage(mac, ip, mask, gateway);
        if (address.size() < ConfigAddressLength) {
            SetStatus("Error: Address too short - not set!");
            plat::Delay(50);
            if (!self)
                return;
            continue;
        }
        SendUdpConfig(target, address);
        plat::Delay(DiscoverySettings.StaticApplyPauseMs);
        if (!self)
            return;
        ConfigMessage = ConfigApplyMessage(mac);
        SendUdpConfig(target, ConfigMessage);
        SetStatus(" Set Static IP on: " + Q(target) + "  for: " + Q(IpToDottedQuad(ip)));
    }
    EndConfigRun();
}

void TDiscoveryF::SetDHCPbClick()
{
    if (searching_ || configuring_)
        return;
    std::string resp;
    if (!CurrentResponseOfRow(SelectedGridRow(), resp)) {
        SetStatus(kNoUnitSelected);
        return;
    }
    configuring_ = true;
    SetSearchButtons(false);
    const std::string mac = MacField(resp);
    ReadInterfaceChoice();
    for (const std::string& target : SplitSendTargets(SendTargetList())) {
        // Enabling DHCP needs only the mode datagram with the flag set; no address or apply
        // datagram follows.
        ConfigMessage = ConfigModeMessage(mac, true, ConfigAccessCode);
        SendUdpConfig(target, ConfigMessage);
        SetStatus(" Enable DHCP on: " + Q(target));
    }
    EndConfigRun();
}

// --- Free functions ---

void OpenDiscoveryWindow()
{
    // A new window is made when none is registered or the pointer is null; otherwise the existing
    // one is shown and brought to the front.
    if (DiscoveryWnd.load() == 0 || !DiscoveryF) {
        DiscoveryF = new TDiscoveryF();
        DiscoveryF->show();
        return;
    }
    DiscoveryF->show();
    DiscoveryF->raise();
    DiscoveryF->activateWindow();
}

void DiscoveryStartSearch()
{
    // Without a window nothing happens; SearchBClick itself refuses during a configuration run.
    if (DiscoveryF)
        DiscoveryF->SearchBClick();
}

void DiscoveryShutdown()
{
    // The timer is stopped first so no tick can start threads again; the threads are stopped even
    // when no window is open.
    if (DiscoveryF)
        DiscoveryF->DiscoveryTimer->stop();
    StopUdpThreads();
}
