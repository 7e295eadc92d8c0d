// The request mailbox on its own: what is taken, in which order, with which text.
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "connection/mailbox.h"

namespace {

using Taken = std::vector<std::pair<int, std::string>>;

// Takes requests until the standing one comes back.
Taken TakeQueued(TCommandMailbox& m)
{
    Taken out;
    // The cap of 100 takes keeps a mailbox that never turns empty from hanging the test; every
    // expected list here is far shorter.
    for (int i = 0; i < 100 && !m.Empty(); ++i) {
        TRequest r = m.Take(false);
        out.emplace_back(r.code, r.text);
    }
    return out;
}

// The tests treat kSet1 and kSet2 as the same settings with other values, so the newer replaces
// the older. kNeg and kRelays carry other commands under the same code, so they queue beside
// kSet1.
const std::string kSet1 = "SYST:COM:WAT SET,5000;sour:volt 1.000;sour:curr 0.100;output 0";
const std::string kSet2 = "SYST:COM:WAT SET,5000;sour:volt 2.000;sour:curr 0.100;output 1";
const std::string kNeg = "SYST:COM:WAT SET,5000;sour:curr:neg -2.000;sour:pow:neg -300;output 1";
const std::string kRelays = "SYST:INT:ICO:REL 3,1,1;SYST:INT:ICO:REL 3,2,0;SYST:INT:ICO:REL 3,3,1;SYST:INT:ICO:REL 3,4,0;";

} // namespace

TEST(ClientMailbox, StandingRequestFollowsAutomaticMeasuring)
{
    TCommandMailbox m;
    // With nothing queued, Take hands back a standing request instead of blocking: CmdPoll for
    // false, CmdIdle for true.
    EXPECT_EQ(m.Take(false).code, CmdPoll);
    EXPECT_EQ(m.Take(true).code, CmdIdle);
    // A queued poll is taken once even under Take(true); the very next take falls back to the
    // standing CmdIdle.
    m.Put(CmdPoll, "");
    EXPECT_EQ(m.Take(true).code, CmdPoll);   // an explicit poll while measuring is off
    EXPECT_EQ(m.Take(true).code, CmdIdle);
}

TEST(ClientMailbox, EachRequestIsTakenOnce)
{
    TCommandMailbox m;
    m.Put(CmdSend, "output 1");
    // Taking removes the request, so the following take finds the queue empty and returns the
    // standing CmdPoll.
    const TRequest r = m.Take(false);
    EXPECT_EQ(r.code, CmdSend);
    EXPECT_EQ(r.text, "output 1");
    EXPECT_EQ(m.Take(false).code, CmdPoll);
}

TEST(ClientMailbox, WhichRequestsSurvive)
{
    const struct {
        const char* name;
        std::vector<std::pair<int, std::string>> puts;
        Taken expected;
    } cases[] = {
        {"same code, same settings: the newer wins",
         {{CmdSendErrQuery, kSet1}, {CmdSendErrQuery, kSet2}},
         {{CmdSendErrQuery, kSet2}}},
        {"different codes wait in order",
         {{CmdSend, "output 1"}, {CmdSendErrQuery, kSet1}},
         {{CmdSend, "output 1"}, {CmdSendErrQuery, kSet1}}},
        {"same code, other settings: both, in order",
         {{CmdSendErrQuery, kSet1}, {CmdSendErrQuery, kNeg}, {CmdSendErrQuery, kRelays}},
         {{CmdSendErrQuery, kSet1}, {CmdSendErrQuery, kNeg}, {CmdSendErrQuery, kRelays}}},
        {"a superseded request leaves its place, what came between stays before the newer",
         {{CmdSendErrQuery, kSet1}, {CmdSend, "output 1"}, {CmdSendErrQuery, kSet2}},
         {{CmdSend, "output 1"}, {CmdSendErrQuery, kSet2}}},
        {"a poll never displaces a waiting command",
         {{CmdSend, "output 0"}, {CmdPoll, ""}},
         {{CmdSend, "output 0"}, {CmdPoll, ""}}},
        {"an idle request never displaces a waiting command",
         {{CmdSendErrQuery, kSet1}, {CmdIdle, ""}},
         {{CmdSendErrQuery, kSet1}, {CmdIdle, ""}}},
        {"requests without text of their own merge by code",
         {{CmdClearEnergy, ""}, {CmdReadClock, ""}, {CmdClearEnergy, ""}},
         {{CmdReadClock, ""}, {CmdClearEnergy, ""}}},
        {"the newest output line wins",
         {{CmdSend, "output 1"}, {CmdSend, "output 0"}},
         {{CmdSend, "output 0"}}},
    };
    for (const auto& c : cases) {
        // A fresh mailbox per case, so no request left from an earlier case can merge with this
        // case's puts.
        TCommandMailbox m;
        for (const auto& [code, text] : c.puts)
            m.Put(code, text);
        // The case name is streamed so that a failing comparison says which merging rule broke.
        EXPECT_EQ(TakeQueued(m), c.expected) << c.name;
    }
}

TEST(ClientMailbox, KeepTextResendsTheLastText)
{
    TCommandMailbox m;
    m.Put(CmdSendErrQuery, kSet1);
    ASSERT_EQ(m.Take(false).text, kSet1);
    // The text stays after it is taken, so a resend needs none of its own.
    m.PutKeepText(CmdSendErrQuery);
    const TRequest r = m.Take(false);
    EXPECT_EQ(r.code, CmdSendErrQuery);
    EXPECT_EQ(r.text, kSet1);
    // The resend leaves LastText unchanged, so a further PutKeepText would send kSet1 again.
    EXPECT_EQ(m.LastText(), kSet1);

    // A request queued with its own text keeps it even when newer text follows.
    m.Put(CmdSend, "output 1");
    // The later text "*IDN?" does not overwrite the text already queued with CmdSend.
    m.Put(CmdSendRead, "*IDN?");
    EXPECT_EQ(TakeQueued(m), (Taken{{CmdSend, "output 1"}, {CmdSendRead, "*IDN?"}}));
}

TEST(ClientMailbox, ResetDropsQueuedRequestsAndStandsOnce)
{
    TCommandMailbox m;
    m.Put(CmdSend, "output 1");
    m.Put(CmdSequence, "");
    // Reset discards both queued requests and leaves CmdNone as the single next request, after
    // which the standing poll returns.
    m.Reset(CmdNone);
    EXPECT_TRUE(m.Empty());
    EXPECT_EQ(m.Take(false).code, CmdNone);
    EXPECT_EQ(m.Take(false).code, CmdPoll);

    // A request written after the reset replaces the reset's request.
    m.Reset(CmdNone);
    // This Put takes the place of the CmdNone that Reset left, so CmdSend comes out first and the
    // standing request follows it.
    m.Put(CmdSend, "output 0");
    EXPECT_EQ(m.Take(false).code, CmdSend);
    EXPECT_EQ(m.Take(true).code, CmdIdle);
}

TEST(ClientMailbox, RequestsWithoutTextKeepTheResendText)
{
    TCommandMailbox m;
    m.Put(CmdSendErrQuery, kSet1);
    // Requests put with empty text do not overwrite LastText; only kSet1 came with text of its
    // own.
    m.Put(CmdPoll, "");
    m.Put(CmdSequence, "");
    EXPECT_EQ(m.LastText(), kSet1);
}

TEST(ClientMailbox, WaitingFlagFollowsTheQueue)
{
    TCommandMailbox m;
    EXPECT_FALSE(m.HasWaiting());
    m.Put(CmdSend, "output 1");
    EXPECT_TRUE(m.HasWaiting());
    // A copy carries the waiting flag along with the queued request.
    const TCommandMailbox copy = m;
    EXPECT_TRUE(copy.HasWaiting());
    m.Take(false);
    EXPECT_FALSE(m.HasWaiting());
    m.Reset(CmdNone);
    // The flag only drops once the reset's own request is taken.
    EXPECT_TRUE(m.HasWaiting());   // the reset's own request is still to be taken
    m.Take(false);
    EXPECT_FALSE(m.HasWaiting());
    // Assigning a default-constructed mailbox clears the flag, as on a new one.
    m = TCommandMailbox{};
    EXPECT_FALSE(m.HasWaiting());
}
