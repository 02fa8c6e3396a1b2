// Low-level file helpers of the installer: a descriptor owner, complete
// writes, the one way every file of this layer is written (a replacement
// file renamed over its target), and the walk down a directory tree that
// never follows a link.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

// Owns one file descriptor and closes it when it goes away.
class UniqueFd {
public:
    UniqueFd() = default;
    explicit UniqueFd(int fd) : fd_(fd) {}
    ~UniqueFd() { reset(); }
    UniqueFd(UniqueFd&& other) noexcept : fd_(other.release()) {}
    UniqueFd& operator=(UniqueFd&& other) noexcept;
    UniqueFd(const UniqueFd&) = delete;
    UniqueFd& operator=(const UniqueFd&) = delete;

    int get() const { return fd_; }
    explicit operator bool() const { return fd_ >= 0; }
    int release();
    // Closes the descriptor; returns the result of close (0 when none was held).
    int reset(int fd = -1);

private:
    int fd_ = -1;
};

// Writes every byte, retrying short writes and EINTR; false with errno set.
bool writeAll(int fd, const void* data, size_t length);

// Reads at most length bytes at offset, retrying short reads and EINTR;
// returns the count read (short only at the end of the file), -1 on error.
ssize_t readFullAt(int fd, void* data, size_t length, off_t offset);

// Temporary files and directories of the installer are named after their
// target: the name, ".ubetmp." and six letters or digits. A run that is
// interrupted leaves nothing else of its own making under such names, so
// the next run can tell them apart from everything else and remove them.
std::string temporaryName(const std::string& name);
bool isTemporaryName(std::string_view name);
// The name an earlier release of the installer gave the temporary file of
// a rewrite of target: target, "." and six letters or digits (not all of
// them lower-case letters, which more likely spell a word).
bool isLegacyTemporaryName(std::string_view name, std::string_view target);

// A file that replaces name in the directory dirFd: it is written under a
// temporary name with its final mode and, once complete and flushed,
// renamed over name, so that name is never seen partial: it holds the old
// file or the new one. Until commit succeeds nothing at name changes, and
// the temporary file goes when the object does.
class ReplacementFile {
public:
    // The mode a file gets when it is created with 0644 under the process umask.
    static constexpr mode_t kUmaskMode = static_cast<mode_t>(-1);

    ReplacementFile(int dirFd, const std::string& name, mode_t mode);
    ~ReplacementFile();
    ReplacementFile(const ReplacementFile&) = delete;
    ReplacementFile& operator=(const ReplacementFile&) = delete;

    // 0, 2 when the temporary file cannot be created, 13 when its mode cannot be set.
    int status() const { return status_; }
    // Appends bytes; 0 or the write error code (5, 6 or 7).
    int write(const void* data, size_t length);
    // Flushes, closes and renames over name; 0, the write error code, or 9.
    int commit();

private:
    int dirFd_;
    std::string name_;
    std::string temp_;
    UniqueFd fd_;
    int status_ = 0;
};

// Opens the directory that holds path (following links on the way, as a
// plain open of path would) and gives the last component in name; an
// empty descriptor when it cannot be opened or path ends with "/".
UniqueFd openParentDirectory(const std::string& path, std::string& name);

// The entries of the open directory dirFd but "." and "..", each with
// whether it is a directory (links are not followed), in directory order;
// entries that cannot be looked at are left out.
std::vector<std::pair<std::string, bool>> directoryEntries(int dirFd);

// Replaces path with content through a ReplacementFile, so readers see the
// old or the new file, never a part. A link at path is replaced, not
// followed. Returns 0, 2 when the temporary file cannot be created, or the
// write error code (5, 6 or 7); on failure path is unchanged.
int writeWholeFile(const std::string& path, std::string_view content, mode_t mode);

// The mode a rewrite of path keeps: its current permission bits without
// write access for group and others, or fallback when path does not exist.
mode_t rewriteMode(const std::string& path, mode_t fallback);

// Directories entered from a base one component at a time, each opened
// without following a symbolic link. The chain of the last walk stays open,
// so the walk to a neighbouring directory opens only the components that
// differ, and every step starts from a directory already open: a link
// planted on the way after a directory was checked is never followed.
class DirWalk {
public:
    // Makes a missing directory name in parentFd (path names it in full);
    // false to stop the walk, with errno set.
    using Maker = std::function<bool(int parentFd, const std::string& name, const std::string& path)>;

    // basePath is opened by path when first needed; its own components are
    // followed like any path the caller gives.
    explicit DirWalk(std::string basePath);

    // Levels open after the last walk (after a failure: the levels reached).
    size_t depth() const { return levels_.size(); }

    // The base directory; -1 with errno set when it cannot be opened.
    int base();
    // Descriptor of basePath/rel (owned by the walk, valid until the next
    // call), or -1 with errno set: ELOOP for a link on the way, ENOTDIR,
    // ENOENT when a level is missing and make is null. rel holds the
    // components joined by single "/" (no leading or trailing "/"); an
    // empty rel is the base itself.
    int enter(std::string_view rel, const Maker* make = nullptr);
    // basePath joined with rel, as the journal and the messages name it.
    std::string pathOf(std::string_view rel) const;

private:
    struct Level {
        size_t end;  // where this level's component ends in current_
        UniqueFd fd;
    };
    int descriptorOf(size_t depth);
    void closeShallowLevels();

    std::string basePath_;
    UniqueFd base_;
    std::string current_;  // rel of the last walk
    std::vector<Level> levels_;
};
