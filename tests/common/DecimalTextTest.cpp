// Signed decimal numbers: one optional sign, digits only, and the range of
// the type asked for.
#include "DecimalText.h"

#include <cstdint>
#include <gtest/gtest.h>
#include <limits>
#include <optional>
#include <string_view>

namespace {

using tarvo::decimal::ParseSigned;

// ParseSigned returns nullopt on any refusal rather than throwing. It does no trimming, takes one
// sign at most and accepts leading zeros, so "007" gives 7 and "-0" gives 0. Hex, decimal points,
// exponents and full-width GBK digits are all refused.
TEST(DecimalText, SignsDigitsAndNothingElse) {
    const struct {
        std::string_view Text;
        std::optional<std::int32_t> Value;
    } cases[] = {
        {"0", 0},
        {"42", 42},
        {"+42", 42},
        {"-42", -42},
        {"-0", 0},
        {"+0", 0},
        {"007", 7},
        {"", std::nullopt},
        {"+", std::nullopt},
        {"-", std::nullopt},
        {"+-1", std::nullopt}, // one sign only
        {"-+1", std::nullopt},
        {"--1", std::nullopt},
        {"++1", std::nullopt},
        {" 1", std::nullopt}, // no blanks
        {"1 ", std::nullopt},
        {"1a", std::nullopt},
        {"0x10", std::nullopt},
        {"1.5", std::nullopt},
        {"1e3", std::nullopt},
        {"\xA3\xB1", std::nullopt}, // a full-width digit in GBK
    };
    for (const auto& c : cases) {
        EXPECT_EQ(ParseSigned<std::int32_t>(c.Text), c.Value) << '"' << c.Text << '"';
    }
}

// The range depends on the type asked for. "2147483648" is refused as int32 but accepted as int64,
// and each type's minimum, one beyond its maximum in magnitude, is still reachable.
TEST(DecimalText, ValuesOutsideTheTypeAreRefused) {
    const struct {
        std::string_view Text;
        std::optional<std::int32_t> Value;
    } cases32[] = {
        {"2147483647", std::numeric_limits<std::int32_t>::max()},
        {"+2147483647", std::numeric_limits<std::int32_t>::max()},
        {"-2147483648", std::numeric_limits<std::int32_t>::min()},
        {"2147483648", std::nullopt},
        {"-2147483649", std::nullopt},
        {"99999999999999999999", std::nullopt},
    };
    for (const auto& c : cases32) {
        EXPECT_EQ(ParseSigned<std::int32_t>(c.Text), c.Value) << c.Text;
    }

    const struct {
        std::string_view Text;
        std::optional<std::int64_t> Value;
    } cases64[] = {
        {"2147483648", 2147483648LL},
        {"9223372036854775807", std::numeric_limits<std::int64_t>::max()},
        {"-9223372036854775808", std::numeric_limits<std::int64_t>::min()},
        {"9223372036854775808", std::nullopt},
        {"-9223372036854775809", std::nullopt},
    };
    for (const auto& c : cases64) {
        EXPECT_EQ(ParseSigned<std::int64_t>(c.Text), c.Value) << c.Text;
    }
}

} // namespace
