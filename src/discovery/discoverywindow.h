#pragma once
// The discovery window: searches the local network for power supplies, lists
// every unit that answers, gives a chosen unit a static address or DHCP and
// connects to it. It exists only while open; the discovery state (responses,
// interface choice, verbose flag) outlives it. All of it runs on the GUI
// thread; the UDP threads reach it through DiscoveryWndMessage.
#include <QWidget>

#include <cstdint>
#include <string>

#include "platform/messages.h"

class QComboBox;
class QLabel;
class QPlainTextEdit;
class QProgressBar;
class QPushButton;
class QScrollArea;
class QStatusBar;
class QTableWidget;
class QTimer;

class TDiscoveryF : public QWidget, public plat::MessageReceiver {
    Q_OBJECT
public:
    explicit TDiscoveryF(QWidget* parent = nullptr);
    ~TDiscoveryF() override;

    intptr_t HandleMessage(int msg, intptr_t wParam, intptr_t lParam) override;
    // DW_ events. The pointer-carrying ones (DW_LOGLINE, DW_NEWRESPONSE,
    // DW_HEXDUMP) are only ever sent, never posted: their data lives on the
    // sender's stack until the handler has run.
    void DiscoveryWndMessage(intptr_t code, intptr_t arg);

    // Operator actions and timer.
    void SearchBClick();
    void SetDHCPbClick();
    void SetStaticAddrBClick();
    void connectbClick();
    void DiscoveryTimerTimer();
    void FormDblClick();
    void FormResize();
    void PSUsSGClick(int row, int col);
    void PSUsSGSelectCell(int row, int col);
    void PSUsSGSetEditText(const QString& text);
    void PSUsSGEditingDone(int row, int col);

    // Status line for every answer, new or repeated; keeps the search open while answers come.
    void NoteResponse(uint32_t fromIp);
    // Fills grid row `slot` from a new unit's datagram.
    void DecodeResponse(const std::string& data, int slot);
    void LogHexDump(const std::string& bytes);

    // Grid rows as the operator counts them: row 0 is the header, row n shows
    // response slot n. 0 = nothing selected.
    int SelectedGridRow() const;
    int GridRowCount() const;
    QString CellText(int gridRow, int col) const;
    QString StatusText() const;
    bool Searching() const { return searching_; }
    bool Configuring() const { return configuring_; }

    QTableWidget* PSUsSG = nullptr;
    QPlainTextEdit* nlogm = nullptr;
    QPushButton* SearchB = nullptr;
    QProgressBar* SearchPB = nullptr;
    QComboBox* AdrListCB = nullptr;
    QPushButton* SetDHCPb = nullptr;
    QPushButton* SetStaticAddrB = nullptr;
    QPushButton* connectb = nullptr;
    QStatusBar* DiscSTB = nullptr;
    QTimer* DiscoveryTimer = nullptr;

    int DiscoveryTick = 0;
    bool DiscoveryClosePending = false;
    uint32_t StaticIp = 0;
    uint32_t StaticMask = 0;
    uint32_t StaticGateway = 0;
    std::string ConfigMessage;

protected:
    void showEvent(QShowEvent* event) override;
    void closeEvent(QCloseEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    bool event(QEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void FormCreate();
    void FormShow();
    bool FormCloseQuery();
    void FormClose();
    void FormDestroy();
    // Stops the timer and takes the window off the message layer (once).
    void ReleaseHandle();
    void SetStatus(const QString& text);
    void AddLog(const QString& line);
    void SetVerbose();
    // Shows the log below the grid.
    void ShowLog();
    void ReadInterfaceChoice();
    void SetSearchButtons(bool enabled);
    void SetGridRows(int gridRows);
    void SetCell(int gridRow, int col, const QString& text);
    // The status bar and the page at the form's size.
    void LayoutControls();
    // The controls on the page at its size.
    void PlaceControls();
    // The stored response of a grid row when it belongs to the current search
    // and is long enough to carry a MAC and an address; false otherwise.
    bool CurrentResponseOfRow(int gridRow, std::string& response) const;
    void SearchStartTick();
    void SearchEndTick();
    void EndConfigRun();

    plat::HWND OwnHandle = 0;
    QScrollArea* scroll_ = nullptr;
    QWidget* page_ = nullptr;
    QLabel* statusText_ = nullptr;
    bool logShown_ = false;
    bool searching_ = false;
    bool configuring_ = false;
    bool searchedHere_ = false;   // a search of this window has started
    bool inTick_ = false;
    bool normalizing_ = false;
    uint64_t searchStartMs_ = 0;
};

extern TDiscoveryF* DiscoveryF;

// Creates and shows the window when it does not exist, else brings it up.
void OpenDiscoveryWindow();
// What FW_STARTSEARCH does: a search in the open window.
void DiscoveryStartSearch();
// Stops the search timer and the UDP threads; runs when the application is
// about to quit, so that no thread outlives the windows it reports to.
void DiscoveryShutdown();
