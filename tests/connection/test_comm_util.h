#pragma once
// Helpers shared by the communication-window tests.
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QRegularExpression>
#include <QString>
#include <QStringList>

#include <memory>
#include <utility>
#include <vector>

#include "app/sharedu.h"
#include "connection/commwindow.h"
#include "connection/mailbox.h"
#include "connection/pending_log.h"
#include "platform/messages.h"

namespace commtest {

// Stands in for the front panel: records what is posted to FrontWnd.
class FrontSpy : public plat::MessageReceiver {
public:
    FrontSpy()
    {
        handle = plat::RegisterWindow(this);
        FrontWnd = handle;
    }
    ~FrontSpy() override
    {
        if (FrontWnd.load() == handle)
            FrontWnd = 0;
        plat::UnregisterWindow(handle);
    }
    intptr_t HandleMessage(int msg, intptr_t code, intptr_t arg) override
    {
        if (msg == plat::LM_FRONTWND)
            events.emplace_back(static_cast<int>(code), static_cast<int>(arg));
        return 0;
    }
    int Count(int code) const
    {
        int n = 0;
        for (const auto& e : events)
            n += e.first == code;
        return n;
    }
    int LastArg(int code) const
    {
        int a = -12345;
        for (const auto& e : events)
            if (e.first == code)
                a = e.second;
        return a;
    }
    plat::HWND handle = 0;
    std::vector<std::pair<int, int>> events;
};

inline void DrainMailbox()
{
    for (int i = 0; i < 1000 && !CommandMailbox.Empty(); ++i)
        CommandMailbox.Take(false);
}

inline std::vector<TRequest> TakeAll()
{
    std::vector<TRequest> out;
    for (int i = 0; i < 1000 && !CommandMailbox.Empty(); ++i)
        out.push_back(CommandMailbox.Take(false));
    return out;
}

inline QStringList LogLines(const Tpsucomf& w)
{
    const QString t = w.LogText();
    return t.isEmpty() ? QStringList{} : t.split('\n');
}

// The log line without its "yymmdd-hhnnss " stamp (or unchanged when it has none).
inline QString Unstamped(const QString& line)
{
    static const QRegularExpression stamp("^\\d{6}-\\d{6} ");
    QString s = line;
    return s.remove(stamp);
}

// Fresh shared state, an empty mailbox and a communication window.
struct WindowFixtureBase {
    void SetUpWindow()
    {
        InitSharedState();
        PendingLog.clear();
        DrainMailbox();
        window = std::make_unique<Tpsucomf>();
    }
    void TearDownWindow()
    {
        window.reset();
        DrainMailbox();
        PendingLog.clear();
    }
    std::unique_ptr<Tpsucomf> window;
};

} // namespace commtest
