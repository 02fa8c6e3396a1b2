// The file handler's file layer: names, open with the size test, rotation,
// writing and closing of the active log file.
#include <fcntl.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <initializer_list>
#include <new>
#include <string>
#include <utility>
#include <vector>

#include "dmrfilehandler.h"
#include "kubmemory.h"
#include "kubstring.h"
#include "pov_time.h"

// An inotify descriptor with a watch on every directory the lookup of the
// path passes through. Each step is a watched directory with the name
// looked up in it next; a notice about that name, about the directory
// itself or a lost notice may mean that the path names another file now.
// Our own writes give no notice (modifications are not watched).
struct DmrFHWatch {
    int fd = -1;
    unsigned generation = 0;  // of the process that made it
    bool verified = false;    // the path was looked up since it was made
    std::vector<std::pair<int, std::string>> steps;
    DmrFHWatch() = default;
    DmrFHWatch(const DmrFHWatch&) = delete;
    DmrFHWatch& operator=(const DmrFHWatch&) = delete;
    ~DmrFHWatch() {
        if (fd >= 0) close(fd);
    }
};

namespace {

constexpr int kLevelError = 6000;

constexpr uint32_t kStepEvents =
    IN_CREATE | IN_DELETE | IN_MOVED_FROM | IN_MOVED_TO | IN_ATTRIB | IN_MOVE_SELF | IN_DELETE_SELF | IN_ONLYDIR;

void report(DmrFileHandlerVars* v, CxResult r) {
    if (!cxSucceeded(r) && v->platformErr != nullptr) v->platformErr(r);
}

void replace(char** slot, char* text) {
    KubMemoryFree(*slot);
    *slot = text;
}

// A copy of the first n bytes of s.
char* dupN(const char* s, size_t n) {
    char* out = static_cast<char*>(KubMemoryMalloc(n + 1));
    if (out == nullptr) return nullptr;
    memcpy(out, s, n);
    out[n] = '\0';
    return out;
}

// Where the extension of name begins (its dot), NULL when it has none: the
// last '.' of the last path component.
const char* extensionDot(const char* name) {
    const char* slash = strrchr(name, '/');
    const char* dot = strrchr(slash != nullptr ? slash + 1 : name, '.');
    return dot;
}

void unwatch(DmrFileHandlerVars* v) {
    delete v->watch;
    v->watch = nullptr;
}

// Whether the lookup of dir passes through no symbolic link, "." or "..":
// then the directories it passes through are its prefixes, and watching
// them sees every change of what the path names, mounts aside.
bool plainAbsolute(const char* dir) {
    if (dir == nullptr || dir[0] != '/') return false;
    char* real = realpath(dir, nullptr);
    const bool plain = real != nullptr && strcmp(real, dir) == 0;
    free(real);
    return plain;
}

// Reads and drops every pending notice.
void drain(int fd) {
    alignas(inotify_event) char notices[4096];
    for (;;) {
        const ssize_t n = read(fd, notices, sizeof notices);
        if (n > 0 || (n < 0 && errno == EINTR)) continue;
        return;
    }
}

// Watches the directories along the path of the file just opened; without
// a watch (a path through a link, no inotify, a fork that cannot be
// followed) every event looks the path up. The first event after looks it
// up once, since the path may have changed between the open and the watch.
// The inotify instance lives as long as the handler's variables: closing
// one waits for the kernel to retire its watches, milliseconds at every
// rotation. The watches of directories no longer on the path are removed.
void watchPath(DmrFileHandlerVars* v) {
    const unsigned generation = cxProcessForkGeneration();
    // A child of a fork shares its parent's instance: it closes its copy
    // (which leaves the parent's alone) and makes its own.
    if (v->watch != nullptr && v->watch->generation != generation) unwatch(v);
    if (generation == 0 || v->path == nullptr || !plainAbsolute(v->dir)) {
        unwatch(v);
        return;
    }
    DmrFHWatch* w = v->watch;
    if (w == nullptr) {
        w = new (std::nothrow) DmrFHWatch;
        if (w == nullptr) return;
        w->generation = generation;
        w->fd = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
        if (w->fd < 0) {
            delete w;
            return;
        }
        v->watch = w;
    }
    w->verified = false;
    std::vector<std::pair<int, std::string>> steps;
    bool made = true;
    try {
        const std::string path = v->path;
        for (size_t slash = 0; made && slash != std::string::npos;) {
            const size_t next = path.find('/', slash + 1);
            const std::string dir = slash == 0 ? std::string("/") : path.substr(0, slash);
            const int wd = inotify_add_watch(w->fd, dir.c_str(), kStepEvents);
            made = wd >= 0;
            const size_t nameLength = next == std::string::npos ? std::string::npos : next - slash - 1;
            if (made) steps.emplace_back(wd, path.substr(slash + 1, nameLength));
            slash = next;
        }
    } catch (const std::bad_alloc&) {
        made = false;
    }
    if (!made) {
        unwatch(v);
        return;
    }
    for (const auto& [wd, name] : w->steps) {
        bool kept = false;
        for (const auto& step : steps) kept = kept || step.first == wd;
        if (!kept) inotify_rm_watch(w->fd, wd);
    }
    w->steps = std::move(steps);
    drain(w->fd);
}

bool concerns(const DmrFHWatch* w, const inotify_event* e) {
    if (e->wd < 0 || (e->mask & (IN_Q_OVERFLOW | IN_IGNORED | IN_UNMOUNT)) != 0 || e->len == 0) return true;
    for (const auto& [wd, name] : w->steps) {
        if (wd == e->wd && strcmp(name.c_str(), e->name) == 0) return true;
    }
    return false;
}

// Reads every pending notice; true when none of them concerns the path.
bool quiet(const DmrFHWatch* w) {
    alignas(inotify_event) char notices[4096];
    bool calm = true;
    for (;;) {
        const ssize_t n = read(w->fd, notices, sizeof notices);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return calm && n < 0 && errno == EAGAIN;
        for (ssize_t at = 0; at + static_cast<ssize_t>(sizeof(inotify_event)) <= n;) {
            const auto* e = reinterpret_cast<const inotify_event*>(notices + at);
            calm = calm && !concerns(w, e);
            at += static_cast<ssize_t>(sizeof(inotify_event) + e->len);
        }
    }
}

// The size without a lookup of the path: measured, since other processes
// may append too. An appended file is written at its end whatever the
// offset, so the offset may move there; otherwise writes go where the
// offset stands and only the size is asked for (nor the times, whose
// query would make the next write update them).
bool measureOpen(DmrFileHandlerVars* v) {
    if (v->appending) {
        const off_t end = lseek(v->file.fd, 0, SEEK_END);
        if (end < 0) return false;
        v->size = static_cast<uint64_t>(end);
        return true;
    }
    struct statx sx {};
    if (statx(v->file.fd, "", AT_EMPTY_PATH, STATX_SIZE, &sx) != 0 || (sx.stx_mask & STATX_SIZE) == 0) return false;
    v->size = sx.stx_size;
    return true;
}

// Whether the open descriptor is still the file at the path: the path may
// have been deleted, moved away, replaced or turned into a link since. When
// it is, the file is also measured. While the watch has nothing to tell,
// the path is not looked up again.
bool stillAtPath(DmrFileHandlerVars* v) {
    // A child of a fork shares its parent's inotify descriptor and would
    // take its notices: it makes its own.
    if (v->watch != nullptr && v->watch->generation != cxProcessForkGeneration()) watchPath(v);
    if (DmrFHWatch* w = v->watch) {
        if (quiet(w)) {
            if (w->verified && measureOpen(v)) return true;
        } else {
            // A watch may be gone with its directory: all are made again,
            // before the lookup, so that no change after it goes unnoticed.
            watchPath(v);
        }
    }
    struct stat atPath {};
    if (lstat(v->path, &atPath) != 0) return false;
    if (atPath.st_dev != v->openDevice || atPath.st_ino != v->openInode) return false;
    v->size = static_cast<uint64_t>(atPath.st_size);
    if (v->watch != nullptr) v->watch->verified = true;
    return true;
}

// Opens the path without following a planted link. Logs go to regular
// files (or a device such as /dev/null); nothing is ever created
// world-writable.
CxResult openPath(DmrFileHandlerVars* v) {
    const int flags = O_RDWR | O_CREAT | O_NOFOLLOW | O_NONBLOCK | (v->appending ? O_APPEND : O_TRUNC);
    const mode_t mode = static_cast<mode_t>(v->filePermission) & 0777 & ~static_cast<mode_t>(S_IWOTH);
    CxResult r = CxFileOpenMode(&v->file, v->path, flags, mode);
    if (!cxSucceeded(r)) return r;
    struct stat st {};
    if (fstat(v->file.fd, &st) != 0) {
        r = cxResultErrno();
    } else if (!S_ISREG(st.st_mode) && !S_ISCHR(st.st_mode)) {
        r = cxResultError(EINVAL);
    } else if (fcntl(v->file.fd, F_SETFL, fcntl(v->file.fd, F_GETFL) & ~O_NONBLOCK) != 0) {
        r = cxResultErrno();
    }
    if (!cxSucceeded(r)) {
        // The refusal is what the caller reports; the descriptor is gone
        // either way, as CxFileClose leaves none behind.
        (void)CxFileClose(&v->file);
        return r;
    }
    v->openDevice = st.st_dev;
    v->openInode = st.st_ino;
    return r;
}

bool measure(DmrFileHandlerVars* v) {
    int64_t size = 0;
    const CxResult r = CxFileGetSize(&v->file, &size);
    if (!cxSucceeded(r)) {
        report(v, r);
        return false;
    }
    v->size = static_cast<uint64_t>(size);
    return true;
}

// Whether the active file is due for rotation. With one file there is
// nothing to rotate into: such a log is never rotated, whatever its size.
bool full(const DmrFileHandlerVars* v) {
    return v->maxFiles > 1 && v->maxFileBytes > 0 && v->size >= static_cast<uint64_t>(v->maxFileBytes);
}

// Writes bytes; 1 when all went out.
int writeBytes(DmrFileHandlerVars* v, const char* bytes, size_t len) {
    int64_t written = 0;
    const CxResult r = CxFileWrite(&v->file, bytes, len, &written);
    report(v, r);
    return cxSucceeded(r) ? 1 : 0;
}

// Converts UTF-8 text into the file's code set and writes it; bytes written.
int64_t writeConverted(DmrFileHandlerVars* v, const char* text) {
    if (text == nullptr || *text == '\0') return 0;
    const int len = static_cast<int>(strlen(text));
    if (v->codeSet == nullptr) return writeBytes(v, text, static_cast<size_t>(len)) ? len : 0;
    int outLen = 0;
    char* local = pov_fromu_alloc(v->codeSet, text, len, &outLen);
    if (local == nullptr) {
        report(v, cxResultError(ENOMEM));
        return 0;
    }
    const int64_t n = writeBytes(v, local, static_cast<size_t>(outLen)) ? outLen : 0;
    pov_free(local);
    return n;
}

// Writes the text a formatter function gives, if any; bytes written.
int64_t writeFormatterText(DmrFileHandlerVars* v, DmrFHTextFn fn, void* handler) {
    if (fn == nullptr) return 0;
    const KubText text(fn(handler));
    return writeConverted(v, text.get());
}

}  // namespace

void dmrFileHandlerInitVars(DmrFileHandlerVars* vars, DmrFHPlatformErrFn platformErr, DmrFHLogFn log) {
    *vars = DmrFileHandlerVars{};
    vars->file.fd = -1;
    vars->maxFileBytes = DMR_FH_DEFAULT_MAX_BYTES;
    vars->maxFiles = DMR_FH_DEFAULT_MAX_FILES;
    vars->filePermission = DMR_FH_DEFAULT_FILE_MODE;
    vars->dirPermission = DMR_FH_DEFAULT_DIR_MODE;
    vars->appending = 1;
    vars->semaphoreKey = DMR_FH_DEFAULT_SEM_KEY;
    vars->semaphore = -1;
    vars->logInternalErrs = 1;
    vars->platformErr = platformErr;
    vars->log = log;
    dmrFHGetFileNameParts(DMR_FH_DEFAULT_NAME, vars);
}

void dmrFileHandlerDiscardVars(DmrFileHandlerVars* vars) {
    if (vars == nullptr) return;
    dmrFileHandlerCloseFile(vars, nullptr, nullptr);
    unwatch(vars);
    for (char** text : {&vars->path, &vars->dir, &vars->base, &vars->ext}) replace(text, nullptr);
    if (vars->codeSet != nullptr) pov_cs_free(vars->codeSet);
    vars->codeSet = nullptr;
}

int dmrFHTrailingBaseDigit(const char* name) {
    if (name == nullptr || *name == '\0') return -1;
    const char* dot = extensionDot(name);
    const char* end = dot != nullptr ? dot : name + strlen(name);
    if (end == name) return -1;
    return end[-1] >= '0' && end[-1] <= '9' ? static_cast<int>(end - name - 1) : -1;
}

char* dmrFHConfiguredName(const char* value) {
    const int digit = dmrFHTrailingBaseDigit(value);
    if (digit < 0) return KubStringDup(value);
    const size_t len = strlen(value);
    char* out = static_cast<char*>(KubMemoryMalloc(len + 2));
    if (out == nullptr) return nullptr;
    memcpy(out, value, static_cast<size_t>(digit) + 1);
    out[digit + 1] = '_';
    memcpy(out + digit + 2, value + digit + 1, len - static_cast<size_t>(digit));
    return out;
}

void dmrGetNativePath(const char* source, char* target) {
    if (target == nullptr) return;
    CxFileNameGetNative(source, target, DMR_FH_MAX_NAME);
    target[DMR_FH_MAX_NAME] = '\0';
}

int dmrSetFileNameParts(char** out, const char* dir, const char* base, int generation, const char* ext) {
    if (out == nullptr) return 0;
    char number[16] = "";
    if (generation != 0) snprintf(number, sizeof number, "%d", generation);
    const size_t len = KubStringLen(dir) + 1 + KubStringLen(base) + strlen(number) + 1 + KubStringLen(ext);
    char* path = static_cast<char*>(KubMemoryMalloc(len + 1));
    if (path == nullptr) return 0;
    snprintf(path, len + 1, "%s/%s%s%s%s", dir != nullptr ? dir : "", base != nullptr ? base : "", number,
             ext != nullptr ? "." : "", ext != nullptr ? ext : "");
    replace(out, path);
    return 1;
}

void dmrFHGetFileNameParts(const char* name, DmrFileHandlerVars* v) {
    if (v == nullptr) return;
    for (char** text : {&v->path, &v->dir, &v->base, &v->ext}) replace(text, nullptr);
    v->generation = 0;
    if (name == nullptr) {
        if (v->logInternalErrs && v->log != nullptr) {
            v->log(kLevelError, DMR_KEY_FH_NO_NAME, DMR_TXT_FH_NO_NAME, 507, "fileName", 0);
        }
        return;
    }
    if (strlen(name) > DMR_FH_MAX_NAME) {
        if (v->logInternalErrs && v->log != nullptr) {
            v->log(kLevelError, DMR_KEY_FH_NAME_LENGTH, DMR_TXT_FH_NAME_LENGTH, 507, "fileName", 502, DMR_FH_MAX_NAME,
                   0);
        }
        return;
    }
    char copy[DMR_FH_MAX_NAME + 1];
    dmrGetNativePath(name, copy);
    if (char* dot = const_cast<char*>(extensionDot(copy))) {
        v->ext = KubStringDup(dot + 1);
        *dot = '\0';
    }
    size_t end = strlen(copy);
    while (end > 0 && copy[end - 1] >= '0' && copy[end - 1] <= '9') --end;
    if (copy[end] != '\0') {
        const long number = strtol(copy + end, nullptr, 10);
        v->generation = number > 0 && number <= INT_MAX ? static_cast<int>(number) : 0;
        copy[end] = '\0';
    }
    char* slash = strrchr(copy, '/');
    v->base = KubStringDup(slash != nullptr ? slash + 1 : copy);
    if (slash != nullptr && slash != copy) {
        v->dir = dupN(copy, static_cast<size_t>(slash - copy));
    } else {
        char cwd[DMR_FH_MAX_NAME + 1];
        const CxResult r = CxProcessGetCwd(cwd, sizeof cwd);
        if (!cxSucceeded(r)) {
            report(v, r);
            return;
        }
        v->dir = KubStringDup(cwd);
    }
    if (v->dir == nullptr || v->base == nullptr) return;
    dmrSetFileNameParts(&v->path, v->dir, v->base, v->generation, v->ext);
}

void dmrFileHandlerDoRollover(DmrFileHandlerVars* v) {
    if (v == nullptr || v->dir == nullptr || v->base == nullptr) return;
    const int last = v->maxFiles > 1 ? v->maxFiles - 1 : 0;
    char* from = nullptr;
    char* to = nullptr;
    const auto fine = [](CxResult r) { return cxSucceeded(r) || r.code == ENOENT; };
    if (dmrSetFileNameParts(&to, v->dir, v->base, last, v->ext)) {
        const CxResult r = CxFileNameRemove(to);
        if (!fine(r)) report(v, r);
    }
    for (int k = last - 1; k >= 0; --k) {
        if (!dmrSetFileNameParts(&from, v->dir, v->base, k, v->ext) ||
            !dmrSetFileNameParts(&to, v->dir, v->base, k + 1, v->ext)) {
            continue;
        }
        const CxResult r = CxFileNameRename(from, to);
        if (!fine(r)) report(v, r);
    }
    KubMemoryFree(from);
    KubMemoryFree(to);
}

void dmrFileHandlerMakeDirs(DmrFileHandlerVars* v) {
    if (v == nullptr) return;
    CxFilePath dir{};
    const int made = CxInitFilePath(&dir, v->dir) ? CxFilePathMkdirs(&dir, static_cast<mode_t>(v->dirPermission))
                                                 : EINVAL;
    if (made != 0 && v->logInternalErrs && v->log != nullptr) {
        v->log(kLevelError, DMR_KEY_FH_BAD_PATH, DMR_TXT_FH_BAD_PATH, 507, "fileName", 507,
               v->dir != nullptr ? v->dir : "NULL", 0);
    }
}

void dmrFileHandlerOpenFile(DmrFileHandlerVars* v, DmrFHTextFn header, DmrFHTextFn trailer, void* handler) {
    if (v == nullptr || v->path == nullptr) return;
    if (v->isOpen) {
        if (!stillAtPath(v)) {
            dmrFileHandlerCloseFile(v, trailer, handler);
        } else if (!full(v)) {
            return;
        } else {
            dmrFileHandlerCloseFile(v, trailer, handler);
            dmrFileHandlerDoRollover(v);
            v->size = 0;
        }
    }
    dmrFileHandlerMakeDirs(v);
    CxResult opened = openPath(v);
    if (v->file.fd >= 0 && measure(v) && full(v)) {
        // Nothing has been written into the file since it was last closed
        // (by this handler, with its trailer, or by a run before): it is
        // rotated as it stands, without another trailer.
        v->isOpen = 1;
        dmrFileHandlerCloseFile(v, nullptr, nullptr);
        dmrFileHandlerDoRollover(v);
        v->size = 0;
        opened = openPath(v);
    }
    if (v->file.fd < 0) {
        report(v, opened);
        return;
    }
    watchPath(v);
    measure(v);
    v->size += static_cast<uint64_t>(writeFormatterText(v, header, handler));
    v->isOpen = 1;
}

void dmrFileHandlerCloseFile(DmrFileHandlerVars* v, DmrFHTextFn trailer, void* handler) {
    if (v == nullptr || !v->isOpen) {
        if (v != nullptr && v->file.fd >= 0) report(v, CxFileClose(&v->file));
        return;
    }
    writeFormatterText(v, trailer, handler);
    report(v, CxFileClose(&v->file));
    v->isOpen = 0;
}

// Only this handler writes the file, so the size grows by what it wrote; the
// next open measures the file itself again.
int dmrFileHandlerWriteText(DmrFileHandlerVars* v, const char* text) {
    if (v == nullptr || !v->isOpen || text == nullptr) return 0;
    const int64_t written = writeConverted(v, text);
    if (written == 0 && *text != '\0') return 0;
    v->size += static_cast<uint64_t>(written);
    return 1;
}

int dmrFHParsePermission(const char* text, int* mode) {
    unsigned value = 0;
    if (text == nullptr || mode == nullptr || sscanf(text, "%4o", &value) != 1) return 0;
    *mode = static_cast<int>(value);
    return 1;
}
