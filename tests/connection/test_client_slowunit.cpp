// A unit that answers late, in pieces or not at all, against the real client
// thread: every answer goes to its own question or nowhere, a busy unit never
// holds more than one question, the identification says which answers never
// came, and the shut-down lines still reach the unit at once.
#include "test_client_fixture.h"

#include <algorithm>
#include <cstdlib>
#include <functional>

#include "connection/client_dialogue.h"

using namespace client_test;

namespace {

using SlowLines = std::vector<std::string>;

const std::string kSlowOutputOff = "output 0;syst:rem:cv:status loc;syst:rem:cc:status loc;syst:err?";

// The most questions the unit held at once: when a question arrived, itself
// and every earlier question on its connection whose answer had not been
// written yet. An answer never written (the connection ended first) counts
// as not written to the end.
int MostQuestionsWaiting(const std::vector<psusim::Record>& records)
{
    auto question = [](const psusim::Record& r) {
        return r.channel == psusim::Channel::Tcp && clnt::IsQuestion(r.data);
    };
    int most = 0;
    for (size_t j = 0; j < records.size(); ++j) {
        if (!question(records[j]))
            continue;
        int waiting = 1;
        for (size_t k = 0; k < j; ++k) {
            const psusim::Record& r = records[k];
            if (question(r) && r.connection == records[j].connection &&
                (r.answered == psusim::Clock::time_point{} || r.answered > records[j].time))
                ++waiting;
        }
        most = std::max(most, waiting);
    }
    return most;
}

// The poll's answers, each field told apart from every other.
void DistinctPollAnswers(psusim::Faults& f)
{
    f.overrides = {{"meas:volt?", "12.345"}, {"meas:curr?", "1.5"}, {"stat:reg:a?", "8192"}, {"stat:reg:b?", "4"}};
}

struct SlowUnitSnapshot {
    double volt, curr;
    int regA, regB, watchdog;
};

} // namespace

class ClientSlowUnit : public ClientTest {
protected:
    // Every value the main window is told about, as published when it is told.
    void RecordPublished()
    {
        front->onEvent = [this](int code, intptr_t) {
            if (code != FW_MEASUREMENT)
                return;
            std::lock_guard<std::mutex> lock(ClientLock);
            published.push_back({MeasVolt, MeasCurr, StatusRegA, StatusRegB, WatchdogMs});
        };
    }
    void ExpectOnlyTheirOwnValues()
    {
        for (const SlowUnitSnapshot& p : published) {
            EXPECT_EQ(p.volt, 12.345);
            EXPECT_EQ(p.curr, 1.5);
            EXPECT_EQ(p.regA, 8192);
            EXPECT_EQ(p.regB, 4);
            EXPECT_GT(p.watchdog, 0);
            EXPECT_LE(p.watchdog, 5000);
        }
        EXPECT_EQ(LogCountPrefix("0\tVoltage Error"), 0);
        EXPECT_EQ(LogCountPrefix("0\tCurrent Error"), 0);
    }
    std::vector<SlowUnitSnapshot> published;
};

// Answers later than the reply time-out but within the late-answer limit,
// whole or in two pieces: every one is its own question's, in the
// identification and in the poll, and the unit never holds two questions.
TEST_F(ClientSlowUnit, LateAndSplitAnswersGoToTheirOwnQuestion)
{
    struct Case {
        const char* name;
        int delayMs;
        int splitPauseMs;   // 0: whole answers
        size_t splitAt;
        const char* splitQuery;
    };
    const Case cases[] = {
        {"every answer 300 ms late", 300, 0, 0, ""},
        {"every answer split in half, the rest 300 ms late", 0, 300, 0, ""},
        {"the poll answer cut after its first field, the rest 300 ms late", 0, 300, 5, "meas:volt?"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        psusim::Config cfg;
        DistinctPollAnswers(cfg.faults);
        cfg.faults.delayMs = c.delayMs;
        cfg.faults.splitReplies = c.splitPauseMs > 0;
        cfg.faults.splitPauseMs = c.splitPauseMs;
        cfg.faults.splitAt = c.splitAt;
        cfg.faults.splitQuery = c.splitQuery;
        auto& sim = StartSim(cfg);
        published.clear();
        log.clear();
        RecordPublished();
        StartClient(sim.TcpPort());
        ASSERT_TRUE(WaitUntil([&] { return published.size() >= 4; }, 30000)) << ::testing::PrintToString(log);
        StopClient();
        front->onEvent = nullptr;

        EXPECT_TRUE(LogHas("IDN: NORDA,KV-Tes 60-10,SN12345,1.20"));
        EXPECT_TRUE(LogHas("PUD: Bench 1"));
        EXPECT_EQ(VoltLimit.load(), 60.0);
        EXPECT_EQ(CurrLimit.load(), 10.0);
        EXPECT_EQ(LogCountPrefix("Identification incomplete"), 0);
        ExpectOnlyTheirOwnValues();
        // The shut-down's answer comes late too; it is read before the close.
        ASSERT_TRUE(SimHasLine(sim, "SYST:COM:WAT STOP"));
        EXPECT_EQ(MostQuestionsWaiting(sim.Records()), 1);
        EXPECT_FALSE(sim.State().outputOn);
        sim.Stop();
    }
}

// Poll answers later than the late-answer limit count for nothing: none is
// shown, none is taken for the next poll's, and the next poll goes out only
// once the unit has answered the last one. Back in time, the values come.
TEST_F(ClientSlowUnit, PollAnswersPastTheLimitAreDroppedAndNeverPileUp)
{
    psusim::Config cfg;
    DistinctPollAnswers(cfg.faults);
    auto& sim = StartSim(cfg);
    RecordPublished();
    StartClient(sim.TcpPort());
    ASSERT_TRUE(WaitReady());
    sim.SetReplyDelay(1500, "meas:volt?");
    plat::Delay(300);   // a poll in flight finishes
    const size_t shown = published.size();
    sim.ClearLines();
    ASSERT_TRUE(WaitUntil([&] { return sim.Lines().size() >= 3; }, 15000));
    EXPECT_EQ(published.size(), shown);
    for (const std::string& l : sim.Lines())
        EXPECT_EQ(l, kPollLine);
    EXPECT_EQ(MostQuestionsWaiting(sim.Records()), 1);
    EXPECT_EQ(comm->Count(CW_DISCONNECT), 0);

    sim.SetReplyDelay(0);
    ASSERT_TRUE(WaitUntil([&] { return published.size() >= shown + 3; }, 10000));
    front->onEvent = nullptr;
    ExpectOnlyTheirOwnValues();
}

// The end of the connection does not wait behind late answers: the output
// goes off and the unit returns to local control as soon as the unit has
// answered the one question it holds. (The ceiling only catches a pile of
// questions in front of the shut-down lines.)
TEST_F(ClientSlowUnit, TheShutDownLinesReachABusyUnitAtOnce)
{
    const struct {
        const char* name;
        int delayMs;
        const char* query;
    } cases[] = {
        {"every answer 300 ms late", 300, ""},
        {"every poll answer 1.5 s late", 1500, "meas:volt?"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto& sim = StartSim();
        log.clear();
        front->events.clear();
        StartClient(sim.TcpPort());
        ASSERT_TRUE(WaitReady());
        CommandMailbox.Put(CmdSend, "output 1");
        ASSERT_TRUE(WaitUntil([&] { return sim.State().outputOn; }));
        sim.SetReplyDelay(c.delayMs, c.query);
        sim.ClearLines();
        // Long enough for a pile to build up, if questions were let pile up.
        WaitUntil([&] { return sim.Lines().size() >= 12; }, 3000);

        const auto asked = psusim::Clock::now();
        thread.lock()->Terminate();
        ASSERT_TRUE(SimHasLine(sim, kSlowOutputOff, 8000)) << ::testing::PrintToString(sim.Lines());
        const auto reached = std::chrono::duration_cast<std::chrono::milliseconds>(psusim::Clock::now() - asked);
        std::printf("[          ] %s: shut-down line handled by the unit %lld ms after the end was asked for\n",
                    c.name, static_cast<long long>(reached.count()));
        ASSERT_TRUE(SimHasLine(sim, "SYST:COM:WAT STOP", 8000));
        EXPECT_FALSE(sim.State().outputOn);
        EXPECT_EQ(sim.State().remoteCv, "LOC");
        EXPECT_TRUE(ThreadEnded(8000));
        EXPECT_EQ(front->Count(FW_CLIENTENDED), 1);
        EXPECT_EQ(MostQuestionsWaiting(sim.Records()), 1);
        sim.Stop();
    }
}

// Identification answers that do not come, or come too late, leave their
// defaults; the log names them; and a late one is never taken for the next
// question's.
TEST_F(ClientSlowUnit, TheIdentificationSaysWhichAnswersNeverCame)
{
    const struct {
        const char* name;
        psusim::Faults faults;
        double voltLimit, currLimit;
        const char* logLine;   // nullptr: no such line
    } cases[] = {
        {"all in time", {}, 60.0, 10.0, nullptr},
        {"maximum voltage 1.5 s late",
         [] {
             psusim::Faults f;
             f.delayMs = 1500;
             f.delayQuery = "sour:volt:max?";
             return f;
         }(),
         1.0, 10.0, "Identification incomplete, no answer to: sour:volt:max?"},
        {"maximum current never answered",
         [] {
             psusim::Faults f;
             f.noAnswerTo = "sour:curr:max?";
             return f;
         }(),
         60.0, 1.0, "Identification incomplete, no answer to: sour:curr:max?"},
        {"maximum voltage cut after its first digit, the rest 1.5 s late",
         [] {
             psusim::Faults f;
             f.splitReplies = true;
             f.splitAt = 1;
             f.splitPauseMs = 1500;
             f.splitQuery = "sour:volt:max?";
             return f;
         }(),
         1.0, 10.0, "Identification incomplete, no answer to: sour:volt:max?"},
        {"the voltage limit never answered",
         [] {
             psusim::Faults f;
             f.noAnswerTo = "syst:lim:vol?";
             return f;
         }(),
         60.0, 10.0, "Identification incomplete, no answer to: syst:lim:vol?"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        psusim::Config cfg;
        cfg.faults = c.faults;
        auto& sim = StartSim(cfg);
        log.clear();
        front->events.clear();
        StartClient(sim.TcpPort());
        ASSERT_TRUE(WaitUntil([&] { return front->Count(FW_DEVICEREADY) == 1; }, 20000));
        EXPECT_EQ(VoltLimit.load(), c.voltLimit);
        EXPECT_EQ(CurrLimit.load(), c.currLimit);
        EXPECT_TRUE(WaitLoopRunning());
        if (c.logLine) {
            EXPECT_TRUE(LogHas(c.logLine)) << ::testing::PrintToString(log);
            // Said once.
            EXPECT_EQ(LogCountPrefix("Identification incomplete"), 1);
        } else {
            EXPECT_EQ(LogCountPrefix("Identification incomplete"), 0);
        }
        EXPECT_EQ(LogCountPrefix("Watchdog: "), 1) << ::testing::PrintToString(log);
        StopClient();
        sim.Stop();
    }
}

// Every request that asks the unit something: an answer that comes after the
// reply time-out is its own question's while it is within the late-answer
// limit, and one that comes later still is dropped before the next question
// instead of being read as its answer.
TEST_F(ClientSlowUnit, EveryRequestTakesOnlyItsOwnAnswer)
{
    // With a 100 ms time-out: late answers count up to 400 ms after their
    // question, owed ones are waited for up to 1 s.
    const struct {
        const char* name;
        const char* preset;
        const char* delayQuery;
        int delayMs;
        std::function<void()> ask;
        std::function<bool()> done;
        std::function<void()> check;
    } cases[] = {
        {"terminal send and read, answer 300 ms late: shown as its own", "plain", "*PUD?", 300,
         [] { CommandMailbox.Put(CmdSendRead, "*PUD?"); }, [this] { return LogCountPrefix("0\t") + LogCountPrefix("110\t") > 0; },
         [this] { EXPECT_TRUE(LogHas("0\tBench 1")) << ::testing::PrintToString(log); }},
        {"device clock, date 600 ms late: the time is not the date", "cp", "syst:dat?", 600,
         [] { CommandMailbox.Put(CmdReadClock, ""); }, [this] { return LogCountPrefix("PSU Date: ") > 0; },
         [this] {
             ASSERT_EQ(LogCountPrefix("PSU Date:  Time: "), 1) << ::testing::PrintToString(log);
             std::string time;
             for (const auto& l : log)
                 if (l.rfind("PSU Date:  Time: ", 0) == 0)
                     time = l.substr(17);
             // h,n,s: the hour, never the year of a date.
             EXPECT_LT(std::atoi(time.c_str()), 24) << time;
             EXPECT_EQ(std::count(time.begin(), time.end(), ','), 2) << time;
         }},
        {"sequencer, error query 600 ms late: the state is the state's", "plain", "syst:err?", 600,
         [] {
             DeviceSeqState = 1;
             CommandMailbox.Put(CmdSequence, "");
         },
         [this] { return LogCountPrefix("SEQ State> ") > 0; },
         [this] { EXPECT_TRUE(LogHas("SEQ State> STOP 0")) << ::testing::PrintToString(log); }},
        {"set-point line, error query 600 ms late: the next poll reads its own answer", "plain", "syst:err?", 600,
         [] {
             CommandMailbox.Put(CmdSendErrQuery, "sour:volt 1.000");
             CommandMailbox.Put(CmdPoll, "");
         },
         [this] { return front->Count(FW_MEASUREMENT) > 0; },
         [this] {
             EXPECT_EQ(LogCountPrefix("0\tVoltage Error"), 0) << ::testing::PrintToString(log);
             std::lock_guard<std::mutex> lock(ClientLock);
             EXPECT_EQ(MeasVolt, 12.345);
             EXPECT_EQ(StatusRegB, 4);
         }},
        {"output check, measurement 300 ms late: judged by its own numbers", "plain", "meas:volt?", 300,
         [] {
             CheckTestVolt = 5;
             CheckTestCurr = 0.1;
             CheckResOn = CheckPowOn = CheckAmpOn = false;
             CheckVoltOn = true;
             VoltMin = 12;
             VoltMax = 13;
             CommandMailbox.Put(CmdOutputCheck, "");
         },
         [this] { return front->Count(FW_CHECKOK) + front->Count(FW_CHECKLIMIT) > 0; },
         [this] { EXPECT_EQ(front->Count(FW_CHECKOK), 1) << ::testing::PrintToString(log); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        psusim::Config cfg;
        psusim::ApplyModelPreset(cfg, c.preset);
        DistinctPollAnswers(cfg.faults);
        auto& sim = StartSim(cfg);
        PollingPaused = true;
        log.clear();
        front->events.clear();
        StartClient(sim.TcpPort(), 100);
        ASSERT_TRUE(WaitLoopRunning());
        sim.SetReplyDelay(c.delayMs, c.delayQuery);
        c.ask();
        EXPECT_TRUE(WaitUntil(c.done, 5000)) << ::testing::PrintToString(log);
        // Whatever came late has come and gone by now.
        CommandMailbox.Put(CmdPoll, "");
        const int polls = front->Count(FW_MEASUREMENT);
        EXPECT_TRUE(WaitUntil([&] { return front->Count(FW_MEASUREMENT) > polls; }, 5000));
        c.check();
        EXPECT_EQ(LogCountPrefix("0\tVoltage Error"), 0) << ::testing::PrintToString(log);
        StopClient();
        EXPECT_EQ(MostQuestionsWaiting(sim.Records()), 1);
        sim.Stop();
        PollingPaused = false;
    }
}
