// The agent's server-synchronised absolute clock: it advances with the
// monotonic counter, immune to changes of the system clock, from the server's
// time at the last synchronisation; the offset between server and agent time
// is kept across restarts in the agent cache. Read by any thread, written by
// the server communication; readers never block (sequence counters), writers
// are serialised. Also the conversions of millisecond times between agent
// and server. qamagent only.
#pragma once

#include <atomic>
#include <cstdint>
#include <ctime>

// Server time minus the agent's local time, in seconds, as last measured.
extern std::atomic<int64_t> agentServerTimeOffset;

// Daemon start, after the agent cache is loaded. 0; 1 when the saved offset
// cannot be read from the agent cache.
int initZorAbsTime();
// The absolute time plus offset; *validity (may be NULL) gets the valid flag.
time_t getZorAbsTimeWithOffset(time_t offset, int* validity);
// The server said our time is out of step: the clock becomes serverSeconds
// now, and valid. 0; 1 when the counter cannot be read (nothing changes).
int adjustZorAbsTime(time_t serverSeconds);
// 1 once the server has confirmed or set the absolute time, else 0.
int isValidTime();
// Sets the valid flag; 0.
int setValidTimeStatus(int flag);
// Stores agentServerTimeOffset in the agent cache; 0, or 1 when refused.
int saveTimeOffset();
// Daemon stop: stores (absolute time - local time) as the offset; 0 or 1.
int disposeAbsoluteTime();

// Millisecond times between the agent (local wall clock counted as UTC) and
// the server (UTC), through the zone's offset and agentServerTimeOffset.
int64_t agentTimeFromServerTime(int64_t serverMs);
int64_t serverTimeFromAgentTime(int64_t agentMs);

namespace zor {

// Where the clock reads its counter (whole seconds; 0, or non-zero when it
// cannot be read) and the wall clock. Tests inject their own; NULL puts the
// system's back.
using AbsTimeCounterFn = int (*)(int64_t* seconds);
using AbsTimeWallClockFn = time_t (*)();
void setAbsTimeSources(AbsTimeCounterFn counter, AbsTimeWallClockFn wallClock);

}  // namespace zor
