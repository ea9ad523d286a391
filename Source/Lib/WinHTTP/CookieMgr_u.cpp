/*
 * Keeps a list of name=value cookie texts, in the order first added, and joins them into one
 * Cookie header value. AddCookieSrc splits a Set-Cookie text at ';', trims the leading spaces and
 * control bytes of each piece and hands it to AddCookie, which drops attribute pieces and then
 * replaces, appends or removes the named entry. Expired is shared state: AddCookieSrc sets it for
 * one text, so each cookie in a text whose expiry has passed is removed instead of stored.
 * GetCookies joins the entries with "; ".
 */
#include "CookieMgr_u.h"

#include "AsciiText.h"
#include "HttpDate.h"
#include "TextMarks.h"

#include <array>
#include <ctime>
#include <string_view>

namespace Cookiemgr_u {
namespace {

// Pieces of a Set-Cookie text that are attributes, not cookies.
constexpr std::array<std::string_view, 6> kIgnoredAttributes = {"domain", "expires", "max-age",
                                                                "path",   "secure",  "version"};

using tarvo::ascii::StartsWithNoCase;

// The whole entry when it holds no '=': find gives npos, and substr then takes everything.
std::string_view NameOf(std::string_view entry) {
    return entry.substr(0, entry.find('='));
}

// Now as a date-time value in UTC+8, the frame InternetTimeToBjTime returns.
double BjNow() {
    // Days since 30 December 1899 with the time of day as the fraction: time 0 gives 25569 + 28800
    // / 86400 = 25569.3333.
    const auto seconds = static_cast<double>(std::time(nullptr)) + 8 * 3600.0;
    return 25569.0 + seconds / 86400.0;
}

} // namespace

TCookieMgr::~TCookieMgr() = default;

// Equal lengths plus a case-insensitive prefix match make this a case-insensitive equality test,
// so "SID" finds "sid=1". Returns -1 when no entry has the name.
long TCookieMgr::IndexOfName(const std::string& name) const {
    for (std::size_t i = 0; i < FItems.size(); ++i) {
        const std::string_view entryName = NameOf(FItems[i]);
        if (entryName.size() == name.size() && StartsWithNoCase(entryName, name)) {
            return static_cast<long>(i);
        }
    }
    return -1;
}

void TCookieMgr::AddCookie(const std::string& piece) {
    // Matched as a case-insensitive prefix, so "Path=/" and "Expires=..." are dropped before any
    // name is looked up.
    for (const std::string_view attribute : kIgnoredAttributes) {
        if (StartsWithNoCase(piece, attribute)) {
            return;
        }
    }
    const std::size_t p = piece.find('=');
    // A piece with no '=' (such as "HttpOnly") or with an empty name is not stored.
    if (p == std::string::npos || p == 0) {
        return;
    }
    const std::string name = piece.substr(0, p);
    // An empty value, whether sent that way or forced by Expired, means the cookie is deleted
    // rather than stored.
    const std::string value = Expired ? std::string() : piece.substr(p + 1);
    const long index = IndexOfName(name);
    if (!value.empty()) {
        std::string entry = name + "=" + value;
        if (index >= 0) {
            FItems[static_cast<std::size_t>(index)] = std::move(entry);
        } else {
            FItems.push_back(std::move(entry));
        }
    } else if (index >= 0) {
        FItems.erase(FItems.begin() + index);
    }
}

void TCookieMgr::AddCookieSrc(const std::string& text) {
    // An expiry date that has passed (or cannot be read) deletes the cookie.
    const std::string expires = Winhttpclass::detail::SubStrBetween(text, "expires=", "GMT");
    Expired = !expires.empty() && BjNow() > Winhttpclass::detail::HttpDateToBjTime(expires);

    std::size_t start = 0;
    // The <= lets the last piece run even when it is empty. After the last piece, start becomes
    // size() + 1, which ends the loop. An empty text makes one pass with an empty piece.
    while (start <= text.size()) {
        std::size_t end = text.find(';', start);
        if (end == std::string::npos) {
            end = text.size();
        }
        std::string_view piece(text.data() + start, end - start);
        if (!piece.empty()) {
            // Only leading bytes up to 32 are removed; trailing blanks stay part of the value.
            while (!piece.empty() && static_cast<unsigned char>(piece.front()) <= 32) {
                piece.remove_prefix(1);
            }
            AddCookie(std::string(piece));
        }
        start = end + 1;
    }
    // Reset here so that a later direct AddCookie call stores values normally.
    Expired = false;
}

std::string TCookieMgr::GetCookies() const {
    std::string out;
    for (std::size_t i = 0; i < FItems.size(); ++i) {
        if (i > 0) {
            out += "; ";
        }
        out += FItems[i];
    }
    return out;
}

} // namespace Cookiemgr_u
