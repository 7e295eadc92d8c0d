#pragma once
// The communication window: address and port, Connect/Disconnect, the command
// terminal with its time-stamped log, the Settings menu and the Adjustment tab.
// Every device action of the program reaches it as an LM_COMMWND event
// (CommWndMessage) and leaves it as a request in the CommandMailbox.
#include <QMainWindow>
#include <QString>
#include <QUrl>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "platform/child_process.h"
#include "platform/messages.h"

class QAction;
class QCheckBox;
class QComboBox;
class QGroupBox;
class QLineEdit;
class QMenu;
class QPlainTextEdit;
class QPushButton;
class QStatusBar;
class QTabWidget;
class QWidget;
class TClntTcpTh;

// Runs the program's settings save; set by the owner of the settings file.
extern std::function<void()> SaveConfigurationHook;
// What became of a URL handed to the desktop's opener: "" when it took it,
// else why not, in the operator's words. Runs on the GUI thread.
using TOpenReport = std::function<void(const std::string& failure)>;
// Hands a URL to the desktop's opener and reports what became of it: at once
// when the desktop has no opener, else once the opener has ended. By default
// xdg-open runs without the window waiting for it (without xdg-open, Qt's
// own choice of a browser); tests replace it so that no browser starts.
extern std::function<void(const QUrl&, const TOpenReport&)> OpenUrlHook;
// The reason given when the desktop has no opener at all.
extern const char* const kNoDesktopOpener;
// The reason for the way xdg-open ended; "" when it succeeded.
std::string DesktopOpenerFailure(const plat::TProcessEnd& end);
// Hands a URL to the desktop's opener; when the desktop has none, or its
// opener fails, the operator is told what could not be opened, why, and
// where to look instead.
void OpenWithDesktop(const QUrl& url, const std::string& what, const std::string& where);

class Tpsucomf : public QMainWindow, public plat::MessageReceiver {
    Q_OBJECT
public:
    explicit Tpsucomf(QWidget* parent = nullptr);
    ~Tpsucomf() override;

    // --- connection ---
    void connectbClick();
    void disconnectbClick();
    // A client thread of this window still runs.
    bool ClientAlive() const;
    // Generation() of the current client thread, 0 while none was started.
    int ClientGeneration() const { return CurrentGeneration; }
    // The current client thread, if any (tests wait for it to end).
    std::weak_ptr<TClntTcpTh> ClientThreadRef() const { return ClientThread; }

    // --- terminal and log ---
    void sendbClick();
    void AddLogLine(const QString& text);
    // The log's lines as shown (tests and the settings loader's font).
    int LogLineCount() const;
    QString LogText() const;

    // --- menu handlers ---
    void clearlogmnClick();
    void openpsuwebpMNClick();
    void saveccfgmnClick();
    void measautomnClick();
    void logingmiClick();
    void pulsingmiClick();
    void MenuItem3Click();
    void getdataClick();
    void highlightumClick();
    void MenuItem5Click();
    void MenuItem8Click();
    void readdatemnClick();
    void setdatemnClick();
    // Inverts fast mode (also CW_FASTMODETOGGLE and the front panel's wide layout).
    void fastmodecbClick();

    // --- Adjustment tab ---
    void saveveryedEnter();
    void AddGraphDelayEnter();
    // Fills the tab from the variables (each time the window is shown).
    void FormShow();

    // --- the dispatcher (comm_dispatch.cpp) ---
    void CommWndMessage(intptr_t code, intptr_t arg);
    intptr_t HandleMessage(int msg, intptr_t wParam, intptr_t lParam) override;

    // The last line a device builder produced, re-sent by CW_RESEND.
    const std::string& LastBuiltLine() const { return LastBuilt; }

    // Communicate tab
    QTabWidget* compc = nullptr;
    QWidget* commTS = nullptr;
    QWidget* SetTS = nullptr;
    QStatusBar* netstb = nullptr;
    QLineEdit* hoste = nullptr;
    QLineEdit* porte = nullptr;
    QPushButton* connectb = nullptr;
    QPushButton* disconnectb = nullptr;
    QComboBox* ScpiCmdCB = nullptr;
    QPushButton* sendb = nullptr;
    QPlainTextEdit* LogMemo = nullptr;

    // Adjustment tab
    QLineEdit* saveveryed = nullptr;
    QLineEdit* AddGraphDelay = nullptr;
    QGroupBox* ocgb = nullptr;
    QCheckBox* OutputCheckCB = nullptr;
    QLineEdit* checkdelayLE = nullptr;
    QLineEdit* CheckVoltLE = nullptr;
    QLineEdit* CheckAmpLE = nullptr;
    QCheckBox* oc_rescb = nullptr;
    QCheckBox* oc_powcb = nullptr;
    QCheckBox* oc_voltcb = nullptr;
    QCheckBox* oc_ampcb = nullptr;
    QLineEdit* oc_rmine = nullptr;
    QLineEdit* oc_rmaxe = nullptr;
    QLineEdit* oc_pmine = nullptr;
    QLineEdit* oc_pmaxe = nullptr;
    QLineEdit* oc_vmine = nullptr;
    QLineEdit* oc_vmaxe = nullptr;
    QLineEdit* oc_amine = nullptr;
    QLineEdit* oc_amaxe = nullptr;

    // Menus
    QMenu* filemenu = nullptr;
    QMenu* settingsmenu = nullptr;
    QAction* clearlogmn = nullptr;
    QAction* openpsuwebpMN = nullptr;
    QAction* saveccfgmn = nullptr;
    QAction* MenuItem2 = nullptr;
    QAction* measautomn = nullptr;
    QAction* logingmi = nullptr;
    QAction* pulsingmi = nullptr;
    QAction* MenuItem3 = nullptr;
    QAction* getdata = nullptr;
    QAction* highlightum = nullptr;
    QAction* MenuItem5 = nullptr;
    QAction* MenuItem8 = nullptr;
    QAction* readdatemn = nullptr;
    QAction* setdatemn = nullptr;
    QAction* fastmodecb = nullptr;
    QAction* prgrestartmn = nullptr;
    QAction* psuwebstmn = nullptr;
    QAction* autoconnectmn = nullptr;
    QAction* infomen1 = nullptr;

    // Handed to the client thread by every Connect.
    int RecvTimeout = 200;
    int PsuPort = 8462;

protected:
    void showEvent(QShowEvent* event) override;
    void closeEvent(QCloseEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void BuildCommunicateTab();
    void BuildAdjustmentTab();
    void BuildMenus();
    void AppendLog(const QString& text);
    void SetFastMode(bool on);
    void StoreEditedValue(QLineEdit* edit);
    // Device line builders used by the dispatcher.
    void SendSetPoints();
    void SendNegativeSetPoints();
    void SendIoOutputs();
    void SendRelayContacts();
    void SendPowerSinkFlags();
    void SendSequenceSelect(int n);
    void RequestSequenceState(int n);
    void QueueLine(int32_t code, const std::string& line, bool resendable);
    // Dropped while no front panel exists.
    static void PostToFront(int code, intptr_t arg);

    std::weak_ptr<TClntTcpTh> ClientThread;
    int CurrentGeneration = 0;
    std::string LastBuilt;
    plat::HWND OwnHandle = 0;
};

extern Tpsucomf* psucomf;

// Port text to port number: a text that is not a number means 8462; a number
// outside 1..65535 gives 0 (refused).
int PortFromText(const std::string& text);
// The host part of the unit's web address: a dotted quad or a name of letters,
// digits, "-" and "."; anything else gives an empty text.
std::string WebHostFromText(const std::string& text);
