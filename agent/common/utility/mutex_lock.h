// Scope owner of a held Mutex: whatever way a function leaves, a lock it took
// is released exactly once.
#pragma once

#include "agent/common/utility/thread_annotations.h"
#include "agent/common/utility/unix/common/system_unix.h"

namespace zor {

class MutexLock {
public:
    explicit MutexLock(Mutex* mutex) ZOR_NO_THREAD_SAFETY_ANALYSIS
        : mutex_(mutex), held_(mutex != nullptr && lockMutex(mutex) == 0) {}
    ~MutexLock() { unlock(); }
    MutexLock(const MutexLock&) = delete;
    MutexLock& operator=(const MutexLock&) = delete;

    // Whether the lock was taken.
    bool held() const { return held_; }
    explicit operator bool() const { return held_; }
    // Releases early; false when the release failed.
    bool unlock() ZOR_NO_THREAD_SAFETY_ANALYSIS {
        if (!held_) return true;
        held_ = false;
        return unlockMutex(mutex_) == 0;
    }

private:
    Mutex* mutex_;
    bool held_;
};

}  // namespace zor
