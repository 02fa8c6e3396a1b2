// The toolkit's API lock.
//
// The lock is a statically initialised mutex rather than one made on the
// first call: two threads making their first calls at once could otherwise
// each make a mutex of their own, and a close racing a call could free the
// mutex under it. What callers can observe is kept: the lock "exists" from
// the first lock until the toolkit closes, and again after the next lock.
#include <pthread.h>

#include <atomic>
#include <cerrno>

#include "cxmutex.h"
#include "dmrintl.h"

namespace {

pthread_mutex_t DMR_TK_API_MUTEX = PTHREAD_MUTEX_INITIALIZER;
std::atomic<char> DMR_TK_API_MUTEX_EXISTS{0};
// Lock and unlock failures go to the toolkit's error log, as every other
// platform error does; it stays silent while the toolkit is closed.
std::atomic<void (*)(CxResult)> apiMutexReporter{DmrReportPlatformErr};

void report(int rc) {
    if (auto* reporter = apiMutexReporter.load()) reporter(cxResultError(rc));
}

}  // namespace

int dmrAPIMutexLock() {
    const int rc = pthread_mutex_lock(&DMR_TK_API_MUTEX);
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
