#pragma once
// How often a thread of this process has woken up: the voluntary context
// switches the kernel counts for it (each is a wait it gave the processor up
// for). The client thread's test and its benchmark count its wake-ups so.
#include <sys/types.h>

#include <fstream>
#include <sstream>
#include <string>

// -1 when the kernel does not say (no such thread of this process).
inline long ThreadWakeups(pid_t tid)
{
    std::ifstream in("/proc/self/task/" + std::to_string(tid) + "/status");
    std::string line;
    while (std::getline(in, line)) {
        std::istringstream fields(line);
        std::string key;
        long value = -1;
        if (fields >> key >> value && key == "voluntary_ctxt_switches:")
            return value;
    }
    return -1;
}
