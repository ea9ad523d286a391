// Sessions, connections and requests as HttpPlatform.h offers them, and what
// a request sends: its head, then its body.
#include "AsciiText.h"
#include "platform/HttpInternal.h"
#include "platform/LastError.h"

#include <algorithm>

namespace Winhttpclass::platform {

namespace {

using tarvo::ascii::EqualsNoCase;

bool HasLineBreak(std::string_view text) {
    return text.find_first_of("\r\n") != std::string_view::npos;
}

// "host" or "host:port" as it goes in Host and CONNECT.
std::string Authority(const std::string& host, std::uint16_t port, bool secure) {
    const std::string name = host.find(':') != std::string::npos ? "[" + host + "]" : host;
    if (port == (secure ? 443 : 80)) {
        return name;
    }
    return name + ":" + std::to_string(port);
}

} // namespace

Session::Session(std::unique_ptr<State> s) : state(std::move(s)) {}
Session::~Session() = default;

Connection::Connection(Session& s, std::string h, std::uint16_t p)
    : session(s), host(std::move(h)), port(p) {}
Connection::~Connection() = default;

Request::Request(std::unique_ptr<State> s) : state(std::move(s)) {}

Request::~Request() {
    ReturnWire(*state);
}

// --- session -----------------------------------------------------------------

std::unique_ptr<Session> OpenSession(std::string_view userAgent, std::string_view namedProxy) {
    auto state = std::make_unique<Session::State>(std::string(userAgent));
    if (HasLineBreak(userAgent)) {
        state->userAgent.clear();
    }
    if (namedProxy.empty()) {
        state->proxy = ProxyConfig::FromEnvironment();
    } else if (!ProxyConfig::Named(namedProxy, state->proxy)) {
        SetLastError(kErrInvalidParameter);
        return nullptr;
    }
    return std::make_unique<Session>(std::move(state));
}

bool SetTimeouts(Session& session, const Timeouts& timeouts) {
    // -1 and 0 mean no limit; any other negative value is refused.
    for (const int ms :
         {timeouts.resolve, timeouts.connect, timeouts.send, timeouts.receive, timeouts.answer}) {
        if (ms < -1) {
            SetLastError(kErrInvalidParameter);
            return false;
        }
    }
    session.state->timeouts = timeouts;
    return true;
}

const Timeouts& CurrentTimeouts(const Session& session) {
    return session.state->timeouts;
}

std::array<std::int32_t, 4> SessionTimeouts(const Session& session) {
    const Timeouts& t = session.state->timeouts;
    return {t.resolve, t.connect, t.send, t.receive};
}

void UseMemoryTransport(Session& session, std::shared_ptr<MemoryPeer> peer) {
    session.state->memory = std::move(peer);
}

void SetUserAgent(Session& session, std::string_view userAgent) {
    if (!HasLineBreak(userAgent)) {
        session.state->userAgent = std::string(userAgent);
    }
}

std::unique_ptr<Connection> Connect(Session& session, std::string_view host, std::uint16_t port) {
    if (host.empty() || HasLineBreak(host) || host.find(' ') != std::string_view::npos) {
        SetLastError(kErrInvalidUrl);
        return nullptr;
    }
    return std::make_unique<Connection>(session, std::string(host), port);
}

// --- request -------------------------------------------------------------------

std::unique_ptr<Request> OpenRequest(Connection& connection, std::string_view verb,
                                     std::string_view path, std::string_view referrer,
                                     const RequestFlags& flags) {
    const auto badChar = [](std::string_view s) {
        return std::any_of(s.begin(), s.end(), [](char c) {
            return static_cast<unsigned char>(c) <= 0x20 || c == 0x7F;
        });
    };
    if (verb.empty() || badChar(verb) || badChar(path)) {
        SetLastError(kErrInvalidParameter);
        return nullptr;
    }
    auto r = std::make_unique<Request::State>(*connection.session.state, connection.host,
                                              connection.port);
    r->verb = std::string(verb);
    r->flags = flags;
    std::string origin = std::string(path);
    if (origin.empty() || origin.front() != '/') {
        origin.insert(0, "/");
    }
    r->proxy = r->session.proxy.For(r->host, flags.secure);
    // A plain request through a proxy names the absolute URL.
    r->target = r->proxy && !flags.secure ? "http://" + Authority(r->host, r->port, false) + origin
                                          : origin;

    r->headers.emplace_back("Host", Authority(r->host, r->port, flags.secure));
    if (!r->session.userAgent.empty()) {
        r->headers.emplace_back("User-Agent", r->session.userAgent);
    }
    if (!referrer.empty() && !HasLineBreak(referrer)) {
        r->headers.emplace_back("Referer", std::string(referrer));
    }
    if (flags.refresh) {
        r->headers.emplace_back("Pragma", "no-cache");
        r->headers.emplace_back("Cache-Control", "no-cache");
    }
    return std::make_unique<Request>(std::move(r));
}

namespace {

// The pool's key: what a connection was opened for. Proxy credentials enter
// as a hash, so that no password stays in the pool.
std::string RouteOf(Request::State& r) {
    std::string route = r.host + "|" + std::to_string(r.port);
    if (r.flags.secure) {
        route += "|tls|" + TrustOf(r.session.Tls());
    }
    if (r.proxy) {
        route += "|proxy|" + r.proxy->host + ":" + std::to_string(r.proxy->port);
        const std::string credentials = r.proxyCredentials
                                            ? r.proxyUser + '\0' + r.proxyPassword
                                            : r.proxy->user + '\0' + r.proxy->password;
        route += "|" + std::to_string(std::hash<std::string>{}(credentials));
    }
    return route;
}

} // namespace

void SetProxyCredentials(Request& request, std::string_view user, std::string_view password) {
    request.state->proxyUser = std::string(user);
    request.state->proxyPassword = std::string(password);
    request.state->proxyCredentials = !user.empty() || !password.empty();
}

namespace {

// Replaces the header `name` or appends it.
void PutHeader(HeaderList& headers, std::string_view name, std::string value) {
    for (auto& [n, v] : headers) {
        if (EqualsNoCase(n, name)) {
            n = std::string(name);
            v = std::move(value);
            return;
        }
    }
    headers.emplace_back(std::string(name), std::move(value));
}

void DropHeader(HeaderList& headers, std::string_view name) {
    std::erase_if(headers, [&](const auto& h) { return EqualsNoCase(h.first, name); });
}

} // namespace

bool AddHeader(Request& request, std::string_view name, std::string_view value) {
    if (name.empty() || HasLineBreak(value) || std::any_of(name.begin(), name.end(), [](char c) {
            return static_cast<unsigned char>(c) <= 0x20 || c == 0x7F || c == ':';
        })) {
        SetLastError(kErrInvalidParameter);
        return false;
    }
    while (!value.empty() && (value.front() == ' ' || value.front() == '\t')) {
        value.remove_prefix(1);
    }
    PutHeader(request.state->headers, name, std::string(value));
    return true;
}

namespace {

// The body's framing is the layer's own: the declared length, never chunked.
void FrameBody(Request::State& r, std::uint32_t totalLength) {
    DropHeader(r.headers, "Transfer-Encoding");
    if (totalLength > 0 || (r.verb != "GET" && r.verb != "HEAD")) {
        PutHeader(r.headers, "Content-Length", std::to_string(totalLength));
    } else {
        DropHeader(r.headers, "Content-Length");
    }
    if (!r.flags.keepAlive) {
        PutHeader(r.headers, "Connection", "close");
    }
    if (r.proxy && !r.flags.secure) {
        if (r.proxyCredentials) {
            PutHeader(r.headers, "Proxy-Authorization", BasicAuth(r.proxyUser, r.proxyPassword));
        } else if (!r.proxy->user.empty()) {
            PutHeader(r.headers, "Proxy-Authorization",
                      BasicAuth(r.proxy->user, r.proxy->password));
        }
    }
}

// The request head: request line, the headers in their order, blank line.
// Written by hand in one piece: http::serializer costs a sixth of a kept-alive
// request, and Beast's fields would trim values and throw past 64 KiB.
std::string SerializeHead(const Request::State& r) {
    constexpr std::string_view kVersion = " HTTP/1.1\r\n";
    std::size_t size = r.verb.size() + 1 + r.target.size() + kVersion.size() + 2;
    for (const auto& [name, value] : r.headers) {
        size += name.size() + 2 + value.size() + 2;
    }
    std::string head;
    head.reserve(size);
    head.append(r.verb).append(" ").append(r.target).append(kVersion);
    for (const auto& [name, value] : r.headers) {
        head.append(name).append(": ").append(value).append("\r\n");
    }
    head.append("\r\n");
    return head;
}

// The answer's deadline runs from the head going out: connecting is bounded
// on its own.
void StartDeadline(Request::State& r) {
    if (r.session.timeouts.answer > 0) {
        r.deadline =
            std::chrono::steady_clock::now() + std::chrono::milliseconds(r.session.timeouts.answer);
    }
}

// Writes the head; a pooled connection the server closed meanwhile is
// replaced by a fresh one, which gets the head instead.
bool WriteHead(Request::State& r) {
    const error_code ec = WriteStep(r, r.head);
    if (!ec || (r.reused && Replay(r))) {
        return true;
    }
    if (!r.reused) {
        SetLastError(CodeFor(ec, kErrConnectionError));
    }
    r.failed = true;
    return false;
}

// Writes body bytes; on a pooled connection that turns out closed, the head
// and the body so far go again on a fresh one before these bytes. A reused
// connection keeps what it wrote for such a replay.
bool WriteBodyBytes(Request::State& r, std::string_view bytes) {
    if (const error_code ec = WriteStep(r, bytes)) {
        if (!r.reused || r.deadlinePassed || !Replay(r) || WriteStep(r, bytes)) {
            if (!r.reused) {
                SetLastError(CodeFor(ec, kErrConnectionError));
            }
            r.failed = true;
            return false;
        }
    }
    if (r.reused) {
        r.sentBody.append(bytes);
    }
    return true;
}

} // namespace

bool SendHead(Request& request, std::uint32_t totalLength) {
    Request::State& r = *request.state;
    SetLastError(kNoError);
    if (r.wire) {
        SetLastError(kErrIncorrectHandleState);
        return false;
    }
    FrameBody(r, totalLength);
    r.head = SerializeHead(r);
    // Take an idle connection of the route from the pool, or open one.
    r.route = RouteOf(r);
    if (!TakeWire(r)) {
        return false;
    }
    StartDeadline(r);
    return WriteHead(r);
}

std::uint32_t WriteBody(Request& request, const void* data, std::uint32_t length) {
    Request::State& r = *request.state;
    SetLastError(kNoError);
    if (!r.wire || r.headDone || r.failed) {
        SetLastError(kErrIncorrectHandleState);
        return 0;
    }
    return WriteBodyBytes(r, {static_cast<const char*>(data), length}) ? length : 0;
}

bool Preconnect(Request& request) {
    Request::State& r = *request.state;
    SetLastError(kNoError);
    if (r.wire) {
        SetLastError(kErrIncorrectHandleState);
        return false;
    }
    r.route = RouteOf(r);
    return WarmWire(r);
}

} // namespace Winhttpclass::platform
