#include "connection/commwindow.h"

#include <QAction>
#include <QCheckBox>
#include <QCloseEvent>
#include <QComboBox>
#include <QDesktopServices>
#include <QFontDatabase>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QShowEvent>
#include <QStandardPaths>
#include <QStatusBar>
#include <QStringList>
#include <QTabWidget>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>
#include <QVBoxLayout>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstring>
#include <iterator>

#include "app/events.h"
#include "app/log_sink.h"
#include "app/notice_sink.h"
#include "app/program_info.h"
#include "app/sharedu.h"
#include "app/utilsu.h"
#include "connection/client_thread.h"
#include "connection/cmd_builders.h"
#include "connection/mailbox.h"
#include "connection/web_poll.h"
#include "discovery/udp_net.h"
#include "frontpanel/frontpanel.h"
#include "frontpanel/work_area.h"
#include "platform/datetime.h"
#include "platform/numbers.h"
#include "platform/plain_text.h"
#include "platform/udp_socket.h"

Tpsucomf* psucomf = nullptr;
std::function<void()> SaveConfigurationHook;
const char* const kNoDesktopOpener = "the desktop has no program to open it (the package xdg-utils provides one)";

std::string DesktopOpenerFailure(const plat::TProcessEnd& end)
{
    using Kind = plat::TProcessEnd::Kind;
    switch (end.kind) {
    case Kind::NotStarted:
        if (end.code == ENOENT)
            return kNoDesktopOpener;
        return std::string("the desktop's opener xdg-open could not be started (") + std::strerror(end.code) + ")";
    case Kind::Signalled:
        return "the desktop's opener xdg-open was ended by signal " + std::to_string(end.code) + " (" +
               ::strsignal(end.code) + ")";
    case Kind::Exited:
        break;
    }
    if (end.code == 0)
        return {};
    // The exit codes xdg-open documents.
    static const char* const kMeaning[] = {nullptr, "error in command line syntax",
                                           "one of the files passed on the command line did not exist",
                                           "a required tool could not be found", "the action failed"};
    std::string text = "the desktop's opener xdg-open failed with exit code " + std::to_string(end.code);
    if (end.code > 0 && end.code < static_cast<int>(std::size(kMeaning)))
        text += std::string(" (") + kMeaning[end.code] + ")";
    return text;
}

namespace {

void OpenWithXdgOpen(const QUrl& url, const TOpenReport& report)
{
    if (QStandardPaths::findExecutable(QStringLiteral("xdg-open")).isEmpty()) {
        // Qt may still know a browser of its own ($BROWSER, a well-known one).
        report(QDesktopServices::openUrl(url) ? std::string() : std::string(kNoDesktopOpener));
        return;
    }
    // A folder goes as its path, which every xdg-open takes; the window does
    // not wait: a file manager or a browser may run in the opener's place
    // until it is closed, and only then is the result known.
    const QString target = url.isLocalFile() ? url.toLocalFile() : url.toString(QUrl::FullyEncoded);
    plat::StartWatchedProcess("xdg-open", {target.toStdString()},
                              [report](const plat::TProcessEnd& end) { report(DesktopOpenerFailure(end)); });
}

}   // namespace

std::function<void(const QUrl&, const TOpenReport&)> OpenUrlHook = OpenWithXdgOpen;

void OpenWithDesktop(const QUrl& url, const std::string& what, const std::string& where)
{
    if (!OpenUrlHook)
        return;
    // The opener's end comes as a synchronous call of its watching thread:
    // the box is posted through the notice sink, never opened inside it,
    // where it would hold the client thread's request fetch of that batch.
    OpenUrlHook(url, [what, where](const std::string& failure) {
        if (!failure.empty())
            PostNotice(TNoticeKind::Warning, "The " + what + " could not be opened: " + failure + ".\n" + where);
    });
}

namespace {

// The log keeps about this many lines; older ones are dropped first.
constexpr int kLogLineLimit = 200;
// One line shows at most this many characters; the rest is cut with a mark
// that says how long the line was. A text view that has to lay out lines of
// megabytes stalls the whole window.
constexpr int kLogLineMaxChars = 4096;
// And the log as a whole holds at most this many characters, whatever its
// lines hold and however they were added.
constexpr int kLogMaxChars = 256 * 1024;

// `line` cut to kLogLineMaxChars, with a visible mark when anything was cut.
QString CutLogLine(const QString& line)
{
    if (line.size() <= kLogLineMaxChars)
        return line;
    qsizetype keep = kLogLineMaxChars;
    // Never half of a surrogate pair.
    if (line.at(keep - 1).isHighSurrogate())
        --keep;
    return line.left(keep) + QStringLiteral(" [... line cut, %1 characters]").arg(line.size());
}

// Removes the `count` oldest lines of the log.
void DropOldestLogLines(QTextDocument* doc, int count)
{
    QTextCursor c(doc);
    c.movePosition(QTextCursor::Start);
    c.movePosition(QTextCursor::NextBlock, QTextCursor::KeepAnchor, count);
    c.removeSelectedText();
}

const char* const kScpiCommands[] = {
    "*idn?",
    "*PUD?",
    "*rst",
    "meas:curr?",
    "meas:volt?",
    "meas:volt?;meas:curr?;stat:reg:a?;stat:reg:b?;syst:err?",
    "meas:volt?;meas:curr?;uinp:cond?;stat:oper:regu:cond?;stat:oper:shut:cond?",
    "output 0",
    "prog:sel:sta active?",
    "PROGram:CATalog?",
    "PROGram:SELected:NAMe",
    "PROGram:SELected:STAte RUN",
    "sour:curr:max?",
    "sour:curr 0",
    "sour:powe:max?",
    "sour:powe 0",
    "sour:volt:max?",
    "sour:volt 0",
    "stat:oper:cond?",
    "stat:oper:rcon:cond?",
    "stat:oper:regu:cond?",
    "stat:oper:regu:cond?;stat:oper:rcon:cond?;stat:oper:shut:cond?;stat:ques:volt:cond?",
    "stat:oper:sett:cond?",
    "stat:oper:shut:cond?",
    "stat:oper:shut:prot:cond?",
    "stat:ques:curr:cond?",
    "stat:ques:volt:cond?",
    "syst:err?",
    "syst:rem:cc:status rem",
    "syst:rem:cv:status rem",
    "syst:rem:cc:status seq;syst:rem:cv:status seq",
    "system:interface:dio:out 2,8",
    "system:interface:dio:out 2?",
    "system:interface:dio:out all?",
    "system:interface:dio:inp 2?",
    "system:interface:dio:inp all?",
    "system:interface:type all?",
    "system:interface:icontacts:relay all?",
    "system:interface:icontacts:relay 4,3,1",
    "syst:int:mas:set state,off",
    "syst:int:mas:set state,slave",
    "syst:int:mas:set state,master",
    "syst:int:mas:set par,2",
    "syst:lim:cur:neg?",
    "syst:lim:vol?",
    "syst:lim:pow?",
    "system:warning?",
    "SYST:COM:WAT?",
    "SYST:COM:WAT SET,5000",
    "uinp:cond?",
    "uinp:cond?",
    "meas:ins ah,state on;meas:ins ah,state?",
    "meas:ins wh,state on;meas:ins wh,state?",
    "meas:ins ah,timesec?;meas:ins ah,pos,total?;meas:ins ah,neg,total?",
    "meas:ins wh,timesec?;meas:ins wh,pos,total?;meas:ins wh,neg,total?",
};

QString Q(const std::string& s)
{
    return QString::fromStdString(s);
}
std::string S(const QString& s)
{
    return s.toStdString();
}

void SetHint(QWidget* w, const char* hint)
{
    w->setToolTip(QString::fromUtf8(hint));
    w->setStatusTip(QString::fromUtf8(hint));
}

void SetHint(QAction* a, const char* hint)
{
    a->setToolTip(QString::fromUtf8(hint));
    a->setStatusTip(QString::fromUtf8(hint));
}

QLineEdit* NewEdit(QWidget* parent, const char* name)
{
    auto* e = new QLineEdit(parent);
    e->setObjectName(name);
    return e;
}

// A caption label that moves the focus to its edit on the accelerator key.
QLabel* Caption(QWidget* parent, const char* text, QWidget* buddy)
{
    auto* l = new QLabel(QString::fromUtf8(text), parent);
    l->setBuddy(buddy);
    return l;
}

void SetFrontCaption(const std::string& caption)
{
    if (PsuFrontpF)
        PsuFrontpF->setWindowTitle(Q(caption));
}

bool IsHostChar(char c)
{
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '.';
}

}   // namespace

int PortFromText(const std::string& text)
{
    const std::string t = plat::Trim(text);
    size_t i = (!t.empty() && (t[0] == '-' || t[0] == '+')) ? 1 : 0;
    const bool numeric = i < t.size() && std::all_of(t.begin() + static_cast<long>(i), t.end(),
                                                     [](char c) { return c >= '0' && c <= '9'; });
    if (!numeric)
        return 8462;
    int64_t v = 0;
    if (!plat::TryStrToInt64(t, v) || v < 1 || v > 65535)
        return 0;
    return static_cast<int>(v);
}

std::string WebHostFromText(const std::string& text)
{
    const std::string t = plat::Trim(text);
    if (t.empty() || t.size() > 253)
        return {};
    if (plat::IsDottedQuad(t))
        return t;
    if (!std::all_of(t.begin(), t.end(), IsHostChar))
        return {};
    // A name, not a mangled address: it has a letter, and no label is empty
    // or starts with "-".
    if (!std::any_of(t.begin(), t.end(), [](char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }))
        return {};
    if (t.front() == '.' || t.front() == '-' || t.find("..") != std::string::npos || t.find(".-") != std::string::npos)
        return {};
    return t;
}

// ---------------------------------------------------------------------------

Tpsucomf::Tpsucomf(QWidget* parent)
    : QMainWindow(parent, Qt::Window | Qt::WindowTitleHint | Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint)
{
    setObjectName("psucomf");
    setWindowTitle("PSU Communication KV-Tes");
    resize(655, 549);
    setMinimumSize(521, 300);
    // Closing only hides this window; it never ends the program on its own.
    setAttribute(Qt::WA_QuitOnClose, false);

    // On a screen smaller than the pages need, the pages scroll rather than
    // push the window's buttons off the screen.
    auto* pages = new QScrollArea(this);
    pages->setObjectName("compcScroll");
    pages->setFrameShape(QFrame::NoFrame);
    pages->setWidgetResizable(true);
    compc = new QTabWidget(pages);
    compc->setObjectName("compc");
    pages->setWidget(compc);
    setCentralWidget(pages);
    BuildCommunicateTab();
    BuildAdjustmentTab();
    BuildMenus();

    netstb = new QStatusBar(this);
    netstb->setObjectName("netstb");
    setStatusBar(netstb);
    netstb->showMessage("No one");
    // Shown, the window takes the room its pages need where the screen has
    // it, and never more than the screen's work area.
    KeepOnWorkArea(this, [this] {
        const QSize bars(0, menuBar()->sizeHint().height() + netstb->sizeHint().height());
        resize(size().expandedTo(compc->minimumSizeHint() + bars));
    });

    // FormCreate
    PollingPaused = false;
    LogMemo->clear();
    if (!psucomf) {
        psucomf = this;
        // The log lines of the code below the windows come here.
        InstallLogReceiver(this, [this](const std::string& line) { AddLogLine(QString::fromStdString(line)); });
    }
    OwnHandle = plat::RegisterWindow(this);
    CommWnd = OwnHandle;
}

Tpsucomf::~Tpsucomf()
{
    // FormDestroy
    if (CommWnd.load() == OwnHandle)
        CommWnd = 0;
    plat::UnregisterWindow(OwnHandle);
    UninstallLogReceiver(this);
    if (psucomf == this)
        psucomf = nullptr;
}

void Tpsucomf::BuildCommunicateTab()
{
    commTS = new QWidget(compc);
    commTS->setObjectName("commTS");
    compc->addTab(commTS, "Communicate");

    hoste = NewEdit(commTS, "hoste");
    SetHint(hoste, "IP address of power supply");
    porte = NewEdit(commTS, "porte");
    porte->setText("8462");
    SetHint(porte, "TCP port of power supply");
    porte->setMaximumWidth(80);

    connectb = new QPushButton("&Connect", commTS);
    connectb->setObjectName("connectb");
    SetHint(connectb, " connect to device, hold [Shift] to disable Slave unit check ");
    disconnectb = new QPushButton("&Disconnect", commTS);
    disconnectb->setObjectName("disconnectb");
    disconnectb->setEnabled(false);
    SetHint(disconnectb, " close connection ");

    ScpiCmdCB = new QComboBox(commTS);
    ScpiCmdCB->setObjectName("ScpiCmdCB");
    ScpiCmdCB->setEditable(true);
    // The list is fixed: what the operator sends is never added to it.
    ScpiCmdCB->setInsertPolicy(QComboBox::NoInsert);
    for (const char* c : kScpiCommands)
        ScpiCmdCB->addItem(QString::fromUtf8(c));
    ScpiCmdCB->setMaxVisibleItems(32);
    ScpiCmdCB->setCurrentIndex(0);
    ScpiCmdCB->setEditText("*idn?");
    ScpiCmdCB->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    // The box takes the row's width; it need not be as wide as its longest
    // command, which would push Send off a small screen.
    ScpiCmdCB->setSizeAdjustPolicy(QComboBox::AdjustToMinimumContentsLengthWithIcon);
    ScpiCmdCB->setMinimumContentsLength(24);
    SetHint(ScpiCmdCB, "command");

    sendb = new QPushButton("&Send", commTS);
    sendb->setObjectName("sendb");
    sendb->setEnabled(false);
    SetHint(sendb, " send data to device and read response ");

    LogMemo = new QPlainTextEdit(commTS);
    LogMemo->setObjectName("LogMemo");
    LogMemo->setReadOnly(true);
    // Nobody edits the log, but the text view would keep every line it ever
    // showed or dropped in its undo history: a busy log would then grow the
    // program by megabytes a minute while it shows only its last lines.
    LogMemo->setUndoRedoEnabled(false);
    LogMemo->setLineWrapMode(QPlainTextEdit::NoWrap);
    LogMemo->setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    LogMemo->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    LogMemo->setFont(QFontDatabase::systemFont(QFontDatabase::FixedFont));
    LogMemo->viewport()->installEventFilter(this);

    auto* top = new QHBoxLayout;
    top->addWidget(new QLabel("Address", commTS));
    top->addWidget(hoste, 1);
    top->addWidget(new QLabel("Port", commTS));
    top->addWidget(porte);
    top->addWidget(connectb);
    top->addWidget(disconnectb);
    auto* cmd = new QHBoxLayout;
    cmd->addWidget(ScpiCmdCB, 1);
    cmd->addWidget(sendb);
    auto* box = new QVBoxLayout(commTS);
    box->addLayout(top);
    box->addLayout(cmd);
    box->addWidget(LogMemo, 1);

    connect(connectb, &QPushButton::clicked, this, [this] { connectbClick(); });
    connect(disconnectb, &QPushButton::clicked, this, [this] { disconnectbClick(); });
    connect(sendb, &QPushButton::clicked, this, [this] { sendbClick(); });
    // Enter sends even while Send is disabled: the request then waits in the
    // mailbox like any other.
    connect(ScpiCmdCB->lineEdit(), &QLineEdit::returnPressed, this, [this] { sendbClick(); });
}

void Tpsucomf::BuildAdjustmentTab()
{
    SetTS = new QWidget(compc);
    SetTS->setObjectName("SetTS");
    compc->addTab(SetTS, "Adjustment");
    compc->setTabEnabled(compc->indexOf(SetTS), false);

    saveveryed = NewEdit(SetTS, "saveveryed");
    SetHint(saveveryed, " interval of saving measurement data to file, (-1 means No Save) confirm by [Enter] ");
    AddGraphDelay = NewEdit(SetTS, "AddGraphDelay");
    SetHint(AddGraphDelay, " interval of adding data point to Graph, confirm by [Enter] ");

    ocgb = new QGroupBox(" Check Connection before Output ON ", SetTS);
    ocgb->setObjectName("ocgb");
    OutputCheckCB = new QCheckBox("&Check Connection", ocgb);
    OutputCheckCB->setObjectName("OutputCheckCB");
    checkdelayLE = NewEdit(ocgb, "checkdelayLE");
    SetHint(checkdelayLE, " delay in ms before measurement ");
    CheckVoltLE = NewEdit(ocgb, "CheckVoltLE");
    SetHint(CheckVoltLE, " Voltage for connection measurement ");
    CheckAmpLE = NewEdit(ocgb, "CheckAmpLE");
    SetHint(CheckAmpLE, " Current for connection measurement ");

    auto newCheck = [this](const char* text, const char* name) {
        auto* c = new QCheckBox(QString::fromUtf8(text), ocgb);
        c->setObjectName(name);
        return c;
    };
    oc_rescb = newCheck("Check &Resistance", "oc_rescb");
    oc_powcb = newCheck("Check &Power", "oc_powcb");
    oc_voltcb = newCheck("Check Volta&ge", "oc_voltcb");
    oc_ampcb = newCheck("Check Curre&nt", "oc_ampcb");
    oc_rmine = NewEdit(ocgb, "oc_rmine");
    oc_rmaxe = NewEdit(ocgb, "oc_rmaxe");
    oc_pmine = NewEdit(ocgb, "oc_pmine");
    oc_pmaxe = NewEdit(ocgb, "oc_pmaxe");
    oc_vmine = NewEdit(ocgb, "oc_vmine");
    oc_vmaxe = NewEdit(ocgb, "oc_vmaxe");
    oc_amine = NewEdit(ocgb, "oc_amine");
    oc_amaxe = NewEdit(ocgb, "oc_amaxe");

    auto* grid = new QGridLayout(ocgb);
    grid->addWidget(OutputCheckCB, 0, 0, 1, 3);
    grid->addWidget(Caption(ocgb, "&Delay ms", checkdelayLE), 1, 0);
    grid->addWidget(checkdelayLE, 1, 1);
    grid->addWidget(Caption(ocgb, "Set &Voltage", CheckVoltLE), 2, 0);
    grid->addWidget(CheckVoltLE, 2, 1);
    grid->addWidget(Caption(ocgb, "Set C&urrent", CheckAmpLE), 3, 0);
    grid->addWidget(CheckAmpLE, 3, 1);
    grid->addWidget(new QLabel("min.", ocgb), 4, 1);
    grid->addWidget(new QLabel("max.", ocgb), 4, 2);
    const struct {
        QCheckBox* check;
        QLineEdit* min;
        QLineEdit* max;
    } rows[] = {{oc_rescb, oc_rmine, oc_rmaxe},
                {oc_powcb, oc_pmine, oc_pmaxe},
                {oc_voltcb, oc_vmine, oc_vmaxe},
                {oc_ampcb, oc_amine, oc_amaxe}};
    int r = 5;
    for (const auto& row : rows) {
        grid->addWidget(row.check, r, 0);
        grid->addWidget(row.min, r, 1);
        grid->addWidget(row.max, r, 2);
        ++r;
    }

    auto* form = new QGridLayout;
    form->addWidget(Caption(SetTS, "Save &Meas. every", saveveryed), 0, 0);
    form->addWidget(saveveryed, 0, 1);
    form->addWidget(Caption(SetTS, "Update &Graph every", AddGraphDelay), 1, 0);
    form->addWidget(AddGraphDelay, 1, 1);
    auto* box = new QVBoxLayout(SetTS);
    box->addLayout(form);
    box->addWidget(ocgb);
    box->addStretch(1);

    connect(saveveryed, &QLineEdit::returnPressed, this, [this] { saveveryedEnter(); });
    connect(AddGraphDelay, &QLineEdit::returnPressed, this, [this] { AddGraphDelayEnter(); });

    // The flags follow their boxes on every change, also when FormShow sets them.
    connect(OutputCheckCB, &QCheckBox::toggled, this, [](bool on) { OutputCheckOn = on; });
    connect(oc_rescb, &QCheckBox::toggled, this, [](bool on) { CheckResOn = on; });
    connect(oc_powcb, &QCheckBox::toggled, this, [](bool on) { CheckPowOn = on; });
    connect(oc_voltcb, &QCheckBox::toggled, this, [](bool on) { CheckVoltOn = on; });
    connect(oc_ampcb, &QCheckBox::toggled, this, [](bool on) { CheckAmpOn = on; });

    for (QLineEdit* e : {oc_rmine, oc_rmaxe, oc_pmine, oc_pmaxe, oc_vmine, oc_vmaxe, oc_amine, oc_amaxe, checkdelayLE,
                         CheckVoltLE, CheckAmpLE})
        e->installEventFilter(this);
}

void Tpsucomf::BuildMenus()
{
    QMenuBar* bar = menuBar();
    bar->setObjectName("MainMenum");

    auto item = [this](QMenu* menu, const char* caption, const char* name) {
        auto* a = new QAction(QString::fromUtf8(caption), this);
        a->setObjectName(name);
        menu->addAction(a);
        return a;
    };

    filemenu = bar->addMenu("&File");
    filemenu->setToolTipsVisible(true);
    clearlogmn = item(filemenu, "Clear log &window!", "clearlogmn");
    openpsuwebpMN = item(filemenu, "Open PSU internal web page!", "openpsuwebpMN");
    openpsuwebpMN->setEnabled(false);
    SetHint(openpsuwebpMN, " Open internal web page of the PSU in browser ");
    filemenu->addSeparator();
    saveccfgmn = item(filemenu, "&Save Program Configuration!", "saveccfgmn");
    SetHint(saveccfgmn, " save current configuration as default ");
    filemenu->addSeparator();
    MenuItem2 = item(filemenu, "&Close window !", "MenuItem2");

    settingsmenu = bar->addMenu("Setti&ngs");
    settingsmenu->setToolTipsVisible(true);
    measautomn = item(settingsmenu, "&Measure automatically", "measautomn");
    measautomn->setCheckable(true);
    measautomn->setChecked(true);
    logingmi = item(settingsmenu, "&Detailed Logging", "logingmi");
    logingmi->setCheckable(true);
    pulsingmi = item(settingsmenu, "\xC2\xBD &Pulsating", "pulsingmi");
    pulsingmi->setCheckable(true);
    MenuItem3 = item(settingsmenu, "&Generate pulses", "MenuItem3");
    settingsmenu->addSeparator();
    getdata = item(settingsmenu, "&Receive data", "getdata");
    highlightum = item(settingsmenu, "&Higlight unit", "highlightum");
    MenuItem5 = item(settingsmenu, "Get PSU &interface cards", "MenuItem5");
    MenuItem8 = item(settingsmenu, "&List computer IP's", "MenuItem8");
    settingsmenu->addSeparator();
    readdatemn = item(settingsmenu, "Read PSU Date and Time", "readdatemn");
    readdatemn->setEnabled(false);
    setdatemn = item(settingsmenu, "Set PSU Date and Time from Computer ", "setdatemn");
    setdatemn->setEnabled(false);
    settingsmenu->addSeparator();
    fastmodecb = item(settingsmenu, "&Fast mode (20 ms / 100 ms)", "fastmodecb");
    fastmodecb->setCheckable(true);
    prgrestartmn = item(settingsmenu, "Restart program at &End", "prgrestartmn");
    prgrestartmn->setCheckable(true);
    psuwebstmn = item(settingsmenu, "Check PSU status", "psuwebstmn");
    psuwebstmn->setCheckable(true);
    autoconnectmn = item(settingsmenu, "Connect &automatically when program starts", "autoconnectmn");
    autoconnectmn->setCheckable(true);

    infomen1 = new QAction(" - ", this);
    infomen1->setObjectName("infomen1");
    infomen1->setEnabled(false);
    bar->addAction(infomen1);

    // Items that check themselves have done so when `triggered` arrives.
    connect(clearlogmn, &QAction::triggered, this, [this] { clearlogmnClick(); });
    connect(openpsuwebpMN, &QAction::triggered, this, [this] { openpsuwebpMNClick(); });
    connect(saveccfgmn, &QAction::triggered, this, [this] { saveccfgmnClick(); });
    connect(MenuItem2, &QAction::triggered, this, [this] { hide(); });
    connect(measautomn, &QAction::triggered, this, [this] { measautomnClick(); });
    connect(logingmi, &QAction::triggered, this, [this] { logingmiClick(); });
    connect(pulsingmi, &QAction::triggered, this, [this] { pulsingmiClick(); });
    connect(MenuItem3, &QAction::triggered, this, [this] { MenuItem3Click(); });
    connect(getdata, &QAction::triggered, this, [this] { getdataClick(); });
    connect(highlightum, &QAction::triggered, this, [this] { highlightumClick(); });
    connect(MenuItem5, &QAction::triggered, this, [this] { MenuItem5Click(); });
    connect(MenuItem8, &QAction::triggered, this, [this] { MenuItem8Click(); });
    connect(readdatemn, &QAction::triggered, this, [this] { readdatemnClick(); });
    connect(setdatemn, &QAction::triggered, this, [this] { setdatemnClick(); });
    // Qt has already flipped the mark; the handler flips it itself, so undo first.
    connect(fastmodecb, &QAction::triggered, this, [this](bool checked) {
        fastmodecb->setChecked(!checked);
        fastmodecbClick();
    });
}

// --- connection -------------------------------------------------------------

void Tpsucomf::PostToFront(int code, intptr_t arg)
{
    const plat::HWND front = FrontWnd.load();
    if (front)
        plat::PostMessage(front, plat::LM_FRONTWND, code, arg);
}

bool Tpsucomf::ClientAlive() const
{
    const std::shared_ptr<TClntTcpTh> t = ClientThread.lock();
    return t && !t->Finished();
}

void Tpsucomf::connectbClick()
{
    // One client thread per window: a second Connect (a repeated CW_CONNECT,
    // the front panel's toggle) would otherwise leave the first one talking
    // to the unit with nobody able to stop it.
    if (ClientAlive())
        return;

    const std::string portText = S(porte->text());
    const int port = PortFromText(portText);
    if (port == 0) {
        // Refused here rather than truncated somewhere below into another port.
        AddLogLine(Q("Connection error:22 (TCP port " + cmdb::SingleLine(portText) + " is outside 1-65535)"));
        return;
    }

    RecvTimeout = 200;
    connectb->setEnabled(false);
    disconnectb->setEnabled(true);
    sendb->setEnabled(true);
    readdatemn->setEnabled(false);
    setdatemn->setEnabled(false);
    // Nothing of an earlier connection may be re-sent into this one.
    LastBuilt.clear();

    std::shared_ptr<TClntTcpTh> t = plat::TThread::Create<TClntTcpTh>(true);
    t->FText = S(hoste->text());
    PsuPort = port;
    t->PsuPort = PsuPort;
    t->RecvTimeout = RecvTimeout;
    ClientThread = t;
    CurrentGeneration = t->Generation();
    t->Start();

    if (!CustomTitle.empty()) {
        SetApplicationTitle(CustomTitle);
        SetFrontCaption(CustomTitle);
    }
    openpsuwebpMN->setEnabled(true);
    PostToFront(FW_CONNECTED, 2);
}

void Tpsucomf::disconnectbClick()
{
    // A thread that ended on its own has freed itself; the weak reference
    // then simply yields nothing.
    if (const std::shared_ptr<TClntTcpTh> t = ClientThread.lock())
        t->Terminate();
    ClientThread.reset();
    CurrentGeneration = 0;

    if (!CustomTitle.empty()) {
        SetApplicationTitle(CustomTitle + " Disconnected");
        SetFrontCaption(CustomTitle + " Disconnected");
    } else {
        SetApplicationTitle(kDefaultApplicationTitle);
    }
    ReleaseWebSocket();
    PostToFront(FW_DISCONNECTED, 2);
    connectb->setEnabled(true);
    sendb->setEnabled(false);
}

// --- terminal and log -------------------------------------------------------

void Tpsucomf::sendbClick()
{
    const std::string text = cmdb::SingleLine(S(ScpiCmdCB->currentText()));
    CommandMailbox.Put(CmdSendRead, text);
    AddLogLine(Q("SEND> " + text));
}

void Tpsucomf::AddLogLine(const QString& text)
{
    AppendLog(Q(plat::FormatDateTime("yymmdd-hhnnss ", plat::Now())) + text);
}

void Tpsucomf::AppendLog(const QString& text)
{
    QString t = text;
    t.replace("\r\n", "\n");
    t.replace('\r', '\n');
    // Only the line ends of the entry itself start a line. The check is made
    // on the decoded text, the only form that says what the view will break
    // at, so nothing that reaches the log can show as a line of its own
    // without the stamp, whatever the filters before let through.
    t.removeIf([](QChar c) { return c != u'\n' && plat::IsControlChar(c.unicode(), true); });
    // Only a text longer than the bound can hold a line to cut.
    if (t.size() > kLogLineMaxChars) {
        QStringList lines = t.split('\n');
        for (QString& line : lines)
            line = CutLogLine(line);
        t = lines.join('\n');
    }

    LogMemo->setUpdatesEnabled(false);
    const int excess = LogLineCount() - kLogLineLimit;
    if (excess > 0)
        DropOldestLogLines(LogMemo->document(), excess);
    LogMemo->appendPlainText(t);
    // The oldest lines go until the log is back within its size (the newest
    // line always stays).
    QTextDocument* doc = LogMemo->document();
    int over = doc->characterCount() - kLogMaxChars;
    if (over > 0) {
        int drop = 0;
        for (QTextBlock b = doc->firstBlock(); over > 0 && b.isValid() && b.next().isValid(); b = b.next()) {
            over -= b.length();
            ++drop;
        }
        if (drop > 0)
            DropOldestLogLines(doc, drop);
    }
    LogMemo->setUpdatesEnabled(true);
    LogMemo->verticalScrollBar()->setValue(LogMemo->verticalScrollBar()->maximum());
}

int Tpsucomf::LogLineCount() const
{
    return LogMemo->document()->isEmpty() ? 0 : LogMemo->document()->blockCount();
}

QString Tpsucomf::LogText() const
{
    return LogMemo->toPlainText();
}

// --- menus ------------------------------------------------------------------

void Tpsucomf::clearlogmnClick()
{
    LogMemo->clear();
}

void Tpsucomf::openpsuwebpMNClick()
{
    const std::string host = WebHostFromText(S(hoste->text()));
    if (host.empty())
        return;
    // The URL is assembled from parts; nothing of the edit's text but the
    // checked host name can reach the opener.
    QUrl url;
    url.setScheme("http");
    url.setHost(Q(host), QUrl::StrictMode);
    if (!url.isValid() || url.host().isEmpty())
        return;
    OpenWithDesktop(url, "unit's web page", S(url.toString()));
}

void Tpsucomf::saveccfgmnClick()
{
    if (SaveConfigurationHook)
        SaveConfigurationHook();
}

void Tpsucomf::measautomnClick()
{
    if (measautomn->isChecked()) {
        PollingPaused = false;
        CommandMailbox.PutKeepText(CmdPoll);
    } else {
        PollingPaused = true;
        CommandMailbox.PutKeepText(CmdIdle);
    }
}

void Tpsucomf::logingmiClick()
{
    CommandMailbox.PutKeepText(logingmi->isChecked() ? CmdLogOn : CmdLogOff);
}

void Tpsucomf::pulsingmiClick()
{
    CommandMailbox.PutKeepText(pulsingmi->isChecked() ? CmdPulseOn : CmdPulseOff);
}

void Tpsucomf::MenuItem3Click()
{
    CommandMailbox.PutKeepText(CmdOutputBurst);
}

void Tpsucomf::getdataClick()
{
    CommandMailbox.PutKeepText(CmdReadAll);
}

void Tpsucomf::highlightumClick()
{
    CommandMailbox.Put(CmdSendRead, cmdb::kHighlightLine);
    AddLogLine(QString("SEND> ") + cmdb::kHighlightLine);
}

void Tpsucomf::MenuItem5Click()
{
    CommandMailbox.Put(CmdSendRead, cmdb::kInterfaceCardsLine);
    AddLogLine(QString("SEND> ") + cmdb::kInterfaceCardsLine);
}

void Tpsucomf::MenuItem8Click()
{
    // Written straight into the log: no time stamp, and no older line goes
    // for it (the next time-stamped entry counts these lines like any other).
    // The list as the discovery window sees it: "," when the computer has no
    // IPv4 address at all.
    LogMemo->appendPlainText(Q("Local machine IP addresses: " + LocalAddresses()));
    LogMemo->verticalScrollBar()->setValue(LogMemo->verticalScrollBar()->maximum());
}

void Tpsucomf::readdatemnClick()
{
    CommWndMessage(CW_READCLOCK, 1);
}

void Tpsucomf::setdatemnClick()
{
    CommWndMessage(CW_SETCLOCK, 1);
}

void Tpsucomf::fastmodecbClick()
{
    SetFastMode(!fastmodecb->isChecked());
}

void Tpsucomf::SetFastMode(bool on)
{
    fastmodecb->setChecked(on);
    PollIntervalMs = on ? 7 : 86;
    IdleSleepMs = on ? 1 : 10;
}

// --- Adjustment tab ---------------------------------------------------------

void Tpsucomf::saveveryedEnter()
{
    const std::string text = S(saveveryed->text());
    if (text.find('-') != std::string::npos)
        MeasInterval = -1;
    else
        MeasInterval = TextToSeconds(text);
    // An unreadable text disables the file like -1 and says so.
    saveveryed->setText(MeasInterval < 0 ? QString("Disabled") : Q(SecondsToText(MeasInterval)));
}

void Tpsucomf::AddGraphDelayEnter()
{
    // Everything from the first character the digit filter refuses is cut off;
    // what is left is read as an integer from its start.
    std::string kept;
    for (char c : S(AddGraphDelay->text())) {
        const char f = DigitKeyFilter(c);
        if (f == '\0' || f == '\b')
            break;
        kept += f;
    }
    size_t i = (!kept.empty() && kept[0] == '-') ? 1 : 0;
    const size_t digitsFrom = i;
    int64_t value = 0;
    while (i < kept.size() && kept[i] >= '0' && kept[i] <= '9') {
        value = std::min<int64_t>(value * 10 + (kept[i] - '0'), INT_MAX);
        ++i;
    }
    int ms = 8;
    if (i > digitsFrom)
        ms = static_cast<int>(digitsFrom == 1 ? -value : value);
    if (ms < 5)
        ms = 5;
    GraphSampleMs = ms;
    AddGraphDelay->setText(QString::number(ms) + " ms");
}

void Tpsucomf::StoreEditedValue(QLineEdit* edit)
{
    const std::string text = S(edit->text());
    const struct {
        QLineEdit* edit;
        std::atomic<double>* value;
    } windows[] = {{oc_rmine, &ResMin},  {oc_rmaxe, &ResMax},  {oc_pmine, &PowMin}, {oc_pmaxe, &PowMax},
                   {oc_vmine, &VoltMin}, {oc_vmaxe, &VoltMax}, {oc_amine, &AmpMin}, {oc_amaxe, &AmpMax}};
    for (const auto& w : windows) {
        if (w.edit == edit) {
            *w.value = plat::StrToFloatDef(text, 0.0);
            edit->setText(Q(plat::Format("%f", {w.value->load()})));
            return;
        }
    }
    // The test values and the delay keep their value when the text is unusable.
    double v = 0;
    if (edit == checkdelayLE) {
        if (plat::TryStrToFloat(text, v))
            CheckDelayMs = static_cast<int>(plat::RoundHalfEven(std::clamp(v, 10.0, 5000.0)));
        edit->setText(QString::number(CheckDelayMs.load()));
    } else if (edit == CheckVoltLE || edit == CheckAmpLE) {
        std::atomic<double>& target = edit == CheckVoltLE ? CheckTestVolt : CheckTestCurr;
        if (plat::TryStrToFloat(text, v))
            target = v;
        edit->setText(Q(plat::Format("%f", {target.load()})));
    }
}

void Tpsucomf::FormShow()
{
    saveveryed->setText(MeasInterval < 0 ? QString("Disabled") : Q(SecondsToText(MeasInterval)));
    AddGraphDelay->setText(QString::number(GraphSampleMs.load()) + " ms");
    checkdelayLE->setText(QString::number(CheckDelayMs.load()));
    CheckVoltLE->setText(Q(plat::Format("%f", {CheckTestVolt.load()})));
    CheckAmpLE->setText(Q(plat::Format("%f", {CheckTestCurr.load()})));
    const struct {
        QLineEdit* edit;
        double value;
    } windows[] = {{oc_rmine, ResMin},  {oc_rmaxe, ResMax},  {oc_pmine, PowMin}, {oc_pmaxe, PowMax},
                   {oc_vmine, VoltMin}, {oc_vmaxe, VoltMax}, {oc_amine, AmpMin}, {oc_amaxe, AmpMax}};
    for (const auto& w : windows)
        w.edit->setText(Q(plat::Format("%f", {w.value})));
    OutputCheckCB->setChecked(OutputCheckOn);
    oc_rescb->setChecked(CheckResOn);
    oc_powcb->setChecked(CheckPowOn);
    oc_voltcb->setChecked(CheckVoltOn);
    oc_ampcb->setChecked(CheckAmpOn);
    if (ShiftHeld)
        compc->setTabEnabled(compc->indexOf(SetTS), true);
    compc->setCurrentWidget(commTS);
    openpsuwebpMN->setEnabled(false);
}

// --- events -----------------------------------------------------------------

void Tpsucomf::showEvent(QShowEvent* event)
{
    QMainWindow::showEvent(event);
    if (!event->spontaneous())
        FormShow();
}

void Tpsucomf::closeEvent(QCloseEvent* event)
{
    hide();
    event->accept();
}

bool Tpsucomf::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == LogMemo->viewport() && event->type() == QEvent::MouseButtonDblClick) {
        LogMemo->clear();
        return true;
    }
    auto* edit = qobject_cast<QLineEdit*>(watched);
    if (edit && event->type() == QEvent::KeyPress) {
        const QString typed = static_cast<QKeyEvent*>(event)->text();
        if (typed.size() == 1) {
            const QChar ch = typed.at(0);
            const bool control = ch.unicode() < 0x20 || ch.unicode() == 0x7f;
            if (!control || ch == QChar('\r') || ch == QChar('\n')) {
                const char key = ch.unicode() < 0x80 ? static_cast<char>(ch.unicode()) : '\0';
                const char use = NumKeyFilter(key);
                if (use == '\0')
                    return true;
                if (use != key) {
                    edit->insert(QString(QChar(use)));
                    return true;
                }
            }
        }
    } else if (edit && event->type() == QEvent::FocusOut) {
        // Only what the operator changed is stored: passing through an edit
        // must not round a stored value to the two decimals shown.
        if (edit->isModified())
            StoreEditedValue(edit);
    }
    return QMainWindow::eventFilter(watched, event);
}
