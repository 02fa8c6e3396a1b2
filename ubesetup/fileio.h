// Low-level file helpers of the installer: a descriptor owner, complete
// writes, and the one atomic whole-file rewrite every writer of this layer uses.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <string>
#include <string_view>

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

// Replaces path with content: a temporary file in the same directory is
// written, flushed with fsync, given mode and renamed over path, so readers
// see the old or the new file, never a part. A link at path is replaced, not
// followed. Returns 0, 2 when the temporary file cannot be created, or the
// write error code (5, 6 or 7); on failure path is unchanged.
int writeWholeFile(const std::string& path, std::string_view content, mode_t mode);

// The mode a rewrite of path keeps: its current permission bits without
// write access for group and others, or fallback when path does not exist.
mode_t rewriteMode(const std::string& path, mode_t fallback);
