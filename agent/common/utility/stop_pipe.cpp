/*
 * Turns a pipe into a latch for blocking waits: stop() sets a flag and closes the write end, and
 * the poll inside wait() then sees the read end hang up beside the caller's descriptors. Both ends
 * are atomics that closing swaps for -1 first, so two threads closing at once cannot close the
 * same descriptor twice. create() has to run before a blocked wait can be woken.
 */
#include "agent/common/utility/stop_pipe.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <climits>
#include <vector>

namespace zor {

namespace {

void closeFd(std::atomic<int>& fd) {
    const int old = fd.exchange(-1);
    if (old >= 0) ::close(old);
}

}  // namespace

int StopPipe::create() {
    close();
    int ends[2];
    // On failure both ends stay -1 and stopped_ keeps its earlier value.
    if (pipe2(ends, O_CLOEXEC) != 0) return errno;
    readFd_.store(ends[0]);
    writeFd_.store(ends[1]);
    stopped_.store(false);
    return 0;
}

int StopPipe::stop() {
    stopped_.store(true);
    const int old = writeFd_.exchange(-1);
    if (old >= 0 && ::close(old) != 0) return errno;
    return 0;
}

void StopPipe::close() {
    closeFd(writeFd_);
    closeFd(readFd_);
}

StopPipe::WaitResult StopPipe::wait(struct pollfd* fds, size_t count, int timeoutSec, bool forever) {
    for (size_t i = 0; i < count; ++i) fds[i].revents = 0;
    if (stopped_.load()) return kStopping;
    // The descriptors and the pipe's read end in one poll set; the pipe
    // becomes readable (end of file) when its write end is closed.
    std::vector<struct pollfd> set(fds, fds + count);
    const int pipeFd = readFd_.load();
    set.push_back({pipeFd, POLLIN, 0});  // poll ignores a negative descriptor
    using Clock = std::chrono::steady_clock;
    const auto deadline = Clock::now() + std::chrono::seconds(timeoutSec > 0 ? timeoutSec : 0);
    for (;;) {
        int timeoutMs = -1;
        if (!forever) {
            // Rounded up: with 0.4 ms left poll gets 1, not 0, which would end the wait early.
            const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now()).count();
            timeoutMs = left <= 0 ? 0 : left > INT_MAX ? INT_MAX : static_cast<int>(left);
        }
        const int ready = poll(set.data(), set.size(), timeoutMs);
        // The deadline is fixed, so a signal shortens the next poll instead of restarting the full
        // timeout.
        if (ready < 0 && errno == EINTR) continue;
        if (ready < 0) return kError;
        // Checked before the descriptors, so a stop hides their events and their revents stay 0.
        if (set.back().revents != 0 || stopped_.load()) return kStopping;
        if (ready > 0) {
            for (size_t i = 0; i < count; ++i) fds[i].revents = set[i].revents;
            return kReady;
        }
        if (timeoutMs == 0 || (!forever && Clock::now() >= deadline)) return kTimedOut;
    }
}

StopPipe::WaitResult StopPipe::wait(int fd, short events, int timeoutSec, bool forever, short* revents) {
    struct pollfd one = {fd, events, 0};
    const WaitResult result = wait(&one, 1, timeoutSec, forever);
    if (revents != nullptr) *revents = one.revents;
    return result;
}

}  // namespace zor
