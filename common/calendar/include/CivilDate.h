// Civil dates of the proleptic Gregorian calendar, on <chrono>'s calendar
// types. Years are those <chrono> holds (-32767 to 32767).
#pragma once

#include <chrono>
#include <cstdint>

namespace tarvo::calendar {

constexpr bool IsLeapYear(int year) {
    return std::chrono::year{year}.is_leap();
}

// Whether the day exists: month 1 to 12, day 1 to the month's last.
constexpr bool IsValidDate(int year, int month, int day) {
    if (month < 1 || month > 12 || day < 1 || day > 31) {
        return false;
    }
    return std::chrono::year_month_day{std::chrono::year{year},
                                       std::chrono::month{static_cast<unsigned>(month)},
                                       std::chrono::day{static_cast<unsigned>(day)}}
        .ok();
}

// Days from 1 January 1970 to a valid date, negative before it.
constexpr std::int64_t DaysSinceEpoch(int year, int month, int day) {
    const std::chrono::sys_days date = std::chrono::year_month_day{
        std::chrono::year{year}, std::chrono::month{static_cast<unsigned>(month)},
        std::chrono::day{static_cast<unsigned>(day)}};
    return date.time_since_epoch().count();
}

} // namespace tarvo::calendar
