#include "agent/common/utility/zor_time.h"

#include <climits>
#include <cstring>
#include <mutex>

#include "agent/common/trace/logger.h"
#include "agent/common/utility/unix/linux/int64.h"

namespace {

constexpr const char* kDefaultTimeFormat = "%Y-%m-%d-%H.%M.%S.000000";
constexpr time_t kSecondsPerDay = 86400;
constexpr time_t kSecondsPerWeek = 604800;
// A monthly schedule that needs more steps than this to reach now started
// before any calendar the agent deals in; it has no usable next occurrence.
constexpr long kMaxMonthSteps = 12L * 20000;

// Adds months to a broken-down time without overflowing its int fields.
bool addMonths(struct tm& tm, int months) {
    const long long total = static_cast<long long>(tm.tm_year) * 12 + tm.tm_mon + months;
    const long long year = total >= 0 ? total / 12 : (total - 11) / 12;
    if (year > INT_MAX || year < INT_MIN) return false;
    tm.tm_year = static_cast<int>(year);
    tm.tm_mon = static_cast<int>(total - year * 12);
    return true;
}

// The next monthly occurrence after now, stepping from the start in local
// time; a day missing in the target month becomes the 1st of the month that
// mktime normalises it into, and later steps keep the 1st. -1 when none.
time_t nextMonthlyOccurrence(time_t start, int months, time_t now) {
    struct tm tm {};
    if (localtime_r(&start, &tm) == nullptr) return -1;
    time_t next = start;
    for (long step = 0; next <= now; ++step) {
        if (step == kMaxMonthSteps || !addMonths(tm, months)) return -1;
        const int day = tm.tm_mday;
        // Whether the target date is in daylight-saving time is mktime's to
        // find out; the start's flag would move the hour by one across a change.
        tm.tm_isdst = -1;
        next = mktime(&tm);
        if (next < 0) return -1;
        localtime_r(&next, &tm);
        if (tm.tm_mday != day) {
            tm.tm_mday = 1;
            tm.tm_isdst = -1;
            next = mktime(&tm);
            if (next < 0) return -1;
            localtime_r(&next, &tm);
        }
    }
    return next;
}

}  // namespace

namespace {

size_t formatBrokenDown(char* buffer, size_t size, const char* format, time_t t,
                        struct tm* (*convert)(const time_t*, struct tm*)) {
    if (buffer == nullptr || size < 2) {
        if (buffer != nullptr && size == 1) buffer[0] = '\0';
        return 0;
    }
    struct tm tm {};
    if (convert(&t, &tm) == nullptr) {
        buffer[0] = '\0';
        return 0;
    }
    const char* used = format != nullptr && format[0] != '\0' ? format : kDefaultTimeFormat;
    const size_t written = strftime(buffer, size - 1, used, &tm);
    if (written == 0) buffer[0] = '\0';
    return written;
}

}  // namespace

size_t zorFormatTime(char* buffer, size_t size, const char* format, time_t t) {
    return formatBrokenDown(buffer, size, format, t > 0 ? t : time(nullptr), localtime_r);
}

size_t zorFormatUtcTime(char* buffer, size_t size, const char* format, time_t t) {
    return formatBrokenDown(buffer, size, format, t, gmtime_r);
}

int64_t serverTimeStringtoAgentTime(const char* text) { return aToZorInt64(text) / 1000; }

void correctWithTimeZone(time_t* t) {
    if (t == nullptr) return;
    // tzset rewrites the zone globals read below; threads that convert times
    // at once (the commands and inventory threads) take their turn.
    static std::mutex zoneLock;
    const std::lock_guard<std::mutex> hold(zoneLock);
    tzset();
    const time_t now = time(nullptr);
    struct tm tm {};
    localtime_r(&now, &tm);
    ZOR_TRACE_MAX(ZOR_COMP_3RDPARTY, "ZORTIME - Timezone %d, daylight %d", static_cast<int>(timezone), daylight);
    *t += timezone;
    if (daylight != 0 && tm.tm_isdst > 0) *t -= 3600;
}

int compareAgentTime(time_t a, time_t b) {
    if (a == b) return 0;
    return a > b ? 1 : 2;
}

time_t getNowWithOffset(time_t offset) { return time(nullptr) + offset; }

time_t giveSecondsToEvent(const ScheduleEvent* event) { return giveSecondsToEventAtTime(event, getNowWithOffset(0)); }

time_t giveSecondsToEventAtTime(const ScheduleEvent* event, time_t now) {
    if (event == nullptr) return -1;
    // In 128 bits: a start or end far from now cannot overflow the differences.
    const __int128 start = event->start;
    const __int128 end = event->end;
    if (end != 0 && now > end) return -1;
    if (now <= start) return static_cast<time_t>(start - now);
    __int128 wait = 0;
    if (event->period > 0) {
        const __int128 period = event->period;
        wait = (period - (now - start) % period) % period;
    }
    if (end != 0 && now + wait > end) return -1;
    return static_cast<time_t>(wait);
}

time_t giveSecondsToDateEvent(ScheduleEvent* event, const ScheduleInterval* interval) {
    return giveSecondsToDateEventAtTime(event, interval, getNowWithOffset(0));
}

time_t giveSecondsToDateEventAtTime(ScheduleEvent* event, const ScheduleInterval* interval, time_t now) {
    if (event == nullptr || interval == nullptr) return -1;
    ZOR_TRACE_MID(ZOR_COMP_3RDPARTY, "ZORTIME - Date event start %s, end %s, per %s;   type %d, value %d",
                  ZorTraceI64(event->start), ZorTraceI64(event->end), ZorTraceI64(event->period), interval->type,
                  interval->value);
    const __int128 untilStart = static_cast<__int128>(event->start) - now;
    if (untilStart >= 0) return untilStart > INT64_MAX ? INT64_MAX : static_cast<time_t>(untilStart);
    switch (interval->type) {
        case ZOR_INTERVAL_ONCE:
            return -1;
        case ZOR_INTERVAL_DAYS:
            event->period = static_cast<time_t>(interval->value) * kSecondsPerDay;
            ZOR_TRACE_MID(ZOR_COMP_3RDPARTY, "ZORTIME - Days interval %s", ZorTraceI64(event->period));
            return giveSecondsToEventAtTime(event, now);
        case ZOR_INTERVAL_WEEKS:
            event->period = static_cast<time_t>(interval->value) * kSecondsPerWeek;
            ZOR_TRACE_MID(ZOR_COMP_3RDPARTY, "ZORTIME - Weeks interval %s", ZorTraceI64(event->period));
            return giveSecondsToEventAtTime(event, now);
        case ZOR_INTERVAL_MONTHS: {
            time_t next = -1;
            if (interval->value > 0) {
                next = nextMonthlyOccurrence(event->start, interval->value, now);
                if (next < 0) {
                    ZOR_TRACE_MIN(ZOR_COMP_3RDPARTY, "Next scheduled time is too late.");
                    return -1;
                }
            }
            const time_t shown = next < 0 ? event->start : next;
            struct tm tm {};
            localtime_r(&shown, &tm);
            const time_t result = next < 0 ? -1 : next - now;
            ZOR_TRACE_MIN(ZOR_COMP_3RDPARTY, "ZOR_INTERVAL_MONTHS: Next scheduled date is %4i/%02i/%02i, interval=%s",
                          tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday, ZorTraceI64(result));
            return result;
        }
        default:
            return -1;
    }
}
