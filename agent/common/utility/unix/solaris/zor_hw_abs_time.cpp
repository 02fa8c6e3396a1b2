/*
 * Reads the system's monotonic clock as one 64-bit nanosecond count and cuts it down to whole
 * seconds for callers.
 */
#include "agent/common/utility/unix/solaris/zor_hw_abs_time.h"

#include <ctime>

int64_t zorHrTime() {
    struct timespec now {};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<int64_t>(now.tv_sec) * 1000000000 + now.tv_nsec;
}

int getCurrentCounterValue(int64_t* seconds) {
    if (seconds == nullptr) return 1;
    *seconds = zorHrTime() / 1000000000;
    return 0;
}
