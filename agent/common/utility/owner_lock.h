// A lock that knows its owner: other threads wait for it, while the thread
// that holds it may take it again, and is told that its hold is an inner
// one. For work that must not run beside itself but may call itself back on
// the same thread (an upload whose reply asks for a scan that uploads).
#pragma once

#include <condition_variable>
#include <mutex>
#include <thread>

namespace zor {

class OwnerLock {
public:
    // Holds the lock for a scope.
    class Hold {
    public:
        explicit Hold(OwnerLock& lock);
        ~Hold();
        Hold(const Hold&) = delete;
        Hold& operator=(const Hold&) = delete;
        // True when the thread already held the lock when this hold began.
        bool nested() const { return nested_; }

    private:
        OwnerLock& lock_;
        bool nested_;
    };

    // True when the calling thread holds the lock.
    bool heldByMe();

private:
    std::mutex mutex_;
    std::condition_variable released_;
    std::thread::id owner_;
    int depth_ = 0;
};

}  // namespace zor
