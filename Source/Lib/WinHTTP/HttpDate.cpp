// The HTTP date parser, and THTTP's time helpers built on it.
#include "HttpDate.h"

#include "AsciiText.h"
#include "CivilDate.h"
#include "WinHttpClass.h"
#include "platform/UserFolders.h"

#include <array>
#include <cstdint>
#include <cstdio>
#include <ctime>
#include <optional>
#include <string>

namespace Winhttpclass {
namespace {

// Days from 30 December 1899 (day 0 of a date-time value) to 1 January 1970.
constexpr std::int64_t kUnixEpochDay = 25569;
constexpr std::int64_t kSecondsPerDay = 86400;
// 31 December 9999, 23:59:59: the largest date-time value.
constexpr double kMaxDateTime = 2958465.99999;

using tarvo::ascii::EqualsNoCase;

// A month's index plus one is its number, so "feb" gives 2.
constexpr std::array<std::string_view, 12> kMonths = {"jan", "feb", "mar", "apr", "may", "jun",
                                                      "jul", "aug", "sep", "oct", "nov", "dec"};
constexpr std::array<std::string_view, 7> kDays = {"sun", "mon", "tue", "wed", "thu", "fri", "sat"};
// Parallel to kDays, so that IsDayName accepts either the short or the full name at the same
// index.
constexpr std::array<std::string_view, 7> kDayNames = {"sunday",   "monday", "tuesday", "wednesday",
                                                       "thursday", "friday", "saturday"};

struct HttpDate {
    int year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0;
};

// A small cursor over a date text.
class DateReader {
public:
    explicit DateReader(std::string_view text) : FText(text) {}

    void SkipSpaces() {
        while (FPos < FText.size() && (FText[FPos] == ' ' || FText[FPos] == '\t')) {
            ++FPos;
        }
    }
    bool AtEnd() const { return FPos >= FText.size(); }
    bool Take(char c) {
        if (FPos < FText.size() && FText[FPos] == c) {
            ++FPos;
            return true;
        }
        return false;
    }
    // Reads ASCII letters only and may return an empty view without moving the cursor.
    std::string_view Word() {
        const std::size_t start = FPos;
        while (FPos < FText.size() && ((FText[FPos] >= 'A' && FText[FPos] <= 'Z') ||
                                       (FText[FPos] >= 'a' && FText[FPos] <= 'z'))) {
            ++FPos;
        }
        return FText.substr(start, FPos - start);
    }
    // Reads 1..maxDigits decimal digits; sets `digits` to how many were read.
    std::optional<int> Number(std::size_t maxDigits, std::size_t& digits) {
        digits = 0;
        int value = 0;
        while (FPos < FText.size() && FText[FPos] >= '0' && FText[FPos] <= '9') {
            // On a digit beyond maxDigits, the number fails, leaving the cursor inside the digits;
            // every caller then rejects the whole date.
            if (++digits > maxDigits) {
                return std::nullopt;
            }
            value = value * 10 + (FText[FPos] - '0');
            ++FPos;
        }
        if (digits == 0) {
            return std::nullopt;
        }
        return value;
    }
    std::optional<int> Number(std::size_t maxDigits) {
        std::size_t digits = 0;
        return Number(maxDigits, digits);
    }

private:
    std::string_view FText;
    std::size_t FPos = 0;
};

// Accepts only three-letter names: "Feb" matches, "February" does not.
std::optional<int> MonthFromName(std::string_view word) {
    for (std::size_t i = 0; i < kMonths.size(); ++i) {
        if (EqualsNoCase(word, kMonths[i])) {
            return static_cast<int>(i) + 1;
        }
    }
    return std::nullopt;
}

bool IsDayName(std::string_view word) {
    for (std::size_t i = 0; i < kDays.size(); ++i) {
        if (EqualsNoCase(word, kDays[i]) || EqualsNoCase(word, kDayNames[i])) {
            return true;
        }
    }
    return false;
}

// Needs both colons, and each field has one or two digits. Ranges are checked later by Plausible.
bool ReadClock(DateReader& r, HttpDate& d) {
    const auto h = r.Number(2);
    if (!h || !r.Take(':')) {
        return false;
    }
    const auto m = r.Number(2);
    if (!m || !r.Take(':')) {
        return false;
    }
    const auto s = r.Number(2);
    if (!s) {
        return false;
    }
    d.hour = *h;
    d.minute = *m;
    d.second = *s;
    return true;
}

// Two-digit years of the RFC 850 form: 70..99 are 19xx, 00..69 are 20xx.
int FullYear(int year, std::size_t digits) {
    if (digits <= 2) {
        return year < 70 ? 2000 + year : 1900 + year;
    }
    return year;
}

// After the clock: nothing, or the zone GMT / UTC / UT, then nothing.
bool ReadZone(DateReader& r) {
    r.SkipSpaces();
    if (r.AtEnd()) {
        return true;
    }
    const std::string_view zone = r.Word();
    if (!EqualsNoCase(zone, "gmt") && !EqualsNoCase(zone, "utc") && !EqualsNoCase(zone, "ut")) {
        return false;
    }
    r.SkipSpaces();
    return r.AtEnd();
}

// Allows a second of 60 for a leap second. The date itself is checked by IsValidDate, so 30 Feb
// fails.
bool Plausible(const HttpDate& d) {
    return d.year >= 1601 && d.year <= 9999 &&
           tarvo::calendar::IsValidDate(d.year, d.month, d.day) && d.hour <= 23 && d.minute <= 59 &&
           d.second <= 60;
}

// Parses the three HTTP date forms:
//   Tue, 14 Feb 2017 15:53:11 GMT      (RFC 1123; also "14-Feb-2017")
//   Tuesday, 14-Feb-17 15:53:11 GMT    (RFC 850)
//   Tue Feb 14 15:53:11 2017           (asctime)
// The weekday may be missing; the zone may be missing (a cookie's expiry
// text is cut before "GMT").
std::optional<HttpDate> ParseHttpDate(std::string_view text) {
    DateReader r(text);
    HttpDate d;
    r.SkipSpaces();
    std::string_view word = r.Word();
    // A text starting with a digit has no weekday and goes straight to the day-month-year path.
    if (!word.empty()) {
        if (!IsDayName(word)) {
            return std::nullopt;
        }
        // A weekday followed by a comma means RFC 1123 or RFC 850; without the comma, the asctime
        // form is read.
        const bool comma = r.Take(',');
        r.SkipSpaces();
        if (!comma) {
            // asctime: month, day, clock, year.
            const auto month = MonthFromName(r.Word());
            if (!month) {
                return std::nullopt;
            }
            r.SkipSpaces();
            const auto day = r.Number(2);
            if (!day) {
                return std::nullopt;
            }
            r.SkipSpaces();
            if (!ReadClock(r, d)) {
                return std::nullopt;
            }
            r.SkipSpaces();
            std::size_t digits = 0;
            const auto year = r.Number(4, digits);
            // asctime needs a four-digit year, and nothing but spaces may follow it.
            if (!year || digits != 4) {
                return std::nullopt;
            }
            r.SkipSpaces();
            if (!r.AtEnd()) {
                return std::nullopt;
            }
            d.year = *year;
            d.month = *month;
            d.day = *day;
            return Plausible(d) ? std::optional<HttpDate>(d) : std::nullopt;
        }
    }
    // Day, month and year separated by spaces or hyphens.
    const auto day = r.Number(2);
    if (!day) {
        return std::nullopt;
    }
    // The first separator fixes the style: "14-Feb-17" needs both hyphens, so "14-Feb 2017" fails.
    const bool dashed = r.Take('-');
    if (!dashed) {
        r.SkipSpaces();
    }
    const auto month = MonthFromName(r.Word());
    if (!month) {
        return std::nullopt;
    }
    if (dashed && !r.Take('-')) {
        return std::nullopt;
    }
    if (!dashed) {
        r.SkipSpaces();
    }
    std::size_t digits = 0;
    const auto year = r.Number(4, digits);
    // Three digits are rejected, one or two are widened by FullYear, and four are kept as written.
    if (!year || digits == 3) {
        return std::nullopt;
    }
    r.SkipSpaces();
    // A cookie's expiry cut before "GMT", such as "Tue, 14 Feb 2017 15:53:11 ", still passes,
    // because ReadZone accepts the end of the text.
    if (!ReadClock(r, d) || !ReadZone(r)) {
        return std::nullopt;
    }
    d.year = FullYear(*year, digits);
    d.month = *month;
    d.day = *day;
    return Plausible(d) ? std::optional<HttpDate>(d) : std::nullopt;
}

} // namespace

namespace detail {

double HttpDateToBjTime(std::string_view text) {
    // An empty or unreadable text gives 0, which callers treat as no date.
    if (text.empty()) {
        return 0;
    }
    const auto date = ParseHttpDate(text);
    if (!date) {
        return 0;
    }
    // The leap second 60 is read as 59 so that it stays within the same minute.
    const int second = date->second > 59 ? 59 : date->second; // a leap second
    // The eight hours shift the value from GMT to UTC+8. For example, 16:00:00 GMT adds 57600 +
    // 28800 = 86400 seconds, which is exactly the next day with fraction 0.
    const std::int64_t seconds =
        (tarvo::calendar::DaysSinceEpoch(date->year, date->month, date->day) + kUnixEpochDay) *
            kSecondsPerDay +
        date->hour * 3600 + date->minute * 60 + second + 8 * 3600;
    const double value = static_cast<double>(seconds) / static_cast<double>(kSecondsPerDay);
    // Late 31 December 9999 in GMT moves past the last representable instant after the UTC+8
    // shift, so the value is held there.
    return value > kMaxDateTime ? kMaxDateTime : value;
}

} // namespace detail

double THTTP::InternetTimeToBjTime(const std::string& text) {
    return detail::HttpDateToBjTime(text);
}

std::string THTTP::GetInternetTimeFromLocal() {
    // A failed local-time conversion gives "".
    const auto time = platform::LocalTime(std::time(nullptr));
    if (!time) {
        return {};
    }
    const std::tm& local = *time;
    static constexpr std::array<const char*, 7> kDays = {"Sun", "Mon", "Tue", "Wed",
                                                         "Thu", "Fri", "Sat"};
    static constexpr std::array<const char*, 12> kMonths = {
        "Jan", "Feb", "Mar", "Apr", "May", "Jun", "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    std::array<char, 64> buffer{};
    // The platform's local calendar fields are written in the RFC 1123 layout. The % 7 and % 12
    // keep the indexes inside the name arrays.
    const int n = std::snprintf(buffer.data(), buffer.size(), "%s, %02d %s %04d %02d:%02d:%02d GMT",
                                kDays[static_cast<std::size_t>(local.tm_wday % 7)], local.tm_mday,
                                kMonths[static_cast<std::size_t>(local.tm_mon % 12)],
                                local.tm_year + 1900, local.tm_hour, local.tm_min, local.tm_sec);
    // An encoding error from snprintf gives "".
    if (n <= 0) {
        return {};
    }
    return std::string(buffer.data(), static_cast<std::size_t>(n));
}

} // namespace Winhttpclass
