// Whole decimal numbers written as text, as the client's fields and the
// card's records hold them.
#pragma once

#include <charconv>
#include <concepts>
#include <optional>
#include <string_view>
#include <system_error>

namespace tarvo::decimal {

// One optional sign ('+' or '-') and one or more decimal digits, nothing
// else (no blanks); nothing when the text is not such a number or its value
// does not fit T.
template <std::signed_integral T> std::optional<T> ParseSigned(std::string_view text) {
    std::string_view digits = text;
    if (!digits.empty() && (digits.front() == '+' || digits.front() == '-')) {
        digits.remove_prefix(1);
    }
    if (digits.empty() || digits.front() < '0' || digits.front() > '9') {
        return std::nullopt;
    }
    // from_chars takes a '-' but no '+'.
    const std::string_view number = text.front() == '+' ? digits : text;
    T value = 0;
    const auto [end, ec] = std::from_chars(number.data(), number.data() + number.size(), value);
    if (ec != std::errc() || end != number.data() + number.size()) {
        return std::nullopt;
    }
    return value;
}

} // namespace tarvo::decimal
