/*
 * Checks local_time against the calendar without assuming the machine's zone. Each moment's local
 * fields are read back as if they were UTC, and the difference must look like a real zone offset.
 * The weekday must match the date, and every field must lie in its range. Years far outside the
 * calendar give no value. The no-argument call must fall between two clock readings. A zone set
 * through TZ inside run_in_child must give exact fields.
 */
#include "orvix_testing/child_process.h"
#include "platform/clock.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <ctime>

namespace platform {
namespace {

using namespace std::chrono;

// The moment the local calendar fields stand for, read as if they were UTC.
sys_time<milliseconds> as_utc(const SystemTime& t) {
    const sys_days day = year_month_day{year{t.year}, month{t.month}, std::chrono::day{t.day}};
    return day + hours{t.hour} + minutes{t.minute} + seconds{t.second} +
           milliseconds{t.milliseconds};
}

// Local time is UTC shifted by the zone's offset: whole quarter hours, at most 14 hours away, and
// the weekday belongs to the date.
TEST(LocalTime, FieldsAreTheMomentShiftedByTheZoneOffset) {
    // millis is the expected millisecond field. A moment 750 ms before the epoch falls at second
    // 59.250 of the previous day, so the field is 250 and not negative. The 1900 and 2100 cases
    // lie outside the range of a 32-bit time_t.
    const struct {
        const char* what;
        sys_time<milliseconds> when;
        std::uint16_t millis;
    } cases[] = {
        {"epoch", sys_days{year{1970} / 1 / 1}, 0},
        {"with milliseconds", sys_days{year{2026} / 12 / 12} + 17h + 56min + 33s + 250ms, 250},
        {"just before the epoch", sys_days{year{1970} / 1 / 1} - 750ms, 250},
        {"leap day", sys_days{year{2024} / 2 / 29} + 23h + 59min + 59s + 999ms, 999},
        {"before 1970", sys_days{year{1900} / 3 / 1} + 12h + 1ms, 1},
        {"after 2038", sys_days{year{2100} / 7 / 4} + 6h, 0},
    };
    for (const auto& tc : cases) {
        SCOPED_TRACE(tc.what);
        const auto local = local_time(tc.when);
        ASSERT_TRUE(local.has_value());
        EXPECT_EQ(local->milliseconds, tc.millis);
        // In UTC this difference is zero, and in a zone nine hours east it is +9h.
        const auto offset = as_utc(*local) - tc.when;
        EXPECT_EQ(offset % minutes{15}, milliseconds{0});
        EXPECT_LE(abs(offset), hours{14});
        const weekday wd{
            sys_days{year_month_day{year{local->year}, month{local->month}, day{local->day}}}};
        EXPECT_EQ(local->day_of_week, wd.c_encoding());
        EXPECT_GE(local->month, 1);
        EXPECT_LE(local->month, 12);
        EXPECT_LE(local->hour, 23);
        EXPECT_LE(local->minute, 59);
        EXPECT_LE(local->second, 59);
    }
}

TEST(LocalTime, MomentsOutsideTheCalendarHaveNoLocalTime) {
    for (const int y : {1500, 32000})
        EXPECT_FALSE(local_time(sys_days{year{y} / 6 / 1}).has_value()) << y;
}

TEST(LocalTime, NowIsTheLocalTimeOfTheClock) {
    const auto before = system_clock::now();
    const auto now = local_time();
    const auto after = system_clock::now();
    ASSERT_TRUE(now.has_value());
    // The bounds are rounded outward to whole milliseconds, the precision of SystemTime, so a now
    // whose sub-millisecond part was dropped still lies between them.
    const auto low = local_time(floor<milliseconds>(before));
    const auto high = local_time(ceil<milliseconds>(after));
    ASSERT_TRUE(low && high);
    EXPECT_LE(as_utc(*low), as_utc(*now));
    EXPECT_LE(as_utc(*now), as_utc(*high));
}

// The machine's zone decides: a zone nine hours east of UTC without daylight saving.
TEST(LocalTime, FollowsTheMachinesZone) {
    const int code = orvix_testing::run_in_child(
        [] {
            ::setenv("TZ", "JST-9", 1);
            ::tzset();
            // 20:30:05.007 UTC on the last day of 2026, plus nine hours, is 05:30:05.007 on 1
            // January 2027, a Friday. So expected reads year 2027, month 1, day_of_week 5, day 1,
            // then 5, 30, 5 and 7.
            const auto local = local_time(sys_days{year{2026} / 12 / 31} + 20h + 30min + 5s + 7ms);
            const SystemTime expected{2027, 1, 5, 1, 5, 30, 5, 7};
            return local && *local == expected ? 0 : 1;
        },
        seconds(30));
    EXPECT_EQ(code, 0);
}

} // namespace
} // namespace platform
