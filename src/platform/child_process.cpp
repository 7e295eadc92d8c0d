#include "platform/child_process.h"

#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <spawn.h>
#include <sys/types.h>
#include <sys/wait.h>

#include <atomic>
#include <memory>
#include <utility>

#include "platform/thread.h"

extern char** environ;

namespace plat {

namespace {

// Owns the spawn settings for the length of one start.
struct SpawnSettings {
    posix_spawn_file_actions_t files;
    posix_spawnattr_t attr;
    SpawnSettings()
    {
        posix_spawn_file_actions_init(&files);
        posix_spawnattr_init(&attr);
    }
    ~SpawnSettings()
    {
        posix_spawnattr_destroy(&attr);
        posix_spawn_file_actions_destroy(&files);
    }
    SpawnSettings(const SpawnSettings&) = delete;
    SpawnSettings& operator=(const SpawnSettings&) = delete;
};

// Starts the program; its pid, or -1 with `err` set.
pid_t Spawn(const std::string& program, const std::vector<std::string>& args, int& err)
{
    SpawnSettings s;
    posix_spawn_file_actions_addopen(&s.files, 0, "/dev/null", O_RDONLY, 0);
    // Our sockets are closed on exec already; anything else that is not must
    // not keep a connection to the unit open in a browser either.
    posix_spawn_file_actions_addclosefrom_np(&s.files, 3);
    // This program ignores some signals (a write to a closed pipe, the file
    // size limit) and its threads block others: neither may pass on.
    sigset_t none, all;
    sigemptyset(&none);
    sigfillset(&all);
    sigdelset(&all, SIGKILL);
    sigdelset(&all, SIGSTOP);
    posix_spawnattr_setsigmask(&s.attr, &none);
    posix_spawnattr_setsigdefault(&s.attr, &all);
    posix_spawnattr_setflags(&s.attr, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSID);

    std::vector<char*> argv;
    argv.push_back(const_cast<char*>(program.c_str()));
    for (const std::string& a : args)
        argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);

    pid_t pid = -1;
    err = ::posix_spawnp(&pid, program.c_str(), &s.files, &s.attr, argv.data(), environ);
    return err == 0 ? pid : -1;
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
