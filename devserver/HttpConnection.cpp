/*
 * Serves HTTP on one accepted socket, plain or TLS, handing each parsed request to the shared
 * handler and writing its answer back. Connection holds the cycle for both kinds. ReadRequest,
 * AwaitRequest, ReadHead and ReadBody read one request under idle, head and body timeouts. OnRead
 * turns it into an HttpRequest and calls the handler, and WriteSome sends the response, then loops
 * back to ReadRequest while keep-alive holds. Oversized or malformed requests go to Refuse, which
 * answers and lets Drain read away what remains before closing. Every asynchronous step captures
 * shared_from_this, so a connection lives as long as an operation is pending.
 */
#include "HttpConnection.h"

#include <algorithm>
#include <array>
#include <boost/asio/dispatch.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/ssl.hpp>
#include <cstdio>
#include <exception>

namespace tarvo::devserver::serving {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace ssl = asio::ssl;
using tcp = asio::ip::tcp;

// Logs method, path, status and the time since start in milliseconds, with microsecond resolution.
void LogLine(std::string_view method, std::string_view path, unsigned status,
             std::chrono::steady_clock::time_point start) {
    const auto micros = std::chrono::duration_cast<std::chrono::microseconds>(
                            std::chrono::steady_clock::now() - start)
                            .count();
    // One write per line, so lines of parallel requests do not mix.
    std::fprintf(stderr, "%.*s %.*s %u %.3f ms\n", static_cast<int>(method.size()), method.data(),
                 static_cast<int>(path.size()), path.data(), status,
                 static_cast<double>(micros) / 1000.0);
}

namespace {

// After refusing a request, at most this much of what the client still
// sends is read and dropped, so that it can take the answer.
constexpr std::size_t kDrainLimit = 64 * 1024 * 1024;

// The most read at once while waiting for a request.
constexpr std::size_t kFirstRead = 4096;

// One connection; Derived supplies Stream() and the way it closes.
template <class Derived> class Connection {
public:
    // The slot is held here untouched for as long as the connection object lives.
    Connection(Slot slot, std::shared_ptr<const Shared> shared, std::string peer)
        : FSlot(std::move(slot)), FShared(std::move(shared)), FPeer(std::move(peer)) {}

protected:
    // CRTP: reaches the derived class's Stream, Close and shared_from_this without virtual calls.
    Derived& Self() { return static_cast<Derived&>(*this); }

    void ReadRequest() {
        // A fresh parser for each request, since a beast request_parser takes one message, and the
        // limits are set on each new one.
        FParser.emplace();
        FParser->header_limit(static_cast<std::uint32_t>(FShared->Options.HeadLimit));
        FParser->body_limit(FShared->Options.BodyLimit);
        // Skipping AwaitRequest matters here: waiting for new bytes while a request already sits
        // in the buffer could stall until the idle timeout.
        if (FBuffer.size() > 0) {
            return ReadHead(); // sent together with the last request
        }
        AwaitRequest();
    }

    // Waits for the first bytes of a request; until they come only the idle
    // timeout runs.
    void AwaitRequest() {
        beast::get_lowest_layer(Self().Stream()).expires_after(FShared->Options.IdleTimeout);
        // Reads at most kFirstRead bytes into the buffer's prepared space; commit runs before the
        // error check, so bytes that arrived with an error are kept.
        Self().Stream().async_read_some(
            FBuffer.prepare(kFirstRead),
            [self = Self().shared_from_this()](beast::error_code ec, std::size_t n) {
                self->FBuffer.commit(n);
                if (ec) {
                    return self->OnRead(ec);
                }
                self->ReadHead();
            });
    }

    // The whole head within the head timeout from its first bytes, however
    // they trickle in. It is read in one go, so the idle timeout, when
    // shorter, bounds it too.
    void ReadHead() {
        beast::get_lowest_layer(Self().Stream())
            .expires_after(std::min(FShared->Options.HeadTimeout, FShared->Options.IdleTimeout));
        http::async_read_header(
            Self().Stream(), FBuffer, *FParser,
            [self = Self().shared_from_this()](beast::error_code ec, std::size_t) {
                if (ec) {
                    return self->OnRead(ec);
                }
                // The body deadline counts from the end of the head and is shared by every body
                // read.
                self->FBodyDeadline =
                    std::chrono::steady_clock::now() + self->FShared->Options.BodyTimeout;
                self->ReadBody();
            });
    }

    // The body piece by piece: the idle timeout runs from the last bytes
    // received, so a slow but steady client is not cut off before the body
    // timeout.
    void ReadBody() {
        // A request without a body is already done after its head.
        if (FParser->is_done()) {
            return OnRead({});
        }
        // Each piece gets the idle timeout, but never past the body deadline: with a 30 s idle
        // timeout and 10 s left before the deadline, this read expires in 10 s.
        beast::get_lowest_layer(Self().Stream())
            .expires_at(std::min(std::chrono::steady_clock::now() + FShared->Options.IdleTimeout,
                                 FBodyDeadline));
        http::async_read_some(
            Self().Stream(), FBuffer, *FParser,
            [self = Self().shared_from_this()](beast::error_code ec, std::size_t) {
                if (ec) {
                    return self->OnRead(ec);
                }
                self->ReadBody();
            });
    }

    void OnRead(beast::error_code ec) {
        // A closed, reset, timed-out or cancelled connection ends quietly, without an answer.
        if (ec == http::error::end_of_stream || ec == beast::error::timeout ||
            ec == asio::error::eof || ec == asio::error::connection_reset ||
            ec == asio::ssl::error::stream_truncated || ec == asio::error::operation_aborted) {
            // Only a timeout that cuts off a request already begun is logged, as 408; an idle
            // keep-alive connection timing out is not.
            if (ec == beast::error::timeout && (FBuffer.size() > 0 || FParser->got_some())) {
                LogLine("-", "-", 408, FStart);
            }
            return Self().Close();
        }
        // The log's start time is taken once the request is complete.
        FStart = std::chrono::steady_clock::now();
        // The limits set in ReadRequest surface here as parse errors and get the matching status.
        if (ec == http::error::header_limit) {
            return Refuse(431, "Request Header Fields Too Large");
        }
        if (ec == http::error::body_limit) {
            return Refuse(413, "Payload Too Large");
        }
        if (ec) {
            return Refuse(400, "Bad Request");
        }

        const auto& req = FParser->get();
        HttpRequest request;
        request.Method = std::string(req.method_string());
        const std::string_view target = req.target();
        // The path drops the query string, which the handler never sees.
        request.Path = std::string(target.substr(0, target.find('?')));
        request.ContentType = std::string(req[http::field::content_type]);
        request.Cookie = std::string(req[http::field::cookie]);
        request.Body = std::move(FParser->get().body());
        request.Peer = FPeer;

        HttpResponse answer;
        try {
            // A handler exception becomes a 500 answer, so the connection keeps serving.
            answer = FShared->Handler(request);
        } catch (const std::exception& error) {
            std::fprintf(stderr, "handler failed: %s\n", error.what());
            answer = HttpResponse{500, "text/plain; charset=GBK", "Internal Server Error"};
        }
        LogLine(request.Method, request.Path, answer.Status, FStart);

        auto response = std::make_shared<http::response<http::string_body>>(
            static_cast<http::status>(answer.Status), req.version());
        response->set(http::field::server, "tarvo-devserver");
        if (!answer.ContentType.empty()) {
            response->set(http::field::content_type, answer.ContentType);
        }
        response->body() = std::move(answer.Body);
        // Keep-alive follows the request; when it is off, need_eof makes the write handler close
        // the connection.
        response->keep_alive(req.keep_alive());
        response->prepare_payload();
        if (req.method() == http::verb::head) {
            response->body().clear(); // the head alone, with the body's length
        }
        Write(std::move(response), false);
    }

    // Answers `status` and closes, after letting the client finish sending.
    void Refuse(unsigned status, const char* reason) {
        // The request line is read before the fields, so it is known even
        // when the head or the body was refused.
        std::string method = "-";
        std::string path = "-";
        if (FParser && !FParser->get().method_string().empty()) {
            method = std::string(FParser->get().method_string());
            const std::string_view target = FParser->get().target();
            path = std::string(target.substr(0, target.find('?')));
        }
        LogLine(method, path, status, FStart);
        auto response = std::make_shared<http::response<http::string_body>>(
            static_cast<http::status>(status), 11);
        response->set(http::field::server, "tarvo-devserver");
        response->set(http::field::content_type, "text/plain; charset=GBK");
        response->body() = reason;
        response->keep_alive(false);
        response->prepare_payload();
        Write(std::move(response), true);
    }

    using Response = http::response<http::string_body>;
    using Serializer = http::response_serializer<http::string_body>;

    void Write(std::shared_ptr<Response> response, bool drain) {
        // The serializer refers to *response, so both travel as shared pointers in every write
        // handler and stay alive across partial writes.
        auto serializer = std::make_shared<Serializer>(*response);
        WriteSome(std::move(response), std::move(serializer), drain);
    }

    // Writes the answer piece by piece, the idle timeout running from the
    // last bytes the client took.
    void WriteSome(std::shared_ptr<Response> response, std::shared_ptr<Serializer> serializer,
                   bool drain) {
        beast::get_lowest_layer(Self().Stream()).expires_after(FShared->Options.IdleTimeout);
        http::async_write_some(Self().Stream(), *serializer,
                               [self = Self().shared_from_this(), response, serializer,
                                drain](beast::error_code ec, std::size_t) mutable {
                                   if (ec) {
                                       return self->Close();
                                   }
                                   if (!serializer->is_done()) {
                                       return self->WriteSome(std::move(response),
                                                              std::move(serializer), drain);
                                   }
                                   // After a refusal the client gets a fresh body-timeout window,
                                   // counted from the end of the answer, to finish sending.
                                   if (drain) {
                                       self->FDrained = 0;
                                       self->FBodyDeadline = std::chrono::steady_clock::now() +
                                                             self->FShared->Options.BodyTimeout;
                                       return self->Drain();
                                   }
                                   // need_eof is true when keep-alive is off; the connection then
                                   // closes instead of reading another request.
                                   if (response->need_eof()) {
                                       return self->Close();
                                   }
                                   self->ReadRequest();
                               });
    }

    // Reads and drops what the client still sends, no longer than a body
    // may take.
    void Drain() {
        beast::get_lowest_layer(Self().Stream())
            .expires_at(std::min(std::chrono::steady_clock::now() + FShared->Options.IdleTimeout,
                                 FBodyDeadline));
        Self().Stream().async_read_some(
            asio::buffer(FScratch),
            [self = Self().shared_from_this()](beast::error_code ec, std::size_t n) {
                self->FDrained += n;
                // Any error, including the client closing, or more than kDrainLimit bytes dropped
                // ends the connection.
                if (ec || self->FDrained > kDrainLimit) {
                    return self->Close();
                }
                self->Drain();
            });
    }

    Slot FSlot;
    std::shared_ptr<const Shared> FShared;
    std::string FPeer;
    beast::flat_buffer FBuffer;
    std::optional<http::request_parser<http::string_body>> FParser;
    // Initialised at construction, so a 408 for a first request measures from when the connection
    // was made.
    std::chrono::steady_clock::time_point FStart = std::chrono::steady_clock::now();
    std::chrono::steady_clock::time_point FBodyDeadline;
    // Space reused by every Drain read; its contents are never looked at.
    std::array<char, 16384> FScratch{};
    std::size_t FDrained = 0;
};

class PlainConnection : public Connection<PlainConnection>,
                        public std::enable_shared_from_this<PlainConnection> {
public:
    PlainConnection(tcp::socket socket, Slot slot, std::shared_ptr<const Shared> shared,
                    std::string peer)
        : Connection(std::move(slot), std::move(shared), std::move(peer)),
          FStream(std::move(socket)) {}

    void Start() {
        // The first read starts on the stream's executor, where the later completion handlers run
        // too.
        asio::dispatch(FStream.get_executor(),
                       [self = shared_from_this()] { self->ReadRequest(); });
    }
    beast::tcp_stream& Stream() { return FStream; }
    void Close() {
        beast::error_code ec;
        // Errors from shutdown and close are ignored.
        FStream.socket().shutdown(tcp::socket::shutdown_both, ec);
        FStream.socket().close(ec);
    }

private:
    friend class Connection<PlainConnection>;
    beast::tcp_stream FStream;
};

class TlsConnection : public Connection<TlsConnection>,
                      public std::enable_shared_from_this<TlsConnection> {
public:
    TlsConnection(tcp::socket socket, ssl::context& context, Slot slot,
                  std::shared_ptr<const Shared> shared, std::string peer)
        : Connection(std::move(slot), std::move(shared), std::move(peer)),
          FStream(std::move(socket), context) {}

    void Start() {
        asio::dispatch(FStream.get_executor(), [self = shared_from_this()] {
            // The handshake is bounded by the idle timeout.
            beast::get_lowest_layer(self->FStream)
                .expires_after(self->FShared->Options.IdleTimeout);
            self->FStream.async_handshake(ssl::stream_base::server, [self](beast::error_code ec) {
                if (ec) {
                    // A failed handshake closes the socket at once, with no TLS shutdown.
                    return self->CloseSocket();
                }
                self->ReadRequest();
            });
        });
    }
    beast::ssl_stream<beast::tcp_stream>& Stream() { return FStream; }
    void Close() {
        // The TLS shutdown exchange gets five seconds, and the socket is closed whether it
        // succeeds or not.
        beast::get_lowest_layer(FStream).expires_after(std::chrono::seconds(5));
        FStream.async_shutdown(
            [self = shared_from_this()](beast::error_code) { self->CloseSocket(); });
    }

private:
    friend class Connection<TlsConnection>;
    void CloseSocket() {
        beast::error_code ec;
        beast::get_lowest_layer(FStream).socket().close(ec);
    }
    beast::ssl_stream<beast::tcp_stream> FStream;
};

} // namespace

void ServePlain(tcp::socket socket, Slot slot, std::shared_ptr<const Shared> shared,
                std::string peer) {
    // The pending operations keep the new connection alive; the returned pointer is not kept.
    std::make_shared<PlainConnection>(std::move(socket), std::move(slot), std::move(shared),
                                      std::move(peer))
        ->Start();
}

void ServeTls(tcp::socket socket, ssl::context& context, Slot slot,
              std::shared_ptr<const Shared> shared, std::string peer) {
    std::make_shared<TlsConnection>(std::move(socket), context, std::move(slot), std::move(shared),
                                    std::move(peer))
        ->Start();
}

} // namespace tarvo::devserver::serving
