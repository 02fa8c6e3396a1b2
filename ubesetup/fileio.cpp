/*
 * Replaces files by writing a randomly named sibling and renaming it over the target, and walks
 * directory trees through open descriptors. writeWholeFile shows the order a replacement needs:
 * open the parent directory, construct a ReplacementFile on it, write, then commit. The first
 * error stays in status_, and later calls return it without acting. DirWalk remembers its last
 * path in current_ with one Level per component; enter reuses the shared prefix,
 * closeShallowLevels limits the open descriptors, and descriptorOf reopens a closed level when it
 * is needed again.
 */
#include "fileio.h"

#include <dirent.h>
#include <fcntl.h>
#include <limits.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <random>

#include "journal.h"

namespace {

// temporaryName and isTemporaryName must agree on this marker and on kRandomLength; after a change
// to either, leftovers of an interrupted run would no longer be recognised.
constexpr std::string_view kTemporaryMarker = ".ubetmp.";
constexpr size_t kRandomLength = 6;
constexpr std::string_view kAlphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
// Directory levels a walk keeps open; deeper chains reopen their upper levels
// (again without following links) when a walk climbs back to them.
constexpr size_t kMaxOpenLevels = 32;
constexpr int kNameAttempts = 100;

bool isAlphanumeric(std::string_view text) {
    return std::all_of(text.begin(), text.end(),
                       [](char c) { return kAlphabet.find(c) != std::string_view::npos; });
}

std::string randomLetters() {
    static std::mt19937_64 generator{std::random_device{}()};
    std::string s(kRandomLength, ' ');
    for (char& c : s) c = kAlphabet[generator() % kAlphabet.size()];
    return s;
}

}  // namespace

UniqueFd& UniqueFd::operator=(UniqueFd&& other) noexcept {
    if (this != &other) reset(other.release());
    return *this;
}

int UniqueFd::release() {
    int fd = fd_;
    fd_ = -1;
    return fd;
}

// The new descriptor is stored even when close fails, and close is not retried. commit relies on
// the returned result to notice a failing close.
int UniqueFd::reset(int fd) {
    int rc = 0;
    if (fd_ >= 0) rc = ::close(fd_);
    fd_ = fd;
    return rc;
}

bool writeAll(int fd, const void* data, size_t length) {
    const char* p = static_cast<const char*>(data);
    while (length > 0) {
        ssize_t n = ::write(fd, p, length);
        if (n < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        p += n;
        length -= static_cast<size_t>(n);
    }
    return true;
}

ssize_t readFullAt(int fd, void* data, size_t length, off_t offset) {
    char* p = static_cast<char*>(data);
    size_t done = 0;
    while (done < length) {
        ssize_t n = ::pread(fd, p + done, length - done, offset + static_cast<off_t>(done));
        if (n < 0) {
            if (errno == EINTR) continue;
            return -1;
        }
        if (n == 0) break;
        done += static_cast<size_t>(n);
    }
    return static_cast<ssize_t>(done);
}

// The target's name is cut so that the result fits NAME_MAX. With a limit of 255, 241 bytes remain
// beside the 8 of the marker and the 6 random ones, so a 250-byte name still gives a valid
// 255-byte one.
std::string temporaryName(const std::string& name) {
    const size_t room = NAME_MAX - kTemporaryMarker.size() - kRandomLength;
    return name.substr(0, room) + std::string(kTemporaryMarker) + randomLetters();
}

bool isTemporaryName(std::string_view name) {
    const size_t tail = kTemporaryMarker.size() + kRandomLength;
    return name.size() >= tail && name.substr(name.size() - tail, kTemporaryMarker.size()) == kTemporaryMarker &&
           isAlphanumeric(name.substr(name.size() - kRandomLength));
}

bool isLegacyTemporaryName(std::string_view name, std::string_view target) {
    if (name.size() != target.size() + 1 + kRandomLength || name.substr(0, target.size()) != target ||
        name[target.size()] != '.')
        return false;
    // Six lower-case letters are more likely a word ("ube.ini.backup") than
    // the random letters of a temporary file.
    const std::string_view letters = name.substr(target.size() + 1);
    return isAlphanumeric(letters) &&
           !std::all_of(letters.begin(), letters.end(), [](char c) { return c >= 'a' && c <= 'z'; });
}

// dirFd is borrowed, not owned: it must stay open until the destructor has run, because commit and
// the cleanup both resolve names against it.
ReplacementFile::ReplacementFile(int dirFd, const std::string& name, mode_t mode) : dirFd_(dirFd), name_(name) {
    // Created private unless its mode is the umask's: the bytes are not
    // readable before the file has the mode it is meant to have.
    const bool exact = mode != kUmaskMode;
    const mode_t createMode = exact ? 0600 : 0644;
    for (int attempt = 0; attempt < kNameAttempts && !fd_; ++attempt) {
        temp_ = temporaryName(name);
        fd_ = UniqueFd(::openat(dirFd, temp_.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                                createMode));
        // Only a name that is already taken is worth another attempt; any other error would come
        // back for each new name.
        if (!fd_ && errno != EEXIST) break;
    }
    if (!fd_) {
        // After a collision temp_ names somebody else's file, so it is cleared to keep the
        // destructor from unlinking it.
        temp_.clear();
        status_ = FmCannotOpenForWriting;
    } else if (exact && ::fchmod(fd_.get(), mode) != 0) {
        status_ = FmCannotChangeMode;
    }
}

ReplacementFile::~ReplacementFile() {
    fd_.reset();
    if (!temp_.empty()) ::unlinkat(dirFd_, temp_.c_str(), 0);
}

// An error here sticks, so a caller that goes on to commit cannot rename an incomplete file over
// the target.
int ReplacementFile::write(const void* data, size_t length) {
    if (status_ != FmOk) return status_;
    if (!writeAll(fd_.get(), data, length)) status_ = writeErrorCode();
    return status_;
}

int ReplacementFile::commit() {
    if (status_ != FmOk) return status_;
    // The data is flushed before the rename, or a crash could leave the name pointing at a file
    // whose bytes never reached the disk. close is checked too, since some file systems report a
    // write error only there.
    if (::fsync(fd_.get()) != 0 || fd_.reset() != 0) {
        status_ = writeErrorCode();
    } else if (::renameat(dirFd_, temp_.c_str(), dirFd_, name_.c_str()) != 0) {
        status_ = FmCannotRenameFile;
    } else {
        // The temporary name no longer exists, so the destructor has nothing to remove.
        temp_.clear();
    }
    return status_;
}

UniqueFd openParentDirectory(const std::string& path, std::string& name) {
    const size_t slash = path.rfind('/');
    name = slash == std::string::npos ? path : path.substr(slash + 1);
    if (name.empty()) return UniqueFd();
    // "/a/b" gives "/a" and "b", "/b" gives "/" and "b", and a bare "b" is looked up in the
    // current directory.
    const std::string dir = slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
    return UniqueFd(::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
}

std::vector<std::pair<std::string, bool>> directoryEntries(int dirFd) {
    std::vector<std::pair<std::string, bool>> entries;
    // closedir closes the descriptor that fdopendir took over, so the stream gets a duplicate and
    // the caller keeps dirFd. A failure here or in fdopendir looks the same to the caller as an
    // empty directory.
    const int dupFd = ::fcntl(dirFd, F_DUPFD_CLOEXEC, 0);
    if (dupFd < 0) return entries;
    DIR* d = ::fdopendir(dupFd);
    if (!d) {
        ::close(dupFd);
        return entries;
    }
    while (const dirent* e = ::readdir(d)) {
        std::string name = e->d_name;
        if (name == "." || name == "..") continue;
        struct stat st;
        if (::fstatat(dirFd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
        entries.emplace_back(std::move(name), S_ISDIR(st.st_mode));
    }
    ::closedir(d);
    return entries;
}

// lstat makes a link at path yield the fallback, as does anything else that is not a regular file.
// A mode of 0664 becomes 0644, and set-user-ID bits are dropped as well.
mode_t rewriteMode(const std::string& path, mode_t fallback) {
    struct stat st;
    if (::lstat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return fallback;
    return st.st_mode & 0755;
}

int writeWholeFile(const std::string& path, std::string_view content, mode_t mode) {
    std::string name;
    UniqueFd dir = openParentDirectory(path, name);
    if (!dir) return FmCannotOpenForWriting;
    ReplacementFile out(dir.get(), name, mode);
    if (int rc = out.write(content.data(), content.size()); rc != FmOk) return rc;
    return out.commit();
}

DirWalk::DirWalk(std::string basePath) : basePath_(std::move(basePath)) {}

int DirWalk::base() {
    if (!base_) base_ = UniqueFd(::open(basePath_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    return base_.get();
}

std::string DirWalk::pathOf(std::string_view rel) const {
    if (rel.empty()) return basePath_;
    if (basePath_ == ".") return std::string(rel);
    return basePath_.back() == '/' ? basePath_ + std::string(rel) : basePath_ + "/" + std::string(rel);
}

// Depth 0 is the base and depth n is levels_[n - 1]. Component names are cut out of current_, so
// current_ must already hold the path that the Level ends refer to: in "a/bc" the ends are 1 and
// 4, and level 2 is the text from 2 up to 4.
int DirWalk::descriptorOf(size_t depth) {
    if (depth == 0) return base();
    if (levels_[depth - 1].fd) return levels_[depth - 1].fd.get();
    // Reopened from the deepest level still open, each step again refusing links.
    size_t open = depth - 1;
    while (open > 0 && !levels_[open - 1].fd) --open;
    for (size_t i = open; i < depth; ++i) {
        const int parent = i == 0 ? base() : levels_[i - 1].fd.get();
        if (parent < 0) return -1;
        const size_t start = i == 0 ? 0 : levels_[i - 1].end + 1;
        const std::string name = current_.substr(start, levels_[i].end - start);
        levels_[i].fd = UniqueFd(::openat(parent, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
        if (!levels_[i].fd) return -1;
    }
    return levels_[depth - 1].fd.get();
}

// Closes from the top of the tree down and spares the two deepest levels, since the next step
// starts from the last one. The Level entry itself stays, as its end is needed to reopen it. With
// 33 levels open, only the first is closed.
void DirWalk::closeShallowLevels() {
    size_t open = 0;
    for (const Level& level : levels_) open += level.fd ? 1 : 0;
    for (size_t i = 0; open > kMaxOpenLevels && i + 2 < levels_.size(); ++i) {
        if (levels_[i].fd) {
            levels_[i].fd.reset();
            --open;
        }
    }
}

int DirWalk::enter(std::string_view rel, const Maker* make) {
    // Keep the levels of the components that rel shares with the last walk.
    const size_t limit = std::min(rel.size(), current_.size());
    size_t same = 0;
    while (same < limit && rel[same] == current_[same]) ++same;
    size_t keep = levels_.size();
    while (keep > 0) {
        const size_t end = levels_[keep - 1].end;
        // A level survives only if its whole component matches. After "a/bc/d", a walk to "a/bd"
        // shares three characters, but just the level "a" (end 1) is kept. After "a/b", a walk to
        // "a/bc" drops "b" because the character following it is not "/".
        if (end <= same && (end == rel.size() || rel[end] == '/')) break;
        --keep;
    }
    levels_.erase(levels_.begin() + static_cast<std::ptrdiff_t>(keep), levels_.end());
    current_.assign(rel);
    for (size_t pos = keep == 0 ? 0 : levels_.back().end + 1; pos < rel.size();) {
        size_t slash = rel.find('/', pos);
        if (slash == std::string_view::npos) slash = rel.size();
        const std::string name(rel.substr(pos, slash - pos));
        const int parent = descriptorOf(levels_.size());
        int fd = -1;
        // An empty component, as in "a//b" or after a trailing "/", is refused here.
        if (name.empty()) {
            errno = EINVAL;
        } else if (parent >= 0) {
            fd = ::openat(parent, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
            // Only a missing directory is handed to make. The new one is opened with the same
            // flags, so a link put in its place meanwhile is still refused.
            if (fd < 0 && errno == ENOENT && make && (*make)(parent, name, pathOf(rel.substr(0, slash)))) {
                fd = ::openat(parent, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
            }
        }
        if (fd < 0) {
            // With O_DIRECTORY a link is reported as ENOTDIR; it is told apart.
            struct stat st;
            if (errno == ENOTDIR && ::fstatat(parent, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 &&
                S_ISLNK(st.st_mode))
                errno = ELOOP;
            const int saved = errno;
            // current_ is cut back to end with the last level reached, the state the next enter
            // compares against; errno is put back for the caller.
            current_.resize(levels_.empty() ? 0 : levels_.back().end);
            errno = saved;
            return -1;
        }
        levels_.push_back(Level{slash, UniqueFd(fd)});
        closeShallowLevels();
        pos = slash + 1;
    }
    return descriptorOf(levels_.size());
}
