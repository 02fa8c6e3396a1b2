// A process-wide stop pipe: blocking waits watch its read end beside their
// own descriptors; closing its write end makes every current and later wait
// return at once. The client and the listening socket sides have one each.
#pragma once

#include <poll.h>

#include <atomic>
#include <cstddef>

namespace zor {

class StopPipe {
public:
    enum WaitResult { kReady, kTimedOut, kStopping, kError };

    // Makes a new pipe (closing an old one). 0, or an errno value.
    int create();
    // Closes the write end; from then on every wait reports kStopping. 0, or
    // an errno value (the pipe then counts as stopped all the same).
    int stop();
    // Closes both ends.
    void close();

    // Waits until one of fds has one of its events (their revents are set),
    // or the pipe is stopped (which wins), for at most timeoutSec seconds:
    // forever when forever is set, one look when timeoutSec is 0 or less.
    // kError leaves errno set.
    WaitResult wait(struct pollfd* fds, size_t count, int timeoutSec, bool forever);
    // The same for one descriptor; *revents (may be NULL) gets its events.
    WaitResult wait(int fd, short events, int timeoutSec, bool forever, short* revents);

private:
    std::atomic<int> readFd_{-1};
    std::atomic<int> writeFd_{-1};
    std::atomic<bool> stopped_{false};
};

}  // namespace zor
