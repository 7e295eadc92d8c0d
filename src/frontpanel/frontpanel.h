#pragma once
// The front panel: the program's main window. Closing it ends the program.
// Everything other windows and threads want from it arrives as an LM_FRONTWND
// event in FrontWndMessage; none of them touches its controls directly.
#include <QColor>
#include <QMainWindow>
#include <QString>
#include <cstdint>
#include <functional>
#include <vector>

#include "platform/messages.h"

class QAction;
class QComboBox;
class QFrame;
class QGroupBox;
class QLabel;
class QLineEdit;
class QMenu;
class QPushButton;
class QScrollArea;
class QScrollBar;
class QStatusBar;
class QTabWidget;
class QTableWidget;
class QToolButton;
class QWidget;
class QCheckBox;
class QTimer;
class TCheckGroup;
class TProgramGrid;

// Window geometry as designed.
constexpr int kNarrowWidth = 520;
constexpr int kNarrowHeight = 792;
constexpr int kMinHeight = 254;
constexpr int kTabTopNarrow = 464;
constexpr int kTabTopWide = 248;
constexpr int kStatusRowTopNarrow = 424;
constexpr int kStatusRowTopWide = 211;

class TPsuFrontpF : public QMainWindow, public plat::MessageReceiver {
    Q_OBJECT
public:
    explicit TPsuFrontpF(QWidget* parent = nullptr);
    ~TPsuFrontpF() override;

    intptr_t HandleMessage(int msg, intptr_t wParam, intptr_t lParam) override;
    // The one handler of LM_FRONTWND: event code and its argument.
    void FrontWndMessage(int64_t code, int64_t arg);

    // Lifecycle and layout.
    void FormShow();
    bool FormCloseQuery();
    void FormChangeBounds();
    // Where the docked graph window sits in the layout in use (client-area
    // coordinates).
    QRect GraphArea() const;
    void FormResize();
    void FormDblClick();
    void narrowMNClick();
    void wideMNClick();
    void LogoutDisconnect();

    // Menu handlers used by the dispatcher.
    void connectmiClick();
    void SearchPSuMNClick();
    void clearstatmnClick();
    void commmnClick();

    // Routines of the display refresh, set-points, device information, program
    // stepping and sequencer (display_refresh.cpp, setpoints.cpp, outputs.cpp,
    // device_info.cpp, settings_file.cpp; programs/run_control.cpp,
    // programs/program_file.cpp, programs/sequencer_controls.cpp).
    void RefreshDisplays(bool full, int commMs);
    // A refreshed measurement into the sample buffer while connected; the
    // result of a hand-over it made goes to the status bar.
    void BufferRefreshedMeasurement(int32_t flags, double volt, double curr);
    void ApplyPsuInfo();
    void DrawStartupPicture();
    void RampSetpoints(bool slow);
    void OutputSwitched();
    void StepProgram();
    void restartmClick();
    void ShowSequencerState();
    void ResetStatistics();
    void ResetDataLogAccumulators();
    void GridToTimingTable();
    // A V or A cell of the curve grid that is not a number throws
    // CurveGridError, a std::runtime_error (the rows before it are copied).
    void GridToCurveTable();
    void LoadConfiguration();

    // Programs: tables and program files, grids, run control and stepping,
    // the main timer and the device sequencer controls, defined in programs/:
    // program_wiring.cpp, main_timer.cpp, program_file.cpp, run_control.cpp,
    // program_grids.cpp and sequencer_controls.cpp, in this order.
    void WireProgramControls();
    QTimer* HlavnyCasovac = nullptr;
    void HlavnyCasovacTimer();
    void selprglDblClick();
    void readtimingmnClick();
    void savetimesmnClick();
    void saveasmnClick();
    void statstopmenuClick();
    void setactualmnClick();
    void programsgridSelectCell(int col, int row);
    void programsgridSetEditText(int col);
    void programsgridValidateEntry(int col, int row);
    // The character to use for a key typed into a cell (0 drops it).
    char vacurvesgKeyPress(int col, char key);
    void vacurvesgSelectCell(int col, int row);
    void vacurvesgSetEditText(int col);
    void vacurvesgValidateEntry(int col, int row);
    // Font colour of a curve cell ($BBGGRR; clDefault for the default).
    uint32_t vacurvesgPrepareCanvas(int col, int row) const;
    void deletevaClick();
    void appendvaClick();
    void insertvaClick();
    void vacurvesgDblClick();
    void SeqCBChange();
    // Refills `SeqCB` from the device's sequence list and shows the chosen
    // name, without raising a change; false when the list text is empty.
    bool ShowSequenceList();
    void seqrunbClick();
    void seqpausebClick();
    void seqstopbClick();
    void trigbClick();

    // Data log (display_refresh.cpp, the file in recording/datalog.cpp): one
    // line when the run time differs from that of the last line.
    void WriteDataLogLine();

    // Settings file and About box (settings_file.cpp, about.cpp).
    void SaveConfiguration();
    void aboutmnClick();
    // Connects the About item and the communication window's save item.
    void WireSettingsAndAbout();

    // Set-point entry and slow ramp (setpoints.cpp). The key handlers get the
    // typed character and leave in it the one to use (0 drops the key).
    void WireSetpointControls();
    void voltedKeyPress(char& key);
    void ampedKeyPress(char& key);
    void wattedKeyPress(char& key);
    void negampedKeyPress(char& key);
    void negwattedKeyPress(char& key);
    void voltsbChange();
    void ampssbChange();
    void wattsbChange();
    void negampssbChange();
    void negwattsbChange();
    void voltedMouseWheelUp();
    void voltedMouseWheelDown();
    void ampedMouseWheelUp();
    void ampedMouseWheelDown();
    void wattedMouseWheelUp();
    void wattedMouseWheelDown();
    void voltedEnter();
    void voltedExit();
    void ampedEnter();
    void ampedExit();
    void wattedEnter();
    void wattedExit();
    void animateMNClick();
    // Keyboard actions of the action list `Akcie`.
    void nastvoltExecute();
    void nastprudExecute();
    void nastwattExecute();
    void nastavnegiExecute();
    void nastavnegwExecute();
    void manualmodeaExecute();

    // Output, relays, digital outputs and power sink (outputs.cpp).
    void WireOutputControls();
    void outputClick();
    void OutputMNClick();
    void relaygbItemClick(int index);
    void outsgbItemClick(int index);
    void powersinkgbItemClick();
    void rsdPsCbChange();
    void outindpanClick();

    // Menus and display controls (frontpanel_menus.cpp).
    void WireMenuItems();
    void vostMNClick();
    void exitmnClick();
    void singlemeasuremnClick();
    void allowinfirewallMNClick();
    void opendatadirmnClick();
    void ClerGraphMNClick();
    void cur_filter_mnClick();
    void fixedscalemnClick();
    void adaptfixmnClick();
    void vatittlemnClick();
    void timerinfClick();
    void runpanClick();
    void statvClick();
    void stataClick();
    void statpClick();
    void statrClick();
    void sruntimeDblClick();
    void spointslClick();
    void psuinfostDblClick();
    void psuwebinflClick();
    void psuwebinflDblClick();
    void TabmanualShow();

    // Closes the window without the operator's confirmation (termination
    // signal): the disconnect and the wait for the client thread still happen.
    void CloseWithoutQuestion();
    // A termination signal: whatever box or menu is open is dismissed and the
    // window closes as CloseWithoutQuestion does, also when the close question
    // itself is on screen.
    void CloseOnTerminationSignal();

    // The front panel's record of the connection: 1 connected, 2 not.
    int connectmiTag = 2;

    // Display refresh: the statistics pause flag of the point counter `spointsl`
    // (0 counting, non-zero paused) and the normal background colour ($BBGGRR)
    // of each set-point edit: clBlack (0) without the focus, clDefault with it.
    int spointslTag = 0;
    uint32_t voltedTag = 0;
    uint32_t ampedTag = 0;
    uint32_t wattedTag = 0;

    // Menu bar `frontmenu`, built in frontpanel_build.cpp (BuildMenus).
    QMenu* filem = nullptr;
    QAction* readtimingmn = nullptr;
    QAction* savetimesmn = nullptr;
    QAction* saveasmn = nullptr;
    QAction* selprgmn = nullptr;
    QAction* aboutmn = nullptr;
    QAction* vostMN = nullptr;
    QAction* exitmn = nullptr;
    QMenu* settingsm = nullptr;
    QAction* connectmi = nullptr;
    QAction* commmn = nullptr;
    QAction* SearchPSuMN = nullptr;
    QAction* singlemeasuremn = nullptr;
    QAction* animateMN = nullptr;
    QAction* allowinfirewallMN = nullptr;
    QAction* opendatadirmn = nullptr;
    QAction* enabledoutmn = nullptr;
    QAction* disabledoutmn = nullptr;
    QMenu* viewm = nullptr;
    QAction* narrowMN = nullptr;
    QAction* wideMN = nullptr;
    QAction* clearstatmn = nullptr;
    QAction* ClerGraphMN = nullptr;
    QAction* cur_filter_mn = nullptr;
    QAction* whahmn = nullptr;
    QAction* OnOutpuClearStatMN = nullptr;
    QAction* autostop = nullptr;
    QAction* fixedscalemn = nullptr;
    QAction* adaptfixmn = nullptr;
    QAction* ShortDisplayMN = nullptr;
    QAction* vatittlemn = nullptr;
    QMenu* contrlm = nullptr;
    QAction* statstopmenu = nullptr;
    QAction* restartm = nullptr;
    QAction* curveposmn = nullptr;
    QAction* setactualmn = nullptr;
    QAction* runtimem = nullptr;
    QAction* OutputMN = nullptr;
    QAction* timerinf = nullptr;
    QToolButton* timerinfButton = nullptr;   // shows `timerinf` at the right end of the bar

    // Action list `Akcie`: the set-point edits' Alt shortcuts (setpoints.cpp).
    QAction* nastvolt = nullptr;
    QAction* nastprud = nullptr;
    QAction* nastwatt = nullptr;
    QAction* nastavnegi = nullptr;
    QAction* nastavnegw = nullptr;
    QAction* manualmodea = nullptr;

    // Client area: `client` holds the controls at their designed places;
    // `clientScroll` scrolls it where the screen is smaller than the layout.
    // Built in frontpanel_build.cpp (BuildClientArea, BuildTabs).
    QScrollArea* clientScroll = nullptr;
    QWidget* client = nullptr;
    QFrame* panelv = nullptr;
    QLabel* statv = nullptr;
    QLineEdit* volted = nullptr;
    QScrollBar* voltsb = nullptr;
    QFrame* voltbarp = nullptr;
    QLabel* vliml = nullptr;
    QFrame* panela = nullptr;
    QLabel* stata = nullptr;
    QLineEdit* amped = nullptr;
    QScrollBar* ampssb = nullptr;
    QFrame* ampbarp = nullptr;
    QLabel* aliml = nullptr;
    QFrame* panelp = nullptr;
    QLabel* statp = nullptr;
    QLineEdit* watted = nullptr;
    QScrollBar* wattsb = nullptr;
    QFrame* wattbarp = nullptr;
    QLabel* wliml = nullptr;
    QFrame* panelr = nullptr;
    QLabel* statr = nullptr;
    QLabel* statuslabel = nullptr;
    QLabel* runpan = nullptr;
    QLabel* freezel = nullptr;
    QLabel* seqstl = nullptr;
    QLabel* outindpan = nullptr;
    QStatusBar* frontstb = nullptr;

    QTabWidget* tabInfo = nullptr;
    QWidget* tabSequence = nullptr;
    TProgramGrid* programsgrid = nullptr;
    QLabel* selprgl = nullptr;
    QLabel* totaltimel = nullptr;
    QWidget* Tabcurve = nullptr;
    TProgramGrid* vacurvesg = nullptr;
    QPushButton* insertva = nullptr;
    QPushButton* appendva = nullptr;
    QPushButton* deleteva = nullptr;
    QLabel* vacurla = nullptr;
    QLabel* restimel = nullptr;
    QLabel* tottimel = nullptr;
    QWidget* Tabmanual = nullptr;
    QGroupBox* NegGB = nullptr;
    QLineEdit* negamped = nullptr;
    QScrollBar* negampssb = nullptr;
    QLineEdit* negwatted = nullptr;
    QScrollBar* negwattsb = nullptr;
    QCheckBox* rsdPsCb = nullptr;
    QCheckBox* interPsCb = nullptr;
    QCheckBox* outPsCb = nullptr;
    QFrame* outpan = nullptr;
    QPushButton* output = nullptr;
    TCheckGroup* powersinkgb = nullptr;
    QGroupBox* SequencerGB = nullptr;
    QComboBox* SeqCB = nullptr;
    QFrame* seqbpan = nullptr;
    QPushButton* seqrunb = nullptr;
    QPushButton* seqpauseb = nullptr;
    QPushButton* seqstopb = nullptr;
    QPushButton* trigb = nullptr;
    QWidget* TabSheet1 = nullptr;
    TCheckGroup* relaygb = nullptr;
    TCheckGroup* outsgb = nullptr;
    QWidget* tabDIO = nullptr;
    TCheckGroup* alloutsgb = nullptr;
    QWidget* Tabstatistic = nullptr;
    QTableWidget* StatSG = nullptr;
    QLabel* statLB = nullptr;
    QLabel* sruntime = nullptr;
    QLabel* spointsl = nullptr;
    QWidget* infisheet = nullptr;
    QLabel* psuinfost = nullptr;
    QLabel* psuwebinfl = nullptr;
    QLabel* psustatusl = nullptr;

    // Start folder of the program-file dialogs.
    QString programDialogDir;

protected:
    void showEvent(QShowEvent* e) override;
    void closeEvent(QCloseEvent* e) override;
    void resizeEvent(QResizeEvent* e) override;
    void moveEvent(QMoveEvent* e) override;
    void mouseDoubleClickEvent(QMouseEvent* e) override;
    bool eventFilter(QObject* watched, QEvent* e) override;

private:
    void FormCreate();
    void BuildMenus();
    void BuildClientArea();
    void BuildTabs();
    void PlaceMovingControls(int tabTop, int statusTop);
    // The room the controls of the layout in use need: below it the client
    // area scrolls rather than cut them off.
    void UpdateClientMinimum();
    // Keeps the window, frame included, within the screen's work area.
    void FitToScreen();
    // The narrow window keeps the layout's whole width beside a vertical
    // scroll bar where its height, `asked`, is too low for the layout.
    void FitNarrowWidth(QSize asked);
    void SetMaximizeButton(bool on);
    void FormKeyDown(int key, Qt::KeyboardModifiers mods);
    void FormKeyUp(int key, Qt::KeyboardModifiers mods);
    void SetFreezeLabel(const QString& text, bool setColour, uint32_t bgr, bool show);
    void SetOutpanColour(uint32_t bgr);
    void RepaintNow();
    // Whether a size the desktop reports answers a request that later ones
    // have overtaken; forgets the requests before the one it answers.
    bool OvertakenAnswer(QSize reported);

    plat::HWND handle_ = 0;
    // The sizes the program asked the desktop for whose answers are still
    // to come, oldest first (the last one is kept until the desktop chooses
    // a size of its own), and the size before the last request.
    std::vector<QSize> unanswered_;
    QSize askedFrom_;
    bool closing_ = false;
    bool skipCloseQuestion_ = false;
    // The run ends without an operator (a termination signal, the desktop's
    // log-out): a box that comes up now is logged and dismissed, as nobody is
    // there to answer it and the close has a time limit. A close that the
    // operator asked for shows its boxes.
    bool terminationRequested_ = false;
    bool loggingOut_ = false;
    void DismissOpenBoxes();
    void LogDismissedBox(QWidget* box);
};

extern TPsuFrontpF* PsuFrontpF;

// The colour values of the designer's toolkit are $BBGGRR.
QColor BgrColor(uint32_t bgr);

// Processes messages until the client thread has ended (its shut-down puts
// the unit back in local control with the output off) and no measurement
// writer is busy, at most limitMs; true when both happened.
bool WaitForDeviceShutdown(int limitMs);
// Remembers the communication window's current client thread so that the
// wait above covers it even after the window has let go of it.
void TrackClientThread();
// The display has gone and the program is about to end. Without running a
// single event or touching a window: asks every client thread to stop (its
// shut-down puts the unit back), writes the buffered measurement samples on
// the calling GUI thread and waits, at most limitMs, for the threads and any
// measurement writer to finish; true when they did.
bool EndWithoutDisplay(int limitMs);

// Hooks for tests and for the program entry.
// Asked while connected whether to close; the default shows the question box.
extern std::function<bool()> CloseConfirmHook;
// Runs once the main window has accepted its close; the program entry ends the
// event loop here (other windows may still be open).
extern std::function<void()> MainWindowClosedHook;
// Upper bound for the wait for the client thread and the measurement writer
// when the window closes.
extern int CloseWaitLimitMs;
