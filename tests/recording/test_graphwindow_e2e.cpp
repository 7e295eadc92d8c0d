// The graph window fed by the real client thread polling the simulated power
// supply on loopback: announced points redraw it, and pausing it stops the
// buffer from growing while the polls go on.
#include <gtest/gtest.h>

#include <QColor>
#include <memory>
#include <mutex>

#include "app/events.h"
#include "app/sharedu.h"
#include "connection/client_state.h"
#include "connection/client_thread.h"
#include "connection/mailbox.h"
#include "connection/pending_log.h"
#include "platform/messages.h"
#include "psusim.h"
#include "recording/graph_buffer.h"
#include "recording/graphwindow.h"

namespace {

// Stands in for the main window: counts events and hands FW_GRAPHPOINT to the
// graph window as the front panel's dispatcher does.
class FrontStandIn : public plat::MessageReceiver {
public:
    FrontStandIn() { handle = plat::RegisterWindow(this); }
    ~FrontStandIn() override { plat::UnregisterWindow(handle); }
    intptr_t HandleMessage(int msg, intptr_t code, intptr_t) override
    {
        if (msg != plat::LM_FRONTWND)
            return 0;
        switch (code) {
        case FW_GRAPHPOINT:
            ++graphPoints;
            if (NgrafF)
                NgrafF->GraphNewPoint();
            break;
        case FW_MEASUREMENT:
            ++measurements;
            break;
        case FW_GRAPHPAUSED:
            ++paused;
            break;
        case FW_HIDELABEL:
            ++resumed;
            break;
        default:
            break;
        }
        return 0;
    }
    plat::HWND handle = 0;
    int graphPoints = 0, measurements = 0, paused = 0, resumed = 0;
};

// Stands in for the communication window: empties the status lines and ends
// the thread when it asks for a disconnect.
class CommStandIn : public plat::MessageReceiver {
public:
    CommStandIn() { handle = plat::RegisterWindow(this); }
    ~CommStandIn() override { plat::UnregisterWindow(handle); }
    intptr_t HandleMessage(int msg, intptr_t code, intptr_t) override
    {
        if (msg != plat::LM_COMMWND)
            return 0;
        if (code == CW_FLUSHLOG) {
            PendingLog.clear();
        } else if (code == CW_DISCONNECT) {
            if (auto t = thread.lock())
                t->Terminate();
        }
        return 0;
    }
    plat::HWND handle = 0;
    std::weak_ptr<TClntTcpTh> thread;
};

int64_t PointCount()
{
    std::lock_guard<std::mutex> lock(ClientLock);
    return GraphCount;
}

} // namespace

TEST(GraphwindowE2E, PointsFromTheClientRedrawAndPauseStopsThem)
{
    InitSharedState();
    CommandMailbox = TCommandMailbox{};
    PendingLog.clear();
    ClearClientCounters();
    ClearGraphPoints();
    GraphPaused = false;
    GraphPainting = false;

    psusim::Simulator sim;
    std::string err;
    ASSERT_TRUE(sim.Start(&err)) << err;
    FrontStandIn front;
    CommStandIn comm;
    FrontWnd = front.handle;
    CommWnd = comm.handle;
    auto win = std::make_unique<TNgrafF>();
    win->resize(300, 150);
    win->show();

    auto t = plat::TThread::Create<TClntTcpTh>(true);
    t->FText = "127.0.0.1";
    t->PsuPort = sim.TcpPort();
    comm.thread = t;
    std::weak_ptr<TClntTcpTh> weak = t;
    t->Start();
    t.reset();

    EXPECT_TRUE(plat::DelayUntil([&] { return front.graphPoints >= 3 && win->PaintTimeAvg >= 0; }, 8000));
    EXPECT_GE(PointCount(), 3);
    EXPECT_EQ(win->GrafIM->Bitmap.size(), QSize(300, 150));
    // The output is off: every voltage is the same and lies on the bottom row.
    EXPECT_EQ(win->GrafIM->Bitmap.pixelColor(0, 148), QColor(0x00, 0x40, 0x80));
    EXPECT_EQ(win->GrafIM->Bitmap.pixelColor(1, 148), QColor(0x00, 0x40, 0x80));

    win->GrafIMClick();
    EXPECT_TRUE(plat::DelayUntil([&] { return front.paused == 1; }, 2000));
    const int64_t atPause = PointCount();
    const int measurementsAtPause = front.measurements;
    EXPECT_TRUE(plat::DelayUntil([&] { return front.measurements >= measurementsAtPause + 4; }, 5000));
    // One point may slip in between the click and the thread's next check.
    EXPECT_LE(PointCount(), atPause + 1);

    win->GrafIMClick();
    EXPECT_TRUE(plat::DelayUntil([&] { return front.resumed == 1; }, 2000));
    EXPECT_TRUE(plat::DelayUntil([&] { return PointCount() >= atPause + 3; }, 5000));

    if (auto running = weak.lock()) {
        running->Terminate();
        running->WaitFor(5000);
    }
    win.reset();
    FrontWnd = 0;
    CommWnd = 0;
    sim.Stop();
    ClearGraphPoints();
}
