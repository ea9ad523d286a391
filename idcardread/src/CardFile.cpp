/*
 * Reads the card's INI text into a map of lower-cased sections and keys, and turns UTF-8 values
 * into GBK or GB18030 bytes through iconv. ReadIniFile refuses a missing, oversized or unreadable
 * file and skips blank and comment lines. A later duplicate key overwrites an earlier one, and
 * keys before any header go under the empty section. Utf8ToCardName tries GBK first and falls back
 * to GB18030 only for text without four-byte characters.
 */
#include "CardFile.h"

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <fstream>
#include <iconv.h>

namespace idcardread {
namespace {

constexpr std::uintmax_t kMaxFileSize = 64 * 1024;

std::string_view Trim(std::string_view text) {
    const auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; };
    while (!text.empty() && blank(text.front())) {
        text.remove_prefix(1);
    }
    while (!text.empty() && blank(text.back())) {
        text.remove_suffix(1);
    }
    return text;
}

std::string Lower(std::string_view text) {
    std::string out(text);
    std::transform(out.begin(), out.end(), out.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return out;
}

} // namespace

std::optional<TIniFile> ReadIniFile(const std::filesystem::path& path) {
    std::error_code ec;
    // The size is checked before opening, so a file over 64 KiB is never read at all.
    const auto size = std::filesystem::file_size(path, ec);
    if (ec || size > kMaxFileSize) {
        return std::nullopt;
    }
    std::ifstream file(path, std::ios::binary);
    if (!file) {
        return std::nullopt;
    }

    TIniFile ini;
    std::string section;
    std::string line;
    for (bool first = true; std::getline(file, line); first = false) {
        std::string_view text(line);
        // A byte order mark is stripped only from the first line; elsewhere those bytes stay in
        // the text.
        if (first && text.starts_with("\xEF\xBB\xBF")) {
            text.remove_prefix(3);
        }
        text = Trim(text);
        if (text.empty() || text.front() == ';' || text.front() == '#') {
            continue;
        }
        if (text.front() == '[' && text.back() == ']') {
            // Section names are lower-cased here, so IniValue lookups must pass lower-case names.
            section = Lower(Trim(text.substr(1, text.size() - 2)));
            continue;
        }
        const auto eq = text.find('=');
        if (eq == std::string_view::npos) {
            continue;
        }
        // The split is at the first '=', and the value keeps its case, so "Name = a=b" stores key
        // "name" with value "a=b".
        ini[section][Lower(Trim(text.substr(0, eq)))] = std::string(Trim(text.substr(eq + 1)));
    }
    // bad() reports a read failure only; reaching the end of the file sets just eof and fail.
    if (file.bad()) {
        return std::nullopt;
    }
    return ini;
}

std::string IniValue(const TIniFile& ini, const std::string& section, const std::string& key) {
    const auto s = ini.find(section);
    if (s == ini.end()) {
        return {};
    }
    const auto k = s->second.find(key);
    return k == s->second.end() ? std::string() : k->second;
}

namespace {

// UTF-8 to the iconv encoding `to`; nullopt when not every character converts.
std::optional<std::string> Utf8To(const char* to, std::string_view utf8) {
    const iconv_t cd = ::iconv_open(to, "UTF-8");
    if (cd == reinterpret_cast<iconv_t>(-1)) {
        return std::nullopt;
    }
    // No character takes more than twice its UTF-8 bytes in GBK or GB18030.
    std::string out(utf8.size() * 2, '\0');
    char* in = const_cast<char*>(utf8.data());
    std::size_t inLeft = utf8.size();
    char* put = out.data();
    std::size_t outLeft = out.size();
    // The second call flushes any pending shift state, and a failure in either call yields
    // nullopt.
    const bool ok = ::iconv(cd, &in, &inLeft, &put, &outLeft) != static_cast<std::size_t>(-1) &&
                    ::iconv(cd, nullptr, nullptr, &put, &outLeft) != static_cast<std::size_t>(-1);
    ::iconv_close(cd);
    if (!ok) {
        return std::nullopt;
    }
    // The buffer is trimmed to the bytes written: "中" is 3 UTF-8 bytes, gets 6 bytes of room, and
    // leaves 4 unused, so 2 GBK bytes remain.
    out.resize(out.size() - outLeft);
    return out;
}

// True when a character of `utf8` takes four UTF-8 bytes: one beyond the
// 16-bit plane.
bool BeyondPlaneZero(std::string_view utf8) {
    // Lead bytes 0xF0 to 0xF7 start four-byte sequences, and masking with 0xF8 keeps exactly
    // those.
    return std::any_of(utf8.begin(), utf8.end(),
                       [](char c) { return (static_cast<unsigned char>(c) & 0xF8) == 0xF0; });
}

} // namespace

std::optional<std::string> Utf8ToGbk(std::string_view utf8) {
    return Utf8To("CP936", utf8);
}

std::optional<std::string> Utf8ToCardName(std::string_view utf8) {
    if (auto gbk = Utf8ToGbk(utf8)) {
        return gbk;
    }
    if (BeyondPlaneZero(utf8)) {
        return std::nullopt;
    }
    return Utf8To("GB18030", utf8);
}

} // namespace idcardread
