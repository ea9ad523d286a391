// Civil dates: the Gregorian leap year rule, which days exist, and the day
// count from 1970.
#include "CivilDate.h"

#include <cstdint>
#include <gtest/gtest.h>

namespace {

namespace calendar = tarvo::calendar;

// The cases cover each branch of the rule: every 4th year, except centuries, except every 400th.
// Small years such as 1 and 4 are included too.
TEST(CivilDate, LeapYearsFollowTheGregorianRule) {
    const struct {
        int Year;
        bool Leap;
    } cases[] = {
        {1900, false}, // divisible by 100, not by 400
        {2000, true},  // divisible by 400
        {2024, true},  {2023, false}, {2100, false}, {1600, true},
        {1601, false}, {9996, true},  {4, true},     {1, false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(calendar::IsLeapYear(c.Year), c.Leap) << c.Year;
    }
}

// The cases probe the last day of each month length and February in both leap kinds. They also try
// zero and negative months and days, and a day of 256.
TEST(CivilDate, OnlyDaysThatExistAreValid) {
    const struct {
        int Year, Month, Day;
        bool Valid;
    } cases[] = {
        {2024, 2, 29, true},   {2023, 2, 29, false}, {1900, 2, 29, false},
        {2000, 2, 29, true},   {2024, 2, 30, false}, {2024, 4, 30, true},
        {2024, 4, 31, false},  {2024, 12, 31, true}, {2024, 1, 32, false},
        {2024, 0, 1, false},   {2024, 13, 1, false}, {2024, 1, 0, false},
        {2024, -1, 1, false},  {2024, 1, -1, false}, {9999, 12, 31, true},
        {2024, 1, 256, false}, // would wrap in an unsigned char
    };
    for (const auto& c : cases) {
        EXPECT_EQ(calendar::IsValidDate(c.Year, c.Month, c.Day), c.Valid)
            << c.Year << '-' << c.Month << '-' << c.Day;
    }
}

// Days before the epoch count negatively. For 2000-03-01, 30 years with 7 leap days give 10957
// days, and January plus a leap February add 60, making 11017.
TEST(CivilDate, DaysCountFromTheFirstOf1970) {
    const struct {
        int Year, Month, Day;
        std::int64_t Days;
    } cases[] = {
        {1970, 1, 1, 0},      {1969, 12, 31, -1},    {2000, 3, 1, 11017},
        {2024, 2, 29, 19782}, {1601, 1, 1, -134774}, {9999, 12, 31, 2932896},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(calendar::DaysSinceEpoch(c.Year, c.Month, c.Day), c.Days)
            << c.Year << '-' << c.Month << '-' << c.Day;
    }
}

} // namespace
