// File-name calls of the utility layer. Names are localised ('\\' read as
// '/') into a bounded area before they reach the system.
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "cxplatform.h"
#include "kubstring.h"

namespace {

// A localised copy of a name; invalid for NULL, empty or over-long names.
class LocalName {
public:
    // buf_ holds a string only when ok() is true, since a refused name is never copied into it.
    // Callers must test ok() before using c_str().
    explicit LocalName(const char* name)
        : ok_(name != nullptr && name[0] != '\0' && CxFileNameLocalize(name, buf_, sizeof buf_) == 1) {}
    bool ok() const { return ok_; }
    const char* c_str() const { return buf_; }

private:
    char buf_[CX_FILEPATH_MAX_LENGTH + 1];
    bool ok_;
};

void slashes(char* s, size_t size) {
    for (size_t i = 0; i < size && s[i] != '\0'; ++i)
        if (s[i] == '\\') s[i] = '/';
}

// stat follows symbolic links, so size and times are those of the link's target. st is filled only
// when the result is a success.
CxResult statName(const char* path, struct stat* st) {
    const LocalName name(path);
    if (!name.ok()) return cxResultError(EINVAL);
    return stat(name.c_str(), st) != 0 ? cxResultErrno() : cxResultOk();
}

}  // namespace

int CxFileNameLocalize(const char* src, char* dst, size_t size) {
    if (src == nullptr || dst == nullptr || size == 0) return 0;
    // No terminator within size bytes means the name does not fit, and it is refused whole rather
    // than cut: with size 8, 7 characters pass and 8 return 0. dst is not written in that case.
    if (strnlen(src, size) >= size) return 0;
    std::strncpy(dst, src, size);
    slashes(dst, size);
    return 1;
}

// Unlike CxFileNameLocalize, this does not refuse a src that is too long for dst; the return value
// only tells whether src was non-NULL.
int CxFileNameGetNative(const char* src, char* dst, size_t size) {
    if (dst == nullptr) return 0;
    KubStringNCpy(dst, src, size);
    slashes(dst, size);
    return src == nullptr ? 0 : 1;
}

CxResult CxFileNameGetSize(const char* path, int64_t* size) {
    if (size == nullptr) return cxResultError(EINVAL);
    struct stat st;
    const CxResult r = statName(path, &st);
    if (cxSucceeded(r)) *size = st.st_size;
    return r;
}

CxResult CxFileNameGetInfo(CxFileInfo* info, const char* path) {
    if (info == nullptr) return cxResultError(EINVAL);
    struct stat st;
    const CxResult r = statName(path, &st);
    if (cxSucceeded(r)) {
        info->size = st.st_size;
        // st_ctime is the last change of the inode, such as a new mode, owner or link count, and
        // not the creation time.
        info->changeTime = st.st_ctime;
        info->modificationTime = st.st_mtime;
        info->accessTime = st.st_atime;
    }
    return r;
}

CxResult CxFileNameRemove(const char* path) {
    const LocalName name(path);
    if (!name.ok()) return cxResultError(EINVAL);
    // On POSIX, std::remove deletes an empty directory as well as a file, and a symbolic link
    // itself rather than its target.
    return std::remove(name.c_str()) != 0 ? cxResultErrno() : cxResultOk();
}

CxResult CxFileNameRename(const char* from, const char* to) {
    const LocalName source(from), target(to);
    if (!source.ok() || !target.ok()) return cxResultError(EINVAL);
    // An existing target file is replaced in one step. Names on different file systems fail with
    // EXDEV, as nothing is copied here.
    return std::rename(source.c_str(), target.c_str()) != 0 ? cxResultErrno() : cxResultOk();
}
