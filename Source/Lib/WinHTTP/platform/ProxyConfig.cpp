/*
 * Builds the proxy choice for HTTP requests either from the http_proxy, https_proxy and no_proxy
 * variables or from a named list in the Windows format. It then answers which proxy, if any, a
 * given host and scheme should use. ParseProxy turns one URL-like entry into a ProxyServer for
 * both sources. A named configuration always uses its proxies, while one from the environment
 * skips loopback hosts and hosts on the bypass list.
 */
#include "platform/ProxyConfig.h"

#include "AsciiText.h"

#include <algorithm>
#include <arpa/inet.h>
#include <cstdlib>

namespace Winhttpclass::platform {
namespace {

using tarvo::ascii::Lower;
using tarvo::ascii::Trim;

// The first of the variables that is set and not empty.
std::string_view Env(const char* lower, const char* upper) {
    // The lower-case name is tried first; a variable set to an empty string counts as unset.
    for (const char* name : {lower, upper}) {
        if (const char* value = std::getenv(name); value && *value) {
            return value;
        }
    }
    return {};
}

} // namespace

bool ParseProxy(std::string_view text, ProxyServer& out) {
    text = Trim(text);
    if (const auto scheme = text.find("://"); scheme != std::string_view::npos) {
        text.remove_prefix(scheme + 3);
    }
    text = text.substr(0, text.find('/'));
    ProxyServer proxy;
    if (const auto at = text.rfind('@'); at != std::string_view::npos) {
        const std::string_view info = text.substr(0, at);
        const auto colon = info.find(':');
        proxy.user = std::string(info.substr(0, colon));
        if (colon != std::string_view::npos) {
            proxy.password = std::string(info.substr(colon + 1));
        }
        text.remove_prefix(at + 1);
    }
    std::string_view port;
    // Brackets mark an IPv6 address, whose colons must not be taken for the port separator; text
    // after "]" must be empty or ":port".
    if (!text.empty() && text.front() == '[') {
        const auto close = text.find(']');
        if (close == std::string_view::npos) {
            return false;
        }
        proxy.host = std::string(text.substr(1, close - 1));
        const std::string_view rest = text.substr(close + 1);
        if (!rest.empty()) {
            if (rest.front() != ':') {
                return false;
            }
            port = rest.substr(1);
        }
    } else {
        const auto colon = text.find(':');
        proxy.host = std::string(text.substr(0, colon));
        if (colon != std::string_view::npos) {
            port = text.substr(colon + 1);
        }
    }
    if (proxy.host.empty() || proxy.host.find_first_of(" \t\r\n") != std::string::npos) {
        return false;
    }
    if (!port.empty()) {
        // Up to five digits pass before the range check, so "00080" gives 80 while "0" and "70000"
        // fail. Without a port, proxy.port keeps its default.
        if (port.size() > 5 || !std::all_of(port.begin(), port.end(), [](char c) {
                return std::isdigit(static_cast<unsigned char>(c));
            })) {
            return false;
        }
        const long value = std::strtol(std::string(port).c_str(), nullptr, 10);
        if (value <= 0 || value > 65535) {
            return false;
        }
        proxy.port = static_cast<std::uint16_t>(value);
    }
    out = proxy;
    return true;
}

bool IsLoopbackHost(std::string_view host) {
    const std::string h = Lower(host);
    if (h == "localhost" || h == "::1" || h == "[::1]") {
        return true;
    }
    in_addr addr{};
    return ::inet_pton(AF_INET, h.c_str(), &addr) == 1 && (ntohl(addr.s_addr) >> 24) == 127;
}

ProxyConfig ProxyConfig::FromEnvironment() {
    ProxyConfig config;
    ProxyServer proxy;
    // ParseProxy leaves proxy untouched when it fails, so the same object can be reused for the
    // second variable without leaking a bad value into config.
    if (ParseProxy(Env("http_proxy", "HTTP_PROXY"), proxy)) {
        config.FHttp = proxy;
    }
    if (ParseProxy(Env("https_proxy", "HTTPS_PROXY"), proxy)) {
        config.FHttps = proxy;
    }
    std::string_view list = Env("no_proxy", "NO_PROXY");
    while (!list.empty()) {
        const auto comma = list.find(',');
        std::string_view entry = Trim(list.substr(0, comma));
        // Entries are split at commas and trimmed; empty ones fall through to the emptiness check
        // below.
        list = comma == std::string_view::npos ? std::string_view() : list.substr(comma + 1);
        if (entry == "*") {
            config.FNoProxyAll = true;
            continue;
        }
        while (!entry.empty() && entry.front() == '.') {
            entry.remove_prefix(1);
        }
        // "host:port" entries bypass the host whatever the port.
        if (entry.find(']') == std::string_view::npos && entry.find(':') == entry.rfind(':')) {
            entry = entry.substr(0, entry.find(':'));
        }
        if (!entry.empty()) {
            config.FNoProxy.push_back(Lower(entry));
        }
    }
    return config;
}

bool ProxyConfig::Named(std::string_view text, ProxyConfig& out) {
    // A list as the Windows stack takes it: entries split by ';' or blanks,
    // each "[scheme=][scheme://]host[:port]"; an entry without a scheme
    // serves both; the first entry for a scheme counts, others (ftp=, socks=)
    // are passed over.
    std::optional<ProxyServer> any, http, https;
    while (!text.empty()) {
        // Example: "http=p1:80;p2:8080" gives HTTP p1 port 80 and HTTPS p2 port 8080, the
        // unschemed entry filling the scheme left open. Empty pieces from repeated separators are
        // skipped.
        const auto end = text.find_first_of("; \t");
        std::string_view entry = text.substr(0, end);
        text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
        if (entry.empty()) {
            continue;
        }
        std::string scheme;
        if (const auto eq = entry.find('='); eq != std::string_view::npos) {
            scheme = Lower(entry.substr(0, eq));
            entry.remove_prefix(eq + 1);
        }
        ProxyServer proxy;
        // Any malformed entry, even for a scheme that is passed over, rejects the whole list and
        // leaves out unchanged.
        if (!ParseProxy(entry, proxy)) {
            return false;
        }
        // Credentials given in a named list are dropped.
        proxy.user.clear();
        proxy.password.clear();
        std::optional<ProxyServer>* slot = nullptr;
        if (scheme.empty()) {
            slot = &any;
        } else if (scheme == "http") {
            slot = &http;
        } else if (scheme == "https") {
            slot = &https;
        }
        if (slot && !*slot) {
            *slot = proxy;
        }
    }
    // A list with only other schemes counts as a failure, and out keeps its old value.
    if (!any && !http && !https) {
        return false;
    }
    out = ProxyConfig();
    out.FNamed = true;
    out.FHttp = http ? http : any;
    out.FHttps = https ? https : any;
    return true;
}

std::optional<ProxyServer> ProxyConfig::For(std::string_view host, bool secure) const {
    if (FNamed) {
        return secure ? FHttps : FHttp;
    }
    const auto& proxy = secure ? FHttps : FHttp;
    // With no proxy for the scheme the answer is direct, before loopback or the bypass list are
    // consulted.
    if (!proxy || FNoProxyAll || IsLoopbackHost(host)) {
        return std::nullopt;
    }
    const std::string h = Lower(host);
    // An entry matches the host itself or any name under it at a dot boundary: "example.com"
    // bypasses "a.example.com" but not "badexample.com".
    for (const auto& entry : FNoProxy) {
        if (h == entry || (h.size() > entry.size() && h.ends_with(entry) &&
                           h[h.size() - entry.size() - 1] == '.')) {
            return std::nullopt;
        }
    }
    return proxy;
}

} // namespace Winhttpclass::platform
