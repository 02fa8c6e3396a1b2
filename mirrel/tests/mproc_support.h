// Support of the multi-process tests: private semaphore keys that are
// removed again, and forked children that never return into the test.
#pragma once

#include <gtest/gtest.h>
#include <sys/ipc.h>
#include <sys/sem.h>
#include <sys/wait.h>
#include <unistd.h>

#include <functional>

namespace mproctest {

// A semaphore key of this test process alone; the set behind it is removed
// when the object goes away.
class PrivateKey {
public:
    PrivateKey() : key_(0x4D500000 ^ (static_cast<int>(getpid()) << 6) ^ ++counter_) { removeSet(); }
    ~PrivateKey() { removeSet(); }
    PrivateKey(const PrivateKey&) = delete;
    PrivateKey& operator=(const PrivateKey&) = delete;
    int key() const { return key_; }

private:
    void removeSet() const {
        const int id = semget(key_, 0, 0);
        if (id >= 0) (void)semctl(id, 0, IPC_RMID);
    }
    int key_;
    static inline int counter_ = 0;
};

// Forks a child that runs body and ends with its result as exit status.
inline pid_t forkChild(const std::function<int()>& body) {
    const pid_t pid = fork();
    if (pid == 0) _exit(body());
    return pid;
}

// Waits for a child and gives its exit status (-1 when it did not exit).
inline int reap(pid_t pid) {
    int raw = 0;
    if (waitpid(pid, &raw, 0) != pid) return -1;
    return WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
}

}  // namespace mproctest
