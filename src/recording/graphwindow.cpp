#include "recording/graphwindow.h"

#include "app/events.h"
#include "app/sharedu.h"

TNgrafF* NgrafF = nullptr;
std::string GraphReadout;
std::atomic<bool> ScaleFixed{false};
std::atomic<bool> ScaleAdaptive{false};

TNgrafF::TNgrafF(QWidget* parent)
    : QWidget(parent, parent ? Qt::WindowFlags() : Qt::WindowFlags(Qt::Window | Qt::FramelessWindowHint))
{
    setObjectName(QStringLiteral("NgrafF"));
    setWindowTitle(QStringLiteral("Graph"));
    setAutoFillBackground(true);
    NgrafF = this;
    handle_ = plat::RegisterWindow(this);
    GraphWnd = handle_;
}

TNgrafF::~TNgrafF()
{
    if (handle_)
        plat::UnregisterWindow(handle_);
    if (GraphWnd == handle_)
        GraphWnd = 0;
    if (NgrafF == this)
        NgrafF = nullptr;
}

intptr_t TNgrafF::HandleMessage(int msg, intptr_t wParam, intptr_t lParam)
{
    if (msg == plat::LM_GRAPHWND)
        GraphWndMessage(static_cast<int64_t>(wParam), static_cast<int64_t>(lParam));
    return 0;
}

void TNgrafF::GraphWndMessage(int64_t code, int64_t /*arg*/)
{
    switch (code) {
    case GW_REDRAW:
    case GW_RESIZE:
        DrawGraph();
        break;
    default:
        break;
    }
}

void TNgrafF::GraphNewPoint() {}

void TNgrafF::DrawGraph() {}
