#pragma once
// What the benchmarks share: clocks, the median of their rounds, and the
// offscreen platform and private home folder they run the program's windows in.
#include <QtGlobal>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

namespace bench {

using Clock = std::chrono::steady_clock;

// A CPU clock (the process's, a thread's) in seconds.
inline double CpuSeconds(clockid_t clock)
{
    timespec ts{};
    clock_gettime(clock, &ts);
    return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) * 1e-9;
}

inline double Seconds(Clock::duration d)
{
    return std::chrono::duration<double>(d).count();
}

inline double Median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    return v.empty() ? 0 : v[v.size() / 2];
}

// The median of the rounds with their lowest and highest value, as
// "median (lowest-highest)" with the given number of decimals.
inline std::string Spread(const std::vector<double>& v, int decimals)
{
    if (v.empty())
        return "-";
    const auto [lo, hi] = std::minmax_element(v.begin(), v.end());
    char buf[96];
    std::snprintf(buf, sizeof buf, "%.*f (%.*f-%.*f)", decimals, Median(v), decimals, *lo, decimals, *hi);
    return buf;
}

// The offscreen platform unless the caller chose one.
inline void UseOffscreenUnlessSet()
{
    if (!qEnvironmentVariableIsSet("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
}

// HOME in a fresh temporary folder for the benchmark's life, so that the
// program meets neither the developer's own settings nor data.
class PrivateHome {
public:
    PrivateHome()
    {
        char tmpl[] = "/tmp/psu-bench-home-XXXXXX";
        if (const char* made = mkdtemp(tmpl)) {
            path_ = made;
            setenv("HOME", made, 1);
        } else {
            std::perror("mkdtemp");
        }
    }
    ~PrivateHome()
    {
        std::error_code ec;
        if (!path_.empty())
            std::filesystem::remove_all(path_, ec);
    }
    PrivateHome(const PrivateHome&) = delete;
    PrivateHome& operator=(const PrivateHome&) = delete;
    bool Made() const { return !path_.empty(); }

private:
    std::string path_;
};

}   // namespace bench
