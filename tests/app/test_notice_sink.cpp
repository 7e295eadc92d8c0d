// The notice sink: the boxes and the beep that the code below the windows
// asks for reach the receiver on the GUI thread, in order, with the caption
// of their kind; a worker never waits for the operator; and the program's own
// receiver shows the box an operator reads.
#include "app/notice_boxes.h"
#include "app/notice_sink.h"
#include "app/program_info.h"
#include "app/sharedu.h"
#include "app/utilsu.h"
#include "platform/messages.h"
#include "platform/thread.h"

#include <QApplication>
#include <QMessageBox>
#include <QTimer>
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

namespace {

struct Seen {
    TNoticeKind kind;
    std::string text;
    std::string caption;
    bool operator==(const Seen&) const = default;
};

// Records every notice in place of the screen; all arrive on the GUI thread.
class NoticeLog {
public:
    NoticeLog()
    {
        InstallNoticeReceiver(this, [this](const TNotice& n) {
            onGui = onGui && plat::IsGuiThread();
            seen.push_back({n.kind, n.text, n.caption});
        });
    }
    ~NoticeLog() { UninstallNoticeReceiver(this); }
    std::vector<Seen> seen;
    std::atomic<bool> onGui{true};
};

class NoticeSink : public ::testing::Test {
protected:
    void SetUp() override
    {
        savedCaption = FrontCaption;
        FrontCaption = "PSU 1 - front";
        SetApplicationTitle("KV-Tes - bench 3");
    }
    void TearDown() override
    {
        FrontCaption = savedCaption;
        SetApplicationTitle(kDefaultApplicationTitle);
        DisplayLost = false;
    }
    std::string savedCaption;
};

} // namespace

TEST_F(NoticeSink, EachKindArrivesWithItsCaptionAndAWorkerDoesNotWait)
{
    NoticeLog log;
    // On the GUI thread each is handed over at once.
    ShowWarningBox("Cannot write file");
    PostNotice(TNoticeKind::Message, "The data log could not be written");
    PostNotice(TNoticeKind::Beep);
    const std::vector<Seen> onGui = {
        {TNoticeKind::Warning, "Cannot write file", "PSU 1 - front"},
        {TNoticeKind::Message, "The data log could not be written", "KV-Tes - bench 3"},
        {TNoticeKind::Beep, "", ""},
    };
    EXPECT_EQ(log.seen, onGui);

    // A worker's notices wait for the GUI thread, in the order asked for.
    std::thread worker([] {
        PostNotice(TNoticeKind::Beep);
        ShowWarningBox("from the writer");
        PostNotice(TNoticeKind::Message, "second");
    });
    worker.join();
    EXPECT_EQ(log.seen.size(), onGui.size());
    ASSERT_TRUE(plat::DelayUntil([&] { return log.seen.size() == onGui.size() + 3; }, 3000));
    const std::vector<Seen> fromWorker(log.seen.begin() + onGui.size(), log.seen.end());
    EXPECT_EQ(fromWorker, (std::vector<Seen>{
                              {TNoticeKind::Beep, "", ""},
                              {TNoticeKind::Warning, "from the writer", "PSU 1 - front"},
                              {TNoticeKind::Message, "second", "KV-Tes - bench 3"},
                          }));
    EXPECT_TRUE(log.onGui);
}

// A worker's synchronous call on the GUI thread (the desktop opener's end
// comes that way) holds its worker and the others of its batch while it
// runs: a box asked for there waits until the call has returned.
TEST_F(NoticeSink, ABoxAskedForInsideAWorkersSynchronousCallWaitsForIt)
{
    NoticeLog log;
    size_t seenInside = 99;
    bool inside = false;
    std::thread worker([&] {
        plat::RunOnGuiThreadAndWait([&] {
            inside = plat::InSynchronousCall();
            ShowWarningBox("The data folder could not be opened");
            seenInside = log.seen.size();
        });
    });
    ASSERT_TRUE(plat::DelayUntil([&] { return log.seen.size() == 1; }, 3000));
    worker.join();
    EXPECT_TRUE(inside);
    EXPECT_EQ(seenInside, 0u) << "the box was shown inside the call";
    EXPECT_EQ(log.seen, (std::vector<Seen>{{TNoticeKind::Warning, "The data folder could not be opened", "PSU 1 - front"}}));
    EXPECT_TRUE(log.onGui);
}

TEST_F(NoticeSink, TheNewestReceiverGetsThemUntilItGoes)
{
    NoticeLog outer;
    {
        NoticeLog inner;
        ShowWarningBox("to the inner one");
        EXPECT_EQ(inner.seen.size(), 1u);
    }
    ShowWarningBox("to the outer one");
    ASSERT_EQ(outer.seen.size(), 1u);
    EXPECT_EQ(outer.seen[0].text, "to the outer one");
}

// With the display gone no box can be drawn: its text goes to standard
// error, from the GUI thread and from a worker alike, and a beep nowhere.
TEST_F(NoticeSink, WithoutADisplayABoxGoesToStandardError)
{
    NoticeLog log;
    DisplayLost = true;
    testing::internal::CaptureStderr();
    ShowWarningBox("Error in file operation Write: No space left on device");
    PostNotice(TNoticeKind::Beep);
    std::thread worker([] { PostNotice(TNoticeKind::Message, "from the writer"); });
    worker.join();
    plat::ProcessMessages();
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(err, "Error in file operation Write: No space left on device\nfrom the writer\n");
    EXPECT_TRUE(log.seen.empty());
}

// The program's own receiver (installed by this test program's main, as the
// start-up does): a box modal for the whole application, with the caption of
// its kind and the text as plain text.
TEST_F(NoticeSink, TheProgramsReceiverShowsAModalBox)
{
    const struct {
        TNoticeKind kind;
        const char* text;
        QMessageBox::Icon icon;
        const char* caption;
    } cases[] = {
        {TNoticeKind::Warning, "<b>Cannot write</b>\n/data/m.txt", QMessageBox::Warning, "PSU 1 - front"},
        {TNoticeKind::Message, "Error in file operation Write\n/data/log.txt", QMessageBox::NoIcon,
         "KV-Tes - bench 3"},
    };
    for (const auto& c : cases) {
        struct Shown {
            QString text, caption;
            Qt::TextFormat format = Qt::AutoText;
            QMessageBox::Icon icon = QMessageBox::NoIcon;
            Qt::WindowModality modality = Qt::NonModal;
        };
        std::vector<Shown> shown;
        QTimer watch;
        QObject::connect(&watch, &QTimer::timeout, [&shown] {
            if (auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget())) {
                shown.push_back({box->text(), box->windowTitle(), box->textFormat(), box->icon(), box->windowModality()});
                box->accept();
            }
        });
        watch.start(10);
        PostNotice(c.kind, c.text);   // returns once the box is closed
        watch.stop();
        ASSERT_EQ(shown.size(), 1u) << c.text;
        EXPECT_EQ(shown[0].text.toStdString(), c.text);
        EXPECT_EQ(shown[0].caption.toStdString(), c.caption);
        EXPECT_EQ(shown[0].format, Qt::PlainText);
        EXPECT_EQ(shown[0].icon, c.icon);
        EXPECT_EQ(shown[0].modality, Qt::ApplicationModal);
    }
}
