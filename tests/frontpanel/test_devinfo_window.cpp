// ApplyPsuInfo on the real main window for a plain, a "-CP-" and a slave
// unit, and the start-up picture.
#include <QCheckBox>
#include <QComboBox>
#include <QFrame>
#include <QGroupBox>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QPixmap>
#include <QScrollBar>
#include <QTabWidget>

#include <mutex>

#include "frontpanel/checkgroup.h"
#include "frontpanel/device_info.h"
#include "platform/ticks.h"
#include "recording/meas_samples.h"
#include "test_frontpanel_util.h"

using namespace fptest;

namespace {

// SetStrings writes all five shared strings under ClientLock in one locked block. The last two
// default to empty, which means no sequences and none selected.
void SetStrings(const std::string& idn, const std::string& pud, const std::string& cards,
                const std::string& sequences = {}, const std::string& selected = {})
{
    std::lock_guard<std::mutex> lock(ClientLock);
    IdnText = idn;
    PsuPud = pud;
    PsuInterfaces = cards;
    SequenceList = sequences;
    SequenceName = selected;
}

// A 60 V / 10 A unit as the connection phase leaves it.
void ShowPlainUnit()
{
    // These are the globals that ApplyPsuInfo reads. The two-entry sequence list with Seq2
    // selected is checked later against the combo box.
    SetStrings("NORDA,KV-Tes 60-10,SN12345,1.20", "Bench 1", "DIGIO;NONE;NONE;NONE;", "Seq1\nSeq2\n", "Seq2");
    VoltLimit = 60.0;
    CurrLimit = 10.0;
    PowerLimit = 600.0;
    NegCurrLimit = 0.0;
    NegPowerLimit = 0.0;
    IsCpModel = false;
    SlotDigio = 1;
    SlotIsoContacts = 0;
    ProtVoltLimit = 61.0;
    ProtVoltOn = true;
    ProtCurrLimit = 10.5;
    ProtCurrOn = true;
    ProtPowerLimit = 600.0;
    ProtPowerOn = false;
}

// CpUnit starts from the plain unit and overrides only what differs. Untouched fields keep the
// plain values, such as the 61 V and 10.5 A protections and the 600 W protection power.
void CpUnit()
{
    ShowPlainUnit();
    SetStrings("NORDA,KV-Tes 60-10-CP-1,SN9,1.20", "Bench 2", "NONE;ISOCONTACTS;NONE;NONE;", "Seq1\n", "Seq1");
    IsCpModel = true;
    PowerLimit = 1000.0;
    NegCurrLimit = -10.0;
    NegPowerLimit = -1000.0;
    SlotDigio = 0;
    SlotIsoContacts = 2;
    DefaultWatt = -1.0;   // the settings' defaults
    DefNegAmp = 1.0;
    DefNegWatt = 1.0;
}

// Returns the background colour from the palette, which the tests compare to see whether two
// panels look alike.
QColor WindowColour(const QWidget* w)
{
    return w->palette().color(QPalette::Window);
}

// The fixture routes the slave message into messages. At that moment it also records how many
// disconnects the probe has seen, so a test can check that the disconnect came first.
class DevinfoWindow : public FrontPanelTest {
protected:
    void SetUp() override
    {
        FrontPanelTest::SetUp();
        SlaveMessageHook = [this](const std::string& text) {
            messages.push_back(text);
            // This value stays -1 while no slave message has arrived.
            disconnectsAtMessage = probe->Count(CW_DISCONNECT);
        };
    }
    // The hook is cleared first so that no message reaches a destroyed fixture. The title is
    // restored, and the built-in pictures are registered again because MissingPictureShowsNoPic
    // unregisters one.
    void TearDown() override
    {
        SlaveMessageHook = nullptr;
        SetApplicationTitle(kDefaultApplicationTitle);
        devinfo::RegisterBuiltInPictures();
        FrontPanelTest::TearDown();
    }
    // Looks the label up by object name under the client area, so it returns null whenever no
    // start-up picture is shown.
    QLabel* StartupPicture() const { return front->client->findChild<QLabel*>(QStringLiteral("startupPicture")); }

    std::vector<std::string> messages;
    int disconnectsAtMessage = -1;
};

} // namespace

TEST_F(DevinfoWindow, PlainUnit)
{
    ShowPlainUnit();
    PowerSinkState = 0x1F;   // present, enabled, RSD, interlock, output
    MeasCount = 5;
    front->ApplyPsuInfo();

    // The spin boxes count in tenths, so 60 V gives 600 and 10 A gives 100. The plain unit gets no
    // headroom on top.
    EXPECT_EQ(front->voltsb->maximum(), 600);
    EXPECT_EQ(front->ampssb->maximum(), 100);
    // ApplyPsuInfo resets the measurement count to -1 and moves the next flush more than a minute
    // past now.
    EXPECT_EQ(MeasCount, -1);
    EXPECT_GT(MeasNextFlush, static_cast<int64_t>(plat::GetTickCount64()) + 60000);

    EXPECT_TRUE(front->outsgb->isEnabled());
    EXPECT_FALSE(front->relaygb->isEnabled());
    EXPECT_TRUE(front->powersinkgb->isEnabled());
    EXPECT_FALSE(front->powersinkgb->isHidden());
    // With all bits of 0x1F set, each of the four sink boxes shows checked.
    for (int i = 0; i < 4; ++i)
        EXPECT_TRUE(front->powersinkgb->Checked(i)) << i;

    EXPECT_TRUE(front->watted->isHidden());
    EXPECT_TRUE(front->wattsb->isHidden());
    EXPECT_TRUE(front->NegGB->isHidden());
    // The power panel looks like the resistance panel.
    EXPECT_EQ(front->panelp->height(), 60);
    EXPECT_EQ(WindowColour(front->panelp), WindowColour(front->panelr));
    EXPECT_EQ(WindowColour(front->statp), WindowColour(front->panelr));

    // The trailing line feed in "Seq1\nSeq2\n" adds no empty entry, and the selection follows
    // SequenceName.
    EXPECT_EQ(front->SeqCB->count(), 2);
    EXPECT_EQ(front->SeqCB->currentText(), "Seq2");
    EXPECT_TRUE(front->SequencerGB->isEnabled());

    // Voltage and current protections are on, so their indicators show, and current shows L+ on a
    // plain unit. The power protection is off, so its indicator is hidden with the plain caption
    // "L".
    EXPECT_FALSE(front->vliml->isHidden());
    EXPECT_EQ(front->vliml->toolTip(), "Limit: 61");
    EXPECT_FALSE(front->aliml->isHidden());
    EXPECT_EQ(front->aliml->text(), "L+");
    EXPECT_EQ(front->aliml->toolTip(), "Limit: 10.5");
    EXPECT_TRUE(front->wliml->isHidden());
    EXPECT_EQ(front->wliml->text(), "L");

    const QString info = front->psuinfost->text();
    EXPECT_TRUE(info.startsWith("Single PSU\nNORDA,KV-Tes 60-10,SN12345,1.20\nBench 1\n\n")) << info.toStdString();
    // The address global is not set here, so the text ends right after "IP Address: ".
    EXPECT_TRUE(info.endsWith("\nLimit: 61V ON, 10.5A ON\nIP Address: ")) << info.toStdString();
    EXPECT_EQ(front->psuwebinfl->text(), "Waiting for data...");

    // No negative set-points for this model; the graph window is shown.
    ASSERT_FALSE(NgrafF->isVisible());
    // Pumping 60 ms shows the graph window. No negative set-points are sent for this model, and
    // nothing disconnects.
    Pump(60);
    EXPECT_EQ(probe->Count(CW_NEGSETPOINTS), 0);
    EXPECT_EQ(probe->Count(CW_DISCONNECT), 0);
    EXPECT_TRUE(NgrafF->isVisible());
    EXPECT_TRUE(messages.empty());
}

TEST_F(DevinfoWindow, CpUnitGetsHeadroomDefaultsAndOneNegativeSend)
{
    CpUnit();
    PowerSinkState = 0x14;   // RSD and output
    std::vector<bool> updatingSeen;
    // The flag is recorded on each toggle. Only the RSD and output boxes change state for 0x14, so
    // two entries are expected, both taken while SinkBoxesUpdating was true.
    for (QCheckBox* box : {front->rsdPsCb, front->interPsCb, front->outPsCb})
        QObject::connect(box, &QCheckBox::toggled, front, [&updatingSeen](bool) { updatingSeen.push_back(SinkBoxesUpdating); });
    front->ApplyPsuInfo();

    // A CP unit gets headroom: 60 V × 1.01 = 60.6 V gives 606 tenths, and 10 A × 1.01 gives 101.
    EXPECT_EQ(front->voltsb->maximum(), 606);
    EXPECT_EQ(front->ampssb->maximum(), 101);
    EXPECT_EQ(front->wattsb->maximum(), 1019);
    EXPECT_EQ(front->negwattsb->minimum(), -1019);
    EXPECT_EQ(front->negampssb->minimum(), -101);

    EXPECT_FALSE(front->watted->isHidden());
    EXPECT_FALSE(front->wattsb->isHidden());
    EXPECT_FALSE(front->NegGB->isHidden());
    EXPECT_TRUE(front->powersinkgb->isHidden());
    EXPECT_FALSE(front->outsgb->isEnabled());
    EXPECT_TRUE(front->relaygb->isEnabled());
    // On a CP unit the power panel takes the height and colour of the voltage panel, unlike the
    // plain unit's 60-pixel panel that matches the resistance panel.
    EXPECT_EQ(front->panelp->height(), front->panelv->height());
    EXPECT_EQ(WindowColour(front->panelp), WindowColour(front->panelv));

    EXPECT_TRUE(front->rsdPsCb->isChecked());
    EXPECT_FALSE(front->interPsCb->isChecked());
    EXPECT_TRUE(front->outPsCb->isChecked());
    ASSERT_EQ(updatingSeen.size(), 2u);
    EXPECT_TRUE(updatingSeen[0]);
    EXPECT_TRUE(updatingSeen[1]);
    EXPECT_FALSE(SinkBoxesUpdating);

    // Default settings: the full power, -1 A and the full sink power.
    EXPECT_EQ(PowerSet, 1000.0);
    EXPECT_EQ(front->wattsb->value(), 1000);
    EXPECT_EQ(NegCurrSet, -1.0);
    // The negative current box also counts in tenths, so -1 A shows as -10.
    EXPECT_EQ(front->negampssb->value(), -10);
    EXPECT_EQ(NegPowerSet, -1000.0);
    EXPECT_EQ(front->negwattsb->value(), -1000);

    // CpUnit does not set the negative protections, and they print as 0 OFF. The 600 W protection
    // power and its OFF come from ShowPlainUnit.
    EXPECT_TRUE(front->psuinfost->text().contains("\nLimit: 61V ON, 10.5A ON 0 OFF, 600W OFF 0 OFF\n"))
        << front->psuinfost->text().toStdString();

    // The negative set-points go out once, after the queue hops.
    EXPECT_EQ(probe->Count(CW_NEGSETPOINTS), 0);
    // The send is polled for up to 2 s. Pumping a further 60 ms then proves that no second send
    // follows.
    ASSERT_TRUE(WaitUntil([this] { return probe->Count(CW_NEGSETPOINTS) > 0; }, 2000));
    Pump(60);
    EXPECT_EQ(probe->Count(CW_NEGSETPOINTS), 1);
}

// Real settings values are used as given: 250 W, -2.5 A (-25 tenths) and -300 W.
TEST_F(DevinfoWindow, CpDefaultsFromTheSettings)
{
    CpUnit();
    DefaultWatt = 250.0;
    DefNegAmp = -2.5;
    DefNegWatt = -300.0;
    front->ApplyPsuInfo();
    EXPECT_EQ(PowerSet, 250.0);
    EXPECT_EQ(front->wattsb->value(), 250);
    EXPECT_EQ(NegCurrSet, -2.5);
    EXPECT_EQ(front->negampssb->value(), -25);
    EXPECT_EQ(NegPowerSet, -300.0);
    EXPECT_EQ(front->negwattsb->value(), -300);
}

// The power switches mirror the current switches in each case, so both indicators must get the
// same caption. The power hint pairs ProtPowerLimit 600 with -700.
TEST_F(DevinfoWindow, CpLimitIndicators)
{
    struct Case {
        bool currOn, negCurrOn;
        bool visible;
        const char* caption;
    };
    const Case cases[] = {
        {false, true, true, "L-"},
        {true, true, true, "L\u00B1"},
        {true, false, true, "L+"},
        {false, false, false, "L"},
    };
    // CpUnit runs again on each pass so that one case's protection values cannot carry into the
    // next.
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.currOn << c.negCurrOn);
        CpUnit();
        ProtCurrOn = c.currOn;
        ProtNegCurrOn = c.negCurrOn;
        ProtNegCurrLimit = -12.0;
        ProtPowerOn = c.currOn;
        ProtNegPowerOn = c.negCurrOn;
        ProtNegPowerLimit = -700.0;
        front->ApplyPsuInfo();
        EXPECT_EQ(!front->aliml->isHidden(), c.visible);
        EXPECT_EQ(front->aliml->text(), QString::fromUtf8(c.caption));
        EXPECT_EQ(front->aliml->toolTip(), "Limit: 10.5 -12");
        EXPECT_EQ(!front->wliml->isHidden(), c.visible);
        EXPECT_EQ(front->wliml->text(), QString::fromUtf8(c.caption));
        EXPECT_EQ(front->wliml->toolTip(), "Limit: 600 -700");
    }
}

TEST_F(DevinfoWindow, SlaveIsRefusedWithoutShift)
{
    ShowPlainUnit();
    IsSlave = true;
    MsUnits = 3;
    MsUnitId = 2;
    ShiftHeld = false;
    front->tabInfo->setCurrentWidget(front->Tabcurve);
    // The curve tab is selected first, so seeing the info tab afterwards proves ApplyPsuInfo
    // switched to it.
    front->ApplyPsuInfo();

    EXPECT_TRUE(front->psuinfost->text().startsWith("Slave PSU of 3 units, ID 2\n"));
    EXPECT_EQ(front->tabInfo->currentWidget(), front->infisheet);
    EXPECT_EQ(probe->Count(CW_DISCONNECT), 1);
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_EQ(messages[0], "I am slave, please contact my Master!\n\nDisconnecting...");
    // The disconnect has been handled before the operator sees the message.
    EXPECT_EQ(disconnectsAtMessage, 1);
}

// With Shift held a slave still gets the info tab, but it stays connected with no message.
// ShiftHeld is global, so the test sets it back at the end.
TEST_F(DevinfoWindow, SlaveWithShiftStaysConnected)
{
    ShowPlainUnit();
    IsSlave = true;
    MsUnits = 2;
    MsUnitId = 1;
    ShiftHeld = true;
    front->ApplyPsuInfo();
    EXPECT_TRUE(front->psuinfost->text().startsWith("Slave PSU of 2 units, ID 1\n"));
    EXPECT_EQ(front->tabInfo->currentWidget(), front->infisheet);
    Pump(20);
    EXPECT_EQ(probe->Count(CW_DISCONNECT), 0);
    EXPECT_TRUE(messages.empty());
    ShiftHeld = false;
}

// The user text becomes the title only when PUD2Title is set, no title was given, and the text is
// at least three characters long. So "AB" is refused and "ABC" is taken.
TEST_F(DevinfoWindow, UserDataBecomesTheTitleOnlyWhenAskedAndLongEnough)
{
    struct Case {
        bool pud2Title, titleGiven;
        const char* pud;
        bool becomesTitle;
    };
    const Case cases[] = {
        {true, false, "AB", false},
        {true, false, "ABC", true},
        {false, false, "Lab bench", false},
        {true, true, "Lab bench", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.pud);
        ShowPlainUnit();
        SetStrings("NORDA,X,1,1", c.pud, "");
        PUD2Title = c.pud2Title;
        TitleGiven = c.titleGiven;
        // Both titles are reset before each case, so an earlier case's rename cannot make a later
        // one pass.
        front->setWindowTitle("KV-Tes Controller");
        SetApplicationTitle(kDefaultApplicationTitle);
        front->ApplyPsuInfo();
        EXPECT_EQ(front->windowTitle() == QString::fromUtf8(c.pud), c.becomesTitle);
        EXPECT_EQ(ApplicationTitle() == c.pud, c.becomesTitle);
    }
    // Both flags are globals and are cleared so that later tests start with the defaults.
    PUD2Title = false;
    TitleGiven = false;
}

TEST_F(DevinfoWindow, EmptySequenceListDisablesTheSequencerForGood)
{
    ShowPlainUnit();
    SetStrings("NORDA,X,1,1", "", "", "", "");
    front->ApplyPsuInfo();
    EXPECT_FALSE(front->SequencerGB->isEnabled());
    EXPECT_EQ(front->SeqCB->count(), 0);
    // After an empty list has disabled the sequencer, a later non-empty list fills the box but
    // does not enable the group again.
    SetStrings("NORDA,X,1,1", "", "", "A\nB\n", "B");
    front->ApplyPsuInfo();
    EXPECT_EQ(front->SeqCB->count(), 2);
    EXPECT_FALSE(front->SequencerGB->isEnabled());
}

TEST_F(DevinfoWindow, DeviceTextIsShownAsPlainText)
{
    ShowPlainUnit();
    SetStrings("<b>NORDA</b>,<img src=x>", "<i>pud</i>", "");
    front->ApplyPsuInfo();
    // Plain-text format makes the markup in the device and user text show literally instead of
    // being rendered.
    EXPECT_EQ(front->psuinfost->textFormat(), Qt::PlainText);
    EXPECT_TRUE(front->psuinfost->text().contains("\n<b>NORDA</b>,<img src=x>\n<i>pud</i>\n"));
}

TEST_F(DevinfoWindow, StartupPictureWithTheNotice)
{
    NoticeText = "\u26A0\n";
    front->DrawStartupPicture();
    QLabel* pic = StartupPicture();
    ASSERT_NE(pic, nullptr);
    EXPECT_EQ(front->runpan->text(), "Status");
    const QRect g = pic->geometry();
    // Picture at (17, 208); the cleared area reaches x 503 and y 400.
    EXPECT_EQ(g.topLeft(), QPoint(17, 208));
    // The bottom bound of 415 is the picture's last row: 208 + 208 - 1.
    EXPECT_GE(g.right(), 502);
    EXPECT_GE(g.bottom(), 415);

    const QImage shown = pic->pixmap().toImage();
    QImage original;
    const std::string_view png = devinfo::FindPictureResource("zobrazok");
    ASSERT_TRUE(original.loadFromData(reinterpret_cast<const uchar*>(png.data()), static_cast<int>(png.size())));
    // A point of the picture itself, and one of the cleared area beside it.
    EXPECT_EQ(shown.pixelColor(238, 104).rgb(), original.pixelColor(238, 104).rgb());
    // Pixel coordinates are relative to the label. Window point (498, 300) becomes (481, 92),
    // which lies right of the 477-wide picture (17 + 477 = 494) and so inside the cleared area.
    EXPECT_EQ(shown.pixelColor(498 - 17, 300 - 208).rgb(), front->palette().color(QPalette::Window).rgb());

    // The graph window covers the area: the picture is gone.
    NgrafF->show();
    ASSERT_TRUE(WaitUntil([this] { return StartupPicture() == nullptr; }, 2000));
}

TEST_F(DevinfoWindow, MissingPictureShowsNoPic)
{
    // The picture is unregistered here, and the fixture's TearDown registers it again.
    devinfo::UnregisterPictureResource("zobrazok");
    NoticeText = "\u26A0\n";
    front->DrawStartupPicture();
    EXPECT_EQ(front->runpan->text(), "NoPic!");
    EXPECT_EQ(StartupPicture(), nullptr);
    EXPECT_FALSE(NgrafF->isVisible());
}

TEST_F(DevinfoWindow, StartupEventDrawsThePictureOnlyWithANotice)
{
    NoticeText = "\u26A0\n";
    // With a notice, the start-up event draws the picture and keeps the graph window hidden.
    front->FrontWndMessage(FW_STARTUP, 0);
    EXPECT_NE(StartupPicture(), nullptr);
    EXPECT_FALSE(NgrafF->isVisible());
}
