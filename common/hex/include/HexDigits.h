// Hexadecimal text: the value of one digit, bytes as upper-case pairs, and
// pairs of digits back to bytes.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>

namespace tarvo::hex {

// 0 to 15 for a digit of either letter case, -1 for any other character.
constexpr int DigitValue(char c) {
    if (c >= '0' && c <= '9') {
        return c - '0';
    }
    if (c >= 'A' && c <= 'F') {
        return c - 'A' + 10;
    }
    if (c >= 'a' && c <= 'f') {
        return c - 'a' + 10;
    }
    return -1;
}

// The byte two digits spell, high digit first; -1 when either is no digit.
constexpr int PairValue(char high, char low) {
    const int h = DigitValue(high);
    const int l = DigitValue(low);
    return h < 0 || l < 0 ? -1 : h * 16 + l;
}

struct Decoded {
    std::string Bytes;
    // What was not decoded: from the first pair that is not two digits (a
    // lone last digit is such a pair) to the end; empty when all was.
    std::string_view Rest;
};

// The leading pairs of digits of `hex` as bytes, up to the first pair that is
// not two digits.
inline Decoded DecodeLeadingPairs(std::string_view hex) {
    Decoded out;
    out.Bytes.reserve(hex.size() / 2);
    std::size_t i = 0;
    for (; i + 1 < hex.size(); i += 2) {
        const int value = PairValue(hex[i], hex[i + 1]);
        if (value < 0) {
            break;
        }
        out.Bytes.push_back(static_cast<char>(value));
    }
    out.Rest = hex.substr(i);
    return out;
}

// The bytes of a text made of pairs of digits only; nothing for an odd
// length or any other character.
inline std::optional<std::string> FromHex(std::string_view hex) {
    Decoded decoded = DecodeLeadingPairs(hex);
    if (!decoded.Rest.empty()) {
        return std::nullopt;
    }
    return std::move(decoded.Bytes);
}

inline constexpr char kUpperDigits[] = "0123456789ABCDEF";

// Two upper-case digits a byte, high digit first.
inline std::string ToUpperHex(std::string_view bytes) {
    std::string hex;
    hex.reserve(bytes.size() * 2);
    for (const char c : bytes) {
        const auto byte = static_cast<unsigned char>(c);
        hex.push_back(kUpperDigits[byte >> 4]);
        hex.push_back(kUpperDigits[byte & 0x0F]);
    }
    return hex;
}

} // namespace tarvo::hex
