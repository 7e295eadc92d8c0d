// Programs started for the desktop (the opener of folders and web pages):
// what they get from this process, and how their end comes back.
#include "platform/child_process.h"

#include <QCoreApplication>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <fcntl.h>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

#include "platform/thread.h"

namespace {

std::string ReadWhole(const std::string& path)
{
    std::ifstream in(path);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// Starts the program and serves the GUI side until its end is reported
// (bounded).
std::optional<plat::TProcessEnd> RunWatched(const std::string& program, const std::vector<std::string>& args)
{
    std::optional<plat::TProcessEnd> got;
    bool onGui = false;
    plat::StartWatchedProcess(program, args, [&](const plat::TProcessEnd& end) {
        got = end;
        onGui = plat::IsGuiThread();
    });
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (!got && std::chrono::steady_clock::now() < deadline) {
        plat::CheckSynchronize();
        QCoreApplication::processEvents();
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    EXPECT_TRUE(!got || onGui) << "the end was reported off the GUI thread";
    return got;
}

} // namespace

TEST(ChildProcess, TheEndComesBackAsItHappened)
{
    using Kind = plat::TProcessEnd::Kind;
    struct Case {
        const char* script;
        Kind kind;
        int code;
    };
    for (const Case& c : {Case{"exit 0", Kind::Exited, 0}, Case{"exit 4", Kind::Exited, 4},
                          Case{"kill -TERM $$", Kind::Signalled, SIGTERM}}) {
        SCOPED_TRACE(c.script);
        const std::optional<plat::TProcessEnd> end = RunWatched("sh", {"-c", c.script});
        ASSERT_TRUE(end.has_value()) << "no end reported";
        EXPECT_EQ(end->kind, c.kind);
        EXPECT_EQ(end->code, c.code);
    }
    const std::optional<plat::TProcessEnd> missing = RunWatched("no-such-program-here", {});
    ASSERT_TRUE(missing.has_value());
    EXPECT_EQ(missing->kind, Kind::NotStarted);
    EXPECT_EQ(missing->code, ENOENT);
}

// A browser started through the opener may outlive this program: it must not
// inherit this program's ignored or blocked signals, its files (a socket to
// the unit would stay open), its input or its terminal session.
TEST(ChildProcess, TheProgramStartsClean)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const std::string out = dir.path().toStdString() + "/seen";
    // This process as the program runs: a write to a closed pipe ignored, a
    // signal blocked on this thread, a file open without close-on-exec.
    struct sigaction oldPipe {};
    struct sigaction oldRt {};
    struct sigaction ignore {};
    ignore.sa_handler = SIG_IGN;
    sigemptyset(&ignore.sa_mask);
    ASSERT_EQ(::sigaction(SIGPIPE, &ignore, &oldPipe), 0);
    ASSERT_EQ(::sigaction(SIGRTMIN + 2, &ignore, &oldRt), 0);
    sigset_t block, oldMask;
    sigemptyset(&block);
    sigaddset(&block, SIGUSR2);
    ASSERT_EQ(::pthread_sigmask(SIG_BLOCK, &block, &oldMask), 0);
    const std::string marker = dir.path().toStdString() + "/held-open";
    const int inherited = ::open(marker.c_str(), O_WRONLY | O_CREAT, 0600);
    ASSERT_GE(inherited, 3);

    // The signals are read by the started process itself, replaced by grep
    // before the shell has run anything: the shell blocks every signal around
    // each command it starts, so a command of its own reading the shell's
    // state may see them all blocked, and once a command has run the shell's
    // mask says nothing of what it was given.
    const std::string readSignals = "exec grep -E '^Sig(Ign|Blk):' /proc/self/status > '" + out + ".sig'";
    const std::optional<plat::TProcessEnd> sigEnd = RunWatched("sh", {"-c", readSignals});
    const std::string script = "ls -l /proc/$$/fd/ | grep -c held-open > '" + out + ".fd'; readlink /proc/$$/fd/0 > '" + out +
                               ".in'; echo $$ > '" + out + ".pid'; cut -d' ' -f6 /proc/$$/stat > '" + out + ".sid'";
    const std::optional<plat::TProcessEnd> end = RunWatched("sh", {"-c", script});

    ::close(inherited);
    ::pthread_sigmask(SIG_SETMASK, &oldMask, nullptr);
    ::sigaction(SIGPIPE, &oldPipe, nullptr);
    ::sigaction(SIGRTMIN + 2, &oldRt, nullptr);

    ASSERT_TRUE(sigEnd.has_value());
    EXPECT_EQ(sigEnd->code, 0);
    ASSERT_TRUE(end.has_value());
    EXPECT_EQ(end->code, 0);
    // Every signal, the real-time ones and the two the C library keeps for
    // its threads (32 and 33) among them: none ignored, none blocked.
    const std::string sig = ReadWhole(out + ".sig");
    ASSERT_EQ(sig.rfind("SigBlk:\t", 0), 0u) << sig;
    const size_t ign = sig.find("SigIgn:\t");
    ASSERT_NE(ign, std::string::npos) << sig;
    EXPECT_EQ(std::stoull(sig.substr(8, 16), nullptr, 16), 0u) << sig;
    EXPECT_EQ(std::stoull(sig.substr(ign + 8, 16), nullptr, 16), 0u) << sig;
    EXPECT_EQ(ReadWhole(out + ".fd"), "0\n") << "the file open here reached the program";
    EXPECT_EQ(ReadWhole(out + ".in"), "/dev/null\n");
    // A session of its own: it leads it.
    EXPECT_EQ(ReadWhole(out + ".sid"), ReadWhole(out + ".pid"));
}
