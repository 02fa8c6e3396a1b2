#include "fileio.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

#include "journal.h"

UniqueFd& UniqueFd::operator=(UniqueFd&& other) noexcept {
    if (this != &other) reset(other.release());
    return *this;
}

int UniqueFd::release() {
    int fd = fd_;
    fd_ = -1;
    return fd;
}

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

mode_t rewriteMode(const std::string& path, mode_t fallback) {
    struct stat st;
    if (::lstat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return fallback;
    return st.st_mode & 0755;
}

int writeWholeFile(const std::string& path, std::string_view content, mode_t mode) {
    std::string temp = path + ".XXXXXX";
    UniqueFd fd(::mkostemp(temp.data(), O_CLOEXEC));
    if (!fd) return FmCannotOpenForWriting;
    int code = FmOk;
    if (!writeAll(fd.get(), content.data(), content.size()) || ::fsync(fd.get()) != 0) {
        code = writeErrorCode();
    } else if (::fchmod(fd.get(), mode) != 0) {
        code = FmCannotChangeMode;
    } else if (fd.reset() != 0) {
        code = writeErrorCode();
    } else if (::rename(temp.c_str(), path.c_str()) != 0) {
        code = FmCannotRenameFile;
    }
    if (code != FmOk) ::unlink(temp.c_str());
    return code;
}
