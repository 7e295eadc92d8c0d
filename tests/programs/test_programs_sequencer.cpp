// The device sequencer controls: what each button sends, the choice of the
// sequence, and the frame and enabled states that follow the reported state.
#include <QComboBox>
#include <QFrame>
#include <QGroupBox>
#include <QPushButton>

#include <mutex>

#include "programs_test_util.h"

using namespace progtest;

using SequencerControls = ProgramsTest;

// Each case sets the reported state, clicks one button and expects exactly one request with its
// code and argument; Pause's argument depends on the state: 2 for state 3 or 0, 4 for state 2.
TEST_F(SequencerControls, ButtonsSendTheirSequencerActions)
{
    // The button is a pointer to a member, so one loop reaches each button through the same front
    // panel.
    struct Case {
        const char* name;
        QPushButton* TPsuFrontpF::*button;
        int state;
        int code;
        intptr_t arg;
    };
    const Case cases[] = {
        {"run", &TPsuFrontpF::seqrunb, 1, CW_SEQCONTROL, 3},
        {"stop", &TPsuFrontpF::seqstopb, 3, CW_SEQCONTROL, 1},
        {"pause while running", &TPsuFrontpF::seqpauseb, 3, CW_SEQCONTROL, 2},
        {"pause before any report", &TPsuFrontpF::seqpauseb, 0, CW_SEQCONTROL, 2},
        {"continue while paused", &TPsuFrontpF::seqpauseb, 2, CW_SEQCONTROL, 4},
        {"trigger", &TPsuFrontpF::trigb, 3, CW_SEQTRIGGER, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The events are cleared for each case, so the count of one belongs to this click alone.
        probe->events.clear();
        SequenceState = c.state;
        QPushButton* b = front->*c.button;
        // A disabled QPushButton ignores click(), so the button is enabled whatever an earlier
        // case left.
        b->setEnabled(true);
        b->click();
        ASSERT_EQ(probe->events.size(), 1u);
        EXPECT_EQ(probe->events[0].first, c.code);
        EXPECT_EQ(probe->events[0].second, c.arg);
    }
}

// Both Run and Stop are checked with the same steps: the output toggle, OutputOn and
// ProgramRunning end false, and exactly one sequencer request is sent, after the output's own.
TEST_F(SequencerControls, RunAndStopSwitchTheOutputOffAndEndAProgram)
{
    for (QPushButton* TPsuFrontpF::*button : {&TPsuFrontpF::seqrunb, &TPsuFrontpF::seqstopb}) {
        front->output->setChecked(true);
        ProgramRunning = true;
        probe->events.clear();
        (front->*button)->click();
        EXPECT_FALSE(front->output->isChecked());
        EXPECT_FALSE(OutputOn.load());
        EXPECT_FALSE(ProgramRunning.load());
        // The output's own request first, the sequencer's last.
        ASSERT_GE(probe->events.size(), 2u);
        EXPECT_EQ(probe->events.back().first, CW_SEQCONTROL);
        EXPECT_EQ(probe->Count(CW_SEQCONTROL), 1);

        // With the toggle already off only OutputOn is cleared.
        OutputOn = true;
        probe->events.clear();
        (front->*button)->click();
        EXPECT_FALSE(OutputOn.load());
        ASSERT_EQ(probe->events.size(), 1u);
        EXPECT_EQ(probe->events[0].first, CW_SEQCONTROL);
    }
}

TEST_F(SequencerControls, ChoosingASequenceOnlyWhileItDoesNotRun)
{
    {
        // Both shared strings are written under one hold of ClientLock.
        const std::lock_guard<std::mutex> lock(ClientLock);
        SequenceList = "alpha\r\nbeta\r\ngamma\r\n";
        SequenceName = "beta";
    }
    front->SeqCB->clear();
    front->SeqCB->addItems({"alpha", "beta", "gamma"});
    front->SeqCB->setCurrentIndex(1);

    // Run is enabled because the handler takes a new choice only while Run is enabled, as the
    // second part of this test shows.
    front->seqrunb->setEnabled(true);
    // The entry already selected, chosen again from the list: nothing to send.
    emit front->SeqCB->activated(1);
    EXPECT_TRUE(probe->events.empty());
    front->SeqCB->setCurrentIndex(2);
    emit front->SeqCB->activated(2);
    EXPECT_EQ(LockedCopy(SequenceName), "gamma");
    // Choosing gamma sends one select request; choosing it again below must leave this list
    // unchanged.
    EXPECT_EQ(probe->Args(CW_SEQSELECT), (std::vector<intptr_t>{1}));
    emit front->SeqCB->activated(2);
    EXPECT_EQ(probe->Args(CW_SEQSELECT), (std::vector<intptr_t>{1}));

    // Running (Run disabled): the choice is undone and nothing is sent.
    probe->events.clear();
    // State 3 disables Run through ShowSequencerState, and that is the condition the change
    // handler checks.
    SequenceState = 3;
    front->ShowSequencerState();
    ASSERT_FALSE(front->seqrunb->isEnabled());
    // setCurrentIndex() does not emit activated, so the handler is called directly.
    front->SeqCB->setCurrentIndex(0);
    front->SeqCBChange();
    EXPECT_TRUE(probe->events.empty());
    EXPECT_EQ(LockedCopy(SequenceName), "gamma");
    // The combo box goes back to gamma and keeps all three entries.
    EXPECT_EQ(front->SeqCB->currentText(), "gamma");
    EXPECT_EQ(front->SeqCB->count(), 3);

    // The group being disabled does not count as the Run button being disabled.
    SequenceState = 1;
    front->ShowSequencerState();
    // Run now counts as disabled only through its parent group; alpha being stored shows the
    // handler does not go by that inherited state.
    front->SequencerGB->setEnabled(false);
    front->SeqCB->setCurrentIndex(0);
    front->SeqCBChange();
    EXPECT_EQ(LockedCopy(SequenceName), "alpha");
    // The group is enabled again so that later tests find it usable.
    front->SequencerGB->setEnabled(true);
}

TEST_F(SequencerControls, StateFrameAndButtonsFollowTheReportedState)
{
    // Each frame is 2 pixels larger on every side than its button, in the Run button's row: a
    // button at x 100, 80 wide, with Run at y 10, 25 high, gives QRect(98, 8, 84, 29).
    const QRect run = front->seqrunb->geometry();
    auto framed = [&](const QPushButton* b) {
        const QRect g = b->geometry();
        return QRect(g.x() - 2, run.y() - 2, g.width() + 4, run.height() + 4);
    };
    struct Case {
        int state;
        QPushButton* TPsuFrontpF::*framedButton;
        bool run, pause, stop;
    };
    // Pause keeps its state when the pause came from RUN (so it can continue).
    const Case cases[] = {
        {3, &TPsuFrontpF::seqrunb, false, true, true},
        {2, &TPsuFrontpF::seqpauseb, true, true, true},
        {1, &TPsuFrontpF::seqstopb, true, false, false},
        {2, &TPsuFrontpF::seqpauseb, true, false, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.state);
        // The captions are overwritten first, so the check below proves that ShowSequencerState
        // rewrites the framed button's caption.
        front->seqrunb->setText(QStringLiteral("changed"));
        front->seqpauseb->setText(QStringLiteral("changed"));
        front->seqstopb->setText(QStringLiteral("changed"));
        SequenceState = c.state;
        front->ShowSequencerState();
        EXPECT_EQ(front->seqbpan->geometry(), framed(front->*c.framedButton));
        EXPECT_EQ(front->seqrunb->isEnabled(), c.run);
        EXPECT_EQ(front->seqpauseb->isEnabled(), c.pause);
        EXPECT_EQ(front->seqstopb->isEnabled(), c.stop);
        const QPushButton* reset = front->*c.framedButton;
        // State 1 expects the Stop caption, state 2 the Pause caption, and state 3 the Run
        // caption.
        const QString caption = c.state == 1 ? QStringLiteral("\u25A0 S&top")
                                : c.state == 2 ? QStringLiteral("\u25CB &Pause")
                                               : QStringLiteral("\u25BA &Run");
        EXPECT_EQ(reset->text(), caption);
    }

    // Nothing reported: a small square behind the Stop button; the buttons stay.
    SequenceState = 0;
    front->ShowSequencerState();
    const QRect stop = front->seqstopb->geometry();
    // For state 0 the frame shrinks to 4 by 4 pixels, 2 pixels inside the Stop button's left edge
    // and Run's top.
    EXPECT_EQ(front->seqbpan->geometry(), QRect(stop.x() + 2, run.y() + 2, 4, 4));
    EXPECT_TRUE(front->seqrunb->isEnabled());
    EXPECT_FALSE(front->seqpauseb->isEnabled());

    // An unknown state changes nothing at all.
    const QRect before = front->seqbpan->geometry();
    SequenceState = 9;
    front->seqrunb->setText(QStringLiteral("as it was"));
    front->ShowSequencerState();
    EXPECT_EQ(front->seqbpan->geometry(), before);
    EXPECT_EQ(front->seqrunb->text(), "as it was");
}

TEST_F(SequencerControls, StateEventReachesTheControls)
{
    // SequenceState is set before each message, because the controls follow SequenceState, as in
    // the tests above.
    SequenceState = 3;
    front->FrontWndMessage(FW_SEQSTATE, 3);
    EXPECT_FALSE(front->seqrunb->isEnabled());
    SequenceState = 1;
    front->FrontWndMessage(FW_SEQSTATE, 1);
    EXPECT_TRUE(front->seqrunb->isEnabled());
    EXPECT_FALSE(front->seqstopb->isEnabled());
}
