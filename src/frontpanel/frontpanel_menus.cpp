// The main window's menu items and the small click handlers of its displays,
// labels and status lines: connecting, the other windows, a single
// measurement, the data folder and the maker's web page, clearing the
// statistics and the graph, the View menu's options, the taskbar title, the
// communication-speed toggle and copying the information texts.
#include "frontpanel/frontpanel_menus.h"

#include <QAction>
#include <QClipboard>
#include <QFileInfo>
#include <QGuiApplication>
#include <QLabel>
#include <QLineEdit>
#include <QMouseEvent>
#include <QTableWidget>
#include <QUrl>
#include <map>

#include "app/events.h"
#include "app/pathsu.h"
#include "app/program_info.h"
#include "app/sharedu.h"
#include "app/utilsu.h"
#include "connection/commwindow.h"
#include "discovery/discoverywindow.h"
#include "frontpanel/frontpanel.h"
#include "recording/graph_buffer.h"
#include "recording/graphwindow.h"

const char* const kMakerWebPage = "https://www.vostbrandel.com/";

TStatCellLook StatSGCellLook(int col, int row)
{
    TStatCellLook look;
    if (col == 0)
        return look;
    if (row == 0) {
        look.align = TStatCellLook::Align::Centre;
        return look;
    }
    look.align = TStatCellLook::Align::Right;
    look.monospace = true;
    switch (row) {
    case 1:
        look.colour = 0x804000;
        break;   // voltage
    case 2:
        look.colour = 0x000040;
        break;   // current
    case 3:
        look.colour = 0x0080FF;
        break;   // resistance
    case 4:
        look.colour = 0xFF0080;
        break;   // power
    case 5:
        look.colour = 0x436343;
        break;   // energy
    default:
        return look;
    }
    look.coloured = true;
    return look;
}

std::string PlainApplicationTitle(const std::string& customTitle)
{
    if (!customTitle.empty())
        return "KV-Tes - " + customTitle;
    return kDefaultApplicationTitle;
}

std::string InfoTextForClipboard(const std::string& caption)
{
    std::string out;
    out.reserve(caption.size());
    for (size_t i = 0; i < caption.size(); ++i) {
        out += caption[i];
        if (caption[i] == '\n' && i + 1 < caption.size() && caption[i + 1] == '\n')
            ++i;   // the pair's second line feed goes
    }
    return out;
}

namespace {

void PostComm(int code)
{
    plat::PostMessage(CommWnd, plat::LM_COMMWND, code, 0);
}

void SetClipboardText(const QString& text)
{
    if (QClipboard* c = QGuiApplication::clipboard())
        c->setText(text);
}

// Clicks and double clicks on labels and panels, and pages being shown. As
// with the designer's controls, a double click gives one click (its first
// press) and then the double click; the release that ends it is not a second
// click.
class TDisplayClicks : public QObject {
public:
    using Handler = void (TPsuFrontpF::*)();

    explicit TDisplayClicks(TPsuFrontpF* front) : QObject(front), front_(front) {}

    void Watch(QWidget* w, Handler click, Handler dblClick, Handler shown = nullptr)
    {
        routes_[w] = {click, dblClick, shown};
        w->installEventFilter(this);
    }

protected:
    bool eventFilter(QObject* watched, QEvent* e) override
    {
        const auto it = routes_.find(watched);
        if (it == routes_.end())
            return false;
        const QEvent::Type t = e->type();
        if (t == QEvent::Show) {
            if (it->second.shown)
                (front_->*it->second.shown)();
            return false;
        }
        if (t != QEvent::MouseButtonPress && t != QEvent::MouseButtonRelease && t != QEvent::MouseButtonDblClick)
            return false;
        auto* m = static_cast<QMouseEvent*>(e);
        if (m->button() != Qt::LeftButton)
            return false;
        const Route& r = it->second;
        if (t == QEvent::MouseButtonPress) {
            // Keep the press, so the release comes back to this control.
            e->accept();
            return true;
        }
        if (t == QEvent::MouseButtonDblClick) {
            skipRelease_ = watched;
            if (r.dblClick)
                (front_->*r.dblClick)();
            e->accept();
            return true;
        }
        // Release: a click when it ends inside the control.
        if (skipRelease_ == watched) {
            skipRelease_ = nullptr;
            return true;
        }
        auto* w = static_cast<QWidget*>(watched);
        if (r.click && w->rect().contains(m->position().toPoint()))
            (front_->*r.click)();
        return true;
    }

private:
    struct Route {
        Handler click = nullptr;
        Handler dblClick = nullptr;
        Handler shown = nullptr;
    };
    TPsuFrontpF* front_;
    std::map<QObject*, Route> routes_;
    QObject* skipRelease_ = nullptr;
};

}   // namespace

void TStatGridDelegate::initStyleOption(QStyleOptionViewItem* option, const QModelIndex& index) const
{
    QStyledItemDelegate::initStyleOption(option, index);
    StatSGPrepareCanvas(option, index.column(), index.row());
}

void TStatGridDelegate::StatSGPrepareCanvas(QStyleOptionViewItem* option, int col, int row) const
{
    const TStatCellLook look = StatSGCellLook(col, row);
    switch (look.align) {
    case TStatCellLook::Align::Centre:
        option->displayAlignment = Qt::AlignCenter;
        break;
    case TStatCellLook::Align::Right:
        option->displayAlignment = Qt::AlignRight | Qt::AlignVCenter;
        break;
    case TStatCellLook::Align::Unchanged:
        break;
    }
    if (look.monospace && !MonospaceFontName.empty())
        option->font.setFamily(QString::fromStdString(MonospaceFontName));
    if (look.coloured) {
        option->palette.setColor(QPalette::Text, BgrColor(look.colour));
        option->palette.setColor(QPalette::HighlightedText, BgrColor(look.colour));
    }
}

// --- Settings menu -------------------------------------------------------------

void TPsuFrontpF::connectmiClick()
{
    // Without an address there is nothing to connect to: let the operator find
    // a power supply on the network instead.
    if (!psucomf || psucomf->hoste->text().isEmpty()) {
        SearchPSuMNClick();
        return;
    }
    // Caption and tag change only when the communication window reports the
    // new state (FW_CONNECTED, FW_DISCONNECTED).
    if (connectmiTag == 1) {
        plat::SendMessage(CommWnd, plat::LM_COMMWND, CW_DISCONNECT, 0);
    } else if (connectmiTag == 2) {
        plat::SendMessage(CommWnd, plat::LM_COMMWND, CW_CONNECT, 0);
        plat::Delay(1);
        plat::SendMessage(CommWnd, plat::LM_COMMWND, CW_LOGGINGOFF, 0);
    }
}

void TPsuFrontpF::SearchPSuMNClick()
{
    OpenDiscoveryWindow();
}

void TPsuFrontpF::singlemeasuremnClick()
{
    PostComm(CW_MEASURE);
}

void TPsuFrontpF::allowinfirewallMNClick()
{
    // The item stays hidden: the program changes no system settings.
}

void TPsuFrontpF::opendatadirmnClick()
{
    // Only ever a local folder that exists, handed to the desktop's opener
    // as a file URL; nothing is run through a shell.
    const QString dir = QString::fromStdString(DataDir);
    if (dir.isEmpty())
        return;
    const QFileInfo info(dir);
    if (!info.isDir()) {
        ShowWarningBox("Nothing has been saved yet: the data folder does not exist.\n" + DataDir);
        return;
    }
    OpenWithDesktop(QUrl::fromLocalFile(info.absoluteFilePath()), "data folder", info.absoluteFilePath().toStdString());
}

// --- File menu -------------------------------------------------------------------

void TPsuFrontpF::vostMNClick()
{
    OpenWithDesktop(QUrl(QString::fromLatin1(kMakerWebPage)), "web page", kMakerWebPage);
}

void TPsuFrontpF::exitmnClick()
{
    close();
}

// --- View menu -------------------------------------------------------------------

void TPsuFrontpF::clearstatmnClick()
{
    ResetStatistics();
    plat::SendMessage(CommWnd, plat::LM_COMMWND, CW_CLEARENERGY, 0);
}

void TPsuFrontpF::ClerGraphMNClick()
{
    // Under ClientLock, where the client thread appends; the graph shows the
    // empty buffer at its next drawing.
    ClearGraphPoints();
}

void TPsuFrontpF::cur_filter_mnClick()
{
    CurrentFilterOn = cur_filter_mn->isChecked();
}

void TPsuFrontpF::fixedscalemnClick()
{
    ScaleFixed = fixedscalemn->isChecked();
    adaptfixmn->setEnabled(fixedscalemn->isChecked());
}

void TPsuFrontpF::adaptfixmnClick()
{
    if (!adaptfixmn->isChecked())
        fixedscalemnClick();
    ScaleAdaptive = adaptfixmn->isChecked();
}

void TPsuFrontpF::vatittlemnClick()
{
    // While checked, the display refresh writes the values into the title.
    if (!vatittlemn->isChecked())
        SetApplicationTitle(PlainApplicationTitle(CustomTitle));
}

// --- menu bar --------------------------------------------------------------------

void TPsuFrontpF::timerinfClick()
{
    PostComm(CW_FASTMODETOGGLE);
}

// --- displays and labels ---------------------------------------------------------

void TPsuFrontpF::runpanClick()
{
    plat::PostMessage(GraphWnd, plat::LM_GRAPHWND, GW_REDRAW, 0);
}

void TPsuFrontpF::statvClick()
{
    ShowVolt = !ShowVolt;
}

void TPsuFrontpF::stataClick()
{
    ShowCurr = !ShowCurr;
}

void TPsuFrontpF::statpClick()
{
    ShowPow = !ShowPow;
}

void TPsuFrontpF::statrClick()
{
    ShowRes = !ShowRes;
}

void TPsuFrontpF::sruntimeDblClick()
{
    clearstatmnClick();
}

void TPsuFrontpF::spointslClick()
{
    spointslTag = spointslTag == 0 ? 1 : 0;
}

void TPsuFrontpF::psuinfostDblClick()
{
    SetClipboardText(QString::fromStdString(InfoTextForClipboard(psuinfost->text().toStdString())));
}

void TPsuFrontpF::psuwebinflClick()
{
    if (Connected.load())
        PostComm(CW_WEBPOLL);
}

void TPsuFrontpF::psuwebinflDblClick()
{
    PostComm(CW_WEBPOLL);
    // The web status line, whichever of the two lines was double-clicked.
    SetClipboardText(psuwebinfl->text());
}

void TPsuFrontpF::TabmanualShow()
{
    ShowSequencerState();
}

// --- wiring -------------------------------------------------------------------------

void TPsuFrontpF::WireMenuItems()
{
    // Connect, Communication, Search, Exit, the layouts and Clear Statistic are
    // connected where the menu is built.
    connect(vostMN, &QAction::triggered, this, [this] { vostMNClick(); });
    connect(singlemeasuremn, &QAction::triggered, this, [this] { singlemeasuremnClick(); });
    connect(allowinfirewallMN, &QAction::triggered, this, [this] { allowinfirewallMNClick(); });
    connect(opendatadirmn, &QAction::triggered, this, [this] { opendatadirmnClick(); });
    connect(ClerGraphMN, &QAction::triggered, this, [this] { ClerGraphMNClick(); });
    // Checkable items have inverted their mark when `triggered` arrives.
    connect(cur_filter_mn, &QAction::triggered, this, [this] { cur_filter_mnClick(); });
    connect(fixedscalemn, &QAction::triggered, this, [this] { fixedscalemnClick(); });
    connect(adaptfixmn, &QAction::triggered, this, [this] { adaptfixmnClick(); });
    connect(vatittlemn, &QAction::triggered, this, [this] { vatittlemnClick(); });
    connect(timerinf, &QAction::triggered, this, [this] { timerinfClick(); });

    auto* clicks = new TDisplayClicks(this);
    clicks->Watch(runpan, &TPsuFrontpF::runpanClick, nullptr);
    clicks->Watch(outindpan, &TPsuFrontpF::outindpanClick, nullptr);
    clicks->Watch(statv, &TPsuFrontpF::statvClick, nullptr);
    clicks->Watch(stata, &TPsuFrontpF::stataClick, nullptr);
    clicks->Watch(statp, &TPsuFrontpF::statpClick, nullptr);
    clicks->Watch(statr, &TPsuFrontpF::statrClick, nullptr);
    clicks->Watch(sruntime, nullptr, &TPsuFrontpF::sruntimeDblClick);
    clicks->Watch(spointsl, &TPsuFrontpF::spointslClick, nullptr);
    clicks->Watch(psuinfost, nullptr, &TPsuFrontpF::psuinfostDblClick);
    clicks->Watch(psuwebinfl, &TPsuFrontpF::psuwebinflClick, &TPsuFrontpF::psuwebinflDblClick);
    clicks->Watch(psustatusl, &TPsuFrontpF::psuwebinflClick, &TPsuFrontpF::psuwebinflDblClick);

    StatSG->setItemDelegate(new TStatGridDelegate(StatSG));

    clicks->Watch(Tabmanual, nullptr, nullptr, &TPsuFrontpF::TabmanualShow);
}
