/*
 * Opens the file first and then judges the open descriptor, so the checks and the later reads meet
 * the same file even if its name is given to another meanwhile.
 */
#include "agent/common/utility/trusted_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

namespace zor {

namespace {

bool trustedOwner(const struct stat& st) { return st.st_uid == 0 || st.st_uid == geteuid(); }

bool trustedDirectory(const std::string& file) {
    const size_t slash = file.rfind('/');
    // For "a" this is ".", for "/a" it is "/", and for "/x/a" it is "/x".
    const std::string dir = slash == std::string::npos ? "." : slash == 0 ? "/" : file.substr(0, slash);
    struct stat st;
    return ::stat(dir.c_str(), &st) == 0 && S_ISDIR(st.st_mode) && trustedOwner(st) &&
           (st.st_mode & kTrustedFileNoWrite) == 0;
}

}  // namespace

UniqueFd openTrustedFile(const std::string& path, mode_t forbiddenBits) {
    UniqueFd fd(::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
    if (!fd) return fd;
    struct stat st;
    // The write bits are refused even when forbiddenBits is 0.
    if (::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode) || !trustedOwner(st) ||
        (st.st_mode & (forbiddenBits | kTrustedFileNoWrite)) != 0 || !trustedDirectory(path)) {
        errno = EPERM;
        return UniqueFd();
    }
    return fd;
}

}  // namespace zor
