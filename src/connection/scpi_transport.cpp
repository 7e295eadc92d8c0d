#include "connection/client_thread.h"

#include "app/events.h"
#include "app/notice_sink.h"
#include "platform/messages.h"
#include "platform/numbers.h"
#include "platform/plain_text.h"

#include <algorithm>
#include <chrono>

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

void TClntTcpTh::SendCommand(const std::string& text)
{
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
    // Here a time-out is a failure: the line did not go out.
    if (LastSocketError > 0)
        ReportSocketError("Send error: ");
}

std::string TClntTcpTh::ReceiveReply()
{
    using Clock = std::chrono::steady_clock;
    const size_t limit = clnt::kMaxReplyBytes;
    std::string raw = ClientSocket.RecvPacket(RecvTimeout, limit + 1);
    int err = ClientSocket.LastError();
    // The power supply ends every answer line with LF. When the bytes taken
    // stop short of it, the rest of the line is still on its way (a second
    // TCP segment): wait for it, or the rest would be taken as the answer to
    // the next question. A pause of RecvTimeout without a byte ends the wait;
    // the overall bound keeps a unit that trickles bytes from holding us.
    const auto deadline = Clock::now() +
                          std::chrono::milliseconds(10 * static_cast<int64_t>(RecvTimeout > 0 ? RecvTimeout : 1));
    while (!raw.empty() && raw.back() != '\n' && raw.size() <= limit && Clock::now() < deadline) {
        std::string more = ClientSocket.RecvPacket(RecvTimeout, limit + 1 - raw.size());
        if (more.empty()) {
            if (ClientSocket.LastError() != plat::kErrTimeout)
                err = ClientSocket.LastError();
            break;
        }
        raw += more;
    }
    if (raw.size() > limit) {
        // No answer is this long: the unit is sending something else. Drop it
        // up to its line end (or until the time runs out), without ever
        // holding more than the bound, and report it once, by its length.
        int64_t dropped = static_cast<int64_t>(raw.size());
        const bool ended = raw.back() == '\n';
        raw = std::string();
        if (!ended) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
            if (left > 0)
                dropped += ClientSocket.DiscardThrough('\n', RecvTimeout, static_cast<int>(left));
        }
        ReceivedBytes += dropped;
        LastSocketError = plat::kErrReplyTooLong;
        ReportSocketError("Recv error: ", plat::TcpSocket::ErrorText(LastSocketError) + " (" + std::to_string(dropped) +
                                              " bytes, discarded)");
        return {};
    }
    LastSocketError = err;
    if (LastSocketError > 0 && LastSocketError != plat::kErrTimeout)
        ReportSocketError("Recv error: ");
    ReceivedBytes += static_cast<int64_t>(raw.size());
    return clnt::FoldReply(raw);
}

int TClntTcpTh::QueryError()
{
    // Whatever is still waiting belongs to an earlier question.
    ClientSocket.RecvPacket(2, clnt::kMaxReplyBytes);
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
