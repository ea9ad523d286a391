// The forwarding proxy: absolute-URL requests sent on to loopback origins,
// CONNECT tunnels, and Proxy-Authorization when asked for.
#include "AsciiText.h"
#include "LoopbackIo.h"

#include <cstdlib>

namespace testsupport {

using namespace loopback;
using tarvo::ascii::EqualsNoCase;
using tarvo::ascii::Lower;

// --- ForwardingProxy -------------------------------------------------------------------

namespace {

// Copies bytes both ways until either side closes, the proxy stops, or both idle.
void Relay(Conn& client, int upstream, const std::atomic<bool>& stop, int clientFd) {
    char buf[16384];
    auto last = Clock::now();
    // The idle limit counts from the last time either side had data, since `last` moves only when
    // poll reports something.
    while (!stop.load() && Clock::now() - last < kIdleLimit) {
        pollfd p[2] = {{clientFd, POLLIN, 0}, {upstream, POLLIN, 0}};
        if (::poll(p, 2, kPollMs) <= 0) {
            continue;
        }
        last = Clock::now();
        // A hang-up or error sets revents too; the read then gives 0 and the relay ends.
        if (p[0].revents) {
            const long n = client.ReadSome(buf, sizeof buf);
            // A short send counts as failure and ends the relay.
            if (n <= 0 || ::send(upstream, buf, static_cast<std::size_t>(n), MSG_NOSIGNAL) != n) {
                return;
            }
        }
        if (p[1].revents) {
            const ssize_t n = ::recv(upstream, buf, sizeof buf, 0);
            if (n <= 0 || !client.WriteAll(std::string_view(buf, static_cast<std::size_t>(n)))) {
                return;
            }
        }
    }
}

// "host:port" of a CONNECT target or the authority of an absolute URL, when the
// host is loopback; 0 otherwise.
std::uint16_t LoopbackPort(std::string_view authority) {
    const auto colon = authority.rfind(':');
    if (colon == std::string_view::npos) {
        return 80;
    }
    const std::string_view host = authority.substr(0, colon);
    if (host != "127.0.0.1" && host != "localhost") {
        return 0;
    }
    // A port that does not parse as a number gives 0, which the callers answer with 502.
    return static_cast<std::uint16_t>(
        std::strtoul(std::string(authority.substr(colon + 1)).c_str(), nullptr, 10));
}

} // namespace

// Shared by the proxy object and its threads, which use a raw pointer to it, so the destructor
// must stop and join them first.
struct ForwardingProxy::State {
    std::string requiredAuth;
    int listenFd = -1;
    std::uint16_t port = 0;
    std::atomic<bool> stop{false};
    mutable std::mutex mutex;
    std::vector<ReceivedRequest> requests;
    ConnectionSet set;
    std::thread acceptThread;

    // Runs on its own thread per connection; `number` counts accepted connections from 1. Only the
    // head is read, so body bytes that came with it stay in `pending` for Handle to pass on.
    void Serve(int fd, std::size_t slot, int number) {
        Conn client(fd, nullptr, stop);
        std::string pending;
        auto req = ReadRequest(client, pending, 1 << 20, false);
        if (req) {
            req->connection = number;
            {
                std::lock_guard lock(mutex);
                requests.push_back(*req);
            }
            Handle(client, fd, *req, pending);
        }
        // A slot closed here is skipped by ShutdownAndJoin.
        set.Close(slot);
    }

    void Handle(Conn& client, int fd, ReceivedRequest& req, std::string& pending) {
        // The header must equal `requiredAuth` exactly; an empty `requiredAuth` turns the check
        // off.
        if (!requiredAuth.empty() && req.Header("Proxy-Authorization") != requiredAuth) {
            client.WriteAll(HttpResponse(
                407, "Proxy Authentication Required", "",
                {{"Proxy-Authenticate", "Basic realm=\"test\""}, {"Connection", "close"}}));
            return;
        }
        if (req.method == "CONNECT") {
            const std::uint16_t upPort = LoopbackPort(req.target);
            const int up = upPort ? ConnectLoopback(upPort) : -1;
            if (up < 0) {
                client.WriteAll(HttpResponse(502, "Bad Gateway", "", {{"Connection", "close"}}));
                return;
            }
            client.WriteAll("HTTP/1.1 200 Connection established\r\n\r\n");
            // Bytes the client sent right after the CONNECT head go to the origin first, so they
            // are not lost.
            if (!pending.empty()) {
                ::send(up, pending.data(), pending.size(), MSG_NOSIGNAL);
            }
            Relay(client, up, stop, fd);
            ::close(up);
            return;
        }
        // Absolute URL: http://authority/path
        const std::string_view target = req.target;
        const auto scheme = target.find("://");
        const auto pathStart = scheme == std::string_view::npos ? std::string_view::npos
                                                                : target.find('/', scheme + 3);
        const std::uint16_t upPort =
            scheme == std::string_view::npos
                ? 0
                : LoopbackPort(target.substr(scheme + 3, pathStart == std::string_view::npos
                                                             ? std::string_view::npos
                                                             : pathStart - scheme - 3));
        const int up = upPort ? ConnectLoopback(upPort) : -1;
        if (up < 0) {
            client.WriteAll(HttpResponse(502, "Bad Gateway", "", {{"Connection", "close"}}));
            return;
        }
        // The request line is rewritten in origin form, "/" when the URL has no path, and always
        // as HTTP/1.1.
        std::string head =
            req.method + " " +
            std::string(pathStart == std::string_view::npos ? "/" : target.substr(pathStart)) +
            " HTTP/1.1\r\n";
        for (const auto& [n, v] : req.headers) {
            // Proxy headers are dropped and Connection is replaced by close, so the origin ends
            // the connection after one reply and the relay ends with it.
            if (!EqualsNoCase(n, "Proxy-Authorization") && !EqualsNoCase(n, "Proxy-Connection") &&
                !EqualsNoCase(n, "Connection")) {
                head += n + ": " + v + "\r\n";
            }
        }
        head += "Connection: close\r\n\r\n";
        head += pending; // body bytes that came with the head
        ::send(up, head.data(), head.size(), MSG_NOSIGNAL);
        Relay(client, up, stop, fd);
        ::close(up);
    }
};

ForwardingProxy::ForwardingProxy(std::string requiredAuth) : FState(std::make_shared<State>()) {
    FState->requiredAuth = std::move(requiredAuth);
    // Port 0 asks for any free port; ListenLoopback writes the one it got into FState->port.
    FState->listenFd = ListenLoopback(0, FState->port);
    State* s = FState.get();
    s->acceptThread = std::thread([s] {
        AcceptLoop(s->listenFd, s->stop, s->set,
                   [s](int fd, std::size_t slot, int number) { s->Serve(fd, slot, number); });
    });
}

ForwardingProxy::~ForwardingProxy() {
    // The order matters: the accept thread sees `stop` within one poll interval and is joined
    // before the listener closes, then the connection sockets are shut down so serving threads
    // leave their reads and can be joined.
    FState->stop = true;
    FState->acceptThread.join();
    ::close(FState->listenFd);
    FState->set.ShutdownAndJoin();
}

std::uint16_t ForwardingProxy::Port() const {
    return FState->port;
}

std::string ForwardingProxy::Address() const {
    return "127.0.0.1:" + std::to_string(Port());
}

std::vector<ReceivedRequest> ForwardingProxy::Requests() const {
    std::lock_guard lock(FState->mutex);
    return FState->requests;
}

// Only this process's environment changes, and with it that of children started afterwards from
// environ.
void ClearProxyEnvironment() {
    for (const char* name :
         {"http_proxy", "HTTP_PROXY", "https_proxy", "HTTPS_PROXY", "no_proxy", "NO_PROXY"}) {
        ::unsetenv(name);
    }
}

} // namespace testsupport
