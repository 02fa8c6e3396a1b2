/*
 * Publishes new file contents or a new link in two steps: build it under a temporary name in the
 * target's directory, then put it in place with one call. An AtomicFile goes through open, writes
 * to its descriptor, and commit; the descriptor and the temporary name record what is still to be
 * cleaned up, and abandon does that for failed steps, reopening, move assignment and destruction.
 * atomicSymlink repeats the pattern for links, which have no contents to write.
 */
#include "agent/common/utility/atomic_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <random>
#include <utility>
#include <vector>

#include "agent/common/utility/io.h"

namespace zor {

namespace {

std::string directoryOf(const std::string& path) {
    const auto slash = path.rfind('/');
    if (slash == std::string::npos) return ".";
    if (slash == 0) return "/";
    return path.substr(0, slash);
}

std::string baseOf(const std::string& path) {
    const auto slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// Syncing the directory makes the new name itself survive a crash. No result is passed back, since
// the name is already in place by then.
void syncDirectory(const std::string& dir) {
    UniqueFd d(::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (d) ::fsync(d.get());
}

}  // namespace

AtomicFile::~AtomicFile() { abandon(); }

// A moved-from string has no guaranteed value, so temp_ is explicitly emptied; otherwise the
// source's destructor could unlink the file this object now owns.
AtomicFile::AtomicFile(AtomicFile&& other) noexcept
    : fd_(std::move(other.fd_)),
      target_(std::move(other.target_)),
      temp_(std::exchange(other.temp_, std::string())),
      options_(other.options_) {}

AtomicFile& AtomicFile::operator=(AtomicFile&& other) noexcept {
    if (this != &other) {
        abandon();
        fd_ = std::move(other.fd_);
        target_ = std::move(other.target_);
        temp_ = std::exchange(other.temp_, std::string());
        options_ = other.options_;
    }
    return *this;
}

int AtomicFile::open(const std::string& target, const AtomicFileOptions& options) {
    abandon();
    if (target.empty() || target.back() == '/') return EINVAL;
    // The name starts with a dot and carries the target's name, so a reader
    // of the directory never takes it for the file itself.
    const std::string prefix = options.tempPrefix.empty() ? "." + baseOf(target) + "." : options.tempPrefix;
    if (prefix.find('/') != std::string::npos) return EINVAL;
    // For /a/b.conf the default pattern is /a/.b.conf.XXXXXX. Sharing the directory keeps both
    // names on one file system, which rename and link need.
    std::string pattern = directoryOf(target) + "/" + prefix + "XXXXXX";
    std::vector<char> name(pattern.begin(), pattern.end());
    name.push_back('\0');
    // mkostemp creates with O_EXCL: a planted link or file is never opened.
    const int fd = ::mkostemp(name.data(), O_CLOEXEC);
    if (fd < 0) return errno;
    fd_.reset(fd);
    temp_.assign(name.data());
    target_ = target;
    options_ = options;
    return 0;
}

int AtomicFile::commit() {
    if (!fd_) return EBADF;
    mode_t mode = options_.mode;
    struct stat old {};
    // lstat looks at a link itself, so a symbolic link does not count as an existing file:
    // options_.mode applies and, without noReplace, rename replaces the link and not what it
    // points to.
    const bool exists = ::lstat(target_.c_str(), &old) == 0 && S_ISREG(old.st_mode);
    if (exists && options_.keepExisting && !options_.noReplace) {
        mode = old.st_mode & 07777;
        // Only root can give a file away; anyone else keeps it as their own.
        if ((old.st_uid != ::geteuid() || old.st_gid != ::getegid()) &&
            ::fchown(fd_.get(), old.st_uid, old.st_gid) != 0 && errno != EPERM) {
            const int err = errno;
            abandon();
            return err;
        }
    }
    // The mode is set after the owner because fchown can clear the set-user-ID and set-group-ID
    // bits.
    if (::fchmod(fd_.get(), mode) != 0 || ::fsync(fd_.get()) != 0) {
        const int err = errno;
        abandon();
        return err;
    }
    // release gives up ownership before the close, so abandon cannot close the same descriptor
    // number again.
    if (::close(fd_.release()) != 0) {
        const int err = errno;
        abandon();
        return err;
    }
    // link fails with EEXIST when the target exists, in one step: no moment
    // where another file could be overwritten.
    if (options_.noReplace ? ::link(temp_.c_str(), target_.c_str()) != 0
                           : ::rename(temp_.c_str(), target_.c_str()) != 0) {
        const int err = errno;
        abandon();
        return err;
    }
    if (options_.noReplace) ::unlink(temp_.c_str());
    temp_.clear();
    syncDirectory(directoryOf(target_));
    return 0;
}

void AtomicFile::abandon() {
    fd_.reset();
    if (!temp_.empty()) {
        ::unlink(temp_.c_str());
        temp_.clear();
    }
}

int atomicRewrite(const std::string& path, std::string_view bytes, const AtomicFileOptions& options) {
    AtomicFile file;
    if (const int err = file.open(path, options); err != 0) return err;
    // The errno value is copied out before the destructor removes the temporary file, so that
    // cleanup cannot alter the result.
    if (writeFull(file.fd(), bytes.data(), bytes.size()) != 0) return errno;
    return file.commit();
}

int atomicSymlink(const std::string& linkPath, const std::string& target) {
    if (linkPath.empty() || linkPath.back() == '/' || target.empty()) return EINVAL;
    const std::string prefix = directoryOf(linkPath) + "/." + baseOf(linkPath) + ".";
    static constexpr char kLetters[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
    std::random_device seed;
    std::mt19937 draw(seed());
    // The array holds 62 characters and a terminating NUL, so sizeof is 63 and the highest index
    // drawn is 61.
    std::uniform_int_distribution<size_t> pick(0, sizeof kLetters - 2);
    for (int attempt = 0; attempt < 100; ++attempt) {
        std::string temp = prefix;
        for (int i = 0; i < 6; ++i) temp.push_back(kLetters[pick(draw)]);
        // symlink never replaces an existing name: a planted file is left alone.
        if (::symlink(target.c_str(), temp.c_str()) != 0) {
            // A name clash is worth another draw; after 100 of them the function gives up with
            // EEXIST.
            if (errno == EEXIST) continue;
            return errno;
        }
        if (::rename(temp.c_str(), linkPath.c_str()) != 0) {
            const int err = errno;
            ::unlink(temp.c_str());
            return err;
        }
        syncDirectory(directoryOf(linkPath));
        return 0;
    }
    return EEXIST;
}

}  // namespace zor
