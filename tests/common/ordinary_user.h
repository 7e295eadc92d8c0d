#pragma once
// File permissions as an operator meets them. Root writes into read-only
// files and folders as it pleases, so a test that runs as root does the
// program's part as the unprivileged user "nobody" (effective IDs only, for
// the length of one scope); run as anybody else, it changes nothing.
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

#include <string>

namespace testutil {

constexpr uid_t kNobodyUid = 65534;
constexpr gid_t kNobodyGid = 65534;

class AsOrdinaryUser {
public:
    AsOrdinaryUser()
    {
        if (::geteuid() != 0) {
            ok_ = true;
            return;
        }
        if (::setegid(kNobodyGid) != 0)
            return;
        if (::seteuid(kNobodyUid) != 0) {
            (void)::setegid(0);
            return;
        }
        switched_ = true;
        ok_ = true;
    }
    ~AsOrdinaryUser()
    {
        if (switched_) {
            (void)::seteuid(0);
            (void)::setegid(0);
        }
    }
    AsOrdinaryUser(const AsOrdinaryUser&) = delete;
    AsOrdinaryUser& operator=(const AsOrdinaryUser&) = delete;
    // False when the switch was needed but refused (a test then skips).
    bool ok() const { return ok_; }

private:
    bool ok_ = false;
    bool switched_ = false;
};

// Gives `path` to the user that AsOrdinaryUser runs as, with `mode`; true
// when both took.
inline bool OwnForOrdinaryUser(const std::string& path, mode_t mode)
{
    if (::geteuid() == 0 && ::chown(path.c_str(), kNobodyUid, kNobodyGid) != 0)
        return false;
    return ::chmod(path.c_str(), mode) == 0;
}

} // namespace testutil
