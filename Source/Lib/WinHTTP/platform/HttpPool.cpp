// Idle keep-alive connections of the process, kept per route (host, port, TLS
// and its trust store, proxy and its credentials): a request of any session
// takes one that still looks idle before opening a new one, and gives it back
// after a complete answer that allows keep-alive. Only the connection passes
// between sessions; cookies and every other setting stay with each session.
#include "platform/HttpInternal.h"
#include "platform/LastError.h"

#include <mutex>
#include <openssl/ssl.h>

namespace Winhttpclass::platform {

namespace {

using Clock = std::chrono::steady_clock;

class Pool {
public:
    // OpenSSL first, so that its clean-up at exit runs after the pool's.
    Pool() { OPENSSL_init_ssl(0, nullptr); }

    // An idle connection of the route, or nullptr; connections idle too long
    // are dropped on the way.
    std::unique_ptr<Wire> Take(const std::string& route) {
        std::vector<std::unique_ptr<Wire>> expired; // closed outside the lock
        std::unique_ptr<Wire> wire;
        {
            std::lock_guard lock(FMutex);
            DropExpired(expired);
            if (const auto it = FIdle.find(route); it != FIdle.end()) {
                wire = std::move(it->second);
                FIdle.erase(it);
            }
        }
        return wire;
    }

    void Put(const std::string& route, std::unique_ptr<Wire> wire) {
        std::vector<std::unique_ptr<Wire>> dropped;
        wire->idleSince = Clock::now();
        std::lock_guard lock(FMutex);
        DropExpired(dropped);
        if (FIdle.count(route) >= kPoolPerRoute) {
            DropOldest(FIdle.equal_range(route), dropped);
        }
        if (FIdle.size() >= kPoolTotal) {
            DropOldest(std::make_pair(FIdle.begin(), FIdle.end()), dropped);
        }
        FIdle.emplace(route, std::move(wire));
    }

    // True when an idle connection of the route is there.
    bool Has(const std::string& route) {
        std::lock_guard lock(FMutex);
        return FIdle.find(route) != FIdle.end();
    }

private:
    using Map = std::multimap<std::string, std::unique_ptr<Wire>>;

    void DropExpired(std::vector<std::unique_ptr<Wire>>& out) {
        const auto now = Clock::now();
        for (auto it = FIdle.begin(); it != FIdle.end();) {
            if (now - it->second->idleSince > kPoolIdleLimit) {
                out.push_back(std::move(it->second));
                it = FIdle.erase(it);
            } else {
                ++it;
            }
        }
    }

    void DropOldest(std::pair<Map::iterator, Map::iterator> range,
                    std::vector<std::unique_ptr<Wire>>& out) {
        auto oldest = range.first;
        for (auto it = range.first; it != range.second; ++it) {
            if (it->second->idleSince < oldest->second->idleSince) {
                oldest = it;
            }
        }
        if (oldest != range.second) {
            out.push_back(std::move(oldest->second));
            FIdle.erase(oldest);
        }
    }

    std::mutex FMutex;
    Map FIdle;
};

Pool& ThePool() {
    static Pool pool;
    return pool;
}

// Memory peers and sessions without keep-alive keep out of the pool.
bool Pools(const Request::State& r) {
    return r.flags.keepAlive && !r.session.memory;
}

} // namespace

bool TakeWire(Request::State& r) {
    if (Pools(r)) {
        while (auto wire = ThePool().Take(r.route)) {
            if (wire->transport->LooksIdle()) {
                r.wire = std::move(wire);
                r.reused = true;
                return true;
            }
        }
    }
    r.reused = false;
    r.wire = OpenWire(r);
    return r.wire != nullptr;
}

void ReturnWire(Request::State& r) {
    if (!r.wire || !Pools(r) || r.failed || !r.headDone || !r.parser->is_done() ||
        !r.parser->keep_alive() || r.wire->buffer.size() != 0) {
        return;
    }
    ThePool().Put(r.route, std::move(r.wire));
}

// After a pooled connection turned out closed: the same bytes on a fresh one.
bool Replay(Request::State& r) {
    r.wire = OpenWire(r);
    r.reused = false;
    if (!r.wire) {
        return false;
    }
    const error_code ec = WriteStep(r, r.head + r.sentBody);
    r.sentBody.clear();
    if (ec) {
        SetLastError(CodeFor(ec, kErrConnectionError));
        return false;
    }
    return true;
}

bool WarmWire(Request::State& r) {
    if (!Pools(r)) {
        return false;
    }
    if (ThePool().Has(r.route)) {
        return true;
    }
    auto wire = OpenWire(r);
    if (!wire) {
        return false;
    }
    ThePool().Put(r.route, std::move(wire));
    return true;
}

} // namespace Winhttpclass::platform
