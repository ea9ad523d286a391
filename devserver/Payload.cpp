#include "Payload.h"

#include "CallRules.h"
#include "Cipher.h"
#include "CodePage.h"
#include "HexDigits.h"

#include <nlohmann/json.hpp>
#include <string_view>

namespace tarvo::devserver {

namespace {

const std::string& BadPayloadText() {
    static const std::string text = Gbk(u8"请求数据无效，请重试！");
    return text;
}

// A text that is no GBK would reach the store as '?'.
const std::string& NoGbkText() {
    static const std::string text = Gbk(u8"请求数据含有无法识别的字符！");
    return text;
}

// The largest field "data" of any call: every payload is a handful of short
// texts (the photo travels in a part of its own), so anything larger is no
// client's and is not deciphered or parsed.
constexpr std::size_t kPayloadLimit = 256 * 1024;

// True when GBK has the character `c` (no surrogate, no value past U+10FFFF).
bool InGbk(char32_t c) {
    const char utf32[4] = {static_cast<char>(c & 0xFF), static_cast<char>((c >> 8) & 0xFF),
                           static_cast<char>((c >> 16) & 0xFF), static_cast<char>(c >> 24)};
    bool clean = false;
    cp::Convert(std::string_view(utf32, 4), "UTF-32LE", cp::kGbk, &clean);
    return clean;
}

// The four hexadecimal digits at `at` as a UTF-16 unit; 0xFFFFFFFF when
// they are not there.
char32_t Unit(std::string_view text, std::size_t at) {
    if (at + 4 > text.size()) {
        return 0xFFFFFFFF;
    }
    char32_t unit = 0;
    for (std::size_t i = at; i < at + 4; ++i) {
        const int digit = tarvo::hex::DigitValue(text[i]);
        if (digit < 0) {
            return 0xFFFFFFFF;
        }
        unit = unit * 16 + static_cast<char32_t>(digit);
    }
    return unit;
}

// True when a \u escape inside a string of `json` (UTF-8) names a character
// GBK lacks. The bytes of a text that is GBK already are GBK characters, so
// only an escape can bring in another; read without parsing, exact for a
// JSON text. A pair of escapes is one character, as the parser joins them.
bool EscapesGbkLacks(std::string_view json) {
    bool inString = false;
    for (std::size_t i = 0; i < json.size(); ++i) {
        if (json[i] == '"') {
            inString = !inString;
            continue;
        }
        if (!inString || json[i] != '\\') {
            continue;
        }
        ++i; // the escaped character
        if (i == json.size() || json[i] != 'u') {
            continue;
        }
        char32_t c = Unit(json, i + 1);
        i += 4;
        if (c >= 0xD800 && c <= 0xDBFF && json.substr(i + 1, 2) == "\\u") {
            if (const char32_t low = Unit(json, i + 3); low >= 0xDC00 && low <= 0xDFFF) {
                c = 0x10000 + ((c - 0xD800) << 10) + (low - 0xDC00);
                i += 6;
            }
        }
        if (!InGbk(c)) {
            return true;
        }
    }
    return false;
}

} // namespace

Form ReadForm(const HttpRequest& request) {
    auto form = ParseForm(request.Body, request.ContentType);
    if (!form) {
        throw Refused(BadPayloadText());
    }
    return std::move(*form);
}

std::unique_ptr<Json::TJSONobject> OpenPayload(const Form& form, const std::string& prefix) {
    const auto it = form.find("data");
    if (it == form.end() || it->second.Value.size() > kPayloadLimit) {
        throw Refused(BadPayloadText());
    }
    const auto plain = DecipherText(it->second.Value, prefix + rules::kKeySuffix);
    if (!plain) {
        throw Refused(BadPayloadText());
    }
    if (!cp::IsValid(*plain, cp::kGbk)) {
        throw Refused(NoGbkText());
    }
    if (const std::string utf8 = cp::GbkToUtf8(*plain); EscapesGbkLacks(utf8)) {
        // Only a JSON text has escapes; anything else is refused as such.
        throw Refused(nlohmann::json::accept(utf8) ? NoGbkText() : BadPayloadText());
    }
    try {
        return Json::ParseJSON(*plain);
    } catch (const std::exception&) {
        throw Refused(BadPayloadText());
    }
}

Json::TJSONbase& Member(const Json::TJSONobject& payload, const std::string& name) {
    auto* node = payload.Member(name);
    if (!node) {
        throw Refused(Gbk(u8"请求数据缺少字段：") + name);
    }
    return *node;
}

std::string Text(const Json::TJSONobject& payload, const std::string& name) {
    return Member(payload, name).Value().AsString();
}

std::int64_t Integer(const Json::TJSONobject& payload, const std::string& name,
                     const std::string& refusal) {
    try {
        return Member(payload, name).Value().AsInt64();
    } catch (const Refused&) {
        throw;
    } catch (const std::exception&) {
        throw Refused(refusal);
    }
}

} // namespace tarvo::devserver
