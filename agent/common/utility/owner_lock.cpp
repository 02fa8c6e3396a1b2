/*
 * Builds a re-entrant lock from an owner id and a depth count; the mutex guards just those two,
 * not the caller's work.
 */
#include "agent/common/utility/owner_lock.h"

namespace zor {

OwnerLock::Hold::Hold(OwnerLock& lock) : lock_(lock) {
    const std::thread::id me = std::this_thread::get_id();
    std::unique_lock<std::mutex> guard(lock_.mutex_);
    nested_ = lock_.depth_ > 0 && lock_.owner_ == me;
    if (!nested_) {
        lock_.released_.wait(guard, [this] { return lock_.depth_ == 0; });
        lock_.owner_ = me;
    }
    ++lock_.depth_;
}

OwnerLock::Hold::~Hold() {
    std::lock_guard<std::mutex> guard(lock_.mutex_);
    // Inner holds only lower the count: 2, then 1, and waiters wake at 0.
    if (--lock_.depth_ == 0) {
        lock_.owner_ = std::thread::id();
        lock_.released_.notify_all();
    }
}

bool OwnerLock::heldByMe() {
    std::lock_guard<std::mutex> guard(mutex_);
    return depth_ > 0 && owner_ == std::this_thread::get_id();
}

}  // namespace zor
