#pragma once
// The client thread: one per connection, it owns the TCP socket and holds the
// whole SCPI dialogue with one power supply. Windows never touch the socket;
// they queue requests in CommandMailbox and read what the thread publishes
// under ClientLock. The thread reports by posting LM_FRONTWND / LM_COMMWND
// events and hands its status lines to the communication log.
//
// Create it suspended, set FText (host), PsuPort and RecvTimeout, then Start().
// The creator keeps only a weak_ptr: the thread frees itself when it ends.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

#include "connection/client_dialogue.h"
#include "connection/client_state.h"
#include "connection/mailbox.h"
#include "platform/tcp_socket.h"
#include "platform/thread.h"

class TClntTcpTh : public plat::TThread {
public:
    TClntTcpTh();
    ~TClntTcpTh() override;

    // Before the thread runs: the power supply's host address; afterwards the
    // status line that ShowStatus hands to the log.
    std::string FText;
    int PsuPort = 8462;
    int RecvTimeout = 200;   // ms a receive waits for the first byte
    // ms a command line may wait for room in the send buffer (a unit that has
    // stopped reading). The shut-down lines share one such bound between them.
    int SendTimeout = 2000;

    // Unique per thread object, > 0. Every CW_DISCONNECT this thread posts
    // carries it, so a late request from an earlier connection can be told
    // apart from one of the current connection.
    int Generation() const { return generation_; }

protected:
    void Execute() override;

private:
    enum class IdentOutcome { Ready, NoAnswer, Ended };

    // What identification learns about the unit. Starts clean for every
    // connection, so nothing of an earlier unit leaks into this one.
    struct TDeviceInfo {
        std::string idn, model, serial, firmware, pud, interfaces, msError;
        bool cp = false, qsn = false, master = false, slave = false;
        clnt::TCardSlots cards;   // not "slots": Qt reserves that word
        int msUnits = -1, msUnitId = -1;
        int sinkState = 0;
        clnt::TRatings ratings;
        clnt::TLimit limVolt, limCurr, limNegCurr, limPower, limNegPower;
    };

    // --- loop and hand-over (client_thread.cpp) ---
    void LoopPass();
    void FetchCommand();   // GUI thread, through Synchronize
    void ShowStatus();     // GUI thread, through Synchronize
    void Show(const std::string& line);
    void PublishMeasurements();
    void ExecuteRequest();
    // Sleeps until the tick dueTick (kNoTick: none), a request in the
    // mailbox, Terminate or the end of the application, whichever is first.
    static constexpr uint64_t kNoTick = UINT64_MAX;
    void SleepUntilTick(uint64_t dueTick);
    // dueTick, or the run-time second when a program runs and it comes first.
    uint64_t WithRunTimeSecond(uint64_t dueTick) const;
    // The first pass at or after dueTick, passes being one idle sleep apart
    // from the end of the last poll.
    uint64_t OnPassGrid(uint64_t dueTick) const;

    // One function per request code.
    void DoSend();                // CmdSend
    void DoLogReplies(bool on);   // CmdLogOn, CmdLogOff
    void DoPulse(bool on);        // CmdPulseOn, CmdPulseOff
    void DoSendErrQuery();        // CmdSendErrQuery
    void DoClearEnergy();         // CmdClearEnergy
    void DoIdle();                // CmdIdle
    void DoPoll();                // CmdPoll (measurement_poll.cpp)

    // Request execution and output check (request_exec.cpp, output_check.cpp)
    void DoReadAll();             // CmdReadAll
    void DoSendRead();            // CmdSendRead
    void ReadUntilSilent();       // shows replies until none comes within 100 ms
    void DoOutputBurst();         // CmdOutputBurst
    void DoSequence();            // CmdSequence
    void DoReadClock();           // CmdReadClock
    void DoSetClock();            // CmdSetClock
    void DoOutputCheck();         // CmdOutputCheck
    int32_t CheckFailCount = 0;   // windows the last output check failed
    // The next pass takes its request through the GUI thread even when the
    // mailbox looks empty: the windows have been told something (an output
    // check's result) whose answer must go out before the next poll.
    bool fetchThroughGui_ = false;

    // --- talking to the windows ---
    bool IsCurrent() const;         // takes ClientLock
    bool IsCurrentLocked() const;   // caller holds ClientLock
    void SetConnected(bool on);     // only while this is the current connection
    void PostFront(int code, intptr_t arg);
    // Posts unless the one posted before with `onItsWay` has not reached the
    // main window yet (plat::PostMessageOnce).
    void PostFrontOnce(int code, intptr_t arg, std::atomic<bool>& onItsWay);
    void PostComm(int code, intptr_t arg);
    void RequestDisconnect();
    static uint64_t Tick();

    // --- transport (scpi_transport.cpp) ---
    void SendCommand(const std::string& text);
    std::string ReceiveReply();
    int QueryError();
    void ReportSocketError(const char* what);
    void ReportSocketError(const char* what, const std::string& text);
    int SendBudgetMs() const;
    void Exchange(const std::string& text);   // tx, wait 2, rx into LastReply
    // Before a question: takes the answers of earlier questions out of its
    // way, waiting for one that is still owed (a wait that the end of the
    // connection cuts short: false then, and the question is not asked).
    bool ClearTheWay();
    // Drops answer lines still owed to earlier questions as they come, until
    // none is owed or `deadline`; false when the end of the connection cut
    // the wait short.
    bool DropOwedLines(std::chrono::steady_clock::time_point deadline);
    void GiveUpQuestion();        // the question out gets no answer of its own any more
    bool WaitsCutShort() const;   // the connection is being ended: no more waiting for answers
    int LateAnswerMs() const;
    int OwedAnswerMs() const;

    // --- connection phase and shut-down (identification.cpp) ---
    IdentOutcome Identify();
    void ReadInterfaceCards();
    void ReadMasterSlave();
    void ReadPowerSink();
    void ReadNegativeSink();
    void ReadLimits(bool negative);
    void ReadSequenceState();
    // Reads a "prog:sel:sta?" answer into the sequencer state and tells the
    // main window; returns the state word that remains of the answer.
    std::string ApplySequenceStateAnswer(const std::string& reply);
    void PublishDeviceInfo();
    // Remembers `query` when the receive just made got no answer to it.
    void NoteUnanswered(const std::string& query);
    void ShutDown();

    const int generation_;

    // Request of this pass.
    int32_t FCmd = CmdNone;
    std::string FCmdText;

    // Dialogue state of this run.
    plat::TcpSocket ClientSocket;
    bool partialLine_ = false;    // a send stopped inside a line: the unit holds its head
    bool shuttingDown_ = false;   // sends no longer give up on Terminate
    // The last question sent whose answer has not been taken yet.
    bool questionOut_ = false;
    std::chrono::steady_clock::time_point questionSentAt_{};
    // Answer lines (a line's rest counts as one) that earlier questions are
    // still owed, and until when they are waited for.
    int owedLines_ = 0;
    std::chrono::steady_clock::time_point owedUntil_{};
    bool lastAnswered_ = false;                  // the last ReceiveReply took a whole answer line
    std::vector<std::string> unansweredIdent_;   // identification queries without an answer
    std::chrono::steady_clock::time_point shutdownSendDeadline_{};
    std::string LastReply;
    std::string PendingText;
    int LastSocketError = 0;
    int64_t ReceivedBytes = 0;   // 64 bits: a fast poll runs for weeks
    bool LogReplies = false;
    bool PulseMode = false;
    uint64_t PrevPollTick = 0;
    uint64_t PassGridTick = 0;   // where the passes without a due poll are counted from
    uint64_t NextRefreshTick = 0;
    uint64_t LastGraphTick = 0;
    uint64_t NextSecondTick = 0;
    uint8_t ShownOutputs = 0;
    TDeviceInfo dev_;

    // Settings copied on the GUI thread when the connection starts.
    bool resetOnConnect_ = false;
    std::vector<std::string> initStrings_;

    // Thread copies of the values exchanged by PublishMeasurements.
    bool ThProgramRunning = false;
    int ThBlinkMask = 0;
    double ThMeasVolt = 0, ThMeasCurr = 0, ThMeasPower = 0, ThMeasRes = 0;
    int ThIoInBits = 0, ThRelayInBits = 0, ThIoOutShown = 0;
    int ThStatusRegA = 0, ThStatusRegB = 0, ThWatchdogMs = 0;
};
