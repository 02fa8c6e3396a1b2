// Write and rotation path of the multi-process file handler.
#include "dmrmultiprocfile.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstdio>

#include "dmrsemaphore.h"

namespace {

constexpr size_t kCopyBlock = 8192;

// The permission bits a log file is created with: never world-writable.
mode_t logFileMode(mode_t mode) { return mode & 0777 & ~static_cast<mode_t>(S_IWOTH); }

void reportUnlessMissing(DmrMPReport& report, CxResult r) {
    if (!cxSucceeded(r) && r.code != ENOENT) report.platformError(r);
}

// True when path still names the file open in file (same device and inode).
bool stillAtPath(const CxFile* file, const std::string& path) {
    struct stat open {}, named{};
    if (fstat(file->fd, &open) != 0) return false;
    if (lstat(path.c_str(), &named) != 0) return false;
    return open.st_dev == named.st_dev && open.st_ino == named.st_ino;
}

// The active file as the path names it now, reopened when it was replaced
// or removed, as the first open does: its directories made first.
bool ensureActive(DmrMPFileSet& set, DmrMPReport& report) {
    if (set.file->fd >= 0 && stillAtPath(set.file, set.path)) return true;
    if (set.file->fd >= 0) (void)CxFileClose(set.file);
    if (set.makeDirs) set.makeDirs();
    const CxResult opened = dmrMPOpenActive(set.file, set.path, set.filePermission);
    if (!cxSucceeded(opened)) report.platformError(opened);
    return cxSucceeded(opened);
}

// Copies the active file from its start into backup; false on a write failure,
// readFailed set on a read failure.
bool copyInto(CxFile* active, CxFile* backup, bool& readFailed) {
    char block[kCopyBlock];
    for (;;) {
        int64_t got = 0;
        if (!cxSucceeded(CxFileRead(active, block, sizeof block, &got))) {
            readFailed = true;
            return true;
        }
        if (got == 0) return true;
        int64_t written = 0;
        if (!cxSucceeded(CxFileWrite(backup, block, static_cast<size_t>(got), &written))) return false;
    }
}

}  // namespace

CxResult dmrMPOpenActive(CxFile* file, const std::string& path, mode_t mode) {
    // A FIFO planted at the path must not block the open.
    CxResult r = CxFileOpenMode(file, path.c_str(), O_RDWR | O_CREAT | O_APPEND | O_NOFOLLOW | O_NONBLOCK,
                                logFileMode(mode));
    if (!cxSucceeded(r)) return r;
    struct stat st {};
    if (fstat(file->fd, &st) != 0)
        r = cxResultErrno();
    else if (!S_ISREG(st.st_mode) && !S_ISCHR(st.st_mode))  // a log may go to a device such as /dev/null
        r = cxResultError(EINVAL);
    else if (fcntl(file->fd, F_SETFL, fcntl(file->fd, F_GETFL) & ~O_NONBLOCK) != 0)
        r = cxResultErrno();
    if (!cxSucceeded(r)) (void)CxFileClose(file);
    return r;
}

void dmrMPWriteLocked(DmrMPFileSet& set, const char* text, size_t length, DmrMPReport& report) {
    if (!ensureActive(set, report)) return;
    int64_t size = 0;
    const CxResult measured = CxFileGetSize(set.file, &size);
    if (!cxSucceeded(measured)) report.platformError(measured);
    if (cxSucceeded(measured) && set.maxFiles >= 2 && static_cast<uint64_t>(size) >= set.maxFileBytes)
        dmrMultiProcFileHandlerDoRollover(set, report);
    int64_t written = 0;
    const CxResult wrote = CxFileWrite(set.file, text, length, &written);
    if (!cxSucceeded(wrote)) report.platformError(wrote);
}

CxResult dmrMPWriteUnderSem(int* semaphore, DmrMPFileSet& set, const char* text, size_t length,
                            DmrMPReport& report) {
    const CxResult taken = CxSemLock(semaphore);
    if (!cxSucceeded(taken)) return taken;
    dmrMPWriteLocked(set, text, length, report);
    const CxResult given = CxSemUnlock(semaphore);
    if (!cxSucceeded(given)) report.platformError(given);
    return taken;
}

void dmrMultiProcFileHandlerDoRollover(const DmrMPFileSet& set, DmrMPReport& report) {
    reportUnlessMissing(report, CxFileNameRemove(set.nameOf(set.maxFiles - 1).c_str()));
    for (int k = set.maxFiles - 2; k >= 1; --k)
        reportUnlessMissing(report, CxFileNameRename(set.nameOf(k).c_str(), set.nameOf(k + 1).c_str()));
    dmrMultiProcFileHandlerRollActiveLog(set, report);
}

void dmrMultiProcFileHandlerRollActiveLog(const DmrMPFileSet& set, DmrMPReport& report) {
    const std::string first = set.nameOf(1);
    bool readFailed = !cxSucceeded(CxFileSeek(set.file, 0, SEEK_SET));
    bool writeFailed = false;
    if (!readFailed) {
        CxFile backup{-1};
        // Truncated: a file 1 that a failed rename left behind must not keep
        // its old tail after the shorter copy.
        const CxResult opened = CxFileOpenMode(&backup, first.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_NOFOLLOW,
                                               logFileMode(set.filePermission));
        if (!cxSucceeded(opened)) {
            std::printf("ERR opening %s pre rollover\n", first.c_str());
            writeFailed = true;
        } else {
            writeFailed = !copyInto(set.file, &backup, readFailed);
            if (!cxSucceeded(CxFileFlush(&backup))) writeFailed = true;
            if (!cxSucceeded(CxFileClose(&backup))) writeFailed = true;
        }
    }
    if (readFailed) report.activeReadFailed(set.path);
    if (writeFailed) report.backupWriteFailed(first);
    // Emptied even after a failed copy: losing those lines is better than a
    // file that grows without bound.
    const CxResult emptied = CxFileTrunc(set.file);
    if (!cxSucceeded(emptied)) report.platformError(emptied);
    const CxResult rewound = CxFileSeek(set.file, 0, SEEK_SET);
    if (!cxSucceeded(rewound)) report.platformError(rewound);
}
