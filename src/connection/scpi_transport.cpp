#include "connection/client_thread.h"

#include "app/events.h"
#include "platform/messages.h"
#include "platform/numbers.h"

namespace clnt {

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

} // namespace clnt

void TClntTcpTh::ReportSocketError(const char* what)
{
    Show(what + std::to_string(LastSocketError) + "\t" + plat::TcpSocket::ErrorText(LastSocketError));
    RequestDisconnect();
    plat::SystemBeep();
}

void TClntTcpTh::SendCommand(const std::string& text)
{
    // Command and line end in one buffer, so the line leaves as one segment.
    std::string line;
    line.reserve(text.size() + 1);
    line += text;
    line += '\n';
    ClientSocket.SendString(line);
    LastSocketError = ClientSocket.LastError();
    if (LastSocketError > 0 && LastSocketError != plat::kErrTimeout)
        ReportSocketError("Send error: ");
}

std::string TClntTcpTh::ReceiveReply()
{
    std::string raw = ClientSocket.RecvPacket(RecvTimeout);
    int err = ClientSocket.LastError();
    // The power supply ends every answer line with LF. When the bytes taken
    // stop short of it, the rest of the line is still on its way (a second
    // TCP segment): wait for it, or the rest would be taken as the answer to
    // the next question. A pause of RecvTimeout without a byte ends the wait;
    // the overall bound keeps a unit that trickles bytes from holding us.
    if (!raw.empty() && raw.back() != '\n') {
        const uint64_t deadline = Tick() + 10 * static_cast<uint64_t>(RecvTimeout > 0 ? RecvTimeout : 1);
        while (raw.back() != '\n' && Tick() < deadline) {
            std::string more = ClientSocket.RecvPacket(RecvTimeout);
            if (more.empty()) {
                if (ClientSocket.LastError() != plat::kErrTimeout)
                    err = ClientSocket.LastError();
                break;
            }
            raw += more;
        }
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
    ClientSocket.RecvPacket(2);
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
