/*
 * Parses HTTP request bodies into a Form of named parts, for both URL-encoded and
 * multipart/form-data bodies, and reads a single cookie from a Cookie header. ParseForm picks the
 * parser from the content type. ParseMultipart gets its boundary through HeaderParameter and walks
 * the body from delimiter to delimiter, reading each part's Content-Disposition and Content-Type.
 * When a name occurs twice, try_emplace keeps the first value. Any malformed multipart body yields
 * no Form at all, while URL-encoded parsing always returns one.
 */
#include "Forms.h"

#include "AsciiText.h"
#include "HexDigits.h"

#include <algorithm>

namespace tarvo::devserver {

namespace {

std::string PercentDecode(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        // A '%' decodes only when two characters follow it and PairValue gives a non-negative
        // value for them; otherwise the '%' is copied as it stands.
        const int escaped =
            c == '%' && i + 2 < text.size() ? tarvo::hex::PairValue(text[i + 1], text[i + 2]) : -1;
        // '+' becomes a space, while an encoded %2B stays a plus.
        if (c == '+') {
            out.push_back(' ');
        } else if (escaped >= 0) {
            out.push_back(static_cast<char>(escaped));
            i += 2;
        } else {
            out.push_back(c);
        }
    }
    return out;
}

using tarvo::ascii::EqualsNoCase;
using tarvo::ascii::StartsWithNoCase;
using tarvo::ascii::TrimHeaderBlanks;

// The parameter `name` of a header value such as
// form-data; name="data"; filename="a.bmp" (quotes optional).
std::optional<std::string> HeaderParameter(std::string_view value, std::string_view name) {
    // Parameters start only after the first ';', so the leading form-data token itself is never
    // matched as a key.
    std::size_t i = value.find(';');
    while (i != std::string_view::npos && i < value.size()) {
        ++i; // past ';'
        while (i < value.size() && (value[i] == ' ' || value[i] == '\t')) {
            ++i;
        }
        const std::size_t keyStart = i;
        // A key ends at '=' or ';'; a key without '=' yields an empty value.
        while (i < value.size() && value[i] != '=' && value[i] != ';') {
            ++i;
        }
        const std::string_view key = TrimHeaderBlanks(value.substr(keyStart, i - keyStart));
        std::string result;
        if (i < value.size() && value[i] == '=') {
            ++i;
            if (i < value.size() && value[i] == '"') {
                // No backslash escapes: file names are Windows paths.
                for (++i; i < value.size() && value[i] != '"'; ++i) {
                    result.push_back(value[i]);
                }
                if (i < value.size()) {
                    ++i; // past the closing quote
                }
            }
            // Text after the closing quote up to the next ';' is appended, so a="x"y gives xy; an
            // unclosed quote takes the rest of the value and appends nothing.
            const std::size_t tokenStart = i;
            while (i < value.size() && value[i] != ';') {
                ++i;
            }
            result += std::string(TrimHeaderBlanks(value.substr(tokenStart, i - tokenStart)));
        }
        // Keys match without regard to ASCII case, and the first matching parameter wins.
        if (EqualsNoCase(key, name)) {
            return result;
        }
    }
    return std::nullopt;
}

} // namespace

Form ParseUrlEncoded(std::string_view body) {
    Form form;
    while (!body.empty()) {
        const auto amp = body.find('&');
        const std::string_view pair = body.substr(0, amp);
        // Splits on '&' only; the empty pairs from && or a trailing & are skipped.
        body = amp == std::string_view::npos ? std::string_view() : body.substr(amp + 1);
        if (pair.empty()) {
            continue;
        }
        const auto eq = pair.find('=');
        std::string name = PercentDecode(pair.substr(0, eq));
        // A pair without '=' gives its name with an empty value.
        std::string value =
            eq == std::string_view::npos ? std::string() : PercentDecode(pair.substr(eq + 1));
        form.try_emplace(std::move(name), FormPart{std::move(value), {}, {}});
    }
    return form;
}

std::optional<Form> ParseMultipart(std::string_view body, std::string_view contentType) {
    const auto boundary = HeaderParameter(contentType, "boundary");
    // The boundary must be 1 to 200 characters long.
    if (!boundary || boundary->empty() || boundary->size() > 200) {
        return std::nullopt;
    }
    const std::string dashBoundary = "--" + *boundary;
    // Every delimiter after the first starts with CRLF, which belongs to the delimiter and not to
    // the content before it.
    const std::string delimiter = "\r\n" + dashBoundary;

    // The first boundary line may be preceded by a preamble.
    std::size_t pos;
    // The body may open directly with --boundary and no leading CRLF.
    if (body.substr(0, dashBoundary.size()) == dashBoundary) {
        pos = dashBoundary.size();
    } else {
        const auto first = body.find(delimiter);
        if (first == std::string_view::npos) {
            return std::nullopt;
        }
        pos = first + delimiter.size();
    }

    Form form;
    for (;;) {
        // After a boundary: "--" ends the body, CRLF starts a part.
        if (body.substr(pos, 2) == "--") {
            return form;
        }
        // Transport padding (blanks) may follow the boundary.
        while (pos < body.size() && (body[pos] == ' ' || body[pos] == '\t')) {
            ++pos;
        }
        if (body.substr(pos, 2) != "\r\n") {
            return std::nullopt;
        }
        pos += 2;
        const auto headEnd = body.find("\r\n\r\n", pos);
        const auto bodyStart = headEnd == std::string_view::npos ? headEnd : headEnd + 4;
        // A part without headers starts straight with the blank line.
        std::string_view head;
        std::size_t contentStart;
        // An immediate CRLF means a part with no headers; such a part has no name and is rejected
        // below.
        if (body.substr(pos, 2) == "\r\n") {
            contentStart = pos + 2;
        } else if (headEnd == std::string_view::npos) {
            return std::nullopt;
        } else {
            head = body.substr(pos, headEnd - pos);
            contentStart = bodyStart;
        }
        // Content runs up to the next CRLF--boundary; a body that ends without one is rejected.
        const auto contentEnd = body.find(delimiter, contentStart);
        if (contentEnd == std::string_view::npos) {
            return std::nullopt;
        }

        std::optional<std::string> name;
        FormPart part;
        while (!head.empty()) {
            const auto eol = head.find("\r\n");
            const std::string_view line = head.substr(0, eol);
            head = eol == std::string_view::npos ? std::string_view() : head.substr(eol + 2);
            const auto colon = line.find(':');
            // A header line without a colon makes the whole body invalid.
            if (colon == std::string_view::npos) {
                return std::nullopt;
            }
            const std::string_view key = TrimHeaderBlanks(line.substr(0, colon));
            const std::string_view value = TrimHeaderBlanks(line.substr(colon + 1));
            if (EqualsNoCase(key, "Content-Disposition")) {
                // Only form-data dispositions are accepted.
                if (!StartsWithNoCase(value, "form-data")) {
                    return std::nullopt;
                }
                name = HeaderParameter(value, "name");
                // A part with no filename parameter gets an empty FileName.
                part.FileName = HeaderParameter(value, "filename").value_or("");
            } else if (EqualsNoCase(key, "Content-Type")) {
                part.ContentType = std::string(value);
            }
        }
        if (!name) {
            return std::nullopt;
        }
        part.Value = std::string(body.substr(contentStart, contentEnd - contentStart));
        form.try_emplace(std::move(*name), std::move(part));
        // Steps past the CRLF--boundary; the next pass then expects "--" or CRLF.
        pos = contentEnd + delimiter.size();
    }
}

std::optional<Form> ParseForm(std::string_view body, std::string_view contentType) {
    // Anything not multipart, including an empty content type, is parsed as URL-encoded.
    if (StartsWithNoCase(TrimHeaderBlanks(contentType), "multipart/form-data")) {
        return ParseMultipart(body, contentType);
    }
    return ParseUrlEncoded(body);
}

std::optional<std::string> CookieValue(std::string_view header, std::string_view name) {
    while (!header.empty()) {
        const auto semi = header.find(';');
        const std::string_view pair = TrimHeaderBlanks(header.substr(0, semi));
        header = semi == std::string_view::npos ? std::string_view() : header.substr(semi + 1);
        const auto eq = pair.find('=');
        // Cookie names compare case-sensitively, unlike header parameters; the first match wins
        // and its value keeps any quotes.
        if (eq != std::string_view::npos && TrimHeaderBlanks(pair.substr(0, eq)) == name) {
            return std::string(TrimHeaderBlanks(pair.substr(eq + 1)));
        }
    }
    return std::nullopt;
}

std::string Trimmed(std::string_view text) {
    return std::string(tarvo::ascii::TrimControls(text));
}

} // namespace tarvo::devserver
