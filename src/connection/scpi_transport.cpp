#include "connection/client_thread.h"

#include "app/events.h"
#include "app/notice_sink.h"
#include "platform/messages.h"
#include "platform/numbers.h"
#include "platform/plain_text.h"

#include <algorithm>
#include <chrono>
#include <climits>

namespace clnt {

std::string PlainLogText(std::string_view text)
{
    return plat::WithoutControlChars(text, true);
}

std::string FoldReply(std::string_view raw)
{
    std::string s(raw);
    for (char& c : s)
        if (c == '\n')
            c = ';';
    if (!s.empty() && s.back() == ';')
        s.pop_back();
    return s;
}

int ErrorCodeOf(const std::string& reply)
{
    const size_t comma = reply.find(',');
    if (comma == std::string::npos)
        return 0;
    return plat::StrToIntDef(std::string_view(reply).substr(0, comma), 0);
}

std::vector<std::string> CommandHeaders(std::string_view line)
{
    std::vector<std::string> headers;
    size_t pos = 0;
    while (pos <= line.size()) {
        size_t end = line.find(';', pos);
        if (end == std::string_view::npos)
            end = line.size();
        const std::string cmd = plat::Trim(line.substr(pos, end - pos));
        if (!cmd.empty())
            headers.push_back(plat::ToLowerAscii(cmd.substr(0, cmd.find_first_of(" \t"))));
        pos = end + 1;
    }
    return headers;
}

}   // namespace clnt

void TClntTcpTh::ReportSocketError(const char* what)
{
    ReportSocketError(what, plat::TcpSocket::ErrorText(LastSocketError));
}

void TClntTcpTh::ReportSocketError(const char* what, const std::string& text)
{
    Show(what + std::to_string(LastSocketError) + "\t" + text);
    RequestDisconnect();
    PostNotice(TNoticeKind::Beep);
}

int TClntTcpTh::SendBudgetMs() const
{
    const int budget = SendTimeout > 0 ? SendTimeout : 0;
    if (!shuttingDown_)
        return budget;
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(shutdownSendDeadline_ -
                                                                            std::chrono::steady_clock::now())
                          .count();
    return static_cast<int>(std::clamp<int64_t>(left, 0, budget));
}

namespace {

using Clock = std::chrono::steady_clock;

// How often a wait for a late answer asks whether the connection is ending.
constexpr int kWaitSliceMs = 20;

int MsUntil(Clock::time_point t)
{
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(t - Clock::now()).count();
    return static_cast<int>(std::clamp<int64_t>(left, 0, INT_MAX));
}

}   // namespace

int TClntTcpTh::LateAnswerMs() const
{
    return clnt::kLateAnswerTimeOuts * std::max(RecvTimeout, 1);
}

int TClntTcpTh::OwedAnswerMs() const
{
    return clnt::kOwedAnswerTimeOuts * std::max(RecvTimeout, 1);
}

bool TClntTcpTh::WaitsCutShort() const
{
    // The shut-down's own waits are bounded and must run whatever happens.
    return !shuttingDown_ && Terminated();
}

void TClntTcpTh::GiveUpQuestion()
{
    questionOut_ = false;
    ++owedLines_;
    owedUntil_ = std::max(owedUntil_, questionSentAt_ + std::chrono::milliseconds(OwedAnswerMs()));
}

bool TClntTcpTh::DropOwedLines(Clock::time_point deadline)
{
    while (owedLines_ > 0) {
        // Through the line end only: what follows it may be the answer we want.
        const int left = MsUntil(deadline);
        ClientSocket.DiscardThrough('\n', -1, shuttingDown_ ? left : std::min(left, kWaitSliceMs));
        const int err = ClientSocket.LastError();
        if (err == 0) {
            --owedLines_;
            continue;
        }
        // A failed connection is the receive's to report.
        if (err != plat::kErrTimeout || Clock::now() >= deadline)
            return true;
        if (WaitsCutShort())
            return false;
    }
    return true;
}

bool TClntTcpTh::ClearTheWay()
{
    // An answer not taken (a query sent on its own, an answer that did not
    // come in time, a wait cut short) is owed: it must not become this
    // question's answer.
    if (questionOut_)
        GiveUpQuestion();
    if (owedLines_ > 0) {
        // A unit still busy with an earlier question gets no second one
        // meanwhile. It would not take the next line before it has answered
        // anyway, so the wait costs the shut-down nothing; but its lines go
        // out after one late-answer limit whatever happens, and the receive
        // after them drops the rest.
        const auto until = shuttingDown_
                               ? std::min(owedUntil_, Clock::now() + std::chrono::milliseconds(LateAnswerMs()))
                               : owedUntil_;
        if (!DropOwedLines(until))
            return false;
        // Not come within its bound: taken as lost.
        if (!shuttingDown_)
            owedLines_ = 0;
    }
    // Whatever else is waiting came unasked: a look that does not wait.
    while (owedLines_ == 0 && ClientSocket.WaitingData() > 0) {
        ClientSocket.DiscardThrough('\n', 0, 0);
        const int err = ClientSocket.LastError();
        if (err == plat::kErrTimeout) {
            // The head of a line whose rest is still on its way.
            owedLines_ = 1;
            owedUntil_ = Clock::now() + std::chrono::milliseconds(OwedAnswerMs());
        } else if (err != 0) {
            break;
        }
    }
    return true;
}

void TClntTcpTh::SendCommand(const std::string& text)
{
    const bool question = clnt::IsQuestion(text);
    if (question && !ClearTheWay()) {
        // The connection is being ended: the question is not asked.
        LastSocketError = 0;
        return;
    }
    // Command and line end in one buffer, so the line leaves as one segment.
    std::string line;
    line.reserve(text.size() + 2);
    // A line cut short by an earlier send that ran out of time is still open
    // at the unit: end it first, so that it becomes a line of its own (which
    // the unit rejects) rather than the head of this one.
    if (partialLine_)
        line += '\n';
    line += text;
    line += '\n';
    // A unit that has stopped reading must not hold the thread for ever. While
    // the connection runs, a Disconnect ends the wait at once; the shut-down
    // lines are still tried, within their own bound.
    const int sent = ClientSocket.SendString(line, SendBudgetMs(), [this] { return !shuttingDown_ && Terminated(); });
    if (sent > 0)
        partialLine_ = static_cast<size_t>(sent) < line.size();
    LastSocketError = ClientSocket.LastError();
    if (question && LastSocketError == 0) {
        questionOut_ = true;
        questionSentAt_ = Clock::now();
    }
    // Here a time-out is a failure: the line did not go out.
    if (LastSocketError > 0)
        ReportSocketError("Send error: ");
}

std::string TClntTcpTh::ReceiveReply()
{
    const size_t limit = clnt::kMaxReplyBytes;
    const auto start = Clock::now();
    const std::chrono::milliseconds timeout(RecvTimeout > 0 ? RecvTimeout : 1);
    lastAnswered_ = false;
    const bool asked = questionOut_;
    // A question's answer that comes after the time-out is still its own up
    // to the late-answer limit.
    const auto late = asked ? questionSentAt_ + std::chrono::milliseconds(LateAnswerMs()) : start;
    auto noAnswer = [&] {
        LastSocketError = plat::kErrTimeout;
        if (asked)
            GiveUpQuestion();
        return std::string();
    };
    // Lines still owed to earlier questions come first; none of them is this
    // one's answer, and nothing after them can be while one is missing.
    if (owedLines_ > 0 && (!DropOwedLines(std::max(late, start + timeout)) || owedLines_ > 0))
        return noAnswer();
    // A pass being ended does not wait for what nobody asked.
    if (WaitsCutShort() && !asked && ClientSocket.WaitingData() == 0)
        return noAnswer();

    std::string raw = ClientSocket.RecvPacket(RecvTimeout, limit + 1);
    int err = ClientSocket.LastError();
    while (raw.empty() && err == plat::kErrTimeout && asked && Clock::now() < late && !WaitsCutShort()) {
        raw = ClientSocket.RecvPacket(std::min(MsUntil(late), kWaitSliceMs), limit + 1);
        err = ClientSocket.LastError();
    }
    // The power supply ends every answer line with LF. When the bytes taken
    // stop short of it, the rest of the line is still on its way (a second
    // TCP segment): wait for it, or the rest would be taken as the answer to
    // the next question. It may come as late as an answer may; the overall
    // bound keeps a unit that trickles bytes from holding us.
    const auto deadline = Clock::now() + 10 * timeout;
    auto lastByte = Clock::now();
    while (!raw.empty() && raw.back() != '\n' && raw.size() <= limit) {
        const auto until = std::min(deadline, lastByte + std::chrono::milliseconds(LateAnswerMs()));
        if (Clock::now() >= until || WaitsCutShort())
            break;
        std::string more = ClientSocket.RecvPacket(std::min(MsUntil(until), kWaitSliceMs), limit + 1 - raw.size());
        if (more.empty()) {
            if (ClientSocket.LastError() != plat::kErrTimeout) {
                err = ClientSocket.LastError();
                break;
            }
            continue;
        }
        raw += more;
        lastByte = Clock::now();
    }
    if (raw.size() > limit) {
        // No answer is this long: the unit is sending something else. Drop it
        // up to its line end (or until the time runs out), without ever
        // holding more than the bound, and report it once, by its length.
        int64_t dropped = static_cast<int64_t>(raw.size());
        bool ended = raw.back() == '\n';
        raw = std::string();
        if (!ended) {
            const int left = MsUntil(deadline);
            if (left > 0) {
                dropped += ClientSocket.DiscardThrough('\n', RecvTimeout, left);
                ended = ClientSocket.LastError() == 0;
            }
        }
        questionOut_ = false;
        if (!ended) {
            ++owedLines_;
            owedUntil_ = std::max(owedUntil_, Clock::now() + std::chrono::milliseconds(OwedAnswerMs()));
        }
        ReceivedBytes += dropped;
        LastSocketError = plat::kErrReplyTooLong;
        ReportSocketError("Recv error: ", plat::TcpSocket::ErrorText(LastSocketError) + " (" + std::to_string(dropped) +
                                              " bytes, discarded)");
        return {};
    }
    ReceivedBytes += static_cast<int64_t>(raw.size());
    if (!raw.empty() && raw.back() != '\n' && (err == 0 || err == plat::kErrTimeout)) {
        // The rest of the line did not come: a line cut short is no answer
        // (its last number may be cut too), and its rest is dropped when it
        // comes.
        questionOut_ = false;
        ++owedLines_;
        owedUntil_ = std::max(owedUntil_, Clock::now() + std::chrono::milliseconds(OwedAnswerMs()));
        LastSocketError = plat::kErrTimeout;
        return {};
    }
    LastSocketError = err;
    if (LastSocketError > 0 && LastSocketError != plat::kErrTimeout)
        ReportSocketError("Recv error: ");
    if (!raw.empty() && raw.back() == '\n') {
        lastAnswered_ = true;
        questionOut_ = false;
    } else if (asked) {
        if (LastSocketError == plat::kErrTimeout)
            GiveUpQuestion();
        else
            questionOut_ = false;
    }
    return clnt::FoldReply(raw);
}

int TClntTcpTh::QueryError()
{
    // Whatever is still waiting belongs to an earlier question: the send
    // takes it out of the way.
    SendCommand("syst:err?");
    LastReply = ReceiveReply();
    const int code = clnt::ErrorCodeOf(LastReply);
    if (code != 0)
        Show("PSU ERROR: " + LastReply);
    PostFront(FW_DEVICEERROR, code);
    return code;
}

void TClntTcpTh::Exchange(const std::string& text)
{
    SendCommand(text);
    Sleep(2);
    LastReply = ReceiveReply();
}
