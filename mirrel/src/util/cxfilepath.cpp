// Fixed-size path records and recursive directory creation.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "cxplatform.h"

namespace {

bool usable(const CxFilePath* p) { return p != nullptr && p->length >= 1; }

}  // namespace

int CxInitFilePath(CxFilePath* p, const char* text) {
    if (p == nullptr) return 0;
    p->length = -1;
    p->lastSeparator = -1;
    p->path[0] = '\0';
    if (text == nullptr) return 0;
    for (int i = 0; i <= CX_FILEPATH_MAX_LENGTH; ++i) {
        char c = text[i];
        if (c == '\0') {
            p->path[i] = '\0';
            p->length = i;
            return 1;
        }
        if (c == '\\' || c == '/') {
            c = '/';
            p->lastSeparator = i;
        }
        p->path[i] = c;
    }
    // Too long: length stays -1, which every user of the record refuses;
    // lastSeparator keeps the last separator seen.
    p->path[CX_FILEPATH_MAX_LENGTH + 1] = '\0';
    return 0;
}

int CxFilePathIsDir(const CxFilePath* p) {
    if (!usable(p)) return EINVAL;
    struct stat st;
    if (stat(p->path, &st) != 0) return errno;
    return S_ISDIR(st.st_mode) ? 0 : ENOTDIR;
}

int CxFilePathExists(const CxFilePath* p) {
    if (!usable(p)) return EINVAL;
    struct stat st;
    return stat(p->path, &st) != 0 ? errno : 0;
}

int CxFilePathParent(const CxFilePath* p, CxFilePath* parent) {
    if (p == nullptr || parent == nullptr || p->length < 0 || p->lastSeparator < 0) return 0;
    const int length = p->lastSeparator;
    parent->lastSeparator = -1;
    for (int i = 0; i < length; ++i) {
        parent->path[i] = p->path[i];
        if (p->path[i] == '/') parent->lastSeparator = i;
    }
    parent->path[length] = '\0';
    parent->length = length;
    return 1;
}

int CxFilePathMkdirs(const CxFilePath* p, mode_t mode) {
    int r = CxFilePathIsDir(p);
    if (r != ENOENT) return r;
    CxFilePath parent;
    // An empty parent is the root; a path without separator has no parent to make.
    if (CxFilePathParent(p, &parent) == 1 && parent.length > 0) {
        r = CxFilePathMkdirs(&parent, mode);
        if (r != 0) return r;
    }
    const mode_t wanted = mode & 07777 & ~static_cast<mode_t>(S_IWOTH);
    // mkdir applies the umask, so the new directory is never wider than wanted.
    if (mkdir(p->path, wanted) != 0) return errno == EEXIST ? 0 : errno;
    // Only the directory made here gets its exact mode (the umask may have cut
    // bits), and a link planted in its place meanwhile is not followed.
    const int fd = open(p->path, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd >= 0) {
        (void)fchmod(fd, wanted);
        close(fd);
    }
    return 0;
}
