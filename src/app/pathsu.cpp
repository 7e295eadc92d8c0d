/*
 * Works out where the program keeps its files and builds and reports folders from that. HomeFolder
 * takes HOME first, then the password-database entry found by PasswdHome, and finally "/" with a
 * message on stderr. InitDirectories must run before DataDir or ConfigDir is read, since both stay
 * empty until then. ForceDirectoriesLogged's error text is what SaveFailureCause later receives as
 * folderError.
 */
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
    // sysconf gives -1 when the system sets no limit, so 16384 bytes are tried first.
    long size = sysconf(_SC_GETPW_R_SIZE_MAX);
    if (size <= 0)
        size = 16384;
    std::vector<char> buf(static_cast<size_t>(size));
    passwd pw{};
    passwd* result = nullptr;
    // getpwuid_r answers ERANGE while the buffer is too small, so each try doubles it: 16384 bytes
    // grow to at most 524288 across the six calls. Any other failure, or no entry, leaves result
    // null and gives an empty string.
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

}   // namespace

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
    // InitDirectories appends folder names straight onto this string, so the separator must
    // already be there.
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

bool ForceDirectoriesLogged(const std::string& dir, std::string* error)
{
    std::string text;
    if (dir.empty()) {
        text = "Cannot create directory: empty name";
    } else {
        std::error_code ec;
        std::filesystem::create_directories(dir, ec);
        // create_directories reports no error for a folder that already exists, so is_directory
        // confirms the result; a path that exists as something else is reported as
        // not_a_directory.
        if (!ec && std::filesystem::is_directory(dir, ec))
            return true;
        if (!ec)
            ec = std::make_error_code(std::errc::not_a_directory);
        text = "Cannot create directory \"" + dir + "\": " + ec.message();
    }
    std::fprintf(stderr, "%s\n", text.c_str());
    if (error)
        *error = std::move(text);
    return false;
}

std::string SaveFailureCause(const std::string& path, const std::string& fileError, const std::string& folderError)
{
    if (folderError.empty())
        return fileError;
    std::error_code ec;
    const std::filesystem::path folder = std::filesystem::path(path).parent_path();
    // A bare file name has no parent, which means the current folder. If the folder exists now,
    // the file's own error is the real cause.
    if (std::filesystem::is_directory(folder.empty() ? std::filesystem::path(".") : folder, ec))
        return fileError;
    return "Cannot save \"" + path + "\"\n" + folderError;
}
