#pragma once
// The graph window: a frameless window that the front panel docks into its
// own client area. It holds its handle and answers LM_GRAPHWND; the drawing
// itself is still to come (DrawGraph and GraphNewPoint are empty).
#include <QWidget>
#include <atomic>
#include <string>

#include "platform/messages.h"

class TNgrafF : public QWidget, public plat::MessageReceiver {
    Q_OBJECT
public:
    explicit TNgrafF(QWidget* parent = nullptr);
    ~TNgrafF() override;

    intptr_t HandleMessage(int msg, intptr_t wParam, intptr_t lParam) override;
    void GraphWndMessage(int64_t code, int64_t arg);

    // A new point is in the graph buffer.
    void GraphNewPoint();
    void DrawGraph();

private:
    plat::HWND handle_ = 0;
};

extern TNgrafF* NgrafF;

// Values under the graph cursor, shown by the front panel on FW_GRAPHREADOUT.
extern std::string GraphReadout;
// Graph scale modes, taken from the View menu when the main window is shown.
extern std::atomic<bool> ScaleFixed;
extern std::atomic<bool> ScaleAdaptive;
