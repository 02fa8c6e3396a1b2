// Owners of a file descriptor and of an open directory stream: whatever way a
// function leaves, what it opened is closed exactly once.
#pragma once

#include <dirent.h>
#include <unistd.h>

#include <utility>

namespace zor {

// A file descriptor closed when the owner goes away (-1 owns nothing).
class UniqueFd {
public:
    UniqueFd() = default;
    explicit UniqueFd(int fd) : fd_(fd) {}
    ~UniqueFd() { reset(); }
    UniqueFd(UniqueFd&& other) noexcept : fd_(other.release()) {}
    UniqueFd& operator=(UniqueFd&& other) noexcept {
        if (this != &other) reset(other.release());
        return *this;
    }
    UniqueFd(const UniqueFd&) = delete;
    UniqueFd& operator=(const UniqueFd&) = delete;

    int get() const { return fd_; }
    bool valid() const { return fd_ >= 0; }
    explicit operator bool() const { return valid(); }
    // Gives the descriptor up without closing it.
    int release() { return std::exchange(fd_, -1); }
    // Closes what is owned and takes fd instead.
    void reset(int fd = -1) {
        if (fd_ >= 0 && fd_ != fd) ::close(fd_);
        fd_ = fd;
    }

private:
    int fd_ = -1;
};

// A directory stream closed with closedir when the owner goes away.
class DirHandle {
public:
    DirHandle() = default;
    explicit DirHandle(DIR* dir) : dir_(dir) {}
    ~DirHandle() { reset(); }
    DirHandle(DirHandle&& other) noexcept : dir_(std::exchange(other.dir_, nullptr)) {}
    DirHandle& operator=(DirHandle&& other) noexcept {
        if (this != &other) reset(std::exchange(other.dir_, nullptr));
        return *this;
    }
    DirHandle(const DirHandle&) = delete;
    DirHandle& operator=(const DirHandle&) = delete;

    DIR* get() const { return dir_; }
    explicit operator bool() const { return dir_ != nullptr; }
    void reset(DIR* dir = nullptr) {
        if (dir_ != nullptr && dir_ != dir) ::closedir(dir_);
        dir_ = dir;
    }

private:
    DIR* dir_ = nullptr;
};

}  // namespace zor
