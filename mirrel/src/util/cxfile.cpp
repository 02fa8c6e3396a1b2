// File handles of the utility layer: thin calls over one descriptor.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "cxplatform.h"

namespace {

// Owner read and write only. It matters only when the flags passed to CxFileOpen create the file.
constexpr mode_t kNewFileMode = 0600;

CxResult invalid() { return cxResultError(EINVAL); }

}  // namespace

CxResult CxFileOpenMode(CxFile* file, const char* path, int flags, mode_t mode) {
    if (file == nullptr || path == nullptr) return invalid();
    // From here on a failed open leaves -1 in the handle, so a later call on it fails with EBADF
    // instead of reaching some other open file.
    file->fd = -1;
    char local[CX_FILEPATH_MAX_LENGTH + 1];
    if (CxFileNameLocalize(path, local, sizeof local) == 0) return invalid();
    // Descriptors of the toolkit's files must never leak into the programs it starts.
    const int fd = open(local, flags | O_CLOEXEC, mode);
    if (fd < 0) return cxResultErrno();
    file->fd = fd;
    return cxResultOk();
}

CxResult CxFileOpen(CxFile* file, const char* path, int flags) {
    return CxFileOpenMode(file, path, flags, kNewFileMode);
}

// Makes one successful read at most, so *got may be less than size; it is 0 at the end of the file
// and -1 on failure. Only an interrupted read is repeated.
CxResult CxFileRead(CxFile* file, void* buf, size_t size, int64_t* got) {
    if (file == nullptr || buf == nullptr || got == nullptr) return invalid();
    ssize_t n;
    do {
        n = read(file->fd, buf, size);
    } while (n < 0 && errno == EINTR);
    *got = n;
    return n < 0 ? cxResultErrno() : cxResultOk();
}

CxResult CxFileWrite(CxFile* file, const void* data, size_t len, int64_t* written) {
    if (file == nullptr || data == nullptr || written == nullptr) return invalid();
    const char* p = static_cast<const char*>(data);
    size_t done = 0;
    // write may take only part of the data, so the loop goes on from the first unwritten byte:
    // with len 10 and a first write of 4, the next call passes p + 4 and 6. With len 0 nothing is
    // written and the result is OK.
    while (done < len) {
        const ssize_t n = write(file->fd, p + done, len - done);
        if (n < 0) {
            // Interrupted before any byte was taken, so the same range is tried again. Any other
            // error reports -1, although earlier rounds may already have put bytes in the file.
            if (errno == EINTR) continue;
            *written = -1;
            return cxResultErrno();
        }
        done += static_cast<size_t>(n);
    }
    *written = static_cast<int64_t>(done);
    return cxResultOk();
}

CxResult CxFileSeek(CxFile* file, int64_t offset, int whence) {
    if (file == nullptr) return invalid();
    return lseek(file->fd, offset, whence) < 0 ? cxResultErrno() : cxResultOk();
}

CxResult CxFileTrunc(CxFile* file) {
    if (file == nullptr) return invalid();
    // ftruncate does not move the file offset. Without the seek to 0, the next write would land at
    // the old position and leave a gap of zero bytes before it.
    if (lseek(file->fd, 0, SEEK_SET) < 0 || ftruncate(file->fd, 0) != 0) return cxResultErrno();
    struct stat st;
    if (fstat(file->fd, &st) != 0) return cxResultErrno();
    return st.st_size == 0 ? cxResultOk() : invalid();
}

CxResult CxFileGetSize(CxFile* file, int64_t* size) {
    if (file == nullptr || size == nullptr) return invalid();
    struct stat st;
    if (fstat(file->fd, &st) != 0) return cxResultErrno();
    *size = st.st_size;
    return cxResultOk();
}

CxResult CxFileFlush(CxFile* file) {
    if (file == nullptr) return invalid();
    return fsync(file->fd) != 0 ? cxResultErrno() : cxResultOk();
}

// close is not retried on EINTR: on Linux the descriptor is gone either way,
// and a retry could close a descriptor another thread just opened.
CxResult CxFileClose(CxFile* file) {
    if (file == nullptr) return invalid();
    const int rc = close(file->fd);
    // The number may soon belong to another file, so the handle forgets it even when close failed;
    // a second CxFileClose then gets EBADF.
    file->fd = -1;
    return rc != 0 ? cxResultErrno() : cxResultOk();
}
