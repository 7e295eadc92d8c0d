#pragma once
// The program's folders. Both are complete paths ending in "/", built once
// before any window exists and never changed afterwards.
#include <string>

extern std::string DataDir;    // home + "Vost Brandel Service/PSU KV-Tes/"
extern std::string ConfigDir;  // home + ".config/Vost Brandel Service/PSU KV-Tes/"

// The home folder with exactly one trailing "/": $HOME, or the account's home
// from the password database when HOME is empty or unset.
std::string HomeFolder();
// Builds DataDir and ConfigDir from HomeFolder(). Called by InitSharedState().
void InitDirectories();
// Creates `dir` and its parents; a failure is only logged (returns false).
bool ForceDirectoriesLogged(const std::string& dir);
