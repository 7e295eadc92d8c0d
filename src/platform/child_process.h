#pragma once
// Programs the desktop runs for us (the opener of folders and web pages):
// started without waiting, watched until they end, and their end reported
// on the GUI thread, so that a failure is seen while the window keeps
// working.
#include <functional>
#include <string>
#include <vector>

namespace plat {

// How a started program ended.
struct TProcessEnd {
    enum class Kind {
        Exited,       // `code` is its exit code
        Signalled,    // `code` is the signal that ended it
        NotStarted,   // `code` is the errno of the failed start (ENOENT: not on PATH)
    };
    Kind kind = Kind::Exited;
    int code = 0;
};

// Starts `program`, looked up on PATH, with `args` (without the program's
// own name), and returns at once. The program reads nothing (its standard
// input is /dev/null), shares our standard output and error, gets none of
// our other files, starts with every signal at its default and none blocked,
// and runs in a session of its own, so what it starts outlives this program
// and its terminal. A thread of its own waits for its end (so no zombie is
// left) and then runs `ended` on the GUI thread, as a synchronous call
// (TThread::Synchronize): it opens no box itself, and a notice it asks for
// is queued; after the application's hand-over to the GUI thread has been
// released at exit, `ended` no longer runs. A failed start is reported the
// same way, at once. Any thread.
void StartWatchedProcess(const std::string& program, const std::vector<std::string>& args,
                         std::function<void(const TProcessEnd&)> ended);

}   // namespace plat
