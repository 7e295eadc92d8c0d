#include "app/pathsu.h"

#include <pwd.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <system_error>
#include <vector>

std::string DataDir;
std::string ConfigDir;

namespace {

std::string PasswdHome()
{
    long size = sysconf(_SC_GETPW_R_SIZE_MAX);
    if (size <= 0)
        size = 16384;
    std::vector<char> buf(static_cast<size_t>(size));
    passwd pw{};
    passwd* result = nullptr;
    for (int attempt = 0; attempt < 6; ++attempt) {
        const int rc = getpwuid_r(getuid(), &pw, buf.data(), buf.size(), &result);
        if (rc == ERANGE) {
            buf.resize(buf.size() * 2);
            continue;
        }
        break;
    }
    if (result && result->pw_dir)
        return result->pw_dir;
    return {};
}

} // namespace

std::string HomeFolder()
{
    const char* env = std::getenv("HOME");
    std::string home = env ? env : "";
    // Without HOME the account's own home is the only safe place: a shared
    // temporary folder would let other users plant or read our files.
    if (home.empty())
        home = PasswdHome();
    if (home.empty()) {
        std::fprintf(stderr, "Cannot find the home folder; using /\n");
        return std::string(1, '/');
    }
    if (home.back() != '/')
        home.push_back('/');
    return home;
}

void InitDirectories()
{
    const std::string home = HomeFolder();
    DataDir = home + "Vost Brandel Service/PSU KV-Tes/";
    ConfigDir = home + ".config/Vost Brandel Service/PSU KV-Tes/";
}

bool ForceDirectoriesLogged(const std::string& dir)
{
    if (dir.empty()) {
        std::fprintf(stderr, "Cannot create directory: empty name\n");
        return false;
    }
    std::error_code ec;
    std::filesystem::create_directories(dir, ec);
    if (!ec && std::filesystem::is_directory(dir, ec))
        return true;
    if (!ec)
        ec = std::make_error_code(std::errc::not_a_directory);
    std::fprintf(stderr, "Cannot create directory %s: %s\n", dir.c_str(), ec.message().c_str());
    return false;
}
