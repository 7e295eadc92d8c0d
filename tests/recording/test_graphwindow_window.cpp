// The graph window on the offscreen screen: which buffer records land on
// which pixels, the history scrollbar, pause and resume with their events to
// the front panel, the cursor readout, the window messages and the drawings
// that must not crash (empty, full, unreadable values, too wide).
#include <gtest/gtest.h>

#include <QApplication>
#include <QMouseEvent>
#include <QScrollBar>
#include <QWheelEvent>
#include <cmath>
#include <deque>
#include <functional>
#include <limits>
#include <memory>
#include <mutex>
#include <vector>

#include "app/events.h"
#include "app/sharedu.h"
#include "common/frontpanel_fixture.h"
#include "frontpanel/display_refresh.h"
#include "platform/datetime.h"
#include "platform/messages.h"
#include "platform/ticks.h"
#include "recording/graph_buffer.h"
#include "recording/graph_plot.h"
#include "recording/graphwindow.h"

namespace {

// The window's size in every test; SetUp waits until the image has taken it, so live drawings are
// 500 by 200.
constexpr int kWidth = 500;
constexpr int kHeight = 200;

// Line colours of the four series as SeriesColor gives them, and the cursor line's silver.
const QColor kVoltColor(0x00, 0x40, 0x80);
const QColor kCurrColor(0x40, 0x00, 0x00);
const QColor kPowColor(0x80, 0x00, 0xFF);
const QColor kResColor(0xFF, 0x80, 0x00);
const QColor kSilver(0xC0, 0xC0, 0xC0);

// Notes the graph window's events to the front panel (LM_FRONTWND).
class FrontEvents : public testutil::EventProbe {
public:
    // Collects the (code, parameter) pair of each LM_FRONTWND message in arrival order.
    FrontEvents() : EventProbe(plat::LM_FRONTWND) {}
};

// Fills the buffer as the client thread would have after `count` appends;
// gen(i) is record i (0 = newest).
void FillBuffer(int64_t count, const std::function<TGraphPoint(int)>& gen)
{
    // Held as the client thread holds it while appending, so the window never reads a
    // half-refilled buffer.
    std::lock_guard<std::mutex> lock(ClientLock);
    GraphPoints.Clear();
    // The buffer keeps at most GraphPointSlots records while GraphCount counts every append: 9000
    // appends store 8192 records but leave GraphCount at 9000.
    const int64_t valid = std::min<int64_t>(count, GraphPointSlots);
    // Pushes the oldest first so that gen(0) ends up as the newest record.
    for (int64_t i = valid - 1; i >= 0; --i)
        GraphPoints.PushNewest(gen(static_cast<int>(i)));
    GraphCount = count;
}

// A record with only a voltage; the other series are 0 and the time is 0, which the readout prints
// as 00:00:00.000.
TGraphPoint VoltOnly(double v)
{
    return TGraphPoint{0, v, 0, 0, 0};
}

class GraphWindowTest : public ::testing::Test {
protected:
    // Puts the shared flags that any test may change back to their start; with ScaleFixed false
    // the dynamic scale applies whatever ScaleAdaptive says.
    void SetUp() override
    {
        InitSharedState();
        ClearGraphPoints();
        GraphPaused = false;
        GraphPainting = false;
        ScaleFixed = false;
        ScaleAdaptive = true;
        GraphReadout.clear();
        front = std::make_unique<FrontEvents>();
        // The window posts its front-panel events to FrontWnd, so pointing FrontWnd at the probe
        // lets the tests count them.
        FrontWnd = front->handle;
        win = std::make_unique<TNgrafF>();
        win->resize(kWidth, kHeight);
        win->show();
        // The layout of the image follows show, so the test waits for the image to reach the full
        // window size.
        ASSERT_TRUE(plat::DelayUntil(
            [&] { return win->GrafIM->width() == kWidth && win->GrafIM->height() == kHeight; }, 3000));
    }

    // The window is destroyed while FrontWnd still names the probe, and only then is the probe
    // freed.
    void TearDown() override
    {
        win.reset();
        FrontWnd = 0;
        front.reset();
        GraphPaused = false;
        GraphPainting = false;
        ScaleFixed = false;
        ScaleAdaptive = true;
        // Restores the clock that the paint-time test replaces.
        plat::SetTickSourceForTest({});
        ClearGraphPoints();
    }

    // The last drawing held by the image, not what the screen shows; the two can differ in size
    // until the next drawing.
    const QImage& Bitmap() const { return win->GrafIM->Bitmap; }
    QColor Pixel(int x, int y) const { return Bitmap().pixelColor(x, y); }
    // The colour the window shows where nothing is drawn, used to prove areas empty.
    QColor Background() const { return win->palette().color(QPalette::Window); }

    // Leaves voltage as the only series with a line, so coloured pixels can be traced to voltage
    // records.
    void OnlyVoltage()
    {
        ShowCurr = ShowPow = ShowRes = false;
    }

    // Sends a whole left click (press and release) to the image.
    void ClickImage(Qt::MouseButton button = Qt::LeftButton)
    {
        // Press and release are both sent straight to the image, without going through the event
        // loop.
        const QPointF at(10, 10);
        QMouseEvent press(QEvent::MouseButtonPress, at, win->GrafIM->mapToGlobal(at), button, button, Qt::NoModifier);
        QApplication::sendEvent(win->GrafIM, &press);
        QMouseEvent release(QEvent::MouseButtonRelease, at, win->GrafIM->mapToGlobal(at), button, Qt::NoButton,
                            Qt::NoModifier);
        QApplication::sendEvent(win->GrafIM, &release);
    }

    // Only the column matters to the cursor; the row is fixed at 50.
    void MoveMouse(int x)
    {
        const QPointF at(x, 50);
        QMouseEvent move(QEvent::MouseMove, at, win->GrafIM->mapToGlobal(at), Qt::NoButton, Qt::NoButton,
                         Qt::NoModifier);
        QApplication::sendEvent(win->GrafIM, &move);
    }

    // 120 is one notch; while paused, a negative angle steps the position one record older.
    void Wheel(int angle)
    {
        const QPointF at(10, 10);
        QWheelEvent ev(at, win->GrafIM->mapToGlobal(at), QPoint(), QPoint(0, angle), Qt::NoButton, Qt::NoModifier,
                       Qt::NoScrollPhase, false);
        QApplication::sendEvent(win->GrafIM, &ev);
    }

    // Pauses without drawing anything of interest, then forgets the events.
    void Pause()
    {
        // Calls the click handler directly. The pause draws and posts FW_GRAPHPAUSED, which
        // ProcessMessages delivers so that clearing the list drops it too.
        win->GrafIMClick();
        ASSERT_TRUE(GraphPaused.load());
        plat::ProcessMessages();
        front->events.clear();
    }

    // PaintTimeAvg stays -1 until a drawing has been timed, so a value of 0 or more shows a
    // drawing ran since the last ForgetDrawing.
    bool Drawn() const { return win->PaintTimeAvg >= 0; }
    // Also makes the next drawing's time be taken unsmoothed.
    void ForgetDrawing() { win->PaintTimeAvg = -1.0; }

    // Pixels of a colour in the bitmap, anywhere.
    int CountColor(const QColor& c) const
    {
        // A full scan of the bitmap; for 500 by 200 that is 100000 reads.
        int n = 0;
        for (int y = 0; y < Bitmap().height(); ++y)
            for (int x = 0; x < Bitmap().width(); ++x)
                n += Bitmap().pixelColor(x, y) == c;
        return n;
    }

    // Row of a value in the last drawing (a paused window is 13 px lower:
    // the scrollbar takes its room).
    int Row(double v, const SeriesRange& r) const
    {
        // Recomputes the drawing's own mapping from the range the test expects, so pixels can be
        // named by value.
        const int h = Bitmap().height();
        return ValueRow(v, r, ScaleFactor(h, r), h);
    }

    std::unique_ptr<FrontEvents> front;
    std::unique_ptr<TNgrafF> win;
};

} // namespace

// Construction registers the window and sets NgrafF; destruction clears both.
TEST_F(GraphWindowTest, CreatedWithItsComponentsAndHandle)
{
    EXPECT_EQ(win->objectName(), "NgrafF");
    EXPECT_EQ(win->GrafIM->objectName(), "GrafIM");
    EXPECT_EQ(win->GrafHistScB->objectName(), "GrafHistScB");
    EXPECT_EQ(NgrafF, win.get());
    EXPECT_NE(GraphWnd.load(), 0);
    EXPECT_TRUE(plat::IsWindowRegistered(GraphWnd));
    // The history range starts at -100 to 0 before any record arrives, and the scrollbar stays
    // hidden while live.
    EXPECT_EQ(win->GrafHistScB->minimum(), -100);
    EXPECT_EQ(win->GrafHistScB->maximum(), 0);
    EXPECT_EQ(win->GrafHistScB->value(), 0);
    EXPECT_EQ(win->GrafHistScB->height(), 13);
    EXPECT_TRUE(win->GrafHistScB->isHidden());
    EXPECT_EQ(win->GrafIM->cursor().shape(), Qt::CrossCursor);
    // -1 means no cursor column.
    EXPECT_EQ(win->CursorX, -1);
    EXPECT_EQ(win->PaintTimeAvg, -1.0);
    EXPECT_TRUE(ShowVolt && ShowCurr && ShowPow && ShowRes);
    // The label band is the font's line height times 1.61, truncated.
    EXPECT_EQ(win->LabelBottom, static_cast<int>(QFontMetrics(win->font()).height() * 1.61));
    win.reset();
    EXPECT_EQ(GraphWnd.load(), 0);
    EXPECT_EQ(NgrafF, nullptr);
}

TEST_F(GraphWindowTest, ClickPausesAndResumesAndTellsTheFrontPanel)
{
    // A click pauses, draws at once and shows the scrollbar. The front panel then gets
    // FW_GRAPHPAUSED with parameter 0, and no FW_HIDELABEL.
    FillBuffer(10, [](int i) { return VoltOnly(i); });
    ClickImage();
    EXPECT_TRUE(GraphPaused.load());
    EXPECT_FALSE(win->GrafHistScB->isHidden());
    EXPECT_TRUE(Drawn());
    ASSERT_TRUE(plat::DelayUntil([&] { return front->Count(FW_GRAPHPAUSED) == 1; }, 2000));
    EXPECT_EQ(front->events.back().second, 0);
    EXPECT_EQ(front->Count(FW_HIDELABEL), 0);

    // The second click resumes, hides the scrollbar, draws again and posts FW_HIDELABEL.
    ForgetDrawing();
    ClickImage();
    EXPECT_FALSE(GraphPaused.load());
    EXPECT_TRUE(win->GrafHistScB->isHidden());
    EXPECT_TRUE(Drawn());
    ASSERT_TRUE(plat::DelayUntil([&] { return front->Count(FW_HIDELABEL) == 1; }, 2000));
    EXPECT_EQ(front->events.back().second, 0);

    // Only the left button clicks.
    ClickImage(Qt::RightButton);
    EXPECT_FALSE(GraphPaused.load());
}

TEST_F(GraphWindowTest, TenPointsGrowFromTheLeftEdge)
{
    // Ten records in a 500-column image give last = 9, so record i sits in column 9 - i, and the
    // dynamic scale runs from 1 V to 10 V.
    OnlyVoltage();
    // Record 0 (the newest) is 10 V, record 9 (the oldest) 1 V.
    FillBuffer(10, [](int i) { return VoltOnly(10 - i); });
    win->DrawGraph();
    ASSERT_EQ(Bitmap().size(), QSize(kWidth, kHeight));
    const SeriesRange r{10, 1};
    EXPECT_EQ(Pixel(9, Row(10, r)), kVoltColor);            // newest at column 9, on row 1
    EXPECT_EQ(Row(10, r), 1);
    EXPECT_EQ(Pixel(0, Row(1, r)), kVoltColor);             // oldest at column 0, bottom row
    EXPECT_EQ(Row(1, r), kHeight - 2);
    EXPECT_EQ(Pixel(5, Row(6, r)), kVoltColor);             // column 5 carries record 4
    // Nothing right of the newest point (above the minimum label's rows).
    for (int x = 10; x < kWidth; x += 7)
        for (int y = 40; y < kHeight - win->LabelBottom - 2; y += 5)
            ASSERT_EQ(Pixel(x, y), Background()) << x << "," << y;
}

TEST_F(GraphWindowTest, CursorReadoutOnlyOverAPoint)
{
    // Ten records one millisecond apart, record i being 10 - i volts, so the readout's time tells
    // which record was picked.
    plat::DateTimeParts t;
    t.year = 2024;
    t.month = 1;
    t.day = 2;
    t.hour = 13;
    t.minute = 4;
    t.second = 5;
    std::vector<TGraphPoint> pts;
    for (int i = 0; i < 10; ++i) {
        t.msec = i;
        pts.push_back(TGraphPoint{plat::EncodeDateTime(t), 10.0 - i, 0.5, 5, 20});
    }
    FillBuffer(10, [&](int i) { return pts[static_cast<size_t>(i)]; });
    // While paused, a mouse move redraws at once instead of waiting for a point.
    Pause();

    GraphReadout = "untouched";
    MoveMouse(20);   // beyond the newest point: no cursor
    // The column is stored even where no record lies; the drawing just adds no cursor.
    EXPECT_EQ(win->CursorX, 20);
    EXPECT_TRUE(Drawn());
    plat::ProcessMessages();
    EXPECT_EQ(front->Count(FW_GRAPHREADOUT), 0);
    EXPECT_EQ(GraphReadout, "untouched");
    EXPECT_EQ(CountColor(kSilver), 0);

    MoveMouse(5);   // column 5 carries record 9 - 5 = 4
    EXPECT_EQ(GraphReadout, ReadoutText(pts[4]));
    EXPECT_EQ(GraphReadout, "6.00V  0.50A  5.00W  20.00\u03A9  13:04:05.004");
    ASSERT_TRUE(plat::DelayUntil([&] { return front->Count(FW_GRAPHREADOUT) == 1; }, 2000));
    EXPECT_EQ(front->events.back().second, 0);
    // The silver line runs from row 1 to the bottom; current, power and
    // resistance are constant and so lie on the bottom row, where their
    // squares are drawn in the order resistance, power, current.
    const int h = Bitmap().height();
    // While paused the scrollbar takes 13 rows: 200 - 13 = 187.
    EXPECT_EQ(h, kHeight - 13);
    EXPECT_EQ(Pixel(5, 1), kSilver);
    EXPECT_EQ(Pixel(5, h / 2 + 30), kSilver);
    EXPECT_EQ(Pixel(5, h - 1), kSilver);
    // The current square, drawn last, covers at least columns 3 to 7 around the cursor column on
    // this row.
    EXPECT_EQ(Pixel(3, h - 4), kCurrColor);
    EXPECT_EQ(Pixel(7, h - 4), kCurrColor);
}

TEST_F(GraphWindowTest, HiddenSeriesKeepTheirCursorSquareAndReadout)
{
    // A hidden series loses its line and labels, yet keeps its cursor square and its place in the
    // readout.
    ShowPow = false;
    // Voltage and current cross the picture; power and resistance are
    // constant and lie on the bottom row, the power square over the
    // resistance square.
    FillBuffer(50, [](int i) { return TGraphPoint{0, 12.0 + 0.1 * i, 3.0 - 0.01 * i, 40.0, 8.0}; });
    win->DrawGraph();
    EXPECT_EQ(CountColor(kPowColor), 0);   // no line, no labels
    EXPECT_GT(CountColor(kVoltColor), 0);
    EXPECT_GT(CountColor(kCurrColor), 0);
    EXPECT_GT(CountColor(kResColor), 0);

    Pause();
    MoveMouse(30);
    // Only the small cursor square carries the power colour, hence fewer than 25 pixels.
    EXPECT_GT(CountColor(kPowColor), 0);   // the square
    EXPECT_LT(CountColor(kPowColor), 25);
    EXPECT_NE(GraphReadout.find("W  "), std::string::npos);
    EXPECT_NE(GraphReadout.find("  40.00W  "), std::string::npos);
}

TEST_F(GraphWindowTest, HistoryScrollbarAndPositions)
{
    OnlyVoltage();
    // With 600 records, 100 do not fit the width, so the minimum becomes -100.
    FillBuffer(600, [](int i) { return VoltOnly(i); });
    win->GraphNewPoint();
    EXPECT_EQ(win->GrafHistScB->minimum(), -100);
    EXPECT_TRUE(Drawn());
    Pause();

    // With the cursor on the newest column the readout names record first, which equals minus the
    // position.
    win->CursorX = kWidth - 1;   // the newest column
    win->GrafHistScB->setValue(-100);   // a change redraws while paused
    EXPECT_EQ(GraphReadout, ReadoutText(VoltOnly(100)));
    // Records 100 to 599: the oldest at column 0 on row 1.
    EXPECT_EQ(Pixel(0, Row(599, {599, 100})), kVoltColor);
    EXPECT_EQ(Row(599, {599, 100}), 1);

    win->GrafHistScB->setValue(0);
    // Back at 0, the newest column shows record 0.
    EXPECT_EQ(GraphReadout, ReadoutText(VoltOnly(0)));

    // 9000 points: the history covers 8192 of them.
    FillBuffer(9000, [](int i) { return VoltOnly(i); });
    win->GraphNewPoint();
    // 9000 appends store 8192 records, and 8192 - 500 gives -7692.
    EXPECT_EQ(win->GrafHistScB->minimum(), -7692);
    EXPECT_EQ(win->GrafHistScB->value(), 0);   // lowering the minimum keeps the position
    win->GrafHistScB->setValue(-7692);
    // Record 7692 reads 7692 V, printed with the kilo prefix as 7.69kV.
    EXPECT_EQ(GraphReadout, "7.69kV  0.00\u03BCA  0.00\u03BCW  0.00\u03BC\u03A9  00:00:00.000");
    // Column 0 shows record 7692 + 499 = 8191.
    win->CursorX = 0;
    win->DrawGraph();
    EXPECT_EQ(GraphReadout.substr(0, 7), "8.19kV ");   // record 8191, the oldest shown

    // Raising the minimum above the position moves the position up to it.
    FillBuffer(700, [](int i) { return VoltOnly(i); });
    win->GraphNewPoint();
    // 700 appends give -200; the position held -7692, below the new minimum, and is raised to it.
    EXPECT_EQ(win->GrafHistScB->minimum(), -200);
    EXPECT_EQ(win->GrafHistScB->value(), -200);
    // A buffer narrower than the image leaves the minimum alone.
    FillBuffer(100, [](int i) { return VoltOnly(i); });
    // HistoryMinimum gives 0 here, but the scrollbar keeps -200.
    win->GraphNewPoint();
    EXPECT_EQ(win->GrafHistScB->minimum(), -200);
}

TEST_F(GraphWindowTest, ResumedGraphKeepsItsPosition)
{
    // The position set while paused survives the resume; the live drawing at -40 shows record 40
    // in the newest column.
    OnlyVoltage();
    FillBuffer(600, [](int i) { return VoltOnly(i); });
    win->GraphNewPoint();
    Pause();
    win->GrafHistScB->setValue(-40);
    win->GrafIMClick();   // resume
    EXPECT_FALSE(GraphPaused.load());
    EXPECT_EQ(win->GrafHistScB->value(), -40);
    win->CursorX = kWidth - 1;
    win->GraphNewPoint();
    EXPECT_EQ(GraphReadout, ReadoutText(VoltOnly(40)));
}

TEST_F(GraphWindowTest, NewPointDrawsOnlyWhileLiveAndVisible)
{
    FillBuffer(600, [](int i) { return VoltOnly(i); });
    // While hidden, a new point neither draws nor updates the history range.
    win->hide();
    win->GraphNewPoint();
    EXPECT_FALSE(Drawn());
    EXPECT_EQ(win->GrafHistScB->minimum(), -100);   // untouched: not -100 by computing
    // 900 records would give -400, so the unchanged -100 proves no update happened.
    FillBuffer(900, [](int i) { return VoltOnly(i); });
    win->GraphNewPoint();
    EXPECT_EQ(win->GrafHistScB->minimum(), -100);
    win->show();
    ASSERT_TRUE(plat::DelayUntil([&] { return win->isVisible(); }, 2000));

    // While paused, a new point updates the range to -400 without drawing; after resuming it draws
    // again.
    Pause();
    ForgetDrawing();
    win->GraphNewPoint();
    EXPECT_FALSE(Drawn());
    EXPECT_EQ(win->GrafHistScB->minimum(), -400);   // the history still grows
    win->GrafIMClick();
    ForgetDrawing();
    win->GraphNewPoint();
    EXPECT_TRUE(Drawn());
}

TEST_F(GraphWindowTest, MouseWhileLiveWaitsForTheNextPoint)
{
    // While live, a mouse move only records the column; the readout waits for the next drawing,
    // which shows record 9 - 5 = 4.
    FillBuffer(10, [](int i) { return VoltOnly(i); });
    MoveMouse(5);
    EXPECT_EQ(win->CursorX, 5);
    EXPECT_FALSE(Drawn());
    plat::ProcessMessages();
    EXPECT_EQ(front->Count(FW_GRAPHREADOUT), 0);

    win->GraphNewPoint();
    EXPECT_EQ(GraphReadout, ReadoutText(VoltOnly(4)));
    ASSERT_TRUE(plat::DelayUntil([&] { return front->Count(FW_GRAPHREADOUT) == 1; }, 2000));

    // Leaving the image clears the cursor, so the next drawing posts no readout and draws no
    // silver line.
    QEvent leave(QEvent::Leave);
    QApplication::sendEvent(win->GrafIM, &leave);
    EXPECT_EQ(win->CursorX, -1);
    win->GraphNewPoint();
    plat::ProcessMessages();
    EXPECT_EQ(front->Count(FW_GRAPHREADOUT), 1);
    EXPECT_EQ(CountColor(kSilver), 0);
}

TEST_F(GraphWindowTest, WheelStepsThroughTheHistoryWhilePaused)
{
    // While live, the wheel does nothing and the position stays 0.
    FillBuffer(600, [](int i) { return VoltOnly(i); });
    win->GraphNewPoint();
    Wheel(-120);   // live: the scrollbar is hidden
    EXPECT_EQ(win->GrafHistScB->value(), 0);

    Pause();
    ForgetDrawing();
    // While paused, each notch moves one record and redraws; the position is held between the
    // minimum and 0.
    Wheel(-120);
    EXPECT_EQ(win->GrafHistScB->value(), -1);
    EXPECT_TRUE(Drawn());
    Wheel(120);
    Wheel(120);
    EXPECT_EQ(win->GrafHistScB->value(), 0);   // limited at 0
    win->GrafHistScB->setValue(-100);
    Wheel(-120);
    EXPECT_EQ(win->GrafHistScB->value(), -100);   // limited at the minimum
}

TEST_F(GraphWindowTest, WindowMessages)
{
    FillBuffer(10, [](int i) { return VoltOnly(i); });
    // GW_REDRAW arrives through the message queue and draws.
    plat::PostMessage(GraphWnd, plat::LM_GRAPHWND, GW_REDRAW, 0);
    EXPECT_TRUE(plat::DelayUntil([&] { return Drawn(); }, 2000));

    win->ResizePending = false;
    ForgetDrawing();
    // Code 7 is ignored, while GW_RESIZE draws and clears ResizePending.
    plat::PostMessage(GraphWnd, plat::LM_GRAPHWND, 7, 0);   // unknown: ignored
    plat::PostMessage(GraphWnd, plat::LM_GRAPHWND, GW_RESIZE, 0);
    EXPECT_TRUE(plat::DelayUntil([&] { return Drawn(); }, 2000));
    EXPECT_FALSE(win->ResizePending);
    EXPECT_EQ(Bitmap().size(), QSize(kWidth, kHeight));

    ForgetDrawing();
    plat::PostMessage(GraphWnd, plat::LM_GRAPHWND, 7, 0);
    // A short wait shows that the unknown code alone draws nothing.
    plat::Delay(20);
    EXPECT_FALSE(Drawn());
}

TEST_F(GraphWindowTest, BoundsChangeResizesTheBitmapAtTheNextDrawing)
{
    // A size change of the image only marks ResizePending; the bitmap keeps its old size until
    // DrawGraph builds a new one.
    FillBuffer(10, [](int i) { return VoltOnly(i); });
    win->DrawGraph();
    EXPECT_FALSE(win->ResizePending);
    win->resize(kWidth + 40, kHeight + 20);
    ASSERT_TRUE(plat::DelayUntil([&] { return win->GrafIM->width() == kWidth + 40; }, 2000));
    EXPECT_TRUE(win->ResizePending);
    EXPECT_EQ(Bitmap().size(), QSize(kWidth, kHeight));   // no drawing yet
    win->DrawGraph();
    EXPECT_EQ(Bitmap().size(), QSize(kWidth + 40, kHeight + 20));
    EXPECT_FALSE(win->ResizePending);
}

TEST_F(GraphWindowTest, DrawingUnderWayDropsTheRequest)
{
    // With GraphPainting already set, DrawGraph returns without drawing and leaves the flag to its
    // owner; mouse moves are dropped too.
    GraphPainting = true;
    win->DrawGraph();
    EXPECT_FALSE(Drawn());
    EXPECT_TRUE(GraphPainting.load());   // still the other drawing's
    MoveMouse(3);
    EXPECT_EQ(win->CursorX, -1);         // ignored while a drawing runs
    // Once the flag is free, DrawGraph draws and clears it again.
    GraphPainting = false;
    win->DrawGraph();
    EXPECT_TRUE(Drawn());
    EXPECT_FALSE(GraphPainting.load());
}

TEST_F(GraphWindowTest, TooWideImageIsNotDrawnButTimed)
{
    // At GraphMaxWidth the bitmap is not built, yet the drawing is timed and the flag cleared; one
    // column narrower, it is drawn.
    FillBuffer(5000, [](int i) { return VoltOnly(i); });
    win->resize(GraphMaxWidth, kHeight);
    ASSERT_TRUE(plat::DelayUntil([&] { return win->GrafIM->width() == GraphMaxWidth; }, 2000));
    win->DrawGraph();
    EXPECT_TRUE(Drawn());
    EXPECT_FALSE(GraphPainting.load());
    EXPECT_TRUE(Bitmap().isNull());
    win->resize(GraphMaxWidth - 1, kHeight);
    ASSERT_TRUE(plat::DelayUntil([&] { return win->GrafIM->width() == GraphMaxWidth - 1; }, 2000));
    win->DrawGraph();
    EXPECT_EQ(Bitmap().width(), GraphMaxWidth - 1);
}

TEST_F(GraphWindowTest, PaintTimeIsSmoothedAndPublished)
{
    // Each drawing consumes two ticks. 1000 and 1010 give 10 ms, taken as is; 2000 and 2030 give
    // 30 ms, smoothed to 10 + 20 / 20 = 11. An empty queue returns 5000.
    auto ticks = std::make_shared<std::deque<uint64_t>>(std::deque<uint64_t>{1000, 1010, 2000, 2030});
    plat::SetTickSourceForTest([ticks] {
        if (ticks->empty())
            return uint64_t{5000};
        const uint64_t t = ticks->front();
        ticks->pop_front();
        return t;
    });
    win->DrawGraph();
    EXPECT_DOUBLE_EQ(win->PaintTimeAvg, 10);
    // PaintTimeMs publishes the same average.
    EXPECT_DOUBLE_EQ(PaintTimeMs, 10);
    win->DrawGraph();
    EXPECT_DOUBLE_EQ(win->PaintTimeAvg, 11);
    EXPECT_DOUBLE_EQ(PaintTimeMs, 11);
}

TEST_F(GraphWindowTest, EmptyBufferDrawsNoLine)
{
    // Appending and then clearing leaves an empty buffer, not one never written.
    for (int i = 0; i < 20; ++i)
        AddGraphPoint(5, 1, 5, 5);
    ClearGraphPoints();
    // With no records the dynamic scale keeps its crossed start values, and only their labels
    // carry colour.
    win->DrawGraph();
    ASSERT_FALSE(Bitmap().isNull());
    // Only the labels carry colour: everything below them and right of the
    // resistance label is background.
    for (int x = 0; x < kWidth; x += 3)
        for (int y = 40; y < kHeight - win->LabelBottom - 2; y += 3)
            ASSERT_EQ(Pixel(x, y), Background()) << x << "," << y;
    // The widest label: the resistance column's start value.
    const int labelsEnd = 220 + QFontMetrics(win->font()).horizontalAdvance(QString::fromUtf8("-1000000000000000.00G\u03A9"));
    ASSERT_LT(labelsEnd, kWidth - 20);
    for (int x = labelsEnd + 2; x < kWidth; x += 3)
        for (int y = 0; y < kHeight; y += 3)
            ASSERT_EQ(Pixel(x, y), Background()) << x << "," << y;
    EXPECT_FALSE(GraphPainting.load());
}

TEST_F(GraphWindowTest, FullBufferWithUnreadableValuesDrawsEverywhere)
{
    // 10000 appends in a cycle of seven kinds: the unreadable marker, NaN, infinities, values near
    // the double limits, and three ordinary records.
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    FillBuffer(10000, [&](int i) {
        switch (i % 7) {
        case 0:
            return TGraphPoint{0, MeasErrorValue, MeasErrorValue, MeasErrorValue, MeasErrorValue};
        case 1:
            return TGraphPoint{0, nan, nan, nan, nan};
        case 2:
            return TGraphPoint{0, inf, -inf, inf, -inf};
        case 3:
            return TGraphPoint{0, 1e308, -1e308, 1e300, -1e300};
        default:
            return TGraphPoint{0, 12.0, 1.0, 12.0, 12.0};
        }
    });
    const struct {
        bool fixed, adaptive;
    } modes[] = {{false, false}, {true, false}, {true, true}};
    // Non-finite and huge statistics feed the adaptive mode.
    StatVoltMax = std::numeric_limits<double>::quiet_NaN();
    StatVoltMin = -1e300;
    // For each scale mode, several positions and cursor columns: every drawing must finish and
    // free GraphPainting.
    for (const auto& m : modes) {
        ScaleFixed = m.fixed;
        ScaleAdaptive = m.adaptive;
        win->GraphNewPoint();
        Pause();
        // The newest position, one step back, the middle and the oldest.
        for (int pos : {0, -1, -3000, -7692}) {
            win->GrafHistScB->setValue(pos);
            for (int x : {0, 3, kWidth - 1}) {
                ForgetDrawing();
                MoveMouse(x);
                EXPECT_TRUE(Drawn());
            }
        }
        // Resumes so the next mode starts live and GraphNewPoint draws.
        win->GrafIMClick();
        EXPECT_FALSE(GraphPainting.load());
    }
    // 10000 appends exceed the 8192 stored records, so the minimum is 8192 - 500.
    EXPECT_EQ(win->GrafHistScB->minimum(), -7692);
}

TEST_F(GraphWindowTest, AllEqualValuesLieOnTheBottomRow)
{
    OnlyVoltage();
    // 500 equal values fill the width; the range collapses to max = min, so each value lies on row
    // 198.
    FillBuffer(kWidth, [](int) { return VoltOnly(12.0); });
    win->DrawGraph();
    for (int x = 300; x < kWidth; x += 11)
        EXPECT_EQ(Pixel(x, kHeight - 2), kVoltColor) << x;
}

TEST_F(GraphWindowTest, FixedAndAdaptiveScalesPlaceTheLine)
{
    OnlyVoltage();
    // Fixed scale: VoltLimit 60 gives a range of 60 to 0.
    FillBuffer(kWidth, [](int) { return VoltOnly(30.0); });
    ScaleFixed = true;
    ScaleAdaptive = false;
    VoltLimit = 60.0;
    win->DrawGraph();
    const int fixedRow = Row(30, {60, 0});
    EXPECT_EQ(Pixel(400, fixedRow), kVoltColor);

    // Adaptive scale: 31.7 and 28.2 widen to 32 and 27, so the line moves and its fixed-scale row
    // returns to background.
    ScaleAdaptive = true;
    StatVoltMax = 31.7;
    StatVoltMin = 28.2;
    win->DrawGraph();
    const int adaptiveRow = Row(30, {32, 27});
    ASSERT_NE(adaptiveRow, fixedRow);
    EXPECT_EQ(Pixel(400, adaptiveRow), kVoltColor);
    EXPECT_EQ(Pixel(400, fixedRow), Background());
}

TEST_F(GraphWindowTest, ShowingTakesTheMonospaceFontAndKeepsAPausedScrollbar)
{
    // Showing applies MonospaceFontName, recomputes the label band and sets the scrollbar's
    // visibility from GraphPaused.
    win->hide();
    MonospaceFontName = "Monospace";
    GraphPaused = true;
    win->show();
    ASSERT_TRUE(plat::DelayUntil([&] { return win->isVisible(); }, 2000));
    EXPECT_EQ(win->font().family(), "Monospace");
    EXPECT_EQ(win->LabelBottom, static_cast<int>(QFontMetrics(win->font()).height() * 1.61));
    EXPECT_FALSE(win->GrafHistScB->isHidden());
    win->hide();
    GraphPaused = false;
    win->show();
    ASSERT_TRUE(plat::DelayUntil([&] { return win->isVisible(); }, 2000));
    EXPECT_TRUE(win->GrafHistScB->isHidden());
}

// The image paints every pixel itself (nothing is filled beneath it first):
// the bitmap where it reaches, the window's background where it does not
// (before the first drawing, and after the window grew until the next one).
TEST_F(GraphWindowTest, ImagePaintsTheBitmapAndTheBackgroundOnItsOwn)
{
    // WA_OpaquePaintEvent tells Qt not to clear beneath the image, so every pixel must come from
    // the image's own painting.
    EXPECT_TRUE(win->GrafIM->testAttribute(Qt::WA_OpaquePaintEvent));
    auto grabbed = [&] { return win->GrafIM->grab().toImage().convertToFormat(QImage::Format_RGB32); };
    auto allBackground = [&](const QImage& img, const QRect& area) {
        for (int y = area.top(); y <= area.bottom(); y += 3)
            for (int x = area.left(); x <= area.right(); x += 3)
                if (img.pixelColor(x, y) != Background())
                    return false;
        return true;
    };

    // Before any drawing the whole image shows background.
    QImage shown = grabbed();
    ASSERT_EQ(shown.size(), QSize(kWidth, kHeight));
    EXPECT_TRUE(allBackground(shown, shown.rect()));

    FillBuffer(300, [](int i) { return TGraphPoint{0, 10.0 + (i % 17), 1.0 + 0.1 * (i % 5), 20.0, 5.0}; });
    win->DrawGraph();
    // After a drawing the screen matches the bitmap exactly.
    EXPECT_EQ(grabbed(), Bitmap());

    win->resize(kWidth + 40, kHeight + 20);
    ASSERT_TRUE(plat::DelayUntil([&] { return win->GrafIM->width() == kWidth + 40; }, 2000));
    // Grown before the next drawing, the image shows the old bitmap at the top left and background
    // in the new strips.
    shown = grabbed();
    EXPECT_EQ(shown.copy(0, 0, kWidth, kHeight), Bitmap());
    EXPECT_TRUE(allBackground(shown, QRect(kWidth, 0, 40, kHeight + 20)));
    EXPECT_TRUE(allBackground(shown, QRect(0, kHeight, kWidth + 40, 20)));
}
