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
#include "common/frontpanel_fixture.h"
#include "connection/commwindow.h"
#include "connection/mailbox.h"
#include "connection/pending_log.h"
#include "platform/messages.h"

namespace commtest {

// Stands in for the front panel: records what is posted to FrontWnd.
class FrontSpy : public testutil::EventProbe {
public:
    FrontSpy() : EventProbe(plat::LM_FRONTWND, &FrontWnd) {}
    int LastArg(int code) const
    {
        const std::vector<intptr_t> args = Args(code);
        return args.empty() ? -12345 : static_cast<int>(args.back());
    }
};

using testutil::DrainMailbox;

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
