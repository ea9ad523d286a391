/*
 * Free helper functions for a client program. They cover text splitting and escaping, number, size
 * and duration formatting, Chinese-script and BIG5 conversion, random text, tick arithmetic, and
 * file, module, stored-value, process and script calls on the platform layer. Text is handled as
 * GBK bytes: the escapers step over two-byte GBK characters, and conversions go through UTF-8 and
 * back. Most platform calls run inside OrEmpty and are noexcept, so a thrown failure comes back as
 * 0, false or "" rather than propagating. RunJavaScript catches standard exceptions itself and
 * also reports the error on the debug channel.
 */
#include "FuncLib.h"

#include "CodePage.h"
#include "HexDigits.h"
#include "VersionNote.h"
#include "WinHttpClass.h"
#include "platform/ChineseConvert.h"
#include "platform/Clock.h"
#include "platform/DebugChannel.h"
#include "platform/FileOps.h"
#include "platform/Module.h"
#include "platform/Process.h"
#include "platform/RegistryStore.h"
#include "platform/Script.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <initializer_list>
#include <limits>
#include <random>
#include <utility>

namespace Funclib {
namespace {

using Winhttpclass::THTTP;

// Counter of RandGBString: successive calls continue its sequence.
std::atomic<std::uint32_t> GbStringCounter{0};

// Key of StrDec.
constexpr unsigned char kStrDecKey[8] = {0x5A, 0x3C, 0x96, 0xE1, 0x27, 0xB4, 0x4D, 0x8F};

constexpr std::uint32_t kDefaultScriptTimeoutMs = 10000;

// The lead-byte range of a two-byte GBK character, 0x81..0xFE.
bool IsGbkLead(unsigned char byte) {
    return byte >= 0x81 && byte <= 0xFE;
}

// Replaces non-overlapping matches from left to right in one pass. Text that a replacement creates
// is not searched again in the same call.
std::string ReplaceAll(std::string text, const std::string& what, const std::string& with) {
    std::string out;
    std::size_t start = 0;
    while (true) {
        const std::size_t found = text.find(what, start);
        if (found == std::string::npos) {
            break;
        }
        out.append(text, start, found - start);
        out += with;
        start = found + what.size();
    }
    out.append(text, start, std::string::npos);
    return out;
}

// The trail-byte range of GBK, 0x40..0xFE except 0x7F. It includes '\' (0x5C) and all letters.
bool IsGbkTrail(unsigned char byte) {
    return byte >= 0x40 && byte <= 0xFE && byte != 0x7F;
}

// A single-byte character and the text that replaces it.
using TReplacement = std::pair<char, const char*>;

// Replaces single-byte characters as `table` says; the two bytes of a GBK
// character are copied as they are (a trail byte may equal "\" or "'"). A
// lead byte without a valid trail byte is a character of its own, so the
// byte after it is still replaced.
std::string MapCharacters(const std::string& text, std::initializer_list<TReplacement> table) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        const auto byte = static_cast<unsigned char>(text[i]);
        // For JavaScriptEscape, "\xB0\x5C" is copied as the two bytes it is. In "\x80\x5C", 0x80
        // is not a lead byte, so 0x5C becomes "\\\\".
        if (IsGbkLead(byte) && i + 1 < text.size() &&
            IsGbkTrail(static_cast<unsigned char>(text[i + 1]))) {
            out += text[i];
            out += text[++i];
            continue;
        }
        const auto found =
            std::find_if(table.begin(), table.end(),
                         [c = text[i]](const TReplacement& r) { return r.first == c; });
        if (found != table.end()) {
            out += found->second;
        } else {
            out += text[i];
        }
    }
    return out;
}

// The result of `body`, or its type's empty value (0, false, "") when it
// raises: these functions report a failure through their result only.
template <typename Body> auto OrEmpty(Body body) noexcept -> decltype(body()) {
    try {
        return body();
    } catch (...) {
        return {};
    }
}

// Treats a null pointer as an empty string, so the stored-value functions never build a
// std::string from null.
std::string CString(const char* text) {
    return text != nullptr ? std::string(text) : std::string();
}

// A seed from the system's entropy source, or from the clock where there is none.
std::uint32_t RandomSeed() {
    try {
        return std::random_device{}();
    } catch (const std::exception&) {
        return static_cast<std::uint32_t>(
            std::chrono::steady_clock::now().time_since_epoch().count());
    }
}

// A bound of 0 or 1 gives 0. Otherwise the result is uniform in 0..bound-1.
std::uint32_t RandomBelow(std::mt19937& generator, std::uint32_t bound) {
    if (bound <= 1) {
        return 0;
    }
    return std::uniform_int_distribution<std::uint32_t>(0, bound - 1)(generator);
}

std::string ConvertChinese(const std::string& text, platform::ChineseDirection direction) {
    // The platform converter works on UTF-8, so the text is converted out of GBK and back. A
    // failed conversion gives "".
    const auto converted = platform::ConvertChinese(tarvo::cp::GbkToUtf8(text), direction);
    return converted ? tarvo::cp::Utf8ToGbk(*converted) : std::string();
}

std::uint32_t ScriptTimeoutMs() {
    // The value must be decimal digits only. For example, "5000" gives 5000, while "5s", "0" or a
    // value above 0x7FFFFFFF falls back to 10000.
    const char* value = std::getenv("NETVANE_SCRIPT_TIMEOUT_MS");
    if (value == nullptr || *value == '\0') {
        return kDefaultScriptTimeoutMs;
    }
    char* end = nullptr;
    const unsigned long parsed = std::strtoul(value, &end, 10);
    if (*end != '\0' || parsed == 0 || parsed > 0x7FFFFFFFul) {
        return kDefaultScriptTimeoutMs;
    }
    return static_cast<std::uint32_t>(parsed);
}

} // namespace

// ---- Text ----

std::string GetSubStr(const std::string& text, const std::string& startMark,
                      const std::string& endMark) {
    return THTTP::GetSubStr(text, startMark, endMark);
}

std::string GetSubStrEx(const std::string& text, const std::string& startMark,
                        const std::string& endMark, std::string& rest) {
    return THTTP::GetSubStrEx(text, startMark, endMark, rest);
}

// For example, "a,b" with "," gives {"a", "b"}, and "a,,b" gives only {"a"} because the empty
// piece stops the split. An empty text gives no pieces, and an empty separator gives the whole
// text as one piece.
std::int32_t SplitStrArr(const std::string& separator, const std::string& text, TStrArr& out) {
    // GetSubStrEx(work, "", separator, work) on work = text + separator, piece
    // after piece, with offsets in place of the copies of the rest.
    out.clear();
    if (separator.empty()) {
        if (!text.empty()) {
            out.push_back(text);
        }
        return static_cast<std::int32_t>(out.size());
    }
    const std::string work = text + separator;
    std::size_t from = 0;
    while (true) {
        const std::size_t end = work.find(separator, from);
        if (end == std::string::npos || end == from) {
            break; // no separator left, or an empty piece: the split ends
        }
        out.emplace_back(work, from, end - from);
        from = end + separator.size();
    }
    return static_cast<std::int32_t>(out.size());
}

// highIndex is the last index searched, not a count, so a negative value searches nothing. The
// result is true when any non-empty item occurs inside text.
bool StrIsIn(const std::string* items, std::int32_t highIndex, const std::string& text) noexcept {
    if (items == nullptr) {
        return false;
    }
    for (std::int32_t i = 0; i <= highIndex; ++i) {
        const std::string& item = items[i];
        if (!item.empty() && text.find(item) != std::string::npos) {
            return true;
        }
    }
    return false;
}

std::string TrimMultiCRLF(const std::string& text) {
    // At most one leading CRLF is removed.
    std::string result = text.rfind("\r\n", 0) == 0 ? text.substr(2) : text;
    // A single pass is not enough: "a\r\n\r\n\r\nb" becomes "a\r\n\r\nb" after one ReplaceAll, and
    // "a\r\nb" after the next.
    while (result.find("\r\n\r\n") != std::string::npos) {
        result = ReplaceAll(std::move(result), "\r\n\r\n", "\r\n");
    }
    return result;
}

// Replaces the five XML special characters; bytes inside GBK characters stay as they are.
std::string XmlEntitiesEnc(const std::string& text) {
    return MapCharacters(
        text, {{'"', "&quot;"}, {'&', "&amp;"}, {'\'', "&apos;"}, {'<', "&lt;"}, {'>', "&gt;"}});
}

std::string JavaScriptEscape(const std::string& text) {
    return MapCharacters(text, {{'\b', "\\b"},
                                {'\t', "\\t"},
                                {'\n', "\\n"},
                                {'\f', "\\f"},
                                {'\r', "\\r"},
                                {'"', "\\\""},
                                {'\'', "\\'"},
                                {'\\', "\\\\"}});
}

// Each decoded byte i is XORed with key byte i % 8, so the ninth byte uses the first key byte
// again.
std::string StrDec(const std::string& hexText) {
    // Pairs up to the first that is not two digits.
    std::string result = tarvo::hex::DecodeLeadingPairs(hexText).Bytes;
    for (std::size_t i = 0; i < result.size(); ++i) {
        result[i] = static_cast<char>(result[i] ^ kStrDecKey[i % 8]);
    }
    return result;
}

// Truncates toward zero rather than rounding: 1.239 with 2 digits gives "1.23", and -1.5 gives
// "-1.50". With digits of 0 or less, the fraction is "0", so 3.7 gives "3.0".
std::string FloatToStr2(double value, std::int32_t digits) {
    // More than 18 decimals do not fit the 64-bit fraction.
    const int places = digits <= 0 ? 0 : std::min(digits, 18);
    std::int64_t scale = 1;
    for (int i = 0; i < places; ++i) {
        scale *= 10;
    }
    if (!(value == value)) {
        value = 0; // NaN
    }
    // Work on the magnitude so that negative values read "-1.50", not "-1.-50".
    const bool negative = value < 0;
    double magnitude = negative ? -value : value;
    constexpr double kLimit = 9.2233720368547748e18; // 2^63
    // Values at or above 2^63, including infinity, are held just below it so that the cast to
    // int64_t stays in range.
    if (magnitude >= kLimit) {
        magnitude = std::nextafter(kLimit, 0.0);
    }
    const auto whole = static_cast<std::int64_t>(magnitude);
    auto fraction = static_cast<std::int64_t>((magnitude - static_cast<double>(whole)) *
                                              static_cast<double>(scale));
    // Holds the fraction to 0..scale-1 against rounding in the multiplication above.
    fraction = std::clamp<std::int64_t>(fraction, 0, scale - 1 > 0 ? scale - 1 : 0);
    std::string fractionText = std::to_string(fraction);
    if (fractionText.size() < static_cast<std::size_t>(places)) {
        fractionText.insert(0, static_cast<std::size_t>(places) - fractionText.size(), '0');
    }
    // A negative value whose printed digits are all zero, such as -0.001 with 2 digits, prints
    // "0.00" without a minus sign.
    const bool zero = whole == 0 && fraction == 0;
    return (negative && !zero ? "-" : "") + std::to_string(whole) + "." + fractionText;
}

// Uses 1024-based steps. For example, 1023 gives "1023 B", 1536 gives "1.50 KB" and 0x100000 gives
// "1.00 MB".
std::string GetSizeKMG(std::uint64_t size) {
    if (size < 1024) {
        return std::to_string(size) + " B";
    }
    const auto value = static_cast<double>(size);
    if (size < 0x100000ull) {
        return FloatToStr2(value / 1024, 2) + " KB";
    }
    if (size < 0x40000000ull) {
        return FloatToStr2(value / 1048576, 2) + " MB";
    }
    return FloatToStr2(value / 1073741824, 2) + " GB";
}

// Zero units are left out, and milliseconds below a second are dropped. For example, 90061000
// gives one each of day, hour, minute and second, and 999 gives "".
std::string MSecondToTimeStr(std::uint32_t ms) {
    const std::uint32_t days = ms / 86400000u;
    std::uint32_t rest = ms % 86400000u;
    const std::uint32_t hours = rest / 3600000u;
    rest %= 3600000u;
    const std::uint32_t minutes = rest / 60000u;
    rest %= 60000u;
    const std::uint32_t seconds = rest / 1000u;
    std::string result;
    // The unit names are written as UTF-8 literals and converted by Gbk, so the result is GBK text
    // like the rest of this library.
    const auto part = [&result](std::uint32_t count, std::u8string_view unit) {
        if (count != 0) {
            result += std::to_string(count) + Gbk(unit);
        }
    };
    part(days, u8"天");
    part(hours, u8"小时");
    part(minutes, u8"分");
    part(seconds, u8"秒");
    return result;
}

void OutDebug(const std::string& text) {
    Winhttpclass::platform::WriteDebugLine(text);
}

// ---- Chinese text conversion ----

std::string Chs2Cht(const std::string& text) {
    return ConvertChinese(text, platform::ChineseDirection::kToTraditional);
}

std::string Cht2Chs(const std::string& text) {
    return ConvertChinese(text, platform::ChineseDirection::kToSimplified);
}

std::string BIG5Encode(const std::string& text) {
    return THTTP::CodePageEnc(text, Winhttpclass::cpBig5);
}

std::string BIG5Decode(const std::string& text) {
    return THTTP::CodePageDec(text, Winhttpclass::cpBig5);
}

// ---- Random text ----

std::string RandStr(std::uint16_t minLen, std::uint16_t maxLen) {
    static constexpr char kAlphabet[] = "abcdefghijklmnopurstuvwxyz1234567890";
    static_assert(sizeof kAlphabet - 1 == 36);
    // When maxLen is below minLen, span is 1 and the length is exactly minLen.
    const std::uint32_t span = maxLen >= minLen ? std::uint32_t{maxLen} - minLen + 1 : 1;
    // The length is minLen plus the tick count modulo span, which falls in minLen..maxLen.
    const std::uint32_t length = minLen + Winhttpclass::platform::TickCountMs() % span;
    std::string result(length, 'a');
    std::mt19937 generator(RandomSeed());
    for (std::uint32_t i = 0; i < length; ++i) {
        const std::uint32_t r = RandomBelow(generator, Winhttpclass::platform::TickCountMs());
        char c = kAlphabet[r % 36];
        // The first and last characters are never digits; a digit there is replaced by the letter
        // 'a' + r % 26.
        if ((i == 0 || i + 1 == length) && c >= '0' && c <= '9') {
            c = static_cast<char>('a' + r % 26);
        }
        result[i] = c;
    }
    return result;
}

std::string RandGBString(std::int32_t minChars, std::int32_t maxChars) noexcept {
    if (maxChars < 1) {
        maxChars = 1;
    }
    const auto counter =
        static_cast<std::uint64_t>(std::chrono::steady_clock::now().time_since_epoch().count());
    // n is 1..maxChars, taken from the clock, and is then raised to at least minChars.
    std::int64_t n = static_cast<std::int64_t>(counter % static_cast<std::uint64_t>(maxChars)) + 1;
    if (n < minChars) {
        n = minChars;
    }
    // A text of more characters than this is no use to anyone, and asking for
    // one must not exhaust the memory of the process.
    constexpr std::int64_t kMostChars = 64 * 1024 * 1024;
    if (n > kMostChars) {
        return {};
    }
    return OrEmpty([n] {
        std::string result;
        result.reserve(static_cast<std::size_t>(n) * 2);
        for (std::int64_t i = 0; i < n; ++i) {
            // The counter is shared by all calls, so texts from successive calls continue one
            // sequence. For example, v = 1 gives the bytes 0xB1 0xA2. Lead bytes stay in
            // 0xB0..0xF7 and trail bytes in 0xA1..0xFE.
            const std::uint32_t v = GbStringCounter.fetch_add(1, std::memory_order_relaxed) + 1;
            result += static_cast<char>(0xB0 + v % 72);
            result += static_cast<char>(0xA1 + v % 94);
        }
        return result;
    });
}

// ---- Time ----

std::uint32_t GetTickCountUSec() noexcept {
    // Keeps only the low 32 bits of the microsecond clock, so the value wraps.
    return static_cast<std::uint32_t>(Winhttpclass::platform::MonotonicUsec());
}

std::uint32_t DiffTickCount(std::uint32_t oldTick, std::uint32_t newTick) noexcept {
    // A newTick below oldTick is taken as one wrap of the 32-bit counter.
    return newTick >= oldTick ? newTick - oldTick : 0xFFFFFFFFu - oldTick + newTick;
}

// ---- Files and modules ----

std::uint16_t GetFileVersion(const std::string& path) noexcept {
    return OrEmpty([&]() -> std::uint16_t {
        const auto version = tarvo::ReadVersionNote(path);
        // The first field of the version note, or 0 when the file has none.
        return version ? (*version)[0] : 0;
    });
}

std::uint64_t GetFileSize(const std::string& path) noexcept {
    // 0 when no size is found or the call throws.
    return OrEmpty([&] { return platform::FirstMatchSize(path).value_or(0); });
}

std::string GetModulePath(std::uint32_t module, const char* moduleName) noexcept {
    if (module != 0) {
        return {}; // handles of this platform do not fit 32 bits
    }
    return OrEmpty([moduleName] {
        const std::string path = moduleName == nullptr ? platform::ProgramPath()
                                                       : platform::LoadedModulePath(moduleName);
        const std::size_t slash = path.rfind('/');
        // Keeps everything up to and including the last '/', or gives "" when the path has none.
        return slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
    });
}

bool CopyFileAndDir(const std::string& from, const std::string& to) noexcept {
    return OrEmpty([&] { return platform::CopyTree(from, to); });
}

bool DelFileAndDir(const std::string& path) noexcept {
    return OrEmpty([&] { return platform::DeleteTree(path); });
}

// ---- Value store ----

std::string RegReadStr(std::uint32_t root, const char* subKey, const char* valueName) noexcept {
    constexpr std::size_t kBufferSize = 260;
    // Only text values are accepted. A text longer than 260 bytes gives "", and the result is cut
    // at the first NUL.
    return OrEmpty([=]() -> std::string {
        const auto value = platform::ReadStoredValue(root, CString(subKey), CString(valueName));
        const auto* text = value ? std::get_if<std::string>(&*value) : nullptr;
        if (text == nullptr || text->size() > kBufferSize) {
            return {};
        }
        return text->substr(0, text->find('\0'));
    });
}

std::int32_t RegReadInt(std::uint32_t root, const char* subKey, const char* valueName) noexcept {
    return OrEmpty([=] {
        const auto value = platform::ReadStoredValue(root, CString(subKey), CString(valueName));
        // A value that is missing, or of a type other than int32, gives 0.
        const auto* number = value ? std::get_if<std::int32_t>(&*value) : nullptr;
        return number != nullptr ? *number : 0;
    });
}

bool RegWriteStr(std::uint32_t root, const char* subKey, const char* valueName,
                 const char* value) noexcept {
    return OrEmpty([=] {
        return platform::WriteStoredValue(root, CString(subKey), CString(valueName),
                                          CString(value));
    });
}

bool RegWriteInt(std::uint32_t root, const char* subKey, const char* valueName,
                 std::int32_t value) noexcept {
    return OrEmpty([=] {
        return platform::WriteStoredValue(root, CString(subKey), CString(valueName), value);
    });
}

bool RegDelValue(std::uint32_t root, const char* subKey, const char* valueName) noexcept {
    return OrEmpty(
        [=] { return platform::DeleteStoredValue(root, CString(subKey), CString(valueName)); });
}

// ---- Processes, privileges, desktops, input, scripts ----

std::uint32_t WaitForExec(const std::string& commandLine, std::uint32_t timeoutMs,
                          std::uint32_t /*showMode: no windows to show here*/) noexcept {
    return OrEmpty([&]() -> std::uint32_t {
        const auto argv = platform::SplitCommandLine(commandLine);
        // A command line that cannot be split gives 0. Otherwise the result of StartAndWait is
        // returned as it is.
        return argv ? platform::StartAndWait(*argv, timeoutMs) : 0;
    });
}

// Always false, whatever the name.
bool SetPrivilege(const char* /*privilegeName*/) noexcept {
    return false;
}

// Always false, whatever the name.
bool SelectDesktop(const char* /*desktopName*/) noexcept {
    return false;
}

// Always false.
bool InputDesktopSelected() noexcept {
    return false;
}

void MousePosClick(std::int32_t /*x*/, std::int32_t /*y*/) noexcept {}

// An empty result and a failed evaluation both return "". A failure is told apart only by the line
// written to the debug channel.
std::string RunJavaScript(const std::string& script, const std::string& expression) {
    try {
        // Script and expression are converted to UTF-8 for the engine, and the result text is
        // converted back to GBK.
        const auto result = platform::EvaluateScript(
            tarvo::cp::GbkToUtf8(script), tarvo::cp::GbkToUtf8(expression), ScriptTimeoutMs());
        if (result.ok) {
            return tarvo::cp::Utf8ToGbk(result.text);
        }
        OutDebug("RunJavaScript " + tarvo::cp::Utf8ToGbk(result.text));
    } catch (const std::exception& error) {
        OutDebug(std::string("RunJavaScript ") + error.what());
    }
    return {};
}

} // namespace Funclib
