// TValue: the variant a node holds, and its conversions.
#include "AsciiText.h"
#include "Json.h"

#include <charconv>
#include <cmath>
#include <limits>
#include <nlohmann/json.hpp>
#include <string_view>

namespace Json {
namespace {

// This is the byte budget for a value quoted inside an error message, before it is cut and marked
// with "...".
constexpr std::size_t kQuotedLimit = 40;

// `text` for an error message: quoted, cut at a character boundary.
std::string Quoted(const std::string& text) {
    // A GBK lead byte in 0x81..0xFE advances two bytes, so a cut never splits a pair. A pair
    // starting at byte 39 makes the kept part 41 bytes long. A lead byte that is the last byte of
    // the text counts alone.
    std::size_t end = 0;
    while (end < text.size() && end < kQuotedLimit) {
        const auto lead = static_cast<unsigned char>(text[end]);
        end += (lead >= 0x81 && lead <= 0xFE && end + 1 < text.size()) ? 2 : 1;
    }
    std::string out = "'" + text.substr(0, end);
    if (end < text.size()) {
        out += "...";
    }
    return out + "'";
}

std::string_view Trimmed(std::string_view text) {
    return tarvo::ascii::Trim(text);
}

// A decimal integer with optional sign and blanks around it.
std::int64_t ParseInteger(const std::string& text) {
    // Blanks are trimmed first, and then at most one sign is taken. Only ASCII digits may follow,
    // so "", "-", "1.0" and "1e3" are all refused as invalid.
    std::string_view digits = Trimmed(text);
    bool negative = false;
    if (!digits.empty() && (digits.front() == '+' || digits.front() == '-')) {
        negative = digits.front() == '-';
        digits.remove_prefix(1);
    }
    if (digits.empty()) {
        throw EConvertError(Quoted(text) + " is not a valid integer value");
    }
    for (char c : digits) {
        if (c < '0' || c > '9') {
            throw EConvertError(Quoted(text) + " is not a valid integer value");
        }
    }
    // Parse as unsigned so that the most negative value is reachable.
    std::uint64_t magnitude = 0;
    // from_chars fails with result_out_of_range past 2^64-1. The negative side allows one more
    // than the positive, so "-9223372036854775808" passes while "9223372036854775808" fails.
    const auto [ptr, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), magnitude);
    constexpr auto kLimit = static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());
    if (ec != std::errc() || ptr != digits.data() + digits.size() ||
        magnitude > kLimit + (negative ? 1 : 0)) {
        throw EConvertError(Quoted(text) + " is out of the integer range");
    }
    // Negating 2^63 as int64 would overflow, so the most negative value is returned directly.
    if (negative) {
        return magnitude == kLimit + 1 ? std::numeric_limits<std::int64_t>::min()
                                       : -static_cast<std::int64_t>(magnitude);
    }
    return static_cast<std::int64_t>(magnitude);
}

// The int64 value is checked against T's bounds. For int16, "40000" is reported as out of the
// range -32768..32767, quoting the source's text.
template <typename T> T Narrow(std::int64_t value, const TValue& source) {
    if (value < std::numeric_limits<T>::min() || value > std::numeric_limits<T>::max()) {
        throw EConvertError(Quoted(source.AsString()) + " is out of the range " +
                            std::to_string(std::numeric_limits<T>::min()) + ".." +
                            std::to_string(std::numeric_limits<T>::max()));
    }
    return static_cast<T>(value);
}

const char* KindName(TValueKind kind) {
    switch (kind) {
    case TValueKind::kNull:
        return "null";
    case TValueKind::kBool:
        return "a boolean";
    case TValueKind::kInteger:
        return "an integer";
    case TValueKind::kDouble:
        return "a number";
    case TValueKind::kString:
        return "a string";
    case TValueKind::kObject:
        return "an object";
    case TValueKind::kArray:
        return "an array";
    }
    return "a value";
}

} // namespace

// Each factory sets FKind and the matching variant alternative together. The accessors choose by
// FKind and then use std::get, so the two must agree.
TValue TValue::FromBool(bool value) {
    TValue v;
    v.FKind = TValueKind::kBool;
    v.FData = value;
    return v;
}

TValue TValue::FromInt64(std::int64_t value) {
    TValue v;
    v.FKind = TValueKind::kInteger;
    v.FData = value;
    return v;
}

// Values up to INT64_MAX are stored as int64 and behave like any other integer. Only larger ones,
// such as 18446744073709551615 from the parser, keep the uint64 alternative under kInteger.
TValue TValue::FromUInt64(std::uint64_t value) {
    if (value <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
        return FromInt64(static_cast<std::int64_t>(value));
    }
    TValue v;
    v.FKind = TValueKind::kInteger;
    v.FData = value;
    return v;
}

TValue TValue::FromDouble(double value) {
    TValue v;
    v.FKind = TValueKind::kDouble;
    v.FData = value;
    return v;
}

TValue TValue::FromString(std::string gbk) {
    TValue v;
    v.FKind = TValueKind::kString;
    v.FData = std::move(gbk);
    return v;
}

// Any kind other than kArray is stored as kObject. The text is kept as it is, not parsed.
TValue TValue::FromJSONText(TValueKind kind, std::string text) {
    TValue v;
    v.FKind = kind == TValueKind::kArray ? TValueKind::kArray : TValueKind::kObject;
    v.FData = std::move(text);
    return v;
}

// Null reads as an empty string, not "null". Doubles use nlohmann's number formatting, and objects
// and arrays give back their JSON text.
std::string TValue::AsString() const {
    switch (FKind) {
    case TValueKind::kNull:
        return {};
    case TValueKind::kBool:
        return std::get<bool>(FData) ? "true" : "false";
    case TValueKind::kInteger:
        if (const auto* u = std::get_if<std::uint64_t>(&FData)) {
            return std::to_string(*u);
        }
        return std::to_string(std::get<std::int64_t>(FData));
    case TValueKind::kDouble:
        return nlohmann::json(std::get<double>(FData)).dump();
    case TValueKind::kString:
    case TValueKind::kObject:
    case TValueKind::kArray:
        return std::get<std::string>(FData);
    }
    return {};
}

// A uint64 value is always above INT64_MAX, so it is refused as out of range.
std::int64_t TValue::AsInt64() const {
    switch (FKind) {
    case TValueKind::kInteger:
        if (std::holds_alternative<std::uint64_t>(FData)) {
            throw EConvertError(Quoted(AsString()) + " is out of the integer range");
        }
        return std::get<std::int64_t>(FData);
    case TValueKind::kDouble: {
        const double d = std::get<double>(FData);
        // 2^63 is exact as a double; the range is [-2^63, 2^63).
        constexpr double kBound = 9223372036854775808.0;
        // trunc catches fractions, so 2.5 is invalid while 2.0 gives 2. The bound check then
        // allows -2^63 but refuses 2^63.
        if (!std::isfinite(d) || std::trunc(d) != d) {
            throw EConvertError(Quoted(AsString()) + " is not a valid integer value");
        }
        if (d < -kBound || d >= kBound) {
            throw EConvertError(Quoted(AsString()) + " is out of the integer range");
        }
        return static_cast<std::int64_t>(d);
    }
    case TValueKind::kString:
        return ParseInteger(std::get<std::string>(FData));
    default:
        throw EConvertError(std::string("cannot read ") + KindName(FKind) + " as an integer");
    }
}

int TValue::AsInt() const {
    return Narrow<int>(AsInt64(), *this);
}

std::int16_t TValue::AsInt16() const {
    return Narrow<std::int16_t>(AsInt64(), *this);
}

// Integers beyond 2^53 may round on conversion. The leading '+' is stripped because from_chars
// does not accept it. "inf" and "nan" parse but fail isfinite, and "1e999" fails with an error
// code, so all three are refused.
double TValue::AsDouble() const {
    switch (FKind) {
    case TValueKind::kInteger:
        if (const auto* u = std::get_if<std::uint64_t>(&FData)) {
            return static_cast<double>(*u);
        }
        return static_cast<double>(std::get<std::int64_t>(FData));
    case TValueKind::kDouble:
        return std::get<double>(FData);
    case TValueKind::kString: {
        const std::string& text = std::get<std::string>(FData);
        std::string_view t = Trimmed(text);
        if (!t.empty() && t.front() == '+') {
            t.remove_prefix(1);
        }
        double d = 0;
        const auto [ptr, ec] = std::from_chars(t.data(), t.data() + t.size(), d);
        if (t.empty() || ec != std::errc() || ptr != t.data() + t.size() || !std::isfinite(d)) {
            throw EConvertError(Quoted(text) + " is not a valid floating point value");
        }
        return d;
    }
    default:
        throw EConvertError(std::string("cannot read ") + KindName(FKind) + " as a number");
    }
}

// Only a real boolean is accepted: the string "true" and the integer 1 are both refused.
bool TValue::AsBool() const {
    if (FKind != TValueKind::kBool) {
        throw EConvertError(std::string("cannot read ") + KindName(FKind) + " as a boolean");
    }
    return std::get<bool>(FData);
}

} // namespace Json
