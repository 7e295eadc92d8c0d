#pragma once
// The graph window: a frameless window that the front panel docks into its
// own client area. It draws the newest points of the graph buffer as four
// lines (voltage, current, power, resistance), can be paused to browse older
// points with a scrollbar and the mouse wheel, and shows a cross-hair whose
// values go to the front panel's status bar. The arithmetic lives in
// graph_plot, the painting in graph_render; this class only wires them to
// the widgets and to the buffer.
#include <QImage>
#include <QWidget>
#include <atomic>
#include <cstdint>
#include <string>

#include "platform/messages.h"
#include "recording/graph_plot.h"
#include "recording/graph_render.h"

class QScrollBar;
class TNgrafF;

// The image that fills the window: it shows the bitmap the last drawing made
// and hands mouse events to the window's handlers. It paints every pixel
// itself (opaque), so nothing is drawn beneath it first on every new point.
class TGraphImage : public QWidget {
public:
    explicit TGraphImage(TNgrafF* owner);
    QImage Bitmap;

protected:
    void paintEvent(QPaintEvent* e) override;
    void resizeEvent(QResizeEvent* e) override;
    void mousePressEvent(QMouseEvent* e) override;
    void mouseReleaseEvent(QMouseEvent* e) override;
    void mouseMoveEvent(QMouseEvent* e) override;
    void leaveEvent(QEvent* e) override;
    void wheelEvent(QWheelEvent* e) override;

private:
    TNgrafF* owner_;
    bool leftPressed_ = false;
};

class TNgrafF : public QWidget, public plat::MessageReceiver {
    Q_OBJECT
public:
    explicit TNgrafF(QWidget* parent = nullptr);
    ~TNgrafF() override;

    TGraphImage* GrafIM = nullptr;
    QScrollBar* GrafHistScB = nullptr;

    // Cursor column in the image, -1 for none.
    int CursorX = -1;
    // Re-size the bitmap to the image at the next drawing.
    bool ResizePending = true;
    // Distance of the minimum labels from the bottom edge, px.
    int LabelBottom = 0;
    int64_t PaintStartTick = 0;
    // Smoothed paint time in ms; below 0 until the first drawing.
    double PaintTimeAvg = -1.0;

    intptr_t HandleMessage(int msg, intptr_t wParam, intptr_t lParam) override;
    void GraphWndMessage(int64_t code, int64_t arg);

    // A new point is in the graph buffer.
    void GraphNewPoint();
    void DrawGraph();
    void UpdatePaintTime();

    void FormCreate();
    void FormShow();
    void FormChangeBounds();
    void FormWindowStateChange();
    void GrafIMClick();
    void GrafIMMouseMove(int x);
    void GrafIMMouseLeave();
    void GrafIMMouseWheelDown();
    void GrafIMMouseWheelUp();
    void GrafHistScBChange();

protected:
    void showEvent(QShowEvent* e) override;
    void resizeEvent(QResizeEvent* e) override;
    void moveEvent(QMoveEvent* e) override;
    void changeEvent(QEvent* e) override;

private:
    plat::HWND handle_ = 0;
    GraphLabelCache labels_;
};

extern TNgrafF* NgrafF;

// Values under the graph cursor, shown by the front panel on FW_GRAPHREADOUT.
extern std::string GraphReadout;
// Graph scale modes, taken from the View menu when the main window is shown.
extern std::atomic<bool> ScaleFixed;
extern std::atomic<bool> ScaleAdaptive;
// Which series the graph draws; all set at creation, toggled by a click on the
// front panel's matching display.
extern bool ShowVolt, ShowCurr, ShowPow, ShowRes;
// Smoothed time of one drawing in ms, shown in the front panel's status line.
extern double PaintTimeMs;

// What the scales read, gathered from the shared state: the ratings as the
// front panel uses them and the statistics' extremes.
GraphRatings CurrentGraphRatings();
GraphStatExtremes CurrentStatExtremes();
