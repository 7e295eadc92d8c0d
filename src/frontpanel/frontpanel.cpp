// Main window lifecycle: creation, first show, close, the narrow and wide
// layouts with the docked graph, and the Shift key tracking.
#include "frontpanel/frontpanel.h"

#include <QAction>
#include <QActionGroup>
#include <QApplication>
#include <QCheckBox>
#include <QCloseEvent>
#include <QDialog>
#include <QFrame>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <QMessageBox>
#include <QPalette>
#include <QPushButton>
#include <QRegularExpression>
#include <QScrollArea>
#include <QScrollBar>
#include <QStatusBar>
#include <QTabWidget>
#include <QToolTip>
#include <QWindow>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <iterator>
#include <memory>
#include <thread>
#include <vector>

#include "app/events.h"
#include "app/pathsu.h"
#include "app/program_info.h"
#include "app/sharedu.h"
#include "app/utilsu.h"
#include "connection/client_thread.h"
#include "connection/commwindow.h"
#include "frontpanel/app_properties.h"
#include "frontpanel/checkgroup.h"
#include "frontpanel/display_refresh.h"
#include "frontpanel/frontpanel_state.h"
#include "frontpanel/work_area.h"
#include "platform/datetime.h"
#include "platform/numbers.h"
#include "recording/graphwindow.h"
#include "recording/meas_samples.h"

TPsuFrontpF* PsuFrontpF = nullptr;
std::function<bool()> CloseConfirmHook;
std::function<void()> MainWindowClosedHook;
int CloseWaitLimitMs = 5000;

namespace {

// Desktop task lists label a window by its icon name where it has one; the
// main window's caption stays its own.
void ShowApplicationTitle(const std::string& title)
{
    if (PsuFrontpF)
        PsuFrontpF->setWindowIconText(QString::fromStdString(title));
}

const char* const kFrontCaption = "KV-Tes Controller";

// The start time as the run-time menu item shows it until the main timer takes
// over: "hh:nn:ss DD.MMM.YYYY" with the English month abbreviation.
std::string StartTimeText(plat::TDateTime t)
{
    static const char* const kMonths[12] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                            "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    const plat::DateTimeParts p = plat::DecodeDateTime(t);
    const int m = std::clamp(p.month, 1, 12);
    return plat::FormatDateTime("hh:nn:ss dd.", t) + kMonths[m - 1] + "." + plat::FormatDateTime("yyyy", t);
}

// Every client thread this window has seen started. The communication window
// forgets its thread as soon as it asks it to stop, but the thread's shut-down
// (output off, local control, watchdog stop) runs after that, and the program
// must not end before it is done. Weak references: a thread still frees
// itself when it ends.
std::vector<std::weak_ptr<TClntTcpTh>> g_clientThreads;

bool ClientThreadRunning()
{
    bool running = psucomf && psucomf->ClientAlive();
    auto it = g_clientThreads.begin();
    while (it != g_clientThreads.end()) {
        const std::shared_ptr<TClntTcpTh> t = it->lock();
        if (!t || t->Finished()) {
            it = g_clientThreads.erase(it);
        } else {
            running = true;
            ++it;
        }
    }
    return running;
}

// The room a page's controls take at their fixed places, the hidden ones
// included (a connected unit may show them).
QSize ControlsExtent(const QWidget* page)
{
    QRect r;
    for (const QObject* o : page->children())
        if (o->isWidgetType())
            r |= static_cast<const QWidget*>(o)->geometry();
    return QSize(std::max(r.right() + 1, 0), std::max(r.bottom() + 1, 0));
}

}   // namespace

QColor BgrColor(uint32_t bgr)
{
    return QColor(static_cast<int>(bgr & 0xFF), static_cast<int>((bgr >> 8) & 0xFF),
                  static_cast<int>((bgr >> 16) & 0xFF));
}

void TrackClientThread()
{
    if (!psucomf)
        return;
    std::weak_ptr<TClntTcpTh> t = psucomf->ClientThreadRef();
    if (t.expired())
        return;
    for (const auto& known : g_clientThreads) {
        if (!known.owner_before(t) && !t.owner_before(known))
            return;
    }
    g_clientThreads.push_back(std::move(t));
}

bool WaitForDeviceShutdown(int limitMs)
{
    // The client thread's own shut-down switches the output off and hands the
    // unit back to local control; leaving before it has done so could leave
    // the output on. A measurement writer still busy would lose samples.
    const bool done = plat::DelayUntil([] { return !ClientThreadRunning() && !MeasurementWriterBusy(); },
                                       std::max(limitMs, 1));
    // Let the thread's last events (FW_CLIENTENDED, its final log lines) run.
    plat::ProcessMessages();
    return done;
}

bool EndWithoutDisplay(int limitMs)
{
    using Clock = std::chrono::steady_clock;
    const auto deadline = Clock::now() + std::chrono::milliseconds(std::max(limitMs, 1));
    // No event may run from here on: each could draw or ask the display.
    const auto waitUntil = [deadline](const std::function<bool()>& done) {
        while (!done()) {
            if (Clock::now() >= deadline)
                return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return true;
    };
    DisplayLost = true;
    // The unit first: every client thread starts its shut-down at once, and
    // what it would hand to this thread (its status lines) is let go, since
    // this thread will never run it.
    TrackClientThread();
    for (const auto& known : g_clientThreads) {
        if (const std::shared_ptr<TClntTcpTh> t = known.lock())
            t->Terminate();
    }
    plat::ReleaseSynchronizeAtExit();
    // The samples while the unit is being put back, on this thread: there
    // is no time left for a writer of its own. One still at work finishes
    // first, so that the two do not write into the same file.
    if (waitUntil([] { return !MeasurementWriterBusy(); }))
        WriteMeasurementsNow();
    return waitUntil([] { return !ClientThreadRunning() && !MeasurementWriterBusy(); });
}

TPsuFrontpF::TPsuFrontpF(QWidget* parent) : QMainWindow(parent)
{
    setObjectName(QStringLiteral("PsuFrontpF"));
    // The application properties: hint timing and the menu bar's look, in
    // place before the first control is built.
    ApplyApplicationProperties();
    PsuFrontpF = this;
    setWindowTitle(QString::fromUtf8(kFrontCaption));
    // The taskbar shows the application title (kept by SetApplicationTitle).
    setWindowIconText(QString::fromStdString(ApplicationTitle()));
    SetApplicationTitleReceiver(ShowApplicationTitle);
    // System menu and minimise, no maximise until the wide layout.
    setWindowFlags(Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                   Qt::WindowMinimizeButtonHint | Qt::WindowCloseButtonHint);
    BuildMenus();
    BuildClientArea();
    BuildTabs();
    UpdateClientMinimum();
    setMinimumSize(kNarrowWidth, kMinHeight);
    setMaximumWidth(kNarrowWidth);
    resize(kNarrowWidth, kNarrowHeight);
    // Shown, the window is fitted to the screen (FormShow), and once more
    // when the desktop has framed it, as its frame is known only then.
    WhenFramed(this, [this] { FitToScreen(); });
    // Key preview: the window sees the keys of every control it holds.
    qApp->installEventFilter(this);
    FormCreate();
}

TPsuFrontpF::~TPsuFrontpF()
{
    // FormDestroy
    qApp->removeEventFilter(this);
    if (handle_)
        plat::UnregisterWindow(handle_);
    if (FrontWnd == handle_)
        FrontWnd = 0;
    handle_ = 0;
    if (PsuFrontpF == this)
        PsuFrontpF = nullptr;
}

void TPsuFrontpF::FormCreate()
{
    connect(qApp, &QGuiApplication::commitDataRequest, this, [this] { LogoutDisconnect(); });

    WideWidth = 900;
    WideHeight = 580;
    WideLayout = false;
    RefreshBusy = false;

    const std::string title = ProgramCommandLine.Value(cmdopt::Title);
    if (!title.empty())
        setWindowTitle(QString::fromUtf8(kFrontCaption) + " - " + QString::fromStdString(title));
    FrontCaption = windowTitle().toStdString();

    handle_ = plat::RegisterWindow(this);
    FrontWnd = handle_;

    StatPoints = -1;
    RefreshDisplays(true, 0);
    ResetStatistics();
    ResetDataLogAccumulators();

    VoltSet = 1.0;
    CurrSet = 0.1;

    ProgramStartTime = plat::Now();
    runtimem->setText(QString::fromStdString(StartTimeText(ProgramStartTime)));
    ProgramFileName = DataDir + "Default.time";

    // Only the outputs of the IO card can be clicked; the inputs are shown.
    for (int i = 8; i < 16; ++i)
        outsgb->SetItemEnabled(i, false);
    for (int card = 0; card < 4; ++card) {
        for (int i = 8; i < 16; ++i) {
            QCheckBox* box = alloutsgb->Item(card * 16 + i);
            QPalette p = box->palette();
            p.setColor(QPalette::WindowText, BgrColor(0x808000));
            p.setColor(QPalette::ButtonText, BgrColor(0x808000));
            box->setPalette(p);
        }
    }

    QPalette tip = QToolTip::palette();
    tip.setColor(QPalette::ToolTipBase, BgrColor(0x808080));
    QToolTip::setPalette(tip);
    allowinfirewallMN->setVisible(false);
    WireSettingsAndAbout();
    WireSetpointControls();
    WireProgramControls();
}

void TPsuFrontpF::showEvent(QShowEvent* e)
{
    QMainWindow::showEvent(e);
    if (!e->spontaneous()) {
        // Shown again after a close (tests do): the run goes on.
        terminationRequested_ = false;
        FormShow();
    }
}

void TPsuFrontpF::FormShow()
{
    volted->setText(QString::fromStdString(plat::Format("%.2f", {VoltSet.load()})));
    amped->setText(QString::fromStdString(plat::Format("%.2f", {CurrSet.load()})));
    // FrontReady is still clear, so the bars do not write the set-points back.
    voltsb->setValue(static_cast<int>(plat::RoundHalfEven(VoltSet.load() * 10.0)));
    ampssb->setValue(static_cast<int>(plat::RoundHalfEven(CurrSet.load() * 10.0)));
    outpan->setToolTip(output->toolTip());
    const QRect run = seqrunb->geometry();
    seqbpan->setGeometry(run.x() - 2, run.y() - 2, run.width() + 4, run.height() + 4);
    tabInfo->setCurrentWidget(Tabcurve);
    programDialogDir = QString::fromStdString(DataDir);
    GridToTimingTable();
    GridToCurveTable();
    wattsb->setValue(1000);
    FrontReady = true;
    FitToScreen();
    ScaleFixed = fixedscalemn->isChecked();
    ScaleAdaptive = adaptfixmn->isChecked();
}

void TPsuFrontpF::closeEvent(QCloseEvent* e)
{
    if (closing_ || !FormCloseQuery()) {
        e->ignore();
        return;
    }
    e->accept();
    if (MainWindowClosedHook)
        MainWindowClosedHook();
}

bool TPsuFrontpF::FormCloseQuery()
{
    bool canClose = true;
    if (connectmiTag == 1 && !skipCloseQuestion_) {
        if (CloseConfirmHook) {
            canClose = CloseConfirmHook();
        } else {
            QMessageBox box(QMessageBox::Question, QStringLiteral("Warning!"), QStringLiteral("Do you want to close?"),
                            QMessageBox::Yes | QMessageBox::No, this);
            canClose = box.exec() == QMessageBox::Yes;
        }
        // A termination signal while the question was open dismissed it; the
        // close goes on.
        canClose = canClose || terminationRequested_;
    }
    skipCloseQuestion_ = false;
    if (!canClose)
        return false;
    closing_ = true;
    TrackClientThread();
    plat::SendMessage(CommWnd, plat::LM_COMMWND, CW_DISCONNECT, 0);
    WaitForDeviceShutdown(CloseWaitLimitMs);
    closing_ = false;
    return true;
}

void TPsuFrontpF::CloseWithoutQuestion()
{
    skipCloseQuestion_ = true;
    close();
    skipCloseQuestion_ = false;
}

void TPsuFrontpF::CloseOnTerminationSignal()
{
    terminationRequested_ = true;
    DismissOpenBoxes();
    // Inside the close question's box the window is closing already: close()
    // then does nothing, and that close goes on once its box has returned.
    CloseWithoutQuestion();
}

void TPsuFrontpF::DismissOpenBoxes()
{
    // Popup menus first: one may hold its own event loop. Each close takes
    // one off; the count only guards against a popup that refuses to go.
    for (int i = 0; i < 16 && QApplication::activePopupWidget(); ++i)
        QApplication::activePopupWidget()->close();
    for (QWidget* w : QApplication::topLevelWidgets()) {
        auto* box = qobject_cast<QDialog*>(w);
        if (box && box->isVisible() && box->windowModality() != Qt::NonModal) {
            LogDismissedBox(box);
            // Ends the box's own event loop; the code that opened it goes on
            // as if the operator had cancelled it.
            box->reject();
        }
    }
}

void TPsuFrontpF::LogDismissedBox(QWidget* w)
{
    QString text = w->windowTitle();
    if (auto* box = qobject_cast<QMessageBox*>(w))
        text = box->text();
    text = text.split(QRegularExpression(QStringLiteral("[\\r\\n]+")), Qt::SkipEmptyParts).join(QStringLiteral(" / "));
    // A box may quote the unit; its text must not break the log line either.
    const std::string line = clnt::PlainLogText("Message while closing: " + text.toStdString());
    // The log goes with the program; whoever started it may still read stderr.
    std::fprintf(stderr, "%s\n", line.c_str());
    if (psucomf)
        psucomf->AddLogLine(QString::fromStdString(line));
}

void TPsuFrontpF::LogoutDisconnect()
{
    loggingOut_ = true;
    TrackClientThread();
    plat::SendMessage(CommWnd, plat::LM_COMMWND, CW_DISCONNECT, 0);
    plat::Delay(50);
    WaitForDeviceShutdown(CloseWaitLimitMs);
    // A log-out that the session called off leaves the operator at the screen.
    loggingOut_ = false;
}

void TPsuFrontpF::SetMaximizeButton(bool on)
{
    if (windowFlags().testFlag(Qt::WindowMaximizeButtonHint) == on)
        return;
    QWindow* native = windowHandle();
    if (!native) {
        // No window on the screen yet: the flag goes with its creation.
        setWindowFlag(Qt::WindowMaximizeButtonHint, on);
        return;
    }
    // setWindowFlag would hide the window and show it again. Under a window
    // manager that unmap and map race with the manager's own handling of the
    // window: it may keep it unmapped for good, or frame it at the size it
    // had before. The desktop only needs the new decoration hints, which the
    // native window takes while it stays mapped.
    Qt::WindowFlags flags = windowFlags();
    flags.setFlag(Qt::WindowMaximizeButtonHint, on);
    overrideWindowFlags(flags);
    native->setFlag(Qt::WindowMaximizeButtonHint, on);
}

void TPsuFrontpF::PlaceMovingControls(int tabTop, int statusTop)
{
    tabInfo->move(tabInfo->x(), tabTop);
    for (QWidget* w : {static_cast<QWidget*>(runpan), static_cast<QWidget*>(outindpan), static_cast<QWidget*>(freezel),
                       static_cast<QWidget*>(seqstl)})
        w->move(w->x(), statusTop);
    UpdateClientMinimum();
    // The client area excludes the menu bar and the status bar here.
    tabInfo->resize(tabInfo->width(), std::max(0, client->height() - tabTop - 8));
    FormChangeBounds();
}

void TPsuFrontpF::UpdateClientMinimum()
{
    for (int i = 0; i < tabInfo->count(); ++i)
        tabInfo->widget(i)->setMinimumSize(ControlsExtent(tabInfo->widget(i)));
    // Both layouts keep their controls within the narrow width; below the
    // page control's room the client area scrolls.
    client->setMinimumSize(kNarrowWidth, tabInfo->y() + tabInfo->minimumSizeHint().height() + 8);
    // The scroll area sizes the client area now, not at its next layout pass.
    QEvent request(QEvent::LayoutRequest);
    QCoreApplication::sendEvent(clientScroll, &request);
}

void TPsuFrontpF::FitToScreen()
{
    // A place given on the command line is kept.
    FitToWorkArea(this, PositionGiven);
}

void TPsuFrontpF::FitNarrowWidth(QSize asked)
{
    // A maximized window's size is the desktop's. So is one wider than the
    // narrow layout ever is: a window manager may maximize it across the
    // size limits and say so only afterwards, or still answer with the wide
    // size of before.
    if (WideLayout || DesktopHoldsSize(this) || width() > kNarrowWidth + VertScrollBarWidth())
        return;
    // The menu bar and the status bar take the same height at every size.
    const int barsHeight = height() - clientScroll->height();
    const bool scrolls = client->minimumHeight() > asked.height() - barsHeight;
    const int limit = kNarrowWidth + (scrolls ? VertScrollBarWidth() : 0);
    if (maximumWidth() == limit && width() == limit)
        return;
    if (limit > maximumWidth())
        setMaximumWidth(limit);
    resize(limit, asked.height());
    setMaximumWidth(limit);
}

void TPsuFrontpF::narrowMNClick()
{
    if (WideLayout) {
        WideWidth = width();
        WideHeight = height();
    }
    WideLayout = false;
    resize(kNarrowWidth, kNarrowHeight);
    FitToScreen();
    PlaceMovingControls(kTabTopNarrow, kStatusRowTopNarrow);
    FitNarrowWidth(size());
    narrowMN->setChecked(true);
    wideMN->setChecked(false);
    SetMaximizeButton(false);
}

void TPsuFrontpF::wideMNClick()
{
    WideLayout = true;
    // Fast mode does not suit the wide window's larger graph.
    if (psucomf && psucomf->fastmodecb && psucomf->fastmodecb->isChecked())
        plat::SendMessage(CommWnd, plat::LM_COMMWND, CW_FASTMODETOGGLE, 0);
    setMaximumWidth(QWIDGETSIZE_MAX);
    resize(WideWidth, WideHeight);
    FitToScreen();
    PlaceMovingControls(kTabTopWide, kStatusRowTopWide);
    narrowMN->setChecked(false);
    wideMN->setChecked(true);
    SetMaximizeButton(true);
}

QRect TPsuFrontpF::GraphArea() const
{
    int left, top, w, h;
    if (WideLayout) {
        top = panelv->y();
        left = panelv->x() + tabInfo->x() + tabInfo->width();
        w = client->width() - left - panelv->x();
        h = tabInfo->y() + tabInfo->height() - top;
    } else {
        top = panelp->y() + panelv->height() + 5;
        left = panelp->x();
        w = client->width() - 2 * panelp->x();
        h = runpan->y() - top - 8;
    }
    return QRect(left, top, std::max(w, 0), std::max(h, 0));
}

void TPsuFrontpF::FormChangeBounds()
{
    if (!NgrafF)
        return;
    if (NgrafF->parentWidget() != client) {
        const bool wasVisible = NgrafF->isVisible();
        NgrafF->setParent(client);
        // Docking must not show it: the graph appears on FW_SHOWGRAPH.
        NgrafF->setVisible(wasVisible);
    }
    NgrafF->setGeometry(GraphArea());
}

void TPsuFrontpF::FormResize()
{
    spointsl->move(spointsl->x(), sruntime->y());
}

void TPsuFrontpF::resizeEvent(QResizeEvent* e)
{
    QMainWindow::resizeEvent(e);
    FormChangeBounds();
    FormResize();
    if (!e->spontaneous()) {
        // A size the program asks for; the desktop answers it later.
        askedFrom_ = e->oldSize();
        // A desktop that never answers a request must not make the list grow.
        if (unanswered_.size() >= 16)
            unanswered_.erase(unanswered_.begin());
        unanswered_.push_back(e->size());
        FitNarrowWidth(e->size());
        return;
    }
    // The desktop answers the requests in turn: one switch of the layout
    // asks for the layout's size, then for what the work area has room for.
    // The answer to the first is no size to fit the window to; the answer to
    // the last is still to come.
    if (OvertakenAnswer(e->size()))
        return;
    // A window manager that reads the program's new size limits before its
    // new size applies them to the size from before and says so first (the
    // narrow width with the wide height). The answer to the request is
    // still to come: the width is decided from the size asked for.
    if (!unanswered_.empty() && e->size() != unanswered_.back() && e->size().height() == askedFrom_.height()) {
        FitNarrowWidth(unanswered_.back());
        return;
    }
    unanswered_.clear();
    FitNarrowWidth(e->size());
}

bool TPsuFrontpF::OvertakenAnswer(QSize reported)
{
    // A scaled screen may round the size the desktop reports by a pixel.
    const auto answers = [reported](const QSize& a) {
        return std::abs(a.width() - reported.width()) <= 1 && std::abs(a.height() - reported.height()) <= 1;
    };
    const auto it = std::find_if(unanswered_.rbegin(), unanswered_.rend(), answers);
    if (it == unanswered_.rend())
        return false;
    // The requests before the one answered are answered too; that one is
    // kept while it is the last.
    unanswered_.erase(unanswered_.begin(), std::prev(it.base()));
    return unanswered_.size() > 1;
}

void TPsuFrontpF::moveEvent(QMoveEvent* e)
{
    QMainWindow::moveEvent(e);
    FormChangeBounds();
}

void TPsuFrontpF::mouseDoubleClickEvent(QMouseEvent* e)
{
    QMainWindow::mouseDoubleClickEvent(e);
    // Only a double click on a free part of the window; controls that ignore
    // the click hand it up to here as well.
    const QPoint inClient = client->mapFrom(this, e->position().toPoint());
    if (client->rect().contains(inClient) && client->childAt(inClient) == nullptr)
        FormDblClick();
}

void TPsuFrontpF::FormDblClick()
{
    resize(width(), 789);
    FitToScreen();
}

bool TPsuFrontpF::eventFilter(QObject* watched, QEvent* e)
{
    const QEvent::Type t = e->type();
    if (t == QEvent::Show && (terminationRequested_ || loggingOut_)) {
        // A box raised while the run ends without an operator (a write that
        // failed on the way out) would hold the exit until somebody clicks
        // it, and without a screen for ever: its message goes to the log and
        // the box goes away as soon as its own event loop runs.
        auto* box = qobject_cast<QDialog*>(watched);
        if (box && box->isWindow() && (box->windowModality() != Qt::NonModal || box->testAttribute(Qt::WA_ShowModal))) {
            LogDismissedBox(box);
            QMetaObject::invokeMethod(box, &QDialog::reject, Qt::QueuedConnection);
        }
    }
    if (t == QEvent::KeyPress || t == QEvent::KeyRelease) {
        auto* w = qobject_cast<QWidget*>(watched);
        if (w && w->window() == this) {
            auto* k = static_cast<QKeyEvent*>(e);
            if (t == QEvent::KeyPress)
                FormKeyDown(k->key(), k->modifiers());
            else
                FormKeyUp(k->key(), k->modifiers());
        }
    } else if (t == QEvent::Resize && watched == client) {
        // Keep the page control down to the bottom of the client area in
        // either layout, so the docked graph follows a resized window.
        tabInfo->resize(tabInfo->width(), std::max(0, client->height() - tabInfo->y() - 8));
        FormChangeBounds();
    }
    return QMainWindow::eventFilter(watched, e);
}

void TPsuFrontpF::FormKeyDown(int key, Qt::KeyboardModifiers mods)
{
    // X11 reports the modifier state from before the event, so the press of
    // Shift itself does not carry the Shift modifier yet.
    ShiftHeld = mods.testFlag(Qt::ShiftModifier) || key == Qt::Key_Shift;
}

void TPsuFrontpF::FormKeyUp(int key, Qt::KeyboardModifiers mods)
{
    if (key == Qt::Key_Shift || !mods.testFlag(Qt::ShiftModifier))
        ShiftHeld = false;
}

void TPsuFrontpF::commmnClick()
{
    if (psucomf) {
        psucomf->show();
        psucomf->raise();
    }
}
