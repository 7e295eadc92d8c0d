// The discovery window against simulated units on loopback: the search
// schedule (stepped tick by tick, or on its own timer), the grid, the
// configuration runs with their datagrams and pauses, Connect, and closing.
#include <gtest/gtest.h>

#include <QApplication>
#include <QComboBox>
#include <QHeaderView>
#include <QEnterEvent>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPointer>
#include <QProgressBar>
#include <QPushButton>
#include <QRegularExpression>
#include <QStatusBar>
#include <QStyleOptionViewItem>
#include <QTableWidget>
#include <QTest>
#include <QTimer>

#include <cerrno>
#include <chrono>

#include "connection/commwindow.h"
#include "discovery/discoverywindow.h"
#include "discovery_test_util.h"

namespace {

using namespace disctest;
using namespace std::chrono_literals;

const QString kNoUnit = " Select a unit found by the current search first - nothing sent.";

class DiscoveryWindow : public DiscoveryNetFixture {
protected:
    void SetUp() override
    {
        DiscoveryNetFixture::SetUp();
        // The timer never fires by itself: tests step the schedule.
        DiscoverySettings.TickMs = 3600 * 1000;
        front = std::make_unique<TRecorder>(plat::LM_FRONTWND);
        FrontWnd = front->Handle();
        OpenDiscoveryWindow();
        w = DiscoveryF;
        ASSERT_TRUE(w);
    }
    void TearDown() override
    {
        delete DiscoveryF;
        FlushDeletes();
        EXPECT_EQ(DiscoveryWnd.load(), 0);
        front.reset();
        DiscoveryNetFixture::TearDown();
    }
    static void FlushDeletes()
    {
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }

    QStringList Log() const { return w->nlogm->toPlainText().split('\n', Qt::SkipEmptyParts); }
    int LogCount(const QString& prefix) const
    {
        int n = 0;
        for (const QString& l : Log())
            n += l.startsWith(prefix);
        return n;
    }
    void Tick()
    {
        w->DiscoveryTimerTimer();
        plat::ProcessMessages();
    }

    // Runs one search tick by tick. After tick 1 `duringPass1` runs (extra units
    // answering); after each request pass it waits until the sender is done and
    // the log holds `answers1`, then `answers1 + answers2` answers. Gives the
    // number of ticks; `afterSecondPass` the ticks that followed the second pass.
    int RunSearch(int answers1, int answers2, const std::function<void()>& duringPass1 = {},
                  int* afterSecondPass = nullptr)
    {
        w->SearchBClick();
        int ticks = 0;
        int after = -1;
        while (w && w->Searching() && ticks < 300) {
            const int t = w->DiscoveryTick;
            Tick();
            ++ticks;
            if (after >= 0)
                ++after;
            if (t <= 0) {
                EXPECT_TRUE(plat::DelayUntil([&] { return LogCount("UDP listener started at port: ") == 1; }, 3000));
            }
            if (t == 1 && duringPass1)
                duringPass1();
            if (t == 1 || t == 22) {
                EXPECT_TRUE(plat::DelayUntil([&] { return UdpSender && !UdpSender->Running(); }, 3000));
                const int want = t == 1 ? answers1 : answers1 + answers2;
                EXPECT_TRUE(plat::DelayUntil([&] { return LogCount("<UDP") >= want; }, 3000)) << "pass at tick " << t;
                if (t == 22)
                    after = 0;
            }
        }
        if (afterSecondPass)
            *afterSecondPass = after;
        return ticks;
    }
    // Runs a search tick by tick, whatever its sockets do, waiting for each
    // request pass to end.
    void StepSearchToItsEnd()
    {
        w->SearchBClick();
        for (int ticks = 0; w->Searching() && ticks < 100; ++ticks) {
            const int t = w->DiscoveryTick;
            Tick();
            if (t == 1 || t == 22) {
                EXPECT_TRUE(plat::DelayUntil([&] { return UdpSender && !UdpSender->Running(); }, 3000));
            }
        }
    }
    // Grid row whose MAC text is `mac`, 0 when none.
    int RowOf(const QString& mac) const
    {
        for (int r = 1; r < w->GridRowCount(); ++r)
            if (w->CellText(r, 0) == mac)
                return r;
        return 0;
    }
    QStringList RowTexts(int row) const
    {
        QStringList cells;
        for (int c = 0; c < 7; ++c)
            cells << w->CellText(row, c);
        return cells;
    }
    void Select(int gridRow) { w->PSUsSG->setCurrentCell(gridRow - 1, 0); }
    // The datagrams `unit` has received, once it has recorded at least
    // `count`: a run ends with its last send, before the unit's thread has
    // read that datagram. The ceiling only catches one that never comes.
    static std::vector<psusim::Record> UdpRecords(const psusim::Simulator& unit, size_t count)
    {
        std::vector<psusim::Record> got;
        const bool arrived = plat::DelayUntil(
            [&] {
                got.clear();
                for (const psusim::Record& r : unit.Records())
                    if (r.channel == psusim::Channel::Udp)
                        got.push_back(r);
                return got.size() >= count;
            },
            20000);
        EXPECT_TRUE(arrived) << "the unit recorded " << got.size() << " of " << count << " datagrams";
        return got;
    }
    // The editor open on a cell (0-based row of the table), if any.
    QLineEdit* Editor(int row, int col) const
    {
        return qobject_cast<QLineEdit*>(w->PSUsSG->indexWidget(w->PSUsSG->model()->index(row, col)));
    }
    // Opens the cell's editor and types `text` into it key by key.
    QLineEdit* TypeIntoCell(int row, int col, const QString& text)
    {
        w->PSUsSG->setCurrentCell(row, col);
        w->PSUsSG->edit(w->PSUsSG->currentIndex());
        QLineEdit* editor = Editor(row, col);
        if (editor) {
            editor->clear();
            QTest::keyClicks(editor, text);
        }
        return editor;
    }
    // Closes an editor left open on a cell, as Escape does.
    void CloseEditor(int row, int col)
    {
        if (QLineEdit* e = Editor(row, col))
            QTest::keyClick(e, Qt::Key_Escape);
        plat::ProcessMessages();
    }

    std::unique_ptr<TRecorder> front;
    QPointer<TDiscoveryF> w;
};

TEST_F(DiscoveryWindow, CreatedWithItsDesignAndRegistered)
{
    EXPECT_EQ(w->windowTitle(), "Search for Devices on Local Network");
    EXPECT_EQ(w->objectName(), "DiscoveryF");
    EXPECT_NE(DiscoveryWnd.load(), 0);
    EXPECT_EQ(w->GridRowCount(), 255);
    QStringList headers;
    for (int c = 0; c < 7; ++c)
        headers << w->PSUsSG->horizontalHeaderItem(c)->text();
    EXPECT_EQ(headers, (QStringList{"MAC Address", "IP Address", "Mask", "Gateway", "DHCP", "Serial Number", "User data"}));
    const int widths[] = {156, 121, 122, 121, 53, 115};
    for (int c = 0; c < 6; ++c)
        EXPECT_EQ(w->PSUsSG->columnWidth(c), widths[c]) << c;
    EXPECT_EQ(w->SearchB->text(), "&Find devices");
    EXPECT_EQ(w->SetDHCPb->text(), "Enable &DHCP");
    EXPECT_EQ(w->SetStaticAddrB->text(), "Set Static IP &Address");
    EXPECT_EQ(w->connectb->text(), "&Connect");
    EXPECT_EQ(w->SearchPB->maximum(), 43);
    EXPECT_FALSE(w->nlogm->isVisible());
    // One local address: three entries, selection left alone.
    EXPECT_EQ(w->AdrListCB->count(), 3);
    EXPECT_EQ(w->AdrListCB->itemText(0), "Default NIC");
    EXPECT_EQ(w->AdrListCB->itemText(1), "All Network Interfaces");
    EXPECT_EQ(w->AdrListCB->itemText(2), "127.0.0.1");
    EXPECT_EQ(w->AdrListCB->currentIndex(), 0);

    // Opening again raises the same window.
    OpenDiscoveryWindow();
    EXPECT_EQ(DiscoveryF, w.data());

    // Closed while idle: gone for everybody at once, freed afterwards.
    EXPECT_TRUE(w->close());
    EXPECT_EQ(DiscoveryWnd.load(), 0);
    EXPECT_EQ(DiscoveryF, nullptr);
    FlushDeletes();
    EXPECT_TRUE(w.isNull());

    // Two local addresses preselect "All Network Interfaces".
    DiscoverySettings.LocalAddressSource = [] { return std::vector<std::string>{"10.1.1.1", "10.2.2.2"}; };
    OpenDiscoveryWindow();
    w = DiscoveryF;
    EXPECT_EQ(w->AdrListCB->count(), 4);
    EXPECT_EQ(w->AdrListCB->currentIndex(), 1);
}

TEST_F(DiscoveryWindow, SearchWithoutAnswerEndsAtItsFortyFourthTick)
{
    DiscoverySettings.RequestPort = FreeUdpPort();   // nobody there
    w->SearchBClick();
    Tick();
    EXPECT_FALSE(w->SearchB->isEnabled());
    EXPECT_FALSE(w->SetDHCPb->isEnabled());
    EXPECT_FALSE(w->SetStaticAddrB->isEnabled());
    EXPECT_TRUE(w->connectb->isEnabled());
    EXPECT_EQ(w->GridRowCount(), 256);
    int ticks = 1;
    while (w->Searching() && ticks < 100) {
        const int t = w->DiscoveryTick;
        Tick();
        ++ticks;
        if (t == 1 || t == 22) {
            EXPECT_TRUE(plat::DelayUntil([&] { return !UdpSender->Running(); }, 3000));
        }
    }
    EXPECT_EQ(ticks, 44);
    EXPECT_EQ(w->StatusText(), "Search Done.");
    EXPECT_EQ(w->SearchPB->value(), 0);
    EXPECT_EQ(w->GridRowCount(), 1);
    EXPECT_TRUE(w->SearchB->isEnabled());
    EXPECT_TRUE(w->SetStaticAddrB->isEnabled());
    EXPECT_FALSE(UdpListener->Running());
    EXPECT_FALSE(w->DiscoveryTimer->isActive());
    EXPECT_EQ(LogCount("UDP client started at : 127.0.0.1:"), 2);
}

TEST_F(DiscoveryWindow, ASearchWhoseSocketsFailSaysWhyAtItsEnd)
{
    // An address this computer does not have: the request socket cannot be
    // bound to it, so nothing is sent anywhere.
    w->AdrListCB->addItem("192.0.2.1");
    w->AdrListCB->setCurrentIndex(w->AdrListCB->count() - 1);
    RunSearch(0, 0);
    const QString status = w->StatusText();
    EXPECT_TRUE(status.startsWith("Search Done. A search request could not be sent (")) << status.toStdString();
    EXPECT_TRUE(status.contains(", error " + QString::number(EADDRNOTAVAIL) + ")")) << status.toStdString();
    EXPECT_TRUE(status.contains("check the network connection")) << status.toStdString();
    EXPECT_FALSE(status.contains("Answers could not be received")) << status.toStdString();
    // The log comes up with the failures in it; verbose mode stays off.
    EXPECT_TRUE(w->nlogm->isVisible());
    EXPECT_EQ(LogCount("!UDP client failed with error code " + QString::number(EADDRNOTAVAIL)), 2);
    EXPECT_FALSE(UdpVerbose.load());

    // The next search starts clean: a port held by another program keeps the
    // answers out, the requests go.
    plat::UdpSocket holder;
    ASSERT_TRUE(holder.Bind("0.0.0.0", listenPort));
    w->AdrListCB->setCurrentIndex(0);
    StepSearchToItsEnd();
    const QString held = w->StatusText();
    EXPECT_TRUE(held.startsWith("Search Done. Answers could not be received on UDP port " +
                                QString::number(listenPort) + " (")) << held.toStdString();
    EXPECT_TRUE(held.contains(", error " + QString::number(EADDRINUSE) + ")")) << held.toStdString();
    EXPECT_EQ(LogCount("UDP client started at : 127.0.0.1:"), 2);

    // A search that works ends as it always did.
    holder.Close();
    StepSearchToItsEnd();
    EXPECT_EQ(w->StatusText(), "Search Done.");
}

TEST_F(DiscoveryWindow, AFailedSearchsWholeReasonStaysInTheStatusLine)
{
    // Neither the requests nor the answers get through: the longest reason.
    plat::UdpSocket holder;
    ASSERT_TRUE(holder.Bind("0.0.0.0", listenPort));
    w->AdrListCB->addItem("192.0.2.1");
    w->AdrListCB->setCurrentIndex(w->AdrListCB->count() - 1);
    // A window narrower than the reason's line.
    w->resize(600, 459);
    StepSearchToItsEnd();
    const QString reason = w->StatusText();
    ASSERT_TRUE(reason.contains("could not be sent") && reason.contains("could not be received"))
        << reason.toStdString();
    const auto* line = w->findChild<QLabel*>("DiscStatusText");
    ASSERT_NE(line, nullptr);
    const QWidget* page = w->findChild<QWidget*>("DiscScroll");
    ASSERT_NE(page, nullptr);
    const auto expectWhole = [&](const char* when) {
        SCOPED_TRACE(when);
        EXPECT_TRUE(line->isVisible());
        EXPECT_EQ(line->text(), reason);
        // Wrapped into the window's width, every line of it in the window
        // and none under the controls.
        const QRect shown(line->mapTo(w, QPoint(0, 0)), line->size());
        EXPECT_TRUE(w->rect().contains(shown));
        EXPECT_GE(line->height(), line->heightForWidth(line->width()));
        EXPECT_GT(line->height(), 2 * line->fontMetrics().height());
        EXPECT_FALSE(QRect(page->mapTo(w, QPoint(0, 0)), page->size()).intersects(shown));
    };
    expectWhole("at the end of the search");

    // The pointer passes over a control: its hint shows while the pointer
    // rests there, and the reason comes back when it leaves.
    QEnterEvent enter(QPointF(2, 2), QPointF(2, 2), QPointF(2, 2));
    QEvent leave(QEvent::Leave);
    QApplication::sendEvent(w->SetDHCPb, &enter);
    EXPECT_EQ(w->DiscSTB->currentMessage(), w->SetDHCPb->statusTip());
    EXPECT_FALSE(line->isVisible());
    QApplication::sendEvent(w->SetDHCPb, &leave);
    expectWhole("after the pointer passed over a control");

    // A new status shows at once, also over a hint.
    QApplication::sendEvent(w->SetDHCPb, &enter);
    w->PSUsSGClick(0, 0);
    EXPECT_TRUE(line->isVisible());
    EXPECT_TRUE(w->DiscSTB->currentMessage().isEmpty());
    EXPECT_NE(line->text(), reason);
    EXPECT_EQ(line->text(), w->StatusText());
}

TEST_F(DiscoveryWindow, OneUnitIsListedOnceWithEveryColumn)
{
    auto unit = StartUnit(listenPort);
    DiscoverySettings.RequestPort = unit->UdpPort();
    int after = 0;
    const int ticks = RunSearch(1, 1, {}, &after);
    EXPECT_EQ(ticks, 44);
    // The repeated answer came with the second pass and restarted the 21-tick wait.
    EXPECT_EQ(after, 21);
    EXPECT_EQ(w->GridRowCount(), 2);
    EXPECT_EQ(RowTexts(1), (QStringList{"00-1A-4E-10-20-01", "127.000.000.001", "255.000.000.000", "127.000.000.001",
                                        " NO", "SN12345", "Bench 1"}));
    const QString from = "<UDP 127.0.0.1:" + QString::number(unit->UdpPort()) + " Length:255";
    EXPECT_TRUE(Log().contains(from));
    EXPECT_TRUE(Log().contains(from + " - Duplicated response"));
    EXPECT_TRUE(Log().contains("UDP listener started at port: " + QString::number(listenPort)));
    EXPECT_EQ(w->StatusText(), "Search Done.");
}

TEST_F(DiscoveryWindow, SeveralUnitsShortAnswersAndTheDhcpColumn)
{
    // Three units behind a relay that plays the broadcast. Two MACs differ only
    // in a letter's case and stay two units.
    auto a = StartUnit(listenPort, [](psusim::Config& c) {
        c.net.mac = {0x61, 0x0B, 0x0C, 0x0D, 0x0E, 0x0F};
        c.udpResponseLength = 107;
        c.net.dhcp = true;
    });
    auto b = StartUnit(listenPort, [](psusim::Config& c) {
        c.net.mac = {0x41, 0x0B, 0x0C, 0x0D, 0x0E, 0x0F};
        c.udpResponseLength = 200;
        c.net.dhcp = true;
        c.net.ip = 0x0A000102;
        c.serial = "SN-B";
    });
    auto shortUnit = StartUnit(listenPort, [](psusim::Config& c) {
        c.net.mac = {0x02, 0, 0, 0, 0, 0x33};
        c.udpResponseLength = 50;
    });
    TRelay relay({a->UdpPort(), b->UdpPort(), shortUnit->UdpPort()});
    DiscoverySettings.RequestPort = relay.Port();
    RunSearch(3, 3);

    EXPECT_EQ(ResponseCount.load(), 3);
    EXPECT_EQ(w->GridRowCount(), 4);
    const int ra = RowOf("61-0B-0C-0D-0E-0F");
    const int rb = RowOf("41-0B-0C-0D-0E-0F");
    ASSERT_GT(ra, 0);
    ASSERT_GT(rb, 0);
    EXPECT_EQ(w->CellText(ra, 4), " ?? ");
    EXPECT_EQ(w->CellText(rb, 4), " YES");
    EXPECT_EQ(w->CellText(rb, 1), "010.000.001.002");
    EXPECT_EQ(w->CellText(rb, 5), "SN-B");
    // The short answer is counted, its row stays empty, and it is reported once.
    const int rs = 6 - ra - rb;
    EXPECT_EQ(RowTexts(rs), QStringList(7, QString()));
    EXPECT_EQ(LogCount(" UDP message too short"), 1);
    EXPECT_EQ(LogCount("<UDP"), 6);
    EXPECT_EQ(LogCount("<UDP 127.0.0.1:" + QString::number(shortUnit->UdpPort()) + " Length:50"), 2);
    EXPECT_EQ(Log().filter(" - Duplicated response").size(), 3);
}

// A unit whose answer is too short to hold its MAC answers both passes: one
// unit, one row, the second answer logged as a duplicate.
TEST_F(DiscoveryWindow, AnAnswerShorterThanAMacRepeatedIsCountedOnce)
{
    auto unit = StartUnit(listenPort, [](psusim::Config& c) { c.udpResponseLength = 5; });
    DiscoverySettings.RequestPort = unit->UdpPort();
    RunSearch(1, 1);
    EXPECT_EQ(ResponseCount.load(), 1);
    EXPECT_EQ(w->GridRowCount(), 2);
    const QString from = "<UDP 127.0.0.1:" + QString::number(unit->UdpPort()) + " Length:5";
    EXPECT_EQ(Log().filter(QRegularExpression("^" + QRegularExpression::escape(from) + "$")).size(), 1);
    EXPECT_EQ(LogCount(from + " - Duplicated response"), 1);
}

TEST_F(DiscoveryWindow, AnswersKeepTheSearchOpen)
{
    w->SearchBClick();
    struct Case {
        int tick;
        int after;
    };
    const Case cases[] = {{0, 0}, {1, 1}, {2, 2}, {3, 3}, {10, 3}, {22, 3}, {23, 23}, {30, 23}, {43, 23}};
    for (const Case& c : cases) {
        w->DiscoveryTick = c.tick;
        w->NoteResponse(0x0A010203);
        EXPECT_EQ(w->DiscoveryTick, c.after) << c.tick;
    }
    EXPECT_EQ(w->StatusText(), " Response 0 from: 10.1.2.3");
}

TEST_F(DiscoveryWindow, SearchEndsAtTheLatestSixtySecondsAfterItsStart)
{
    std::atomic<uint64_t> now{5'000'000'000ull};
    plat::SetTickSourceForTest([&] { return now.load(); });
    DiscoverySettings.RequestPort = FreeUdpPort();
    w->SearchBClick();
    Tick();   // tick 0: the start time
    Tick();   // tick 1: the first request pass
    ASSERT_TRUE(plat::DelayUntil([&] { return !UdpSender->Running(); }, 3000));
    // Answers that keep coming hold the schedule at tick 3 ...
    int ticks = 2;
    while (w->Searching() && ticks < 200) {
        now += 500;
        w->NoteResponse(0x7F000001);
        Tick();
        ++ticks;
        if (now.load() - 5'000'000'000ull < 60000) {
            ASSERT_TRUE(w->Searching()) << now.load();
        }
    }
    // ... but not beyond the cap: the first tick at 60 s ends the search.
    EXPECT_FALSE(w->Searching());
    EXPECT_EQ(now.load() - 5'000'000'000ull, 60000u);
    EXPECT_EQ(w->StatusText(), "Search Done.");
    EXPECT_TRUE(w->SearchB->isEnabled());
    EXPECT_FALSE(UdpListener->Running());

    // The cap also ends a search whose sender is still out on its pass.
    auto unit = StartUnit(listenPort);
    DiscoverySettings.RequestPort = unit->UdpPort();
    DiscoverySettings.RequestWaitMs = 300;
    w->SearchBClick();
    Tick();
    ASSERT_TRUE(plat::DelayUntil([&] { return LogCount("UDP listener started at port: ") == 1; }, 3000));
    Tick();
    EXPECT_TRUE(UdpSender->Running());
    now += 60000;
    Tick();
    EXPECT_FALSE(w->Searching());
    EXPECT_FALSE(UdpSender->Running());
    EXPECT_FALSE(UdpListener->Running());
}

TEST_F(DiscoveryWindow, ANewSearchFirstEndsTheRunningThreads)
{
    auto unit = StartUnit(listenPort);
    DiscoverySettings.RequestPort = unit->UdpPort();
    DiscoverySettings.RequestWaitMs = 300;
    w->SearchBClick();
    Tick();
    ASSERT_TRUE(plat::DelayUntil([&] { return LogCount("UDP listener started at port: ") == 1; }, 3000));
    Tick();
    std::weak_ptr<TUDPlsThread> oldListener = UdpListener->FThread;
    std::weak_ptr<TUDPclThread> oldSender = UdpSender->FThread;
    ASSERT_TRUE(UdpSender->Running());

    // FW_STARTSEARCH while the search runs.
    DiscoveryStartSearch();
    EXPECT_EQ(w->DiscoveryTick, 0);
    Tick();
    for (auto t : {std::static_pointer_cast<plat::TThread>(oldListener.lock()),
                   std::static_pointer_cast<plat::TThread>(oldSender.lock())})
        EXPECT_TRUE(!t || t->Finished());
    EXPECT_TRUE(UdpListener->Running());
    EXPECT_NE(UdpListener->FThread, oldListener.lock());
    ASSERT_TRUE(plat::DelayUntil([&] { return LogCount("UDP listener started at port: ") == 1; }, 3000));
    EXPECT_EQ(LogCount("!UDP"), 0);
    EXPECT_EQ(ResponseCount.load(), 0);
}

TEST_F(DiscoveryWindow, TimerDrivenSearchAndCloseDuringIt)
{
    auto unit = StartUnit(listenPort);
    DiscoverySettings.RequestPort = unit->UdpPort();
    DiscoverySettings.TickMs = 10;
    w->SearchBClick();
    ASSERT_TRUE(plat::DelayUntil([&] { return w->DiscoveryTick > 3; }, 3000));

    // Refused while searching; carried out when the search ends.
    EXPECT_FALSE(w->close());
    EXPECT_EQ(w->windowTitle(), "Closing, please wait...");
    EXPECT_TRUE(w->DiscoveryClosePending);
    EXPECT_EQ(DiscoveryF, w.data());
    ASSERT_TRUE(plat::DelayUntil([&] { return DiscoveryF == nullptr; }, 15000));
    EXPECT_EQ(DiscoveryWnd.load(), 0);
    EXPECT_FALSE(UdpListener->Running());
    EXPECT_FALSE(UdpSender->Running());
    FlushDeletes();
    EXPECT_TRUE(w.isNull());

    // The next window lists the unit and stays open after its search.
    OpenDiscoveryWindow();
    w = DiscoveryF;
    EXPECT_EQ(w->windowTitle(), "Search for Devices on Local Network");
    w->SearchBClick();
    ASSERT_TRUE(plat::DelayUntil([&] { return !w->Searching(); }, 15000));
    EXPECT_EQ(w->GridRowCount(), 2);
    EXPECT_EQ(w->CellText(1, 0), "00-1A-4E-10-20-01");
    plat::Delay(100);
    EXPECT_EQ(DiscoveryF, w.data());
}

TEST_F(DiscoveryWindow, WindowFreedWhileATickWaitsForTheSender)
{
    auto unit = StartUnit(listenPort);
    DiscoverySettings.RequestPort = unit->UdpPort();
    DiscoverySettings.RequestWaitMs = 300;
    w->SearchBClick();
    Tick();
    Tick();
    ASSERT_TRUE(UdpSender->Running());
    // Tick 21 stops the sender and keeps the event loop running meanwhile; the
    // window is freed from inside that wait.
    w->DiscoveryTick = 21;
    QTimer::singleShot(0, [] { delete DiscoveryF; });
    w->DiscoveryTimerTimer();
    EXPECT_TRUE(w.isNull());
    EXPECT_EQ(DiscoveryWnd.load(), 0);
    EXPECT_EQ(DiscoveryF, nullptr);
    EXPECT_FALSE(UdpListener->Running());
    EXPECT_FALSE(UdpSender->Running());
}

TEST_F(DiscoveryWindow, ShutdownStopsTheSearch)
{
    DiscoverySettings.RequestPort = FreeUdpPort();
    DiscoverySettings.TickMs = 10;
    w->SearchBClick();
    ASSERT_TRUE(plat::DelayUntil([&] { return UdpSender && UdpSender->Running(); }, 3000));
    DiscoveryShutdown();
    EXPECT_FALSE(w->DiscoveryTimer->isActive());
    EXPECT_FALSE(UdpListener->Running());
    EXPECT_FALSE(UdpSender->Running());
    delete DiscoveryF;
    EXPECT_EQ(DiscoveryWnd.load(), 0);
}

TEST_F(DiscoveryWindow, StaticAddressRunSendsModeAddressApplyWithTheirPauses)
{
    auto unit = StartUnit(listenPort);
    DiscoverySettings.RequestPort = unit->UdpPort();
    RunSearch(1, 1);
    ASSERT_EQ(w->GridRowCount(), 2);

    // The operator edits the address; it is normalised when editing ends.
    w->PSUsSG->item(0, 1)->setText("10.0.0.300");
    w->PSUsSGEditingDone(0, 1);
    EXPECT_EQ(w->CellText(1, 1), "10.0.1.44");
    Select(1);
    unit->ClearLines();

    bool disabledDuring = false;
    QTimer::singleShot(200, [&] { disabledDuring = !w->SearchB->isEnabled() && !w->SetDHCPb->isEnabled(); });
    w->SetStaticAddrBClick();
    EXPECT_TRUE(disabledDuring);
    EXPECT_TRUE(w->SearchB->isEnabled());
    EXPECT_TRUE(w->SetStaticAddrB->isEnabled());

    const std::vector<psusim::Record> got = UdpRecords(*unit, 3);
    ASSERT_EQ(got.size(), 3u);
    const std::string mac = Bytes({0x00, 0x1A, 0x4E, 0x10, 0x20, 0x01});
    EXPECT_EQ(got[0].data, Bytes({0x04}) + mac + Bytes({0x00}) + "8062913");
    EXPECT_EQ(got[1].data, Bytes({0x01}) + mac + Bytes({10, 0, 1, 44, 255, 0, 0, 0, 127, 0, 0, 1}));
    EXPECT_EQ(got[2].data, Bytes({0x02}) + mac);
    EXPECT_GE(got[1].time - got[0].time, 2400ms);
    EXPECT_GE(got[2].time - got[1].time, 450ms);
    EXPECT_EQ(unit->Network().ip, 0x0A00012Cu);
    EXPECT_FALSE(unit->Network().dhcp);
    EXPECT_EQ(unit->RejectedConfigDatagrams(), 0);
    EXPECT_EQ(w->StatusText(), " Set Static IP on: 127.0.0.1  for: 10.0.1.44");
    EXPECT_EQ(LogCount("UDP Config started at : 127.0.0.1:" + QString::number(unit->UdpPort())), 3);
}

TEST_F(DiscoveryWindow, StaticRunOnAChosenAddressServesBothTargets)
{
    auto unit = StartUnit(listenPort);
    DiscoverySettings.RequestPort = unit->UdpPort();
    DiscoverySettings.LocalAddressSource = [] { return std::vector<std::string>{"127.0.0.2"}; };
    DiscoverySettings.StaticModePauseMs = 150;
    DiscoverySettings.StaticApplyPauseMs = 60;
    w->hide();
    w->show();   // the interface list is read at show
    ASSERT_EQ(w->AdrListCB->count(), 3);
    w->AdrListCB->setCurrentIndex(2);
    RunSearch(2, 2);   // each pass: from 127.0.0.1 (the stand-in broadcast) and from 127.0.0.2
    EXPECT_EQ(w->StatusText(), "Search Done.");
    ASSERT_EQ(w->GridRowCount(), 2);
    Select(1);
    unit->ClearLines();
    w->SetStaticAddrBClick();

    const std::vector<psusim::Record> got = UdpRecords(*unit, 6);
    ASSERT_EQ(got.size(), 6u);
    const std::string p = std::to_string(listenPort);
    const char* peers[] = {"127.0.0.1:", "127.0.0.1:", "127.0.0.1:", "127.0.0.2:", "127.0.0.2:", "127.0.0.2:"};
    const char codes[] = {0x04, 0x01, 0x02, 0x04, 0x01, 0x02};
    for (size_t i = 0; i < got.size(); ++i) {
        EXPECT_EQ(got[i].peer, peers[i] + p) << i;
        EXPECT_EQ(got[i].data[0], codes[i]) << i;
    }
    EXPECT_GE(got[1].time - got[0].time, 150ms);
    EXPECT_GE(got[2].time - got[1].time, 60ms);
    EXPECT_GE(got[4].time - got[3].time, 150ms);
    EXPECT_EQ(w->StatusText(), " Set Static IP on: 127.0.0.2  for: 127.0.0.1");
}

TEST_F(DiscoveryWindow, EnableDhcpSendsOneModeDatagramPerTarget)
{
    auto unit = StartUnit(listenPort);
    DiscoverySettings.RequestPort = unit->UdpPort();
    DiscoverySettings.LocalAddressSource = [] { return std::vector<std::string>{"127.0.0.1", "127.0.0.3"}; };
    w->hide();
    w->show();
    ASSERT_EQ(w->AdrListCB->currentIndex(), 1);   // "All Network Interfaces"
    RunSearch(2, 2);
    Select(1);
    unit->ClearLines();
    ConfigAccessCode = "12345";   // unusable: the default goes out
    w->SetDHCPbClick();

    const std::string mode = Bytes({0x04, 0x00, 0x1A, 0x4E, 0x10, 0x20, 0x01, 0x01}) + "8062913";
    UdpRecords(*unit, 2);
    EXPECT_EQ(unit->Datagrams(), (std::vector<std::string>{mode, mode}));
    EXPECT_TRUE(unit->Network().dhcp);
    EXPECT_EQ(w->StatusText(), " Enable DHCP on: 127.0.0.3");
    EXPECT_TRUE(w->SetDHCPb->isEnabled());
}

TEST_F(DiscoveryWindow, ActionsNeedAUnitOfTheCurrentSearch)
{
    auto unit = StartUnit(listenPort);
    DiscoverySettings.RequestPort = unit->UdpPort();
    Tpsucomf comm;
    comm.hoste->setText("untouched");
    auto nothingHappened = [&](const char* what) {
        EXPECT_EQ(w->StatusText(), kNoUnit) << what;
        EXPECT_EQ(comm.hoste->text(), "untouched") << what;
        EXPECT_EQ(front->Count(FW_CONNECTTOGGLE), 0) << what;
        EXPECT_TRUE(unit->Datagrams().empty()) << what;
        EXPECT_TRUE(w->SetStaticAddrB->isEnabled() || w->Searching()) << what;
    };
    auto tryAll = [&](const char* what) {
        for (auto action : {&TDiscoveryF::connectbClick, &TDiscoveryF::SetStaticAddrBClick, &TDiscoveryF::SetDHCPbClick}) {
            w->DiscoveryWndMessage(DW_SEARCHINGON, 0);   // a status to be replaced
            (w.data()->*action)();
            plat::ProcessMessages();
            nothingHappened(what);
        }
    };

    // Before any search: the sample row is empty.
    Select(1);
    tryAll("before a search");

    // A unit with a short answer and one with no address, answering directly.
    plat::UdpSocket fake;
    ASSERT_TRUE(fake.Bind("127.0.0.1", 0));
    RunSearch(3, 1, [&] {
        fake.SendTo("127.0.0.1", listenPort, Datagram(Bytes({2, 0, 0, 0, 0, 0x50}), 105));
        fake.SendTo("127.0.0.1", listenPort, Datagram(Bytes({2, 0, 0, 0, 0, 0x51}), 106));
    });
    unit->ClearLines();
    ASSERT_EQ(w->GridRowCount(), 4);
    const int shortRow = [&] {
        for (int r = 1; r <= 3; ++r)
            if (ResponseSlot(r).size() == 105)
                return r;
        return 0;
    }();
    ASSERT_GT(shortRow, 0);
    Select(shortRow);
    tryAll("short answer");
    w->PSUsSG->setCurrentCell(-1, -1);
    tryAll("no selection");

    // Connect never writes 0.0.0.0; the row's unit can still be configured by its MAC.
    const int zeroRow = RowOf("02-00-00-00-00-51");
    ASSERT_GT(zeroRow, 0);
    Select(zeroRow);
    w->connectbClick();
    plat::ProcessMessages();
    EXPECT_EQ(w->StatusText(), " The selected unit reports no IP address - not connected.");
    EXPECT_EQ(comm.hoste->text(), "untouched");
    EXPECT_EQ(front->Count(FW_CONNECTTOGGLE), 0);

    // A window opened later does not act on the slots of an earlier search.
    ASSERT_TRUE(w->close());
    FlushDeletes();
    OpenDiscoveryWindow();
    w = DiscoveryF;
    EXPECT_EQ(ResponseCount.load(), 3);
    Select(1);
    tryAll("new window");

    // An empty row during a search.
    w->SearchBClick();
    Tick();
    Select(5);
    w->connectbClick();
    EXPECT_EQ(w->StatusText(), kNoUnit);
    EXPECT_EQ(comm.hoste->text(), "untouched");
    for (int i = 0; i < 100 && w->Searching(); ++i)
        Tick();
    EXPECT_FALSE(w->Searching());
}

TEST_F(DiscoveryWindow, ConnectUsesTheStoredAddressAndTogglesTheConnection)
{
    auto unit = StartUnit(listenPort, [](psusim::Config& c) { c.net.ip = 0xC0A8010A; });
    DiscoverySettings.RequestPort = unit->UdpPort();
    Tpsucomf comm;
    RunSearch(1, 1);
    // An edited cell does not change where Connect goes.
    w->PSUsSG->item(0, 1)->setText("10.9.9.9");
    Select(1);
    w->connectbClick();
    EXPECT_EQ(comm.hoste->text(), "192.168.1.10");
    ASSERT_TRUE(plat::DelayUntil([&] { return front->Count(FW_CONNECTTOGGLE) == 1; }, 1000));

    w->DiscoveryWndMessage(DW_CONNSTATE, 1);
    EXPECT_EQ(w->connectb->text(), "&Disconnect");
    w->DiscoveryWndMessage(DW_CONNSTATE, 7);
    EXPECT_EQ(w->connectb->text(), "&Disconnect");
    w->DiscoveryWndMessage(DW_CONNSTATE, 2);
    EXPECT_EQ(w->connectb->text(), "&Connect");
    w->DiscoveryWndMessage(12345, 0);   // unknown codes are ignored
}

TEST_F(DiscoveryWindow, CloseDuringAConfigurationRun)
{
    auto unit = StartUnit(listenPort);
    DiscoverySettings.RequestPort = unit->UdpPort();
    DiscoverySettings.StaticModePauseMs = 300;
    DiscoverySettings.StaticApplyPauseMs = 50;
    RunSearch(1, 1);
    Select(1);
    unit->ClearLines();

    // Refused during the run; the window stays after it until closed again.
    bool refused = false;
    QTimer::singleShot(100, [&] { refused = !w->close(); });
    w->SetStaticAddrBClick();
    EXPECT_TRUE(refused);
    EXPECT_EQ(w->windowTitle(), "Closing, please wait...");
    EXPECT_EQ(UdpRecords(*unit, 3).size(), 3u);
    plat::Delay(50);
    EXPECT_EQ(DiscoveryF, w.data());
    EXPECT_TRUE(w->close());
    FlushDeletes();
    EXPECT_TRUE(w.isNull());

    // Freed in the middle of a run: the run ends there, nothing more is sent.
    OpenDiscoveryWindow();
    w = DiscoveryF;
    RunSearch(1, 1);
    Select(1);
    unit->ClearLines();
    QTimer::singleShot(100, [] { delete DiscoveryF; });
    w->SetStaticAddrBClick();
    EXPECT_TRUE(w.isNull());
    EXPECT_EQ(UdpRecords(*unit, 1).size(), 1u);
    EXPECT_EQ(DiscoveryWnd.load(), 0);
}

TEST_F(DiscoveryWindow, VerboseModeShowsTheLogAndDumps)
{
    auto unit = StartUnit(listenPort);
    DiscoverySettings.RequestPort = unit->UdpPort();
    w->FormDblClick();
    EXPECT_TRUE(w->nlogm->isVisible());
    EXPECT_EQ(w->PSUsSG->height(), 240);
    EXPECT_TRUE(UdpVerbose.load());
    EXPECT_LE(w->PSUsSG->geometry().bottom(), w->nlogm->geometry().top());
    RunSearch(1, 1);
    EXPECT_EQ(LogCount("[ 00 1A 4E 10 20 01 7F 00 00 01 "), 2);
    for (const char* line : {"UDP listener Created", "UDP send created", "UDP client stopped", "UDP listener stopped"})
        EXPECT_TRUE(Log().contains(line)) << line;

    // Shift held at show also switches it on.
    UdpVerbose = false;
    ASSERT_TRUE(w->close());
    FlushDeletes();
    ShiftHeld = true;
    OpenDiscoveryWindow();
    w = DiscoveryF;
    ShiftHeld = false;
    EXPECT_TRUE(w->nlogm->isVisible());
    EXPECT_TRUE(UdpVerbose.load());
}

TEST_F(DiscoveryWindow, NetworkTextIsShownEscapedInTheGrid)
{
    plat::UdpSocket fake;
    ASSERT_TRUE(fake.Bind("127.0.0.1", 0));
    std::string d = Datagram(Bytes({2, 0, 0, 0, 0, 0x77}), 120);
    d.replace(18, 12, std::string("\x1B[2J<b>x</b>", 12));
    d.replace(31, 11, "a\xE2\x80\xAE" "b\r\nc\xFF" "d!");
    DiscoverySettings.RequestPort = FreeUdpPort();
    RunSearch(1, 0, [&] { fake.SendTo("127.0.0.1", listenPort, d); });
    ASSERT_EQ(w->GridRowCount(), 2);
    EXPECT_EQ(w->CellText(1, 5), QString::fromUtf8("\xE2\x90\x9B[2J<b>x</b>"));
    EXPECT_EQ(w->CellText(1, 6), QString::fromUtf8("a<U+202E>b\xE2\x90\x8D\xE2\x90\x8A" "c\xEF\xBF\xBD" "d!"));
    EXPECT_EQ(w->CellText(1, 4), " NO");
}

TEST_F(DiscoveryWindow, GridEditingAndClicks)
{
    auto unit = StartUnit(listenPort);
    DiscoverySettings.RequestPort = unit->UdpPort();
    RunSearch(1, 1);
    w->PSUsSG->setCurrentCell(0, 2);
    EXPECT_NE(w->PSUsSG->editTriggers(), QAbstractItemView::NoEditTriggers);
    w->PSUsSG->setCurrentCell(0, 0);
    EXPECT_EQ(w->PSUsSG->editTriggers(), QAbstractItemView::NoEditTriggers);
    w->PSUsSG->setCurrentCell(0, 5);
    EXPECT_EQ(w->PSUsSG->editTriggers(), QAbstractItemView::NoEditTriggers);

    w->PSUsSGClick(0, 2);
    EXPECT_EQ(w->StatusText(), " 00-1A-4E-10-20-01 255.000.000.000");
    w->PSUsSGSetEditText("10.0.");
    EXPECT_EQ(w->StatusText(), "10.0.");

    // Only the address columns are normalised.
    w->PSUsSG->item(0, 3)->setText("192.168.001.010");
    w->PSUsSGEditingDone(0, 3);
    EXPECT_EQ(w->CellText(1, 3), "192.168.1.10");
    w->PSUsSGEditingDone(0, 5);
    EXPECT_EQ(w->CellText(1, 5), "SN12345");
    EXPECT_FALSE(w->PSUsSG->item(0, 0)->flags() & Qt::ItemIsEditable);
    EXPECT_TRUE(w->PSUsSG->item(0, 1)->flags() & Qt::ItemIsEditable);
}

TEST_F(DiscoveryWindow, SearchStartsFromEnterShowAndFrontPanel)
{
    QKeyEvent enter(QEvent::KeyPress, Qt::Key_Return, Qt::NoModifier);
    QCoreApplication::sendEvent(w, &enter);
    EXPECT_TRUE(w->Searching());
    DiscoveryShutdown();

    delete DiscoveryF;
    DoDiscoveryAfterShow = true;
    OpenDiscoveryWindow();
    w = DiscoveryF;
    ASSERT_TRUE(plat::DelayUntil([&] { return front->Count(FW_STARTSEARCH) == 1; }, 1000));
    EXPECT_FALSE(w->Searching());
    DiscoveryStartSearch();
    EXPECT_TRUE(w->Searching());
    EXPECT_TRUE(w->DiscoveryTimer->isActive());
    DoDiscoveryAfterShow = false;
}

TEST_F(DiscoveryWindow, LeavingAnAddressCellByKeyTidiesThatCell)
{
    auto unit = StartUnit(listenPort);
    DiscoverySettings.RequestPort = unit->UdpPort();
    RunSearch(1, 1);
    ASSERT_EQ(w->GridRowCount(), 2);
    const QStringList found = RowTexts(1);
    ASSERT_EQ(found[2], "255.000.000.000");

    struct Case {
        Qt::Key key;
        Qt::KeyboardModifiers mods;
        int col;
        const char* typed;
        const char* tidied;
        int nextCol;
    };
    const Case cases[] = {
        {Qt::Key_Tab, Qt::NoModifier, 1, "10.0.0.300", "10.0.1.44", 2},
        {Qt::Key_Backtab, Qt::ShiftModifier, 3, "192.168.001.001", "192.168.1.1", 2},
        {Qt::Key_Return, Qt::NoModifier, 2, "255.255.255.000", "255.255.255.0", 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.typed);
        for (int col = 1; col <= 3; ++col)
            w->PSUsSG->item(0, col)->setText(found[col]);
        QLineEdit* editor = TypeIntoCell(0, c.col, c.typed);
        ASSERT_NE(editor, nullptr);
        EXPECT_EQ(w->StatusText().toStdString(), c.typed);
        QTest::keyClick(editor, c.key, c.mods);
        plat::ProcessMessages();
        EXPECT_EQ(w->CellText(1, c.col).toStdString(), c.tidied);
        EXPECT_EQ(w->PSUsSG->currentColumn(), c.nextCol);
        if (c.nextCol != c.col) {
            EXPECT_EQ(w->CellText(1, c.nextCol).toStdString(), found[c.nextCol].toStdString())
                << "the cell moved to stays as it was";
        }
        EXPECT_FALSE(w->Searching());
        CloseEditor(0, c.nextCol);
    }
}

TEST_F(DiscoveryWindow, EnterPressesTheFocusedButtonAndLeavesTheGridAlone)
{
    auto unit = StartUnit(listenPort);
    DiscoverySettings.RequestPort = unit->UdpPort();
    DiscoverySettings.StaticModePauseMs = 60;
    DiscoverySettings.StaticApplyPauseMs = 20;
    Tpsucomf comm;
    RunSearch(1, 1);
    ASSERT_EQ(w->GridRowCount(), 2);
    QLineEdit* editor = TypeIntoCell(0, 1, "10.0.0.300");
    ASSERT_NE(editor, nullptr);
    QTest::keyClick(editor, Qt::Key_Tab);
    plat::ProcessMessages();
    CloseEditor(0, 2);
    Select(1);
    const auto typedAddressKept = [&] { return w->CellText(1, 1) == "10.0.1.44" && w->GridRowCount() == 2; };
    ASSERT_TRUE(typedAddressKept());

    // On the grid and the interface box Enter does nothing.
    for (QWidget* quiet : {static_cast<QWidget*>(w->PSUsSG), static_cast<QWidget*>(w->AdrListCB)}) {
        SCOPED_TRACE(quiet->objectName().toStdString());
        const QString status = w->StatusText();
        quiet->setFocus();
        QTest::keyClick(quiet, Qt::Key_Return);
        plat::ProcessMessages();
        EXPECT_FALSE(w->Searching());
        EXPECT_EQ(w->StatusText(), status);
        EXPECT_TRUE(typedAddressKept());
    }

    // On a button it presses that button, and only that one.
    unit->ClearLines();
    struct Case {
        QPushButton* button;
        std::function<bool()> pressed;
    };
    const Case cases[] = {
        {w->SetStaticAddrB, [&] { return unit->Network().ip == 0x0A00012Cu && !unit->Network().dhcp; }},
        {w->SetDHCPb, [&] { return unit->Network().dhcp; }},
        {w->connectb, [&] { return front->Count(FW_CONNECTTOGGLE) == 1 && comm.hoste->text() == "127.0.0.1"; }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.button->objectName().toStdString());
        c.button->setFocus();
        QTest::keyClick(c.button, Qt::Key_Return);
        plat::ProcessMessages();
        EXPECT_TRUE(plat::DelayUntil(c.pressed, 2000));
        EXPECT_FALSE(w->Searching());
        EXPECT_TRUE(typedAddressKept());
    }
    EXPECT_EQ(front->Count(FW_CONNECTTOGGLE), 1);

    // Anywhere else it means "Find devices".
    w->FormDblClick();   // the log, shown in verbose mode, takes the focus
    w->nlogm->setFocus();
    QTest::keyClick(w->nlogm, Qt::Key_Return);
    EXPECT_TRUE(w->Searching());
    DiscoveryShutdown();
}

TEST_F(DiscoveryWindow, GridHasVerticalLinesAndHighlightsTheWholeRow)
{
    // The grid of a window just opened: empty cells, nothing drawn over them.
    QTableWidget* g = w->PSUsSG;
    const auto mid = [g](int col, int row) {
        return QPoint(g->columnViewportPosition(col) + g->columnWidth(col) / 2,
                      g->rowViewportPosition(row) + g->rowHeight(row) / 2);
    };
    QStyleOptionViewItem opt;
    opt.initFrom(g);
    const QColor line = QColor::fromRgba(static_cast<QRgb>(g->style()->styleHint(QStyle::SH_Table_GridLineColor, &opt, g)));
    const QColor base = g->palette().color(QPalette::Base);
    ASSERT_NE(line, base);

    for (const int row : {0, 2}) {
        SCOPED_TRACE(row);
        g->setCurrentCell(row, 1);
        plat::ProcessMessages();
        const QImage shot = g->viewport()->grab().toImage();
        const QColor highlight = shot.pixelColor(mid(5, row));
        EXPECT_TRUE(highlight == g->palette().color(QPalette::Active, QPalette::Highlight) ||
                    highlight == g->palette().color(QPalette::Inactive, QPalette::Highlight))
            << highlight.name().toStdString();
        for (const int col : {0, 3, 6})
            EXPECT_EQ(shot.pixelColor(mid(col, row)), highlight) << "column " << col;
        EXPECT_EQ(shot.pixelColor(mid(5, 1)), base) << "another row is not highlighted";
        // A line between columns, none between rows.
        EXPECT_EQ(shot.pixelColor(g->columnViewportPosition(5) - 1, mid(5, 1).y()), line);
        EXPECT_EQ(shot.pixelColor(mid(5, 1).x(), g->rowViewportPosition(2) - 1), base);
    }
}

} // namespace
