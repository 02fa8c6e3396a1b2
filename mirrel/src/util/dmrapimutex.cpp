// The toolkit's API lock.
//
// The lock is a statically initialised mutex rather than one made on the
// first call: two threads making their first calls at once could otherwise
// each make a mutex of their own, and a close racing a call could free the
// mutex under it. What callers can observe is kept: the lock "exists" from
// the first lock until the toolkit closes, and again after the next lock.
//
// Checked builds (QAM_LOCK_CHECKS) make it an error-checking mutex: a class
// operation or callback that calls a public function re-locks on its own
// thread, which then stops the program at once with the reason instead of
// hanging until a time-out.
#include <pthread.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>

#include "cxmutex.h"
#include "dmrintl.h"

namespace {

#ifdef QAM_LOCK_CHECKS
pthread_mutex_t DMR_TK_API_MUTEX = PTHREAD_ERRORCHECK_MUTEX_INITIALIZER_NP;
#else
pthread_mutex_t DMR_TK_API_MUTEX = PTHREAD_MUTEX_INITIALIZER;
#endif
std::atomic<char> DMR_TK_API_MUTEX_EXISTS{0};
// Lock and unlock failures go to the toolkit's error log, as every other
// platform error does; it stays silent while the toolkit is closed.
std::atomic<void (*)(CxResult)> apiMutexReporter{DmrReportPlatformErr};

void report(int rc) {
    if (auto* reporter = apiMutexReporter.load()) reporter(cxResultError(rc));
}

// A lock taken twice by its holder or released by a thread that does not
// hold it: only an error-checking mutex answers so.
[[noreturn]] void misuse(const char* what) {
    std::fprintf(stderr, "logging toolkit: API lock %s\n", what);
    std::abort();
}

}  // namespace

int dmrAPIMutexLock() {
    const int rc = pthread_mutex_lock(&DMR_TK_API_MUTEX);
    if (rc == EDEADLK) misuse("taken again by the thread that holds it (a callback called a public function)");
    if (rc != 0) {
        report(rc);
        return 0;
    }
    DMR_TK_API_MUTEX_EXISTS.store(1);
    return 1;
}

void dmrAPIMutexUnlock() {
    if (DMR_TK_API_MUTEX_EXISTS.load() == 0) return;
    const int rc = pthread_mutex_unlock(&DMR_TK_API_MUTEX);
    if (rc == EPERM) misuse("released by a thread that does not hold it");
    if (rc != 0) report(rc);
}

CxResult dmrAPIMutexDestroy() {
    // A held lock must not be marked gone: its holder's unlock would then be
    // skipped and every later call would block.
    const int rc = pthread_mutex_trylock(&DMR_TK_API_MUTEX);
    if (rc != 0) return cxResultError(rc);
    DMR_TK_API_MUTEX_EXISTS.store(0);
    pthread_mutex_unlock(&DMR_TK_API_MUTEX);
    return cxResultOk();
}

char dmrAPIMutexExists() { return DMR_TK_API_MUTEX_EXISTS.load(); }

void dmrAPIMutexSetReporter(void (*reporter)(CxResult)) { apiMutexReporter.store(reporter); }
