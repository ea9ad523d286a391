// The connections of the HTTP front: each reads its requests within the
// limits, hands them to the handler and writes the answers, on the Asio loop
// of the server that accepted it.
#pragma once

#include "HttpServer.h"

#include <atomic>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl/context.hpp>
#include <chrono>
#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace tarvo::devserver::serving {

struct Shared {
    Shared(HttpServerOptions options, HttpHandler handler)
        : Options(std::move(options)), Handler(std::move(handler)) {}
    HttpServerOptions Options;
    HttpHandler Handler;
    std::atomic<std::size_t> Open{0}; // connections being served
};

// A place among the connections served at once, given back when dropped.
class Slot {
public:
    // Nothing when all places are taken.
    static std::optional<Slot> Take(const std::shared_ptr<Shared>& shared) {
        if (shared->Open.fetch_add(1) >= shared->Options.MaxConnections) {
            shared->Open.fetch_sub(1);
            return std::nullopt;
        }
        return Slot(shared);
    }
    ~Slot() {
        if (FShared) {
            FShared->Open.fetch_sub(1);
        }
    }
    Slot(Slot&& other) noexcept = default;
    Slot(const Slot&) = delete;
    Slot& operator=(const Slot&) = delete;
    Slot& operator=(Slot&&) = delete;

private:
    explicit Slot(std::shared_ptr<Shared> shared) : FShared(std::move(shared)) {}
    std::shared_ptr<Shared> FShared;
};

// One line of the request log on standard error: method, path, status and
// the time since `start`.
void LogLine(std::string_view method, std::string_view path, unsigned status,
             std::chrono::steady_clock::time_point start);

// Serves an accepted connection until it closes; the slot is given back then.
void ServePlain(boost::asio::ip::tcp::socket socket, Slot slot,
                std::shared_ptr<const Shared> shared, std::string peer);
// The same after a TLS handshake under `context`, which outlives the
// connection.
void ServeTls(boost::asio::ip::tcp::socket socket, boost::asio::ssl::context& context, Slot slot,
              std::shared_ptr<const Shared> shared, std::string peer);

} // namespace tarvo::devserver::serving
