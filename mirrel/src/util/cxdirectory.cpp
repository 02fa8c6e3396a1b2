// Directory reading.
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "cxplatform.h"

// A failed open leaves *dir untouched. A missing path comes back as EINVAL too, because the code
// from CxFilePathIsDir is only tested against 0.
CxResult CxDirectoryOpen(CxDirectory* dir, const char* path) {
    if (dir == nullptr || path == nullptr) return cxResultError(EINVAL);
    CxFilePath p;
    if (CxInitFilePath(&p, path) != 1 || CxFilePathIsDir(&p) != 0) return cxResultError(EINVAL);
    const int fd = open(p.path, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return cxResultErrno();
    DIR* stream = fdopendir(fd);
    if (stream == nullptr) {
        // The error is taken before close can overwrite errno. The descriptor is still ours here;
        // once fdopendir succeeds, closedir closes it.
        const CxResult r = cxResultErrno();
        close(fd);
        return r;
    }
    *dir = stream;
    return cxResultOk();
}

CxResult CxDirectoryGetNext(CxDirectory dir, char* buf, size_t size) {
    if (dir == nullptr || buf == nullptr) return cxResultError(EINVAL);
    buf[0] = '\0';
    // readdir returns NULL both at the end and on failure, and only a failure sets errno. The end
    // is therefore an OK result with an empty buf.
    errno = 0;
    const struct dirent* entry = readdir(dir);
    if (entry == nullptr) return errno != 0 ? cxResultErrno() : cxResultOk();
    const size_t n = strnlen(entry->d_name, size);
    std::memcpy(buf, entry->d_name, n);
    buf[n] = '\0';
    return cxResultOk();
}

CxResult CxDirectoryClose(CxDirectory* dir) {
    if (dir == nullptr || *dir == nullptr) return cxResultError(EINVAL);
    const int rc = closedir(*dir);
    *dir = nullptr;
    return rc != 0 ? cxResultErrno() : cxResultOk();
}
