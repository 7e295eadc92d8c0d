#pragma once
// The program's folders. Both are complete paths ending in "/", built once
// before any window exists and never changed afterwards.
#include <string>

extern std::string DataDir;     // home + "Vost Brandel Service/PSU KV-Tes/"
extern std::string ConfigDir;   // home + ".config/Vost Brandel Service/PSU KV-Tes/"

// The home folder with exactly one trailing "/": $HOME, or the account's home
// from the password database when HOME is empty or unset.
std::string HomeFolder();
// Builds DataDir and ConfigDir from HomeFolder(). Called by InitSharedState().
void InitDirectories();
// Creates `dir` and its parents; a failure is only logged (returns false)
// and, with `error`, described.
bool ForceDirectoriesLogged(const std::string& dir, std::string* error = nullptr);
// What to tell the operator when the file at `path` could not be saved
// (`fileError`) after its folder could not be made (`folderError`, empty when
// it was): while the file's folder is missing, the file's name and the
// reason its folder could not be made, not that the folder does not exist.
std::string SaveFailureCause(const std::string& path, const std::string& fileError, const std::string& folderError);
