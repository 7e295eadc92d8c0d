// Program-wide state, its start values and the program's folders.
#include "app/pathsu.h"
#include "app/sharedu.h"

#include <gtest/gtest.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <thread>

namespace {

// Sets or unsets HOME for one test and puts the old value back afterwards.
class HomeGuard {
public:
    // Only remembers HOME; each test sets or unsets it itself with setenv or unsetenv.
    HomeGuard()
    {
        if (const char* h = std::getenv("HOME"))
            old_ = h;
    }
    // Restores HOME, then calls InitDirectories so DataDir and ConfigDir are rebuilt from the
    // restored HOME rather than the last value a test set.
    ~HomeGuard()
    {
        if (old_)
            setenv("HOME", old_->c_str(), 1);
        else
            unsetenv("HOME");
        InitDirectories();
    }

private:
    // Empty when HOME was unset at construction, so the destructor unsets it instead of setting it
    // to an empty string.
    std::optional<std::string> old_;
};

// Reads the account's home from the password database, independent of HOME; returns an empty
// string when there is no entry or no directory.
std::string PasswdHomeForTest()
{
    const passwd* pw = getpwuid(getuid());
    return pw && pw->pw_dir ? pw->pw_dir : "";
}

} // namespace

TEST(SharedState, StartValues)
{
    // Seeds non-start values so the test shows that InitSharedState overwrites them, not merely
    // that they were already at their start values.
    VoltLimit = 55;
    PollIntervalMs = 7;
    IdnText = "leftover";
    ConfigAccessCode = "0000000";
    FrontWnd = 12;
    // Two clock readings around the call bracket StartTime, which must fall between them.
    const TDateTime before = plat::Now();
    InitSharedState();
    const TDateTime after = plat::Now();

    EXPECT_EQ(PollIntervalMs, 86);
    EXPECT_EQ(IdleSleepMs, 10);
    EXPECT_EQ(FilterNew, 0.03);
    EXPECT_EQ(GraphSampleMs, 10);
    EXPECT_EQ(CheckDelayMs, 200);
    // Each pair holds a global's current value and its expected start value, compared exactly.
    const std::pair<double, double> windows[] = {
        {ResMin, 0.4}, {ResMax, 1.2}, {PowMin, 1.3},  {PowMax, 1.4},        {VoltMin, 1.5},
        {VoltMax, 1.6}, {AmpMin, 1.7}, {AmpMax, 1.8}, {CheckTestVolt, 1.9}, {CheckTestCurr, 2.0},
    };
    for (const auto& [actual, expected] : windows)
        EXPECT_EQ(actual, expected);
    EXPECT_EQ(ConfigAccessCode, "8062913");
    EXPECT_EQ(DecimalChar, '.');
    EXPECT_EQ(NoticeText, "\u26A0\n");
    EXPECT_GE(StartTime, before);
    EXPECT_LE(StartTime, after);

    // Everything without a stated start value is 0, false or empty.
    for (double v : {VoltLimit.load(), CurrLimit.load(), PowerLimit.load(), NegCurrLimit.load(),
                     NegPowerLimit.load(), VoltSet.load(), CurrSet.load(), PeakPower.load(), MeasVolt})
        EXPECT_EQ(v, 0.0);
    for (plat::HWND h : {FrontWnd.load(), CommWnd.load(), GraphWnd.load(), DiscoveryWnd.load(), MsgWnd.load()})
        EXPECT_EQ(h, 0);
    EXPECT_TRUE(IdnText.empty());
    EXPECT_TRUE(WebPort.empty());
    EXPECT_FALSE(Connected);
    EXPECT_FALSE(OutputCheckOn);
    EXPECT_EQ(SequenceState, 0);
    EXPECT_EQ(MeasInterval, 0);
}

TEST(SharedState, CurrentFilterWeightsAddUpToExactlyOne)
{
    InitSharedState();
    // EXPECT_EQ demands that the two weights sum to exactly 1.0 in double arithmetic, while
    // FilterOld itself is only compared to within a few ULPs.
    EXPECT_EQ(FilterNew + FilterOld, 1.0);
    EXPECT_DOUBLE_EQ(FilterOld, 0.97);
}

TEST(SharedState, LockedCopyTakesTheLock)
{
    IdnText = "NORDA,PSU,123";
    EXPECT_EQ(LockedCopy(IdnText), "NORDA,PSU,123");
    // Must not deadlock when nobody holds the lock, and must wait when somebody does.
    std::unique_lock<std::mutex> held(ClientLock);
    std::atomic<bool> copied{false};
    std::thread reader([&] {
        LockedCopy(IdnText);
        copied = true;
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_FALSE(copied);
    held.unlock();
    reader.join();
    EXPECT_TRUE(copied);
    // Leaves the global empty for the tests that follow.
    IdnText.clear();
}

TEST(Directories, ExactlyOneSlashAfterHome)
{
    HomeGuard guard;
    struct Case {
        const char* home;
        const char* folder;
    };
    // HOME without a trailing slash gains one, one with a slash keeps it, and "/" stays "/" rather
    // than becoming "//".
    for (const Case c : {Case{"/home/op", "/home/op/"}, Case{"/home/op/", "/home/op/"}, Case{"/", "/"}}) {
        setenv("HOME", c.home, 1);
        EXPECT_EQ(HomeFolder(), c.folder) << c.home;
        // DataDir and ConfigDir are only rebuilt here, so this call must follow each setenv.
        InitDirectories();
        EXPECT_EQ(DataDir, std::string(c.folder) + "Vost Brandel Service/PSU KV-Tes/") << c.home;
        EXPECT_EQ(ConfigDir, std::string(c.folder) + ".config/Vost Brandel Service/PSU KV-Tes/") << c.home;
    }
}

TEST(Directories, EmptyOrMissingHomeFallsBackToAccountHome)
{
    HomeGuard guard;
    std::string expected = PasswdHomeForTest();
    ASSERT_FALSE(expected.empty()) << "no passwd entry for this account";
    if (expected.back() != '/')
        expected += '/';
    // Both an empty and an unset HOME fall back to the password-database home.
    setenv("HOME", "", 1);
    EXPECT_EQ(HomeFolder(), expected);
    unsetenv("HOME");
    EXPECT_EQ(HomeFolder(), expected);
    InitDirectories();
    EXPECT_EQ(DataDir, expected + "Vost Brandel Service/PSU KV-Tes/");
    // rfind with position 0 tests only for a prefix: DataDir must not start with the temp
    // directory.
    EXPECT_EQ(DataDir.rfind(std::filesystem::temp_directory_path().string(), 0), std::string::npos);
}

TEST(Directories, ForceDirectoriesCreatesParentsAndLogsFailures)
{
    namespace fs = std::filesystem;
    char tmpl[] = "/tmp/pc-dirs-XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    const fs::path root(tmpl);

    // A path with nested levels, a space and a trailing slash; the second call on the existing
    // tree must still succeed.
    const std::string nested = (root / "a" / "b c" / "d").string() + "/";
    EXPECT_TRUE(ForceDirectoriesLogged(nested));
    EXPECT_TRUE(fs::is_directory(nested));
    EXPECT_TRUE(ForceDirectoriesLogged(nested));   // already there

    // A regular file used as a parent makes creation fail; the empty path fails too, and stderr
    // must name the failed path.
    std::ofstream(root / "file") << "x";
    const std::string underFile = (root / "file" / "sub").string();
    testing::internal::CaptureStderr();
    EXPECT_FALSE(ForceDirectoriesLogged(underFile));
    EXPECT_FALSE(ForceDirectoriesLogged(""));
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find(underFile), std::string::npos) << err;

    fs::remove_all(root);
}
