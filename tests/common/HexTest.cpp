// Pairs of hexadecimal digits back to bytes: where decoding stops, and what
// the whole-text decoder refuses.
#include "HexDigits.h"

#include <gtest/gtest.h>
#include <optional>
#include <string>
#include <string_view>

namespace {

using namespace std::string_literals;
namespace hex = tarvo::hex;

TEST(Hex, PairValueTakesEitherCaseAndRefusesOtherCharacters) {
    const struct {
        char High, Low;
        int Value;
    } cases[] = {
        {'0', '0', 0},  {'f', 'F', 255}, {'A', '5', 0xA5}, {'9', 'a', 0x9A}, {'g', '0', -1},
        {'0', 'G', -1}, {' ', '1', -1},  {'1', '\0', -1},  {'-', '1', -1},   {'\xC1', '1', -1},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(hex::PairValue(c.High, c.Low), c.Value) << c.High << c.Low;
    }
}

TEST(Hex, DecodingStopsAtTheFirstPairThatIsNotTwoDigits) {
    const struct {
        std::string_view Hex;
        std::string Bytes;
        std::string_view Rest;
    } cases[] = {
        {"", "", ""},
        {"00fF7a", "\x00\xFF\x7A"s, ""},
        {"ABC", "\xAB", "C"}, // a lone last digit is left over
        {"7", "", "7"},
        {"12G456", "\x12", "G456"}, // stops at the bad pair
        {"123G", "\x12", "3G"},     // the bad digit is the pair's second
        {"zz00", "", "zz00"},
        {"0a 0b", "\x0A", " 0b"},
        {"\xD5\xC5", "", "\xD5\xC5"}, // GBK bytes are no digits
    };
    for (const auto& c : cases) {
        const hex::Decoded decoded = hex::DecodeLeadingPairs(c.Hex);
        EXPECT_EQ(decoded.Bytes, c.Bytes) << c.Hex;
        EXPECT_EQ(decoded.Rest, c.Rest) << c.Hex;
    }
}

TEST(Hex, FromHexTakesWholePairsOnly) {
    const struct {
        std::string_view Hex;
        std::optional<std::string> Bytes;
    } cases[] = {
        {"", ""},
        {"0001fe", "\x00\x01\xFE"s},
        {"DeadBEEF", "\xDE\xAD\xBE\xEF"},
        {"abc", std::nullopt}, // odd length
        {"0g", std::nullopt},  // not a digit
        {"00 ", std::nullopt},
        {" 00", std::nullopt},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(hex::FromHex(c.Hex), c.Bytes) << c.Hex;
    }
}

TEST(Hex, UpperHexDecodesToTheSameBytes) {
    std::string all;
    for (int b = 0; b < 256; ++b) {
        all.push_back(static_cast<char>(b));
    }
    EXPECT_EQ(hex::FromHex(hex::ToUpperHex(all)), all);
}

} // namespace
