#include "platform/child_process.h"

#include <cerrno>
#include <csignal>
#include <cstdint>
#include <cstdlib>
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>

#include <atomic>
#include <memory>
#include <utility>

#include "platform/thread.h"

extern char** environ;

namespace plat {

namespace {

// The program's path as the shell would find it: a name with a "/" as it
// is, else the first executable file of that name on PATH. Empty (with
// `err`) when there is none.
std::string FindProgram(const std::string& program, int& err)
{
    err = ENOENT;
    if (program.empty())
        return {};
    if (program.find('/') != std::string::npos) {
        if (::access(program.c_str(), X_OK) == 0)
            return program;
        err = errno;
        return {};
    }
    const char* path = std::getenv("PATH");
    const std::string dirs = path ? path : "/bin:/usr/bin";
    size_t from = 0;
    for (;;) {
        const size_t colon = dirs.find(':', from);
        const size_t len = (colon == std::string::npos ? dirs.size() : colon) - from;
        // An empty entry is the working folder.
        std::string candidate = len == 0 ? std::string(1, '.') : dirs.substr(from, len);
        candidate.push_back('/');
        candidate.append(program);
        struct stat st {};
        if (::stat(candidate.c_str(), &st) == 0 && S_ISREG(st.st_mode)) {
            if (::access(candidate.c_str(), X_OK) == 0)
                return candidate;
            err = EACCES;
        }
        if (colon == std::string::npos)
            return {};
        from = colon + 1;
    }
}

// In the child, before the program replaces it: every signal back at its
// default and none blocked. The C library's own calls refuse the two
// signals it keeps for its threads (32 and 33), which a start through
// posix_spawn leaves ignored, so these are the system calls themselves.
// Only system calls here: the child of a threaded process may do nothing
// else before exec.
void ResetSignalsInChild()
{
    // SIG_DFL, no flags and an empty mask are all zero in every layout the
    // kernel's sigaction record has.
    const uint64_t dflt[4] = {0, 0, 0, 0};
    // The kernel's signal set: 64 signals.
    const uint64_t none = 0;
    constexpr long kSigsetBytes = sizeof none;
    for (int sig = 1; sig < NSIG; ++sig) {
        if (sig != SIGKILL && sig != SIGSTOP)
            ::syscall(SYS_rt_sigaction, sig, dflt, nullptr, kSigsetBytes);
    }
    ::syscall(SYS_rt_sigprocmask, SIG_SETMASK, &none, nullptr, kSigsetBytes);
}

// In the child: closes every file from 3 on but `keep`.
void CloseFilesInChild(int keep, int maxFd)
{
    const auto closeRange = [maxFd](unsigned first, unsigned last) {
        if (first > last)
            return;
#ifdef SYS_close_range
        if (::syscall(SYS_close_range, first, last, 0) == 0)
            return;
#endif
        // A kernel without close_range: one by one, up to the limit taken
        // before the start.
        for (unsigned fd = first; fd <= last && fd < static_cast<unsigned>(maxFd); ++fd)
            ::close(static_cast<int>(fd));
    };
    closeRange(3, static_cast<unsigned>(keep) - 1);
    closeRange(static_cast<unsigned>(keep) + 1, ~0u);
}

// Starts the program; its pid, or -1 with `err` set.
pid_t Spawn(const std::string& program, const std::vector<std::string>& args, int& err)
{
    // Everything the child needs is made here: between fork and exec a
    // child of a threaded process may only make system calls.
    const std::string path = FindProgram(program, err);
    if (path.empty())
        return -1;
    std::vector<char*> argv;
    argv.push_back(const_cast<char*>(program.c_str()));
    for (const std::string& a : args)
        argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    struct rlimit files {};
    const int maxFd = ::getrlimit(RLIMIT_NOFILE, &files) == 0 && files.rlim_cur != RLIM_INFINITY
                          ? static_cast<int>(std::min<rlim_t>(files.rlim_cur, 1u << 20))
                          : (1 << 20);
    // The child tells why its exec failed through this pipe; a successful
    // exec closes it.
    int report[2];
    if (::pipe2(report, O_CLOEXEC) != 0) {
        err = errno;
        return -1;
    }
    const pid_t pid = ::fork();
    if (pid == 0) {
        ResetSignalsInChild();
        ::setsid();
        // It reads nothing: standard input is /dev/null.
        const int in = ::open("/dev/null", O_RDONLY);
        if (in > 0) {
            ::dup2(in, 0);
            ::close(in);
        }
        // Our sockets are closed on exec already; anything else that is not
        // must not keep a connection to the unit open in a browser either.
        CloseFilesInChild(report[1], maxFd);
        ::execve(path.c_str(), argv.data(), environ);
        const int why = errno;
        [[maybe_unused]] const ssize_t n = ::write(report[1], &why, sizeof why);
        ::_exit(127);
    }
    const int forkErr = errno;
    ::close(report[1]);
    if (pid < 0) {
        ::close(report[0]);
        err = forkErr;
        return -1;
    }
    int why = 0;
    ssize_t n;
    do {
        n = ::read(report[0], &why, sizeof why);
    } while (n < 0 && errno == EINTR);
    ::close(report[0]);
    if (n != static_cast<ssize_t>(sizeof why))
        return pid;
    // The exec failed: the child has ended already.
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    err = why;
    return -1;
}

// Starts one program, waits for its end and hands that to the GUI thread.
// The start is on this thread too: a program is never started without a
// thread that reaps it.
class TProcessWatcher : public TThread {
public:
    TProcessWatcher(std::string program, std::vector<std::string> args, std::function<void(const TProcessEnd&)> ended)
        : TThread(kStackSize), program_(std::move(program)), args_(std::move(args)), ended_(std::move(ended))
    {
    }
    // The body has begun (false after a failed start).
    bool Ran() const { return ran_.load(); }

protected:
    void Execute() override
    {
        ran_ = true;
        TProcessEnd end;
        int err = 0;
        const pid_t pid = Spawn(program_, args_, err);
        if (pid < 0) {
            end.kind = TProcessEnd::Kind::NotStarted;
            end.code = err;
        } else {
            int status = 0;
            pid_t got = -1;
            do {
                got = ::waitpid(pid, &status, 0);
            } while (got < 0 && errno == EINTR);
            // With SIGCHLD ignored the system reaps it and keeps no status:
            // then nothing is known to have gone wrong.
            if (got != pid)
                return;
            if (WIFSIGNALED(status)) {
                end.kind = TProcessEnd::Kind::Signalled;
                end.code = WTERMSIG(status);
            } else {
                end.code = WIFEXITED(status) ? WEXITSTATUS(status) : 0;
            }
        }
        Synchronize([this, &end] {
            if (ended_)
                ended_(end);
        });
    }

private:
    // It only starts and waits; a small stack will do.
    static constexpr size_t kStackSize = 512u * 1024u;
    std::string program_;
    std::vector<std::string> args_;
    std::function<void(const TProcessEnd&)> ended_;
    std::atomic<bool> ran_{false};
};

}   // namespace

void StartWatchedProcess(const std::string& program, const std::vector<std::string>& args,
                         std::function<void(const TProcessEnd&)> ended)
{
    std::shared_ptr<TProcessWatcher> watcher = TThread::Create<TProcessWatcher>(true, program, args, ended);
    watcher->Start();
    if (!watcher->Finished() || watcher->Ran() || !ended)
        return;
    // No thread could be started, so nothing was: say so at once.
    const TProcessEnd end{TProcessEnd::Kind::NotStarted, EAGAIN};
    if (IsGuiThread())
        ended(end);
    else
        RunOnGuiThreadAndWait([&] { ended(end); });
}

}   // namespace plat
