/*
 * Builds the listening socket, and a TLS context when a certificate is given, in the constructor,
 * which throws if any step fails; Run then serves on one Asio loop until a signal or Stop. One
 * asynchronous accept is outstanding at a time, and each accept handler queues the next. An
 * accepted socket either takes a slot and goes to ServePlain or ServeTls on its own strand, or is
 * answered 503 and closed. The Shared block (options, handler, open-connection count) is shared
 * with every connection and every Slot through shared pointers.
 */
#include "HttpServer.h"

#include "HttpConnection.h"

#include <boost/asio/signal_set.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/beast/core/error.hpp>
#include <chrono>
#include <optional>
#include <stdexcept>
#include <thread>
#include <vector>

namespace tarvo::devserver {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace ssl = asio::ssl;
using tcp = asio::ip::tcp;
using serving::LogLine;
using serving::Shared;
using serving::Slot;

namespace {

// What a connection over the limit gets before it is closed.
constexpr std::string_view kBusyAnswer = "HTTP/1.1 503 Service Unavailable\r\n"
                                         "Server: tarvo-devserver\r\n"
                                         "Content-Type: text/plain; charset=GBK\r\n"
                                         "Content-Length: 19\r\n"
                                         "Connection: close\r\n"
                                         "\r\n"
                                         "Service Unavailable";

// Gives an IPv4 client reached over an IPv6 socket in its plain dotted form: "::ffff:a.b.c.d"
// becomes "a.b.c.d". Other addresses print unchanged.
std::string PeerText(const tcp::endpoint& endpoint) {
    auto address = endpoint.address();
    if (address.is_v6() && address.to_v6().is_v4_mapped()) {
        address = asio::ip::make_address_v4(asio::ip::v4_mapped, address.to_v6());
    }
    return address.to_string();
}

// Answers 503 to a connection over the limit, as far as the socket takes it
// at once, and closes it. A TLS client gets no answer it could read.
void TurnAway(tcp::socket& socket, bool tls) {
    // Errors are collected in ec and ignored, because the socket is closed whatever happens.
    beast::error_code ec;
    if (!tls) {
        // Non-blocking so that write_some returns at once instead of stalling a loop thread. A
        // partial write is accepted, since the connection is dropped anyway.
        socket.non_blocking(true, ec);
        socket.write_some(asio::buffer(kBusyAnswer), ec);
    }
    socket.shutdown(tcp::socket::shutdown_both, ec);
    socket.close(ec);
}

} // namespace

class HttpServer::Impl {
public:
    Impl(const HttpServerOptions& options, HttpHandler handler)
        : FShared(std::make_shared<Shared>(options, std::move(handler))),
          FAcceptor(asio::make_strand(FIo)), FSignals(FIo, SIGINT, SIGTERM) {
        // Certificate and key must be both set or both empty; comparing the two emptiness flags
        // catches exactly one being set.
        if (options.TlsCertFile.empty() != options.TlsKeyFile.empty()) {
            throw std::runtime_error("TLS needs both a certificate and a key");
        }
        if (!options.TlsCertFile.empty()) {
            FTls.emplace(ssl::context::tls_server);
            // With SSLv2, SSLv3, TLS 1.0 and TLS 1.1 turned off, only TLS 1.2 and later can be
            // negotiated.
            FTls->set_options(ssl::context::default_workarounds | ssl::context::no_sslv2 |
                              ssl::context::no_sslv3 | ssl::context::no_tlsv1 |
                              ssl::context::no_tlsv1_1);
            boost::system::error_code ec;
            FTls->use_certificate_chain_file(options.TlsCertFile, ec);
            if (ec) {
                throw std::runtime_error("cannot read the certificate " + options.TlsCertFile +
                                         ": " + ec.message());
            }
            FTls->use_private_key_file(options.TlsKeyFile, ssl::context::pem, ec);
            if (ec) {
                throw std::runtime_error("cannot read the key " + options.TlsKeyFile + ": " +
                                         ec.message());
            }
        }

        boost::system::error_code ec;
        // make_address takes only a literal IPv4 or IPv6 address and does no name lookup, so a
        // host name such as "localhost" is refused here.
        const auto address = asio::ip::make_address(options.Host, ec);
        if (ec) {
            throw std::runtime_error("not an IP address: " + options.Host);
        }
        const tcp::endpoint endpoint(address, options.Port);
        FAcceptor.open(endpoint.protocol(), ec);
        if (!ec) {
            // reuse_address lets a restarted server bind the port again while old connections
            // linger in TIME_WAIT.
            FAcceptor.set_option(asio::socket_base::reuse_address(true), ec);
        }
        // Each step runs only if all earlier ones succeeded, so ec holds the first failure and one
        // message reports it.
        if (!ec) {
            FAcceptor.bind(endpoint, ec);
        }
        if (!ec) {
            FAcceptor.listen(asio::socket_base::max_listen_connections, ec);
        }
        if (ec) {
            throw std::runtime_error("cannot listen on " + options.Host + ":" +
                                     std::to_string(options.Port) + ": " + ec.message());
        }
    }

    // Reads the port back from the socket, so with Port 0 this shows the port the system chose.
    // IPv6 hosts are bracketed, e.g. "[::1]:8041".
    std::string LocalAddress() const {
        const auto endpoint = FAcceptor.local_endpoint();
        const auto host = endpoint.address().to_string();
        return (endpoint.address().is_v6() ? "[" + host + "]" : host) + ":" +
               std::to_string(endpoint.port());
    }

    void Run() {
        // The signal wait and the first accept are queued before any thread runs the loop, so
        // run() does not find the loop empty and return at once.
        FSignals.async_wait([this](beast::error_code ec, int) {
            if (!ec) {
                FIo.stop();
            }
        });
        Accept();
        std::vector<std::thread> threads;
        // The calling thread is one of the Threads: Threads=2 starts one extra thread, and 1 or
        // less starts none.
        for (int i = 1; i < FShared->Options.Threads; ++i) {
            threads.emplace_back([this] { FIo.run(); });
        }
        // Returns once the loop is stopped by a signal or by Stop. The joins make Run return only
        // after every loop thread has finished.
        FIo.run();
        for (auto& thread : threads) {
            thread.join();
        }
    }

    // io_context::stop may be called from any thread. It makes every run() return without running
    // the handlers still queued.
    void Stop() { FIo.stop(); }

private:
    void Accept() {
        FAcceptor.async_accept(
            asio::make_strand(FIo), [this](beast::error_code ec, tcp::socket socket) {
                if (!ec) {
                    boost::system::error_code peerError;
                    // remote_endpoint fails if the client has already gone; the peer text is then
                    // empty.
                    const auto remote = socket.remote_endpoint(peerError);
                    std::string peer = peerError ? std::string() : PeerText(remote);
                    auto slot = Slot::Take(FShared);
                    if (!slot) {
                        // The start time is now, so the logged duration is about zero.
                        LogLine("-", "-", 503, std::chrono::steady_clock::now());
                        TurnAway(socket, FTls.has_value());
                    } else if (FTls) {
                        serving::ServeTls(std::move(socket), *FTls, std::move(*slot), FShared,
                                          std::move(peer));
                    } else {
                        serving::ServePlain(std::move(socket), std::move(*slot), FShared,
                                            std::move(peer));
                    }
                }
                // Once the acceptor is closed, no further accept is queued and the loop has one
                // source of work fewer.
                if (!FAcceptor.is_open()) {
                    return;
                }
                if (ec) {
                    // Out of descriptors or the like: try again shortly instead
                    // of spinning on the same error.
                    FAcceptRetry.expires_after(std::chrono::milliseconds(100));
                    // The timer's error is ignored: Accept is retried either way, at most once
                    // every 100 ms while the error persists.
                    FAcceptRetry.async_wait([this](beast::error_code) { Accept(); });
                    return;
                }
                Accept();
            });
    }

    // Handed to each connection and held by each Slot, so the counter stays valid while any slot
    // lives.
    std::shared_ptr<Shared> FShared;
    // Declared before FAcceptor, FAcceptRetry and FSignals, which are built from it; members are
    // built in declaration order, so this order is required.
    asio::io_context FIo;
    // Empty for plain HTTP. As a member of Impl it lives as long as the server, and ServeTls uses
    // it by reference.
    std::optional<ssl::context> FTls;
    tcp::acceptor FAcceptor;
    // Uses the acceptor's strand, so a retry runs on the same strand as the accept handlers.
    asio::steady_timer FAcceptRetry{FAcceptor.get_executor()};
    asio::signal_set FSignals;
};

HttpServer::HttpServer(const HttpServerOptions& options, HttpHandler handler)
    : FImpl(std::make_unique<Impl>(options, std::move(handler))) {}

// Defined here, where Impl is a complete type, as std::unique_ptr needs to delete it.
HttpServer::~HttpServer() = default;

std::string HttpServer::LocalAddress() const {
    return FImpl->LocalAddress();
}

void HttpServer::Run() {
    FImpl->Run();
}

void HttpServer::Stop() {
    FImpl->Stop();
}

} // namespace tarvo::devserver
