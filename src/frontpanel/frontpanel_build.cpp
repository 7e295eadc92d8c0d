// The front panel's controls, menus and tabs as designed: names, captions,
// hints and the pixel geometry of the narrow layout.
#include <QAction>
#include <QActionGroup>
#include <QCheckBox>
#include <QComboBox>
#include <QFrame>
#include <QGroupBox>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QStatusBar>
#include <QTabWidget>
#include <QTableWidget>
#include <QToolButton>

#include "frontpanel/checkgroup.h"
#include "frontpanel/front_menubar.h"
#include "frontpanel/frontpanel.h"
#include "programs/program_grid_util.h"

namespace {

// Returns the pointer it was given with its own type kept, so a new widget or action can be named
// and stored in one expression. The Latin-1 conversion suits the plain ASCII names used
// throughout.
template <class W>
W* Named(W* w, const char* name)
{
    w->setObjectName(QString::fromLatin1(name));
    return w;
}

// Adds one entry to the menu and returns it so the caller can keep it in a member. Entries are
// checkable only when asked; the last argument defaults to false.
QAction* AddItem(QMenu* menu, const char* name, const QString& caption, const QString& hint = {},
                 bool checkable = false)
{
    QAction* a = menu->addAction(caption);
    a->setObjectName(QString::fromLatin1(name));
    // An empty hint leaves both tips unset, rather than setting an empty tool tip and status tip.
    if (!hint.isEmpty()) {
        a->setToolTip(hint);
        a->setStatusTip(hint);
    }
    a->setCheckable(checkable);
    return a;
}

// Builds the raised frame that holds each display group and paints its background in the given
// colour.
QFrame* Panel(QWidget* parent, const char* name, const QRect& g, const QColor& colour)
{
    auto* p = Named(new QFrame(parent), name);
    p->setGeometry(g);
    p->setFrameShape(QFrame::Panel);
    p->setFrameShadow(QFrame::Raised);
    // Without auto-fill the frame would not paint the palette's Window colour, and the panel would
    // show the parent's background instead.
    p->setAutoFillBackground(true);
    QPalette pal = p->palette();
    pal.setColor(QPalette::Window, colour);
    p->setPalette(pal);
    return p;
}

QLabel* Label(QWidget* parent, const char* name, const QString& text, const QRect& g)
{
    auto* l = Named(new QLabel(text, parent), name);
    l->setGeometry(g);
    return l;
}

QLabel* PlainLabel(QWidget* parent, const char* name, const QString& text, const QRect& g)
{
    // Text that can come from the power supply or the network: never rich text.
    QLabel* l = Label(parent, name, text, g);
    l->setTextFormat(Qt::PlainText);
    return l;
}

// A large display: font colour $FF0080 on its panel.
QLabel* Display(QWidget* parent, const char* name, const QRect& g)
{
    // "---" stands in the display until the first value is written over it.
    QLabel* l = PlainLabel(parent, name, QStringLiteral("---"), g);
    QFont f = l->font();
    f.setPointSize(24);
    f.setBold(true);
    l->setFont(f);
    l->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    QPalette pal = l->palette();
    pal.setColor(QPalette::WindowText, BgrColor(0xFF0080));
    l->setPalette(pal);
    return l;
}

QLineEdit* Edit(QWidget* parent, const char* name, const QRect& g, const QString& hint)
{
    auto* e = Named(new QLineEdit(parent), name);
    e->setGeometry(g);
    e->setToolTip(hint);
    return e;
}

// Builds a horizontal slider for one set-point. Each arrow click moves it 10 and each page click
// moves it 100 within the range given.
QScrollBar* Bar(QWidget* parent, const char* name, const QRect& g, int min, int max, int pos)
{
    auto* b = Named(new QScrollBar(Qt::Horizontal, parent), name);
    b->setGeometry(g);
    b->setRange(min, max);
    // The range is set first, so the start value is clamped to it. The power bar, for example,
    // gets 0 to 15000 before it is moved to 1000.
    b->setValue(pos);
    b->setSingleStep(10);
    b->setPageStep(100);
    return b;
}

// A thin filled strip in a fixed colour. The callers here create it 0 pixels wide, so it shows
// nothing until its width is changed.
QFrame* LoadBar(QWidget* parent, const char* name, const QRect& g)
{
    auto* f = Named(new QFrame(parent), name);
    f->setGeometry(g);
    f->setAutoFillBackground(true);
    QPalette pal = f->palette();
    pal.setColor(QPalette::Window, BgrColor(0x00FF00));
    f->setPalette(pal);
    return f;
}

QLabel* LimitLabel(QWidget* parent, const char* name, const QRect& g)
{
    QLabel* l = Label(parent, name, QStringLiteral("L+"), g);
    QFont f = l->font();
    f.setBold(true);
    l->setFont(f);
    QPalette pal = l->palette();
    pal.setColor(QPalette::WindowText, BgrColor(0x00FFFF));
    l->setPalette(pal);
    l->hide();   // shown for the limits the connected unit has switched on
    return l;
}

// A framed, centred label. Auto-fill lets a background colour set in its palette actually paint.
QLabel* StatusPanel(QWidget* parent, const char* name, const QString& text, const QRect& g)
{
    QLabel* l = Label(parent, name, text, g);
    l->setFrameShape(QFrame::Panel);
    l->setFrameShadow(QFrame::Raised);
    l->setAlignment(Qt::AlignCenter);
    l->setAutoFillBackground(true);
    return l;
}

QPushButton* Button(QWidget* parent, const char* name, const QString& caption, const QRect& g, const QString& hint = {})
{
    auto* b = Named(new QPushButton(caption, parent), name);
    b->setGeometry(g);
    if (!hint.isEmpty())
        b->setToolTip(hint);
    return b;
}

// The argument order is columns and then rows, which is the reverse of QTableWidget's own
// constructor. Both headers are hidden, so row 0 and column 0 serve as titles.
QTableWidget* Grid(QWidget* parent, const char* name, int cols, int rows, const QRect& g)
{
    auto* t = Named(new QTableWidget(rows, cols, parent), name);
    t->setGeometry(g);
    t->horizontalHeader()->hide();
    t->verticalHeader()->hide();
    return t;
}

// Takes column and then row, and swaps them for setItem. The table takes ownership of the new item
// and deletes any item already in that cell.
void SetCell(QTableWidget* t, int col, int row, const QString& text)
{
    auto* item = new QTableWidgetItem(text);
    t->setItem(row, col, item);
}

// Builds 16 captions per card: upper-case A to H, then lower-case a to h, each prefixed with the
// card number. IoItems(1) gives "1A" to "1H" and then "1a" to "1h". IoItems(4) gives 64 captions,
// ending with "4h". A count of zero or less returns an empty list.
QStringList IoItems(int cards)
{
    QStringList items;
    for (int card = 1; card <= cards; ++card) {
        for (char c = 'A'; c <= 'H'; ++c)
            items << QString::number(card) + QChar(c);
        for (char c = 'a'; c <= 'h'; ++c)
            items << QString::number(card) + QChar(c);
    }
    return items;
}

}   // namespace

// Builds the Settings, File, View and Control menus, the two actions that sit directly on the bar
// and the status button in the corner. Only some of the entries are connected to handlers here.
void TPsuFrontpF::BuildMenus()
{
    // The custom bar is parented to the window. setMenuBar then makes the window own it and place
    // it above the client area.
    auto* bar = new TFrontMenuBar(this);
    bar->setObjectName(QStringLiteral("frontmenu"));
    setMenuBar(bar);

    filem = Named(bar->addMenu(QStringLiteral("&File")), "filem");
    readtimingmn = AddItem(filem, "readtimingmn", QStringLiteral("Load program ..."));
    savetimesmn = AddItem(filem, "savetimesmn", QStringLiteral("Save actual program!"));
    saveasmn = AddItem(filem, "saveasmn", QStringLiteral("Save actual program as ..."));
    // This entry only displays the name of the loaded program, so it is disabled and cannot be
    // chosen.
    selprgmn = AddItem(filem, "selprgmn", QStringLiteral("Default.time"));
    selprgmn->setEnabled(false);
    filem->addSeparator();
    aboutmn = AddItem(filem, "aboutmn", QStringLiteral("&About"));
    vostMN = AddItem(filem, "vostMN", QStringLiteral("www.vostbrandel.com"),
                     QStringLiteral(" open Vost Brandel Service webpage "));
    filem->addSeparator();
    exitmn = AddItem(filem, "exitmn", QStringLiteral("E&xit ..."));

    settingsm = Named(bar->addMenu(QStringLiteral("&Settings")), "settingsm");
    connectmi = AddItem(settingsm, "connectmi", QStringLiteral("&Connect!"),
                        QStringLiteral(" Connect / Disconnect to an PSU on Network, first set IP address in "
                                       "Communication or Serach for PSU on Network "));
    commmn = AddItem(settingsm, "commmn", QStringLiteral("Co&mmunication ..."),
                     QStringLiteral(" open Communication settings - set IP adress here "));
    SearchPSuMN = AddItem(settingsm, "SearchPSuMN", QStringLiteral("Search for PSU devices on &Network ..."),
                          QStringLiteral(" open window for PSU discovery on network "));
    settingsm->addSeparator();
    singlemeasuremn = AddItem(settingsm, "singlemeasuremn", QStringLiteral("Perform single measurement!"),
                              QStringLiteral(" Measure single time when automatic measurement is OFF "));
    animateMN = AddItem(settingsm, "animateMN", QStringLiteral("Slow change V,A,W"),
                        QStringLiteral(" When checked, Voltage, Current and Power is changed slowly (5 seconds) "),
                        true);
    allowinfirewallMN = AddItem(settingsm, "allowinfirewallMN", QStringLiteral("Allow in &Firewall ..."));
    opendatadirmn = AddItem(settingsm, "opendatadirmn", QStringLiteral("Open folder with &data ..."),
                            QStringLiteral(" open folder with saved Log files in File Explorer "));
    // These two hidden entries carry the output on and off pictures as icons. Their captions are
    // never shown.
    enabledoutmn = AddItem(settingsm, "enabledoutmn", QStringLiteral("enabledoutmn"));
    enabledoutmn->setIcon(OutputPicture(true));
    enabledoutmn->setVisible(false);
    disabledoutmn = AddItem(settingsm, "disabledoutmn", QStringLiteral("disabledoutmn"));
    disabledoutmn->setIcon(OutputPicture(false));
    disabledoutmn->setVisible(false);

    viewm = Named(bar->addMenu(QStringLiteral("Vie&w")), "viewm");
    // The exclusive group keeps exactly one of Narrow and Wide checked. Clicking the checked one
    // does not uncheck it.
    auto* layoutGroup = new QActionGroup(this);
    layoutGroup->setExclusive(true);
    narrowMN = AddItem(viewm, "narrowMN", QStringLiteral("Narrow Window"), {}, true);
    wideMN = AddItem(viewm, "wideMN", QStringLiteral("Wide Window"), {}, true);
    layoutGroup->addAction(narrowMN);
    layoutGroup->addAction(wideMN);
    // The narrow check matches the geometry that BuildClientArea lays out.
    narrowMN->setChecked(true);
    viewm->addSeparator();
    clearstatmn = AddItem(viewm, "clearstatmn", QStringLiteral("Cl&ear Statistic!"));
    ClerGraphMN = AddItem(viewm, "ClerGraphMN", QStringLiteral("Clear &Graph!"));
    viewm->addSeparator();
    cur_filter_mn = AddItem(viewm, "cur_filter_mn", QStringLiteral("Filter &Current (A) measurement"),
                            QStringLiteral(" smooth Current measurement on Display and Graph "), true);
    whahmn = AddItem(viewm, "whahmn", QStringLiteral("Show Ah instead of &Wh"), {}, true);
    OnOutpuClearStatMN = AddItem(viewm, "OnOutpuClearStatMN", QStringLiteral("Clear Statistics on Output ON"),
                                 QStringLiteral(" Automaticaly Clear Statistic every time when Output goes ON "), true);
    autostop = AddItem(viewm, "autostop", QStringLiteral("Pause Graph on &Low Power"),
                       QStringLiteral(" do not update Graph if power is under 5 W "), true);
    fixedscalemn = AddItem(viewm, "fixedscalemn", QStringLiteral("Fi&xed Scale on Graph"), {}, true);
    adaptfixmn = AddItem(viewm, "adaptfixmn", QStringLiteral("Adaptive Fixed Scale"), {}, true);
    // Adaptive starts checked. Fixed Scale was just created unchecked, so the next line leaves
    // Adaptive disabled at startup.
    adaptfixmn->setChecked(true);
    // It only means something while the fixed scale is on.
    adaptfixmn->setEnabled(fixedscalemn->isChecked());
    ShortDisplayMN = AddItem(viewm, "ShortDisplayMN", QStringLiteral("Show less digits on V A"), {}, true);
    vatittlemn = AddItem(viewm, "vatittlemn", QStringLiteral("Show Voltage && Current in &Taskbar"), {}, true);

    contrlm = Named(bar->addMenu(QStringLiteral("&Control")), "contrlm");
    statstopmenu = AddItem(contrlm, "statstopmenu", QStringLiteral("S&TART"));
    restartm = AddItem(contrlm, "restartm", QStringLiteral("&Restart"));
    // Holds the current curve position as text only, so it stays disabled.
    curveposmn = AddItem(contrlm, "curveposmn", QStringLiteral("-"));
    curveposmn->setEnabled(false);
    setactualmn = AddItem(contrlm, "setactualmn", QStringLiteral("Set current line as actual position in program "));
    // The whole Control menu stays greyed out until FW_CONNECTED enables it; FW_DISCONNECTED
    // disables it again.
    contrlm->menuAction()->setEnabled(false);

    // Added straight to the bar as top-level buttons rather than as menus. "***" is replaced when
    // the run time is shown.
    runtimem = Named(bar->addAction(QStringLiteral("***")), "runtimem");
    runtimem->setToolTip(QStringLiteral(" run time of sequence "));
    OutputMN = Named(bar->addAction(QStringLiteral("&OUTPUT ON")), "OutputMN");
    OutputMN->setToolTip(QStringLiteral(" turn Output On / Off "));
    // Shift+F9 is the same key that the Output button's hint on the Manual tab names.
    OutputMN->setShortcut(QKeySequence(Qt::SHIFT | Qt::Key_F9));
    bar->SetDefaultItem(OutputMN);

    // The communication state sits at the right end of the menu bar.
    timerinf = Named(new QAction(QStringLiteral("Disconnected"), this), "timerinf");
    timerinf->setToolTip(QStringLiteral(" communication status "));
    // The action is shown through an auto-raised tool button, so the connect handlers can change
    // its text to "Connected" or "Not Connected" in place.
    timerinfButton = Named(new QToolButton(bar), "timerinfButton");
    timerinfButton->setDefaultAction(timerinf);
    timerinfButton->setAutoRaise(true);
    bar->setCornerWidget(timerinfButton, Qt::TopRightCorner);

    // With this window as the context object, each connection is removed when the window is
    // destroyed. The lambdas therefore never run on a dead `this`.
    connect(connectmi, &QAction::triggered, this, [this] { connectmiClick(); });
    connect(commmn, &QAction::triggered, this, [this] { commmnClick(); });
    connect(SearchPSuMN, &QAction::triggered, this, [this] { SearchPSuMNClick(); });
    connect(exitmn, &QAction::triggered, this, [this] { close(); });
    connect(narrowMN, &QAction::triggered, this, [this] { narrowMNClick(); });
    connect(wideMN, &QAction::triggered, this, [this] { wideMNClick(); });
    connect(clearstatmn, &QAction::triggered, this, [this] { clearstatmnClick(); });
}

// Lays out the narrow design at fixed pixel positions inside a scrolling client widget, then adds
// the tab widget and the status bar. BuildTabs fills tabInfo, so tabInfo must exist before
// BuildTabs runs.
void TPsuFrontpF::BuildClientArea()
{
    // The controls keep their designed places; where the screen is smaller
    // than the layout the client area scrolls instead of losing its lower
    // part.
    clientScroll = Named(new QScrollArea(this), "clientScroll");
    clientScroll->setFrameShape(QFrame::NoFrame);
    // The client widget has no layout, so it is the fixed child geometries below that decide what
    // the area shows.
    clientScroll->setWidgetResizable(true);
    clientScroll->setFocusPolicy(Qt::NoFocus);
    client = Named(new QWidget, "client");
    clientScroll->setWidget(client);
    setCentralWidget(clientScroll);

    const QColor black(Qt::black);
    const QColor silver(0xC0, 0xC0, 0xC0);

    // The voltage and current panels are both 237 wide. Current starts at 264, which is 17 + 237 +
    // 10, leaving a 10-pixel gap, and it ends at x 501.
    panelv = Panel(client, "panelv", QRect(17, 15, 237, 95), black);
    statv = Display(panelv, "statv", QRect(15, 2, 208, 45));
    // The strip sits between the display, which ends at y 47, and the edit, which starts at y 54.
    voltbarp = LoadBar(panelv, "voltbarp", QRect(15, 48, 0, 4));
    volted = Edit(panelv, "volted", QRect(15, 54, 100, 22),
                  QStringLiteral(" desired voltage, confirm by [Enter] , activate by [Alt+V] , disable Slow Change "
                                 "for single adjustment with [Shift + Enter] "));
    vliml = LimitLabel(panelv, "vliml", QRect(200, 56, 30, 18));
    // Voltage and current sliders both run from 0 to 900 and start at 0.
    voltsb = Bar(panelv, "voltsb", QRect(15, 78, 208, 14), 0, 900, 0);

    panela = Panel(client, "panela", QRect(264, 15, 237, 95), black);
    stata = Display(panela, "stata", QRect(15, 2, 208, 45));
    ampbarp = LoadBar(panela, "ampbarp", QRect(6, 48, 0, 4));
    amped = Edit(panela, "amped", QRect(15, 54, 100, 22),
                 QStringLiteral(" desired current, confirm by [Enter] , activate by [Alt+A] , disable Slow Change "
                                "for single adjustment with [Shift + Enter] "));
    aliml = LimitLabel(panela, "aliml", QRect(200, 56, 30, 18));
    ampssb = Bar(panela, "ampssb", QRect(15, 78, 208, 14), 0, 900, 0);

    // The power panel is 7 pixels shorter than the panels above it and sits just below them at y
    // 112.
    panelp = Panel(client, "panelp", QRect(17, 112, 237, 88), silver);
    statp = Display(panelp, "statp", QRect(15, 2, 208, 45));
    wattbarp = LoadBar(panelp, "wattbarp", QRect(6, 48, 0, 5));
    watted = Edit(panelp, "watted", QRect(15, 54, 100, 22),
                  QStringLiteral(" desired power, confirm by [Enter] , activate by [Alt+W] , disable Slow Change "
                                 "for single adjustment with [Shift + Enter] "));
    // The power edit and its slider are built but hidden, leaving only the power display and the
    // limit marker visible.
    watted->hide();
    wliml = LimitLabel(panelp, "wliml", QRect(200, 56, 30, 18));
    wattsb = Bar(panelp, "wattsb", QRect(15, 78, 208, 14), 0, 15000, 1000);
    wattsb->hide();

    // The fourth panel holds only a display, so it is 55 tall instead of 88 or 95.
    panelr = Panel(client, "panelr", QRect(264, 112, 237, 55), silver);
    statr = Display(panelr, "statr", QRect(15, 4, 208, 45));

    // The status label lies in the 8-pixel strip between the fourth panel's bottom, at 167, and
    // 195.
    statuslabel = PlainLabel(client, "statuslabel", QStringLiteral("UNKNOWN"), QRect(264, 175, 237, 20));

    // The status row spans the same width as the panels above it. runpan covers 17 to 127, freezel
    // 135 to 365, seqstl 372 to 396 and outindpan 401 to 501.
    runpan = StatusPanel(client, "runpan", QStringLiteral("Status"), QRect(17, kStatusRowTopNarrow, 110, 32));
    runpan->setToolTip(QStringLiteral(" Program status "));
    freezel = Label(client, "freezel", QStringLiteral("Graph Paused!"), QRect(135, kStatusRowTopNarrow, 230, 32));
    freezel->setAlignment(Qt::AlignCenter);
    {
        QFont f = freezel->font();
        f.setBold(true);
        freezel->setFont(f);
        QPalette pal = freezel->palette();
        pal.setColor(QPalette::WindowText, BgrColor(0x0000FF));
        freezel->setPalette(pal);
    }
    // Created hidden. FW_GRAPHPAUSED and the output-check messages set its text and show it.
    freezel->hide();
    seqstl = Label(client, "seqstl", QStringLiteral("\u25A0"), QRect(372, kStatusRowTopNarrow, 24, 32));
    seqstl->setAlignment(Qt::AlignCenter);
    outindpan = StatusPanel(client, "outindpan", QStringLiteral("Output"), QRect(401, kStatusRowTopNarrow, 100, 32));
    outindpan->setToolTip(QStringLiteral(" output status "));

    tabInfo = Named(new QTabWidget(client), "tabInfo");
    // 504 wide from x 8, so the tabs reach x 512, just beyond the panels' right edge at 501.
    tabInfo->setGeometry(8, kTabTopNarrow, 504, 265);

    frontstb = Named(new QStatusBar(this), "frontstb");
    // A fixed 23-pixel bar without a size grip, used for the one-line messages sent by the
    // dispatcher.
    frontstb->setFixedHeight(23);
    frontstb->setSizeGripEnabled(false);
    setStatusBar(frontstb);
}

// Creates each tab page with its controls, adds the pages to tabInfo in a fixed order and hides
// two of them. It needs BuildClientArea to have created tabInfo first.
void TPsuFrontpF::BuildTabs()
{
    // "Program": created hidden among the tabs; its grid still works.
    tabSequence = Named(new QWidget, "tabSequence");
    // The grid has 7 columns and 9 rows. Row 0 holds the titles and rows 1 to 8 are numbered.
    programsgrid = Named(new TProgramGrid(7, 9, tabSequence), "programsgrid");
    programsgrid->setGeometry(QRect(4, 4, 490, 200));
    {
        const char* titles[] = {"Chan.", "Status", "ON", "OFF", "Blink", "Active", "Total"};
        for (int c = 0; c < 7; ++c)
            programsgrid->SetCell(c, 0, QString::fromLatin1(titles[c]));
        // Column 0 of each data row gets its number text; row 0 keeps "Chan." as set by the loop
        // above.
        for (int r = 1; r <= 8; ++r)
            programsgrid->SetCell(0, r, progrid::RowNumberText(r));
    }
    selprgl = Label(tabSequence, "selprgl", QStringLiteral("Selected program"), QRect(4, 208, 240, 20));
    totaltimel = Label(tabSequence, "totaltimel", QString(), QRect(250, 208, 240, 20));

    Tabcurve = Named(new QWidget, "Tabcurve");
    // Three rows means one title row and two step rows to start with. The numbering loop below
    // reads RowCount, so it follows however many rows the grid actually has.
    vacurvesg = Named(new TProgramGrid(5, 3, Tabcurve), "vacurvesg");
    vacurvesg->setGeometry(QRect(4, 4, 330, 225));
    vacurvesg->setToolTip(QStringLiteral(" [Shift] + Double Click on Runtime to set Voltage and Current "));
    {
        const char* titles[] = {"Step", "Runtime", "Duration", " V", " A"};
        for (int c = 0; c < 5; ++c)
            vacurvesg->SetCell(c, 0, QString::fromLatin1(titles[c]));
        for (int r = 1; r < vacurvesg->RowCount(); ++r)
            vacurvesg->SetCell(0, r, progrid::RowNumberText(r));
        // The grid has no horizontal scroll bar: all five columns must fit
        // beside the always-shown vertical one.
        const int widths[] = {44, 72, 72, 58, 58};
        // The widths add up to 304 of the grid's 330 pixels, leaving 26 for the vertical bar and
        // the frame.
        for (int c = 0; c < 5; ++c)
            vacurvesg->SetColWidth(c, widths[c]);
    }
    // The buttons and labels start at x 342, which is 8 pixels right of the grid's edge at 4 +
    // 330.
    insertva = Button(Tabcurve, "insertva", QStringLiteral("&Insert"), QRect(342, 4, 70, 26));
    appendva = Button(Tabcurve, "appendva", QStringLiteral("&Append"), QRect(342, 34, 70, 26));
    deleteva = Button(Tabcurve, "deleteva", QStringLiteral("&Delete"), QRect(342, 64, 70, 26));
    vacurla = Label(Tabcurve, "vacurla", QString(), QRect(342, 100, 150, 20));
    restimel = Label(Tabcurve, "restimel", QString(), QRect(342, 126, 150, 20));
    restimel->setToolTip(QStringLiteral(" time to test end "));
    tottimel = Label(Tabcurve, "tottimel", QString(), QRect(342, 152, 150, 20));
    tottimel->setToolTip(QStringLiteral(" total test time "));

    Tabmanual = Named(new QWidget, "Tabmanual");
    // The group box is built with its edits, sliders and checkboxes all in place, then hidden as a
    // whole at the end.
    NegGB = Named(new QGroupBox(QStringLiteral(" Negative Current and Power "), Tabmanual), "NegGB");
    NegGB->setGeometry(4, 2, 300, 112);
    negamped = Edit(NegGB, "negamped", QRect(8, 22, 80, 22),
                    QStringLiteral(" desired negative current, confirm by [Enter] , activate by [Alt+N] "));
    // The negative sliders run up to 0 rather than from it. Current starts at -10 within -900 to
    // 0, and power at -1 within -15000 to 0.
    negampssb = Bar(NegGB, "negampssb", QRect(96, 26, 196, 14), -900, 0, -10);
    negwatted = Edit(NegGB, "negwatted", QRect(8, 50, 80, 22),
                     QStringLiteral(" desired negative power, confirm by [Enter] , activate by [Alt+E] "));
    negwattsb = Bar(NegGB, "negwattsb", QRect(96, 54, 196, 14), -15000, 0, -1);
    rsdPsCb = Named(new QCheckBox(QStringLiteral("RSD"), NegGB), "rsdPsCb");
    rsdPsCb->setGeometry(8, 82, 70, 22);
    interPsCb = Named(new QCheckBox(QStringLiteral("Interlock"), NegGB), "interPsCb");
    interPsCb->setGeometry(80, 82, 100, 22);
    outPsCb = Named(new QCheckBox(QStringLiteral("Output Off"), NegGB), "outPsCb");
    outPsCb->setGeometry(182, 82, 110, 22);
    NegGB->hide();   // only "-CP-" models have negative set-points

    // The panel starts in the window's own background colour. SetOutpanColour later recolours it
    // for the output-check states.
    outpan = Panel(Tabmanual, "outpan", QRect(310, 8, 186, 64), palette().color(QPalette::Window));
    output = Button(outpan, "output", QStringLiteral("O&utput"), QRect(8, 8, 170, 48),
                    QStringLiteral(" turn Output On and Off [Shift + F9] "));
    // Being checkable is what makes the button send toggled, which is connected at the end of
    // BuildTabs.
    output->setCheckable(true);

    // Built disabled; nothing in this function enables it.
    powersinkgb = Named(new TCheckGroup(QStringLiteral(" Power Sink"),
                                        {QStringLiteral("Powersink Enabled"), QStringLiteral("RSD"),
                                         QStringLiteral("Interlock"), QStringLiteral("Output Off")},
                                        4, Tabmanual),
                        "powersinkgb");
    powersinkgb->setGeometry(4, 118, 492, 46);
    powersinkgb->setToolTip(QStringLiteral(" Enable Powersink and react on signals "));
    powersinkgb->setEnabled(false);

    SequencerGB = Named(new QGroupBox(QStringLiteral("Se&quencer"), Tabmanual), "SequencerGB");
    SequencerGB->setGeometry(4, 166, 492, 64);
    SeqCB = Named(new QComboBox(SequencerGB), "SeqCB");
    SeqCB->setGeometry(8, 26, 150, 26);
    SeqCB->setMaxVisibleItems(25);
    SeqCB->setToolTip(QStringLiteral(" selected Sequence "));
    // The green panel is 4 pixels larger each way than the Run button: the panel covers 164 to 242
    // by 22 to 56, and the button covers 166 to 240 by 24 to 54. This leaves a 2-pixel coloured
    // border around the button.
    seqbpan = Panel(SequencerGB, "seqbpan", QRect(164, 22, 78, 34), BgrColor(0x00FF00));
    seqbpan->setFrameShape(QFrame::NoFrame);
    // The "--" tip is replaced by "Step: n" when FW_SEQSTEP arrives.
    seqrunb = Button(SequencerGB, "seqrunb", QStringLiteral("\u25BA &Run"), QRect(166, 24, 74, 30),
                     QStringLiteral("--"));
    seqpauseb = Button(SequencerGB, "seqpauseb", QStringLiteral("\u25CB &Pause"), QRect(246, 24, 74, 30),
                       QStringLiteral(" Pause / Continue "));
    seqstopb = Button(SequencerGB, "seqstopb", QStringLiteral("\u25A0 S&top"), QRect(326, 24, 74, 30),
                      QStringLiteral(" Stop Sequence "));
    trigb = Button(SequencerGB, "trigb", QStringLiteral("Tri&gger"), QRect(406, 24, 78, 30),
                   QStringLiteral(" send Trigger to PSU (when Sequence waits for TRG) "));
    trigb->hide();
    // Lowering the panel keeps it beneath the Run button, whatever order the siblings were created
    // in, so the border frames the button rather than covering it.
    seqbpan->lower();

    TabSheet1 = Named(new QWidget, "TabSheet1");
    relaygb = Named(new TCheckGroup(QStringLiteral(" I&solated contacts "),
                                    {QStringLiteral("R&1a"), QStringLiteral("R&2b"), QStringLiteral("R&3c"),
                                     QStringLiteral("R&4d")},
                                    4, TabSheet1),
                    "relaygb");
    relaygb->setGeometry(4, 4, 492, 50);
    relaygb->setEnabled(false);
    // 16 captions for one card. The Digital IO tab holds the four-card set of 64.
    outsgb = Named(new TCheckGroup(QStringLiteral(" &IO outputs and Inputs "), IoItems(1), 8, TabSheet1), "outsgb");
    outsgb->setGeometry(4, 60, 492, 76);
    outsgb->setEnabled(false);

    tabDIO = Named(new QWidget, "tabDIO");
    alloutsgb = Named(new TCheckGroup(QStringLiteral(" &IO outputs and Inputs "), IoItems(4), 8, tabDIO), "alloutsgb");
    alloutsgb->setGeometry(4, 4, 492, 225);

    Tabstatistic = Named(new QWidget, "Tabstatistic");
    // The table has 5 columns and 6 rows: one title row, then one row per quantity.
    StatSG = Grid(Tabstatistic, "StatSG", 5, 6, QRect(4, 4, 490, 160));
    {
        const char* cols[] = {"", "Min", "Mean", "Max", "Pk-Pk"};
        for (int c = 0; c < 5; ++c)
            SetCell(StatSG, c, 0, QString::fromLatin1(cols[c]));
        const QString rows[] = {QStringLiteral("Voltage V"), QStringLiteral("Current A"),
                                QStringLiteral("Resistance \u03A9"), QStringLiteral("Power W"),
                                QStringLiteral("Energy ?h")};
        for (int r = 0; r < 5; ++r)
            SetCell(StatSG, 0, r + 1, rows[r]);
        // The whole table fits its box: no scrolling to reach Pk-Pk or Energy.
        StatSG->setColumnWidth(0, 110);
        // The columns take 110 + 4 × 92 = 478 of the 490 pixels, and six 25-pixel rows take 150 of
        // the 160. This is why both scroll bars can stay off.
        for (int c = 1; c < 5; ++c)
            StatSG->setColumnWidth(c, 92);
        StatSG->verticalHeader()->setMinimumSectionSize(20);
        StatSG->verticalHeader()->setDefaultSectionSize(25);
        StatSG->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
        StatSG->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    }
    statLB = Label(Tabstatistic, "statLB", QStringLiteral("Statistic since:"), QRect(4, 172, 110, 20));
    sruntime = Label(Tabstatistic, "sruntime", QStringLiteral("0s"), QRect(116, 172, 200, 20));
    sruntime->setToolTip(QStringLiteral(" time since last Statistic reset, Double Click to reset Statistics... "));
    spointsl = Label(Tabstatistic, "spointsl", QStringLiteral("0"), QRect(320, 172, 170, 20));
    spointsl->setToolTip(QStringLiteral("measured points, Click to pause... "));

    infisheet = Named(new QWidget, "infisheet");
    // Tall enough for the thirteen lines of a connected unit's information.
    psuinfost = PlainLabel(infisheet, "psuinfost", QString(), QRect(4, 2, 490, 190));
    // Text starts at the top left, so shorter information does not float in the middle of the tall
    // label.
    psuinfost->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    psuinfost->setToolTip(QStringLiteral(" PSU info, DoubleClick to copy to Clipboard "));
    // The web line and the status line sit under the information label at y 194 and 214.
    // FW_WEBSTATUS and FW_SHOWMS write them.
    psuwebinfl = PlainLabel(infisheet, "psuwebinfl", QString(), QRect(4, 194, 490, 18));
    psustatusl = PlainLabel(infisheet, "psustatusl", QString(), QRect(4, 214, 490, 18));

    // The tabs are added in the order shown. The hiding below looks pages up with indexOf, so it
    // keeps working if this order changes.
    tabInfo->addTab(tabSequence, QStringLiteral("Program"));
    tabInfo->addTab(Tabcurve, QStringLiteral("U/I curve"));
    tabInfo->addTab(Tabmanual, QStringLiteral(" &Manual "));
    tabInfo->addTab(TabSheet1, QStringLiteral("Modules"));
    tabInfo->addTab(tabDIO, QStringLiteral("Digital IO"));
    tabInfo->addTab(Tabstatistic, QStringLiteral("Statistic"));
    tabInfo->addTab(infisheet, QStringLiteral("Info"));
    tabInfo->setTabVisible(tabInfo->indexOf(tabSequence), false);
    tabInfo->setTabVisible(tabInfo->indexOf(tabDIO), false);

    // toggled fires only when the checked state actually changes, whether from a click or from
    // setChecked.
    connect(output, &QPushButton::toggled, this, [this] { OutputSwitched(); });
}
