/*
 * Draws the recording graph in a window and relays its mouse input. TGraphImage shows the last
 * rendered bitmap and passes clicks, moves, leaves and wheel steps to TNgrafF. In DrawGraph,
 * TNgrafF copies only the buffer records the picture needs while holding ClientLock, then renders
 * them unlocked through RenderGraph into that bitmap, keeping the labels in a GraphLabelCache
 * between drawings. The GraphPainting flag keeps drawings from overlapping, and ResizePending
 * makes the next drawing allocate a fresh bitmap. The history scrollbar is shown only while the
 * graph is paused, and its value selects which records are drawn.
 */
#include "recording/graphwindow.h"

#include <QEvent>
#include <QFontMetrics>
#include <QMouseEvent>
#include <QPaintEvent>
#include <QPainter>
#include <QScrollBar>
#include <QVBoxLayout>
#include <QWheelEvent>
#include <cmath>
#include <mutex>

#include "app/events.h"
#include "app/sharedu.h"
#include "frontpanel/display_refresh.h"
#include "platform/ticks.h"
#include "recording/graph_buffer.h"
#include "recording/graph_render.h"

// State shared with the rest of the program: the window instance, the cursor readout text, the
// scale mode flags, the series visibility flags and the smoothed paint time.
TNgrafF* NgrafF = nullptr;
std::string GraphReadout;
std::atomic<bool> ScaleFixed{false};
std::atomic<bool> ScaleAdaptive{true};
bool ShowVolt = true, ShowCurr = true, ShowPow = true, ShowRes = true;
double PaintTimeMs = 0;

GraphRatings CurrentGraphRatings()
{
    return {VoltLimit.load(), CurrLimit.load(), PowerLimit.load(), NegCurrLimit.load(), NegPowerLimit.load()};
}

GraphStatExtremes CurrentStatExtremes()
{
    GraphStatExtremes s;
    s.voltMax = StatVoltMax;
    s.voltMin = StatVoltMin;
    s.currMax = StatCurrMax;
    s.currMin = StatCurrMin;
    s.powMax = StatPowMax;
    s.powMin = StatPowMin;
    s.resMax = StatResMax;
    s.resMin = StatResMin;
    return s;
}

// ---------------------------------------------------------------------------
// The image

TGraphImage::TGraphImage(TNgrafF* owner) : QWidget(owner), owner_(owner)
{
    setObjectName(QStringLiteral("GrafIM"));
    setCursor(Qt::CrossCursor);
    setMouseTracking(true);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
    // Because the widget declares itself opaque, paintEvent must itself fill every pixel of the
    // exposed rectangle.
    setAttribute(Qt::WA_OpaquePaintEvent);
}

void TGraphImage::paintEvent(QPaintEvent* e)
{
    QPainter p(this);
    // What the bitmap does not cover (before the first drawing, or grown
    // since the last one) shows the window's background, as it would if the
    // window painted it.
    const QRect covered = Bitmap.isNull() ? QRect() : QRect(QPoint(0, 0), Bitmap.size());
    // For example, a 300 x 200 bitmap in a widget grown to 400 x 200 leaves the strip from x = 300
    // to 399 to be filled with the background.
    if (!covered.contains(e->rect())) {
        const QColor background = owner_->palette().color(owner_->backgroundRole());
        for (const QRect& r : QRegion(e->rect()).subtracted(covered))
            p.fillRect(r, background);
    }
    if (!Bitmap.isNull())
        p.drawImage(0, 0, Bitmap);   // no stretching
}

void TGraphImage::resizeEvent(QResizeEvent* e)
{
    QWidget::resizeEvent(e);
    // Only marks the size change; the next DrawGraph allocates a bitmap of the new size.
    owner_->ResizePending = true;
}

void TGraphImage::mousePressEvent(QMouseEvent* e)
{
    if (e->button() == Qt::LeftButton)
        leftPressed_ = true;
    QWidget::mousePressEvent(e);
}

void TGraphImage::mouseReleaseEvent(QMouseEvent* e)
{
    // A click needs both the press and the release on the left button, with the release inside the
    // image, so dragging out of the image cancels it.
    const bool click = leftPressed_ && e->button() == Qt::LeftButton && rect().contains(e->position().toPoint());
    if (e->button() == Qt::LeftButton)
        leftPressed_ = false;
    if (click)
        owner_->GrafIMClick();
    QWidget::mouseReleaseEvent(e);
}

void TGraphImage::mouseMoveEvent(QMouseEvent* e)
{
    owner_->GrafIMMouseMove(e->position().toPoint().x());
    QWidget::mouseMoveEvent(e);
}

void TGraphImage::leaveEvent(QEvent* e)
{
    owner_->GrafIMMouseLeave();
    QWidget::leaveEvent(e);
}

void TGraphImage::wheelEvent(QWheelEvent* e)
{
    // Only the sign is used, so each wheel event moves the history by exactly one step whatever
    // its size.
    const int dy = e->angleDelta().y();
    if (dy < 0)
        owner_->GrafIMMouseWheelDown();
    else if (dy > 0)
        owner_->GrafIMMouseWheelUp();
    e->accept();
}

// ---------------------------------------------------------------------------
// The window

TNgrafF::TNgrafF(QWidget* parent)
    : QWidget(parent, parent ? Qt::WindowFlags() : Qt::WindowFlags(Qt::Window | Qt::FramelessWindowHint))
{
    setObjectName(QStringLiteral("NgrafF"));
    setWindowTitle(QStringLiteral("Graph"));
    setAutoFillBackground(true);

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    GrafIM = new TGraphImage(this);
    layout->addWidget(GrafIM, 1);
    GrafHistScB = new QScrollBar(Qt::Horizontal, this);
    GrafHistScB->setObjectName(QStringLiteral("GrafHistScB"));
    GrafHistScB->setFixedHeight(13);
    // The minimum of -100 is provisional; GraphNewPoint lowers it as points arrive, and a page
    // step of 0 makes each step exactly one column.
    GrafHistScB->setRange(-100, 0);
    GrafHistScB->setPageStep(0);
    GrafHistScB->setValue(0);
    GrafHistScB->hide();
    layout->addWidget(GrafHistScB);
    // The position only matters while paused, so GrafHistScBChange redraws only then.
    connect(GrafHistScB, &QScrollBar::valueChanged, this, [this](int) { GrafHistScBChange(); });

    NgrafF = this;
    // FormCreate runs after the registration because it stores handle_ into GraphWnd.
    handle_ = plat::RegisterWindow(this);
    FormCreate();
}

TNgrafF::~TNgrafF()
{
    if (handle_)
        plat::UnregisterWindow(handle_);
    // GraphWnd is cleared only while it still names this window, so another window's registration
    // stays intact.
    if (GraphWnd == handle_)
        GraphWnd = 0;
    if (NgrafF == this)
        NgrafF = nullptr;
}

void TNgrafF::FormCreate()
{
    GraphWnd = handle_;
    ShowVolt = ShowCurr = ShowPow = ShowRes = true;
    // A negative average makes SmoothPaintTime take the first measurement as it is.
    PaintTimeAvg = -1.0;
    CursorX = -1;
    // Until the window is first shown, with the font it gets then.
    LabelBottom = static_cast<int>(QFontMetrics(font()).height() * 1.61);
}

void TNgrafF::FormShow()
{
    // Showing again (the front panel re-parents it when docking) must not
    // leave a paused graph without its history scrollbar.
    GrafHistScB->setVisible(GraphPaused.load());
    layout()->activate();
    if (!MonospaceFontName.empty()) {
        QFont f = font();
        f.setFamily(QString::fromStdString(MonospaceFontName));
        f.setStyleHint(QFont::Monospace);
        setFont(f);
    }
    // Recomputed after the monospace font is set. With a font height of 16 px the minimum labels
    // start 25 px above the bottom.
    LabelBottom = static_cast<int>(QFontMetrics(font()).height() * 1.61);
    GraphWnd = handle_;
}

void TNgrafF::showEvent(QShowEvent* e)
{
    QWidget::showEvent(e);
    if (!e->spontaneous())
        FormShow();
}

void TNgrafF::resizeEvent(QResizeEvent* e)
{
    QWidget::resizeEvent(e);
    FormChangeBounds();
}

void TNgrafF::moveEvent(QMoveEvent* e)
{
    QWidget::moveEvent(e);
    FormChangeBounds();
}

void TNgrafF::changeEvent(QEvent* e)
{
    QWidget::changeEvent(e);
    if (e->type() == QEvent::WindowStateChange)
        FormWindowStateChange();
}

void TNgrafF::FormChangeBounds()
{
    ResizePending = true;
}

void TNgrafF::FormWindowStateChange()
{
    ResizePending = true;
}

intptr_t TNgrafF::HandleMessage(int msg, intptr_t wParam, intptr_t lParam)
{
    // Every other message is ignored, and the result is always 0.
    if (msg == plat::LM_GRAPHWND)
        GraphWndMessage(static_cast<int64_t>(wParam), static_cast<int64_t>(lParam));
    return 0;
}

void TNgrafF::GraphWndMessage(int64_t code, int64_t /*arg*/)
{
    switch (code) {
    case GW_REDRAW:
        DrawGraph();
        break;
    case GW_RESIZE:
        // Forces a new bitmap even when the widget's size has not changed.
        ResizePending = true;
        DrawGraph();
        break;
    default:
        break;
    }
}

void TNgrafF::GraphNewPoint()
{
    // A hidden window skips both the redraw and the scrollbar minimum update.
    if (!isVisible())
        return;
    int64_t count;
    {
        std::lock_guard<std::mutex> lock(ClientLock);
        count = GraphCount;
    }
    const int w = GrafIM->width();
    // Lowering the minimum keeps the position; QScrollBar moves a position
    // that the new minimum passes up to it.
    if (w < count)
        GrafHistScB->setMinimum(HistoryMinimum(w, count));
    if (!GraphPaused.load())
        DrawGraph();
}

void TNgrafF::DrawGraph()
{
    // A drawing already under way wins; this call is dropped rather than queued.
    if (GraphPainting.load())
        return;
    GraphPainting = true;
    // The start tick is taken before the size checks, so an early return still records a paint
    // time.
    PaintStartTick = static_cast<int64_t>(plat::GetTickCount64());
    // However the drawing ends, the paint time is taken and the flag cleared,
    // or the client thread would never announce a point again.
    struct EndOfDrawing {
        TNgrafF* self;
        ~EndOfDrawing()
        {
            self->UpdatePaintTime();
            GraphPainting = false;
        }
    } end{this};

    const int w = GrafIM->width();
    const int h = GrafIM->height();
    // Images 3600 px wide or wider are not drawn; only the paint time is updated.
    if (w >= GraphMaxWidth || w <= 0 || h <= 0)
        return;

    GraphPicture pic;
    pic.width = w;
    pic.height = h;
    pic.records.reserve(static_cast<size_t>(w));
    {
        // Copy the few records the picture needs; the painting runs unlocked.
        std::lock_guard<std::mutex> lock(ClientLock);
        // The span is computed and the records copied under the same lock, so GraphCount cannot
        // change between the two steps.
        pic.span = GraphSpan(w, GraphCount, GrafHistScB->value());
        if (pic.span.last >= 0)
            GraphPoints.CopyOut(static_cast<size_t>(pic.span.first), static_cast<size_t>(pic.span.last) + 1,
                                pic.records);
    }
    // Runs after the lock is released, using only the copied records plus the current ratings and
    // statistic extremes.
    pic.ranges = ComputeScales(ScaleModeOf(ScaleFixed.load(), ScaleAdaptive.load()), pic.records, CurrentGraphRatings(),
                               CurrentStatExtremes());
    pic.show = {ShowVolt, ShowCurr, ShowPow, ShowRes};
    pic.cursorX = CursorX;
    pic.labelBottom = LabelBottom;
    pic.background = palette().color(QPalette::Window);
    pic.font = font();

    QImage& bitmap = GrafIM->Bitmap;
    if (ResizePending || bitmap.size() != QSize(w, h)) {
        // Format_RGB32 is a 32-bit format, so RenderGraph can write lines and label boxes straight
        // into its bits.
        bitmap = QImage(w, h, QImage::Format_RGB32);
        ResizePending = false;
    }
    // labels_ persists across drawings, so labels whose values have not changed are reused rather
    // than reformatted.
    RenderGraph(bitmap, pic, labels_);
    GrafIM->update();

    if (CursorOnPoint(pic)) {
        // The text is left in the global GraphReadout, and the posted message only tells the front
        // panel to fetch it.
        GraphReadout = ReadoutText(pic.records[static_cast<size_t>(CursorRecord(pic))]);
        plat::PostMessage(FrontWnd, plat::LM_FRONTWND, FW_GRAPHREADOUT, 0);
    }
}

void TNgrafF::UpdatePaintTime()
{
    // Elapsed time in milliseconds between two tick counts.
    const double d = static_cast<double>(static_cast<int64_t>(plat::GetTickCount64()) - PaintStartTick);
    PaintTimeAvg = SmoothPaintTime(PaintTimeAvg, d);
    PaintTimeMs = PaintTimeAvg;
}

void TNgrafF::GrafIMClick()
{
    GraphPaused = !GraphPaused.load();
    // The scrollbar's visibility always follows the pause state.
    GrafHistScB->setVisible(GraphPaused.load());
    // The image gives the scrollbar its room now, so that this drawing
    // already has the new height.
    layout()->activate();
    DrawGraph();
    // The front panel is told either that the graph is paused or to hide its label.
    plat::PostMessage(FrontWnd, plat::LM_FRONTWND, GraphPaused.load() ? FW_GRAPHPAUSED : FW_HIDELABEL, 0);
}

void TNgrafF::GrafIMMouseMove(int x)
{
    // Moves during a drawing are dropped entirely, so CursorX keeps its old value.
    if (GraphPainting.load())
        return;
    CursorX = x;
    // While live the cursor shows with the next point.
    if (GraphPaused.load())
        DrawGraph();
}

void TNgrafF::GrafIMMouseLeave()
{
    // Clearing the cursor does not trigger a redraw; the next drawing simply leaves it out.
    CursorX = -1;
}

void TNgrafF::GrafIMMouseWheelDown()
{
    if (!GrafHistScB->isHidden())
        GrafHistScB->setValue(GrafHistScB->value() - 1);
}

void TNgrafF::GrafIMMouseWheelUp()
{
    if (!GrafHistScB->isHidden())
        GrafHistScB->setValue(GrafHistScB->value() + 1);
}

void TNgrafF::GrafHistScBChange()
{
    if (GraphPaused.load())
        DrawGraph();
}
