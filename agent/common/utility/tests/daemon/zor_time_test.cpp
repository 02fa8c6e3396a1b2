/*
 * Checks schedule arithmetic, time conversions and connection probabilities against answers worked
 * out independently. For periodic and monthly events, slow reference functions walk the
 * occurrences one at a time, and many values of now go through both; fixed cases pin the edges.
 * Waits are in seconds, with 0 for due now and -1 for no further occurrence. mktime and
 * localtime_r read the process's time zone, so the calendar tests set a ZoneGuard before they
 * compute local times.
 */
#include "agent/common/utility/zor_time.h"

#include <gtest/gtest.h>

#include <random>
#include <string>

#include "agent/common/utility/connProb.h"
#include "qamtest.h"

namespace {

// The next occurrence by walking the occurrences one by one.
time_t steppedSecondsToEvent(const ScheduleEvent& e, time_t now) {
    if (e.end != 0 && now > e.end) return -1;
    if (now <= e.start) return e.start - now;
    // Without a positive period the event is due continuously from its start, so the wait is 0;
    // returning here also keeps the loop below from running forever.
    if (e.period <= 0) return 0;
    time_t next = e.start;
    while (next < now) next += e.period;
    // Start 1000, period 600 and now 1900 step to 2200, so an end of 2000 leaves no occurrence
    // although now is still before the end.
    if (e.end != 0 && next > e.end) return -1;
    return next - now;
}

TEST(PeriodicEvent, DocumentedCases) {
    ScheduleEvent e{1000, 0, 600};
    EXPECT_EQ(giveSecondsToEventAtTime(&e, 900), 100);
    EXPECT_EQ(giveSecondsToEventAtTime(&e, 1000), 0);
    EXPECT_EQ(giveSecondsToEventAtTime(&e, 1600), 0);
    EXPECT_EQ(giveSecondsToEventAtTime(&e, 1601), 599);
    e.end = 2000;
    EXPECT_EQ(giveSecondsToEventAtTime(&e, 1900), -1);  // next at 2200
    EXPECT_EQ(giveSecondsToEventAtTime(&e, 2001), -1);
    const ScheduleEvent always{1000, 0, 0};
    EXPECT_EQ(giveSecondsToEventAtTime(&always, 5000), 0);
    EXPECT_EQ(giveSecondsToEventAtTime(&always, 999), 1);
}

TEST(PeriodicEvent, AgreesWithSteppingThroughOccurrences) {
    std::mt19937_64 random(15);
    for (int round = 0; round < 20000; ++round) {
        ScheduleEvent e{};
        e.start = static_cast<time_t>(random() % 5000);
        e.period = static_cast<time_t>(random() % 700) - 50;  // some <= 0
        e.end = random() % 3 == 0 ? 0 : e.start + static_cast<time_t>(random() % 4000);
        const time_t now = static_cast<time_t>(random() % 10000);
        ASSERT_EQ(giveSecondsToEventAtTime(&e, now), steppedSecondsToEvent(e, now))
            << "start " << e.start << " end " << e.end << " period " << e.period << " now " << now;
    }
}

TEST(PeriodicEvent, FarApartTimesDoNotOverflow) {
    // now minus start is exactly INT64_MAX here, so adding even one period to the difference, as
    // rounding up might, would overflow. Stepping would take far too long, so only the range of
    // the wait is checked.
    const ScheduleEvent e{INT64_MIN / 2, 0, 7};
    const time_t wait = giveSecondsToEventAtTime(&e, INT64_MAX / 2);
    EXPECT_GE(wait, 0);
    EXPECT_LT(wait, 7);
}

TEST(DateEvent, AStartStillAheadIsTheAnswerForEveryType) {
    for (int type : {ZOR_INTERVAL_ONCE, ZOR_INTERVAL_DAYS, ZOR_INTERVAL_WEEKS, ZOR_INTERVAL_MONTHS, 7}) {
        ScheduleEvent e{1010, 0, 0};
        const ScheduleInterval interval{type, 1};
        EXPECT_EQ(giveSecondsToDateEventAtTime(&e, &interval, 1000), 10) << type;
    }
}

TEST(DateEvent, PastSingleEventAndUnknownTypeHaveNoNext) {
    ScheduleEvent e{1000, 0, 0};
    const ScheduleInterval once{ZOR_INTERVAL_ONCE, 1};
    EXPECT_EQ(giveSecondsToDateEventAtTime(&e, &once, 2000), -1);
    const ScheduleInterval other{9, 1};
    EXPECT_EQ(giveSecondsToDateEventAtTime(&e, &other, 2000), -1);
}

TEST(DateEvent, DaysAndWeeksSetThePeriodAndStep) {
    const time_t now = 1700000000;
    // The start lies 262800 seconds back. The next two-day step falls 345600 seconds after it,
    // which is 82800 ahead of now. The call also stores the step in e.period, so the event must be
    // writable.
    ScheduleEvent e{now - (3 * 86400 + 3600), 0, 0};
    const ScheduleInterval days{ZOR_INTERVAL_DAYS, 2};
    EXPECT_EQ(giveSecondsToDateEventAtTime(&e, &days, now), 82800);
    EXPECT_EQ(e.period, 172800);
    ScheduleEvent w{now - 100, 0, 0};
    const ScheduleInterval weeks{ZOR_INTERVAL_WEEKS, 3};
    EXPECT_EQ(giveSecondsToDateEventAtTime(&w, &weeks, now), 3 * 604800 - 100);
    EXPECT_EQ(w.period, 3 * 604800);
}

// Converts calendar values, with months counted from 1, in the current zone. The -1 in tm_isdst
// lets mktime decide whether daylight saving applies; leaving it 0 would shift summer times by an
// hour.
time_t localTime(int year, int month, int day, int hour, int minute) {
    struct tm tm {};
    tm.tm_year = year - 1900;
    tm.tm_mon = month - 1;
    tm.tm_mday = day;
    tm.tm_hour = hour;
    tm.tm_min = minute;
    tm.tm_isdst = -1;
    return mktime(&tm);
}

int daysIn(int year, int month) {
    static const int days[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    const bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
    return month == 2 && leap ? 29 : days[month - 1];
}

// The occurrences of a monthly schedule worked out on the calendar: a day
// the target month lacks moves to the 1st of the month after, and stays on
// the 1st from then on; each occurrence is then made fresh by mktime.
time_t steppedMonthly(int year, int month, int day, int hour, int minute, int value, time_t now) {
    time_t next = localTime(year, month, day, hour, minute);
    // An occurrence equal to now is passed over, unlike in steppedSecondsToEvent, so the result is
    // strictly later than now. The loop needs a positive value to end.
    while (next <= now) {
        month += value;
        while (month > 12) {
            month -= 12;
            ++year;
        }
        // The changed day is kept for later turns: 31 January 2023 plus one month finds no 31
        // February and becomes 1 March, and the next step gives 1 April.
        if (day > daysIn(year, month)) {
            day = 1;
            if (++month > 12) {
                month = 1;
                ++year;
            }
        }
        // Recomputing from calendar fields keeps the local hour; adding a fixed number of seconds
        // would be an hour out after a daylight saving change.
        next = localTime(year, month, day, hour, minute);
    }
    return next;
}

class MonthlySchedule : public ::testing::TestWithParam<const char*> {};

TEST_P(MonthlySchedule, StepsTheCalendarAcrossDaylightSavingChanges) {
    qamtest::ZoneGuard zone(GetParam());
    struct Case {
        int year, month, day, hour, minute, value;
    };
    // 31 August 2022 with a step of 5 gives 31 January, then 1 July because June has 30 days, then
    // 1 December. The 2024 row meets a 29-day February, and the rows on 29 October and 26 March
    // start on days when Berlin changes its clocks.
    const Case cases[] = {
        {2023, 1, 31, 10, 0, 1}, {2023, 1, 15, 10, 0, 1}, {2023, 2, 28, 23, 30, 1}, {2024, 1, 31, 0, 15, 1},
        {2023, 3, 31, 12, 0, 2}, {2023, 10, 29, 1, 30, 1}, {2022, 8, 31, 10, 0, 5}, {2023, 3, 26, 10, 0, 12},
    };
    for (const Case& c : cases) {
        const time_t start = localTime(c.year, c.month, c.day, c.hour, c.minute);
        // Every "now" over two years, a day and a half apart, catches each step.
        for (time_t now = start + 1; now < start + 2 * 366 * 86400; now += 129600) {
            // Made anew each time, since the function can write to the event, as it does with the
            // period for days and weeks.
            ScheduleEvent e{start, 0, 0};
            const ScheduleInterval interval{ZOR_INTERVAL_MONTHS, c.value};
            const time_t expected = steppedMonthly(c.year, c.month, c.day, c.hour, c.minute, c.value, now) - now;
            ASSERT_EQ(giveSecondsToDateEventAtTime(&e, &interval, now), expected)
                << GetParam() << " start " << c.year << "-" << c.month << "-" << c.day << " " << c.hour << ":"
                << c.minute << " now " << now;
        }
    }
}

TEST_P(MonthlySchedule, KeepsTheLocalHourInSummerAndWinter) {
    qamtest::ZoneGuard zone(GetParam());
    const time_t start = localTime(2023, 1, 31, 10, 0);
    ScheduleEvent e{start, 0, 0};
    const ScheduleInterval interval{ZOR_INTERVAL_MONTHS, 1};
    const time_t feb15 = localTime(2023, 2, 15, 12, 0);
    EXPECT_EQ(feb15 + giveSecondsToDateEventAtTime(&e, &interval, feb15), localTime(2023, 3, 1, 10, 0));
    const time_t mar2 = localTime(2023, 3, 2, 12, 0);
    // Berlin went over to summer time on 26 March 2023, so this wait is one hour shorter than the
    // difference between the two wall-clock times.
    EXPECT_EQ(mar2 + giveSecondsToDateEventAtTime(&e, &interval, mar2), localTime(2023, 4, 1, 10, 0));
    for (int month = 2; month <= 12; ++month) {
        const time_t now = localTime(2023, month, 10, 0, 0);
        const time_t next = now + giveSecondsToDateEventAtTime(&e, &interval, now);
        struct tm tm {};
        localtime_r(&next, &tm);
        EXPECT_EQ(tm.tm_hour, 10) << "month " << month;
        EXPECT_EQ(tm.tm_mday, 1) << "month " << month;
    }
}

// Test names may not contain the slash of a zone name. Every zone but UTC maps to the same name
// here, so a third zone needs a branch of its own, as names must be unique.
std::string zoneTestName(const ::testing::TestParamInfo<const char*>& param) {
    return std::string(param.param) == "UTC" ? "UTC" : "Berlin";
}
INSTANTIATE_TEST_SUITE_P(Zones, MonthlySchedule, ::testing::Values("UTC", "Europe/Berlin"), zoneTestName);

TEST(DateEvent, MonthlyWithoutAPositiveCountOrReachableDateHasNoNext) {
    ScheduleEvent e{1000, 0, 0};
    const ScheduleInterval zero{ZOR_INTERVAL_MONTHS, 0};
    EXPECT_EQ(giveSecondsToDateEventAtTime(&e, &zero, 5000), -1);
    const ScheduleInterval negative{ZOR_INTERVAL_MONTHS, -3};
    EXPECT_EQ(giveSecondsToDateEventAtTime(&e, &negative, 5000), -1);
    // The largest count lands millions of years ahead, without overflow.
    const ScheduleInterval huge{ZOR_INTERVAL_MONTHS, 2147483647};
    // The step is about 179 million years, or 5.6e15 seconds, which is above 2^52 (4.5e15) and
    // shows that the month count was not cut or wrapped.
    EXPECT_GT(giveSecondsToDateEventAtTime(&e, &huge, 5000), static_cast<time_t>(1) << 52);
    // A start before any usable calendar cannot be stepped to now.
    ScheduleEvent ancient{-(static_cast<time_t>(1) << 50), 0, 0};
    const ScheduleInterval monthly{ZOR_INTERVAL_MONTHS, 1};
    EXPECT_EQ(giveSecondsToDateEventAtTime(&ancient, &monthly, 5000), -1);
}

TEST(AgentTime, ServerMillisecondsAsSeconds) {
    EXPECT_EQ(serverTimeStringtoAgentTime("1700000000999"), 1700000000);
    EXPECT_EQ(serverTimeStringtoAgentTime("-1500"), -1);
    EXPECT_EQ(serverTimeStringtoAgentTime("x"), 0);
}

TEST(AgentTime, CompareAndNow) {
    EXPECT_EQ(compareAgentTime(5, 5), 0);
    // The results are codes, not a sign: 1 for a later first argument and 2 for an earlier one.
    EXPECT_EQ(compareAgentTime(6, 5), 1);
    EXPECT_EQ(compareAgentTime(4, 5), 2);
    const time_t before = time(nullptr);
    const time_t got = getNowWithOffset(-100);
    EXPECT_GE(got, before - 100);
    EXPECT_LE(got, time(nullptr) - 100);
}

TEST(AgentTime, FormatMatchesStrftime) {
    qamtest::ZoneGuard zone("Europe/Berlin");
    const time_t t = localTime(2023, 7, 4, 9, 5);
    char buffer[64];
    EXPECT_EQ(zorFormatTime(buffer, sizeof buffer, nullptr, t), 26u);
    EXPECT_STREQ(buffer, "2023-07-04-09.05.00.000000");
    EXPECT_EQ(zorFormatTime(buffer, sizeof buffer, "%d/%m", t), 5u);
    EXPECT_STREQ(buffer, "04/07");
    // Time 0 means now; an empty format the default.
    const time_t now = time(nullptr);
    struct tm tm {};
    localtime_r(&now, &tm);
    char expected[64];
    strftime(expected, sizeof expected, "%Y-%m-%d-%H", &tm);
    ASSERT_GT(zorFormatTime(buffer, sizeof buffer, "", 0), 0u);
    // Thirteen characters reach to the hour, so a second or minute passing between the two clock
    // readings does no harm.
    EXPECT_EQ(std::string(buffer).substr(0, 13), expected);
    EXPECT_EQ(std::string(buffer).substr(19), ".000000");
    // Too small a buffer: nothing.
    EXPECT_EQ(zorFormatTime(buffer, 10, nullptr, t), 0u);
}

TEST(AgentTime, LocalToUtcUsesTheCurrentOffset) {
    for (const char* zoneName : {"UTC", "Europe/Berlin", "America/New_York", "XYZ-5:30"}) {
        qamtest::ZoneGuard zone(zoneName);
        const time_t now = time(nullptr);
        struct tm tm {};
        localtime_r(&now, &tm);
        // Reading local clock fields as UTC gives now shifted by the zone offset. For XYZ-5:30
        // that is 19800 seconds ahead, since a POSIX zone string counts west as positive. The call
        // below must remove that shift.
        time_t wallClockAsUtc = timegm(&tm);
        correctWithTimeZone(&wallClockAsUtc);
        EXPECT_NEAR(static_cast<double>(wallClockAsUtc), static_cast<double>(now), 2.0) << zoneName;
    }
}

// The expected result is old + (observed - old) * elapsed / period, with the fraction held between
// 0 and 1: 43200 of 86400 seconds moves 0.5 halfway to 1.0. With a period of 0 the observation
// replaces the old value.
TEST(ConnectionProbability, WeightsTheObservationByElapsedTime) {
    EXPECT_DOUBLE_EQ(static_cast<double>(updateProbability(0.5L, 86400, 43200, 1.0L)), 0.75);
    EXPECT_DOUBLE_EQ(static_cast<double>(updateProbability(0.5L, 86400, 100000, 1.0L)), 1.0);
    EXPECT_DOUBLE_EQ(static_cast<double>(updateProbability(0.5L, 86400, 0, 1.0L)), 0.5);
    EXPECT_DOUBLE_EQ(static_cast<double>(updateProbability(0.8L, 86400, 21600, 0.0L)), 0.6);
    // Degenerate inputs keep the result a probability.
    EXPECT_DOUBLE_EQ(static_cast<double>(updateProbability(0.5L, 86400, -500, 1.0L)), 0.5);
    EXPECT_DOUBLE_EQ(static_cast<double>(updateProbability(0.5L, 0, 10, 0.0L)), 0.0);
}

TEST(ConnectionProbability, PeriodScalingTruncates) {
    EXPECT_EQ(updatePeriod(3600, 0.75L), 2700);
    EXPECT_EQ(updatePeriod(1000, 0.3599L), 359);
    EXPECT_EQ(updatePeriod(-1000, 0.3599L), -359);
    EXPECT_EQ(updatePeriod(2000000000, 4.0L), 2147483647);
}

}  // namespace
