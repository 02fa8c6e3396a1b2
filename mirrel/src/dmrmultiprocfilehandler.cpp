// The multi-process file handler class. Properties and names are the file
// handler's; the write path under the semaphore is in dmrmultiprocfile.
#include "dmrmultiprocfilehandler.h"

#include <sys/stat.h>

#include <cerrno>
#include <string>

#include "dmrfilehandler.h"
#include "dmrhandler.h"
#include "dmrintl.h"
#include "dmrmultiprocfile.h"
#include "dmrsemaphore.h"
#include "kubmemory.h"
#include "kubstring.h"
#include "pov_cs.h"

namespace {

// Connects a handler object to the shared write path: an event is formatted, converted to the
// file's code set if one is configured, and written while the semaphore is held. The handler's
// variables carry the state between calls, above all the open file, isOpen and semaphoreReady.
// Opening gets the semaphore before the file, and an event that finds the handler closed tries to
// open it first. Problems met on the way are reported through the handler's own callbacks and are
// not returned to the caller of the event.
constexpr int kKeyReadFailed = 72;
constexpr const char* kTextReadFailed = "DMRMP0072W Could not read the active log file %1s during log file rollover.";
constexpr int kKeyWriteFailed = 73;
constexpr const char* kTextWriteFailed =
    "DMRMP0073W Could not write to the backup log file %1s during log file rollover.";

// The file handler's variables, only for objects of a file handler class.
DmrFileHandlerVars* varsOf(DmrObject* handler) {
    if (handler == nullptr || handler->objClass == nullptr) return nullptr;
    // The allocator's address serves as the type test: only objects whose vars came from this
    // function have the layout that the cast below assumes.
    if (handler->objClass->allocVars != DmrFileHandlerFAllocVars) return nullptr;
    return static_cast<DmrFileHandlerVars*>(handler->vars);
}

void reportPlatform(const DmrFileHandlerVars* vars, CxResult r) {
    if (cxSucceeded(r)) return;
    // The handler's own callback comes first; the toolkit's logger is used only when none is set.
    if (vars->platformErr != nullptr)
        vars->platformErr(r);
    else
        DmrReportPlatformErr(r);
}

// The write path's problems as the handler reports them.
class VarsReport final : public DmrMPReport {
public:
    explicit VarsReport(const DmrFileHandlerVars* vars) : vars_(vars) {}
    void platformError(CxResult r) override { reportPlatform(vars_, r); }
    void activeReadFailed(const std::string& path) override { warn(kKeyReadFailed, kTextReadFailed, path); }
    void backupWriteFailed(const std::string& path) override { warn(kKeyWriteFailed, kTextWriteFailed, path); }

private:
    void warn(int key, const char* text, const std::string& path) const {
        // These two warnings are optional and need both the switch and a log callback, whereas
        // platformError is passed on regardless of the switch. The argument list is a type marker,
        // its value and a closing 0.
        if (vars_->logInternalErrs && vars_->log != nullptr)
            vars_->log(DMR_LEVEL_WARN, key, text, DMR_PARM_STRING, path.c_str(), 0);
    }
    const DmrFileHandlerVars* vars_;
};

// Path of file k of the handler's set ("" when memory runs out).
std::string fileOf(const DmrFileHandlerVars* vars, int k) {
    // The name is allocated by the call below and owned by the KubText, which frees it on return,
    // after the result has been copied into a std::string.
    char* name = nullptr;
    const int made = dmrSetFileNameParts(&name, vars->dir, vars->base, k, vars->ext);
    const KubText owned(name);
    return made != 0 && name != nullptr ? std::string(name) : std::string();
}

// Built afresh for each use, so changed limits or names take effect at the next write. The set
// points at vars->file itself, so a reopen inside the write path updates the handler too. The
// lambdas keep the vars pointer, so the set must not outlive the handler's variables.
DmrMPFileSet setOf(DmrFileHandlerVars* vars) {
    return DmrMPFileSet{&vars->file,
                        vars->path != nullptr ? vars->path : "",
                        [vars](int k) { return fileOf(vars, k); },
                        vars->maxFiles,
                        static_cast<uint64_t>(vars->maxFileBytes),
                        static_cast<mode_t>(vars->filePermission),
                        [vars] { dmrFileHandlerMakeDirs(vars); }};
}

// Writes text (already in the file's code set) under the semaphore.
void writeShared(DmrFileHandlerVars* vars, const char* bytes, size_t length) {
    // Without the semaphore the text is dropped; the failed lock has already been reported.
    if (dmrMultiProcFileHandlerLockSem(vars) != 1) return;
    DmrMPFileSet set = setOf(vars);
    VarsReport report(vars);
    dmrMPWriteLocked(set, bytes, length, report);
    dmrMultiProcFileHandlerUnlockSem(vars);
    // Read after the semaphore is given back, so other processes may already have appended more.
    // It is only a snapshot: the rotation test measures the file again under the semaphore. The
    // descriptor can be negative here when a reopen failed.
    int64_t size = 0;
    if (vars->file.fd >= 0 && cxSucceeded(CxFileGetSize(&vars->file, &size))) vars->size = static_cast<uint64_t>(size);
}

}  // namespace

int dmrMultiProcFileHandlerSemKey(int configured) { return configured != 0 ? configured : CX_SEM_DEFAULT_KEY; }

char dmrMultiProcFileHandlerInitSem(DmrFileHandlerVars* vars) {
    const CxResult r = CxSemOpen(&vars->semaphore, dmrMultiProcFileHandlerSemKey(vars->semaphoreKey));
    if (!cxSucceeded(r)) {
        reportPlatform(vars, r);
        return 0;
    }
    // Set only on success, so a failed open is tried again by the next lock or file open.
    vars->semaphoreReady = 1;
    return 1;
}

char dmrMultiProcFileHandlerLockSem(DmrFileHandlerVars* vars) {
    // At most two rounds. If the first lock gives EIDRM, semaphoreReady is cleared, the second
    // round opens a new set and locks that one; if this fails as well, the error is reported and 0
    // returned.
    for (int attempt = 0;; ++attempt) {
        if (!vars->semaphoreReady && dmrMultiProcFileHandlerInitSem(vars) != 1) return 0;
        const CxResult taken = CxSemLock(&vars->semaphore);
        if (cxSucceeded(taken)) return 1;
        // The set was removed (an administrator's ipcrm): open a new one and
        // try once more, so that the event is not lost.
        const bool gone = taken.code == EIDRM || taken.code == EINVAL;
        // Cleared even when no further round follows, so that the next event starts with a fresh
        // open.
        if (gone) vars->semaphoreReady = 0;
        if (!gone || attempt > 0) {
            reportPlatform(vars, taken);
            return 0;
        }
    }
}

void dmrMultiProcFileHandlerUnlockSem(DmrFileHandlerVars* vars) {
    reportPlatform(vars, CxSemUnlock(&vars->semaphore));
}

// Forwards to the function of the same name that takes a file set, and does not take the semaphore
// itself.
void dmrMultiProcFileHandlerDoRollover(DmrFileHandlerVars* vars) {
    VarsReport report(vars);
    dmrMultiProcFileHandlerDoRollover(setOf(vars), report);
}

void dmrMultiProcFileHandlerRollActiveLog(DmrFileHandlerVars* vars) {
    VarsReport report(vars);
    dmrMultiProcFileHandlerRollActiveLog(setOf(vars), report);
}

void DmrMultiProcFileHandlerFOpen(DmrObject* handler) {
    DmrFileHandlerVars* vars = varsOf(handler);
    if (vars == nullptr || vars->path == nullptr || vars->isOpen) return;
    // A failure here or at the file open leaves isOpen at 0, so the next event repeats the whole
    // sequence.
    if (!vars->semaphoreReady && dmrMultiProcFileHandlerInitSem(vars) != 1) return;
    dmrFileHandlerMakeDirs(vars);
    // Always appended to, never truncated: other processes write into it.
    const CxResult opened = dmrMPOpenActive(&vars->file, vars->path, static_cast<mode_t>(vars->filePermission));
    if (!cxSucceeded(opened)) {
        reportPlatform(vars, opened);
        return;
    }
    struct stat st {};
    if (fstat(vars->file.fd, &st) == 0) {
        vars->openDevice = st.st_dev;
        vars->openInode = st.st_ino;
    }
    vars->isOpen = 1;
}

void DmrMultiProcFileHandlerFClose(DmrObject* handler) {
    DmrFileHandlerVars* vars = varsOf(handler);
    if (vars == nullptr || !vars->isOpen) return;
    // A reopen that failed under the semaphore left no descriptor to close.
    if (vars->file.fd >= 0) reportPlatform(vars, CxFileClose(&vars->file));
    // Only the file is closed. The semaphore stays ready and is used again by the next open.
    vars->isOpen = 0;
}

void DmrMultiProcFileHandlerFProcess(DmrObject* handler, DmrEvent* event) {
    DmrFileHandlerVars* vars = varsOf(handler);
    if (vars == nullptr || handler->enabled.load() == 0) return;
    // Opens on demand; when that fails the event ends here, without reaching the basic object's
    // log step below.
    if (!vars->isOpen) DmrMultiProcFileHandlerFOpen(handler);
    if (!vars->isOpen) return;
    if (char* text = dmrIntlHandlerDoFmt(handler, event)) {
        const int length = static_cast<int>(KubStringLen(text));
        if (vars->codeSet == nullptr) {
            writeShared(vars, text, static_cast<size_t>(length));
        } else {
            // The converted length can differ from the original one, so it is this count that goes
            // to the write.
            int converted = 0;
            char* local = pov_fromu_alloc(vars->codeSet, text, length, &converted);
            if (local != nullptr)
                writeShared(vars, local, static_cast<size_t>(converted));
            else
                reportPlatform(vars, cxResultError(ENOMEM));
            pov_free(local);
        }
        KubMemoryFree(text);
    }
    // Runs even when formatting, conversion or writing failed, since those affect only this
    // handler's own output.
    DmrBasicObjectFLog(handler, event);
}
