// The agent's time arithmetic: formatting, local time to UTC, and the seconds
// until the next run of a periodic event or of a calendar schedule. Times are
// time_t seconds (64-bit); protocol times are milliseconds. None of it keeps
// state; all of it but zorFormatTime's use of the current time is re-entrant.
#pragma once

#include <cstddef>
#include <cstdint>
#include <ctime>

// A periodic event; the scheduler keeps one per command.
struct ScheduleEvent {
    time_t start;   // first occurrence
    time_t end;     // last moment an occurrence may fall on; 0 = no end
    time_t period;  // seconds between occurrences; <= 0: every moment after start is due
};

inline constexpr int ZOR_INTERVAL_ONCE = 0;
inline constexpr int ZOR_INTERVAL_DAYS = 1;
inline constexpr int ZOR_INTERVAL_WEEKS = 2;
inline constexpr int ZOR_INTERVAL_MONTHS = 3;

// A calendar schedule: once, or every value days, weeks or months.
struct ScheduleInterval {
    int type;   // ZOR_INTERVAL_*
    int value;  // number of days, weeks or months
};

// strftime of the local time of t (t <= 0: now) with format (NULL or "":
// "%Y-%m-%d-%H.%M.%S.000000") into at most size - 1 bytes; the number of
// characters written, 0 when it does not fit.
size_t zorFormatTime(char* buffer, size_t size, const char* format, time_t t);
// The same for the UTC time of t (any t, the epoch included).
size_t zorFormatUtcTime(char* buffer, size_t size, const char* format, time_t t);
// A millisecond time in decimal text as seconds (truncated).
int64_t serverTimeStringtoAgentTime(const char* text);
// Shifts *t from local time to UTC: adds the zone's standard offset and
// takes an hour off while daylight-saving time is in force now.
void correctWithTimeZone(time_t* t);
// 0 when a == b, 1 when a > b, 2 when a < b.
int compareAgentTime(time_t a, time_t b);
// time(NULL) + offset.
time_t getNowWithOffset(time_t offset);

// Seconds from now to the event's next occurrence: 0 due now, -1 none left.
time_t giveSecondsToEvent(const ScheduleEvent* event);
time_t giveSecondsToEventAtTime(const ScheduleEvent* event, time_t now);
// The same for a calendar schedule; the days and weeks forms write their
// period into *event. -1 when there is no next occurrence.
time_t giveSecondsToDateEvent(ScheduleEvent* event, const ScheduleInterval* interval);
time_t giveSecondsToDateEventAtTime(ScheduleEvent* event, const ScheduleInterval* interval, time_t now);
