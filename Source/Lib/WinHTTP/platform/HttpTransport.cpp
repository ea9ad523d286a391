// The byte streams a connection runs on (TCP, TLS, a memory peer) and the
// bounded steps of a request on them.
// Socket operations are asynchronous Asio steps run on the connection's own
// io_context until they finish, so each deadline is enforced while the caller
// sees a plain synchronous call.
#include "platform/HttpInternal.h"
#include "platform/LastError.h"

#include <algorithm>
#include <boost/asio/ssl/error.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/http/error.hpp>
#include <cstring>
#include <poll.h>

namespace Winhttpclass::platform {

int CodeFor(const error_code& ec, int fallback) {
    if (ec == beast::error::timeout || ec == asio::error::timed_out) {
        return kErrTimeout;
    }
    if (ec == asio::error::host_not_found || ec == asio::error::host_not_found_try_again ||
        ec == asio::error::no_data || ec == asio::error::no_recovery) {
        return kErrNameNotResolved;
    }
    if (ec == asio::error::connection_refused || ec == asio::error::network_unreachable ||
        ec == asio::error::host_unreachable) {
        return kErrCannotConnect;
    }
    if (ec == asio::error::eof || ec == asio::error::connection_reset ||
        ec == asio::error::broken_pipe || ec == asio::error::connection_aborted ||
        ec == ssl::error::stream_truncated) {
        return kErrConnectionError;
    }
    if (ec.category() == asio::error::get_ssl_category()) {
        return kErrSecureFailure;
    }
    if (ec.category() == http::make_error_code(http::error::bad_version).category()) {
        return kErrInvalidServerResponse;
    }
    return fallback;
}

namespace {

// `Stream` is beast::tcp_stream or a TLS stream over one. Each read or write
// is a bounded step on the connection's loop (RunBounded). On a plain socket,
// bytes that can go out or have arrived already move directly instead: the
// loop and its timer cost more than a small request (netvane_bench's
// keep-alive figure).
template <class Stream> class SocketTransport final : public Transport {
public:
    SocketTransport(asio::io_context& ioc, std::unique_ptr<Stream> stream)
        : FIoc(ioc), FStream(std::move(stream)) {
        // The direct reads and writes must not block; the bounded steps are
        // not affected.
        if constexpr (kPlain) {
            error_code ec;
            FStream->socket().non_blocking(true, ec);
        }
    }

    error_code Write(std::string_view bytes, int ms) override {
        if constexpr (kPlain) {
            error_code ec;
            if (WriteNow(bytes, ec)) {
                return ec;
            }
        }
        return RunBounded(FIoc, Lowest(), ms,
                          [&](auto handler) {
                              asio::async_write(*FStream, asio::buffer(bytes.data(), bytes.size()),
                                                std::move(handler));
                          })
            .ec;
    }

    std::size_t ReadSome(asio::mutable_buffer buffer, int ms, error_code& ec) override {
        if constexpr (kPlain) {
            std::size_t n = 0;
            if (ReadNow(buffer, n, ec)) {
                return n;
            }
        }
        const Outcome out = RunBounded(FIoc, Lowest(), ms, [&](auto handler) {
            FStream->async_read_some(buffer, std::move(handler));
        });
        ec = out.ec;
        return out.bytes;
    }

    bool LooksIdle() override {
        auto& socket = Lowest().socket();
        pollfd p{socket.native_handle(), POLLIN, 0};
        if (!socket.is_open()) {
            return false;
        }
        if (::poll(&p, 1, 0) == 0) {
            return true;
        }
        if constexpr (kPlain) {
            return false;
        } else {
            // A TLS 1.3 server sends its session tickets after the handshake:
            // records that leave the connection idle once read. Read what has
            // come without waiting; any data or an end means it is not idle.
            error_code ec;
            socket.non_blocking(true, ec);
            char byte = 0;
            const std::size_t n = FStream->read_some(asio::buffer(&byte, 1), ec);
            error_code ignored;
            socket.non_blocking(false, ignored);
            return n == 0 && WouldBlock(ec);
        }
    }

private:
    static constexpr bool kPlain = std::is_same_v<Stream, beast::tcp_stream>;

    static bool WouldBlock(const error_code& ec) {
        return ec == asio::error::would_block || ec == asio::error::try_again;
    }

    // Writes what the socket takes at once; true when that ended the write
    // (all of `bytes` written, or failed with `ec`), else `bytes` is what is
    // left.
    bool WriteNow(std::string_view& bytes, error_code& ec) {
        const std::size_t n =
            FStream->socket().write_some(asio::buffer(bytes.data(), bytes.size()), ec);
        if (!WouldBlock(ec) && (ec || n == bytes.size())) {
            return true;
        }
        bytes.remove_prefix(ec ? 0 : n);
        return false;
    }

    // Reads what has arrived already; true when that ended the read (`n`
    // bytes, or an error in `ec`).
    bool ReadNow(asio::mutable_buffer buffer, std::size_t& n, error_code& ec) {
        n = FStream->socket().read_some(buffer, ec);
        return !WouldBlock(ec);
    }

    beast::tcp_stream& Lowest() { return beast::get_lowest_layer(*FStream); }

    asio::io_context& FIoc;
    std::unique_ptr<Stream> FStream;
};

} // namespace

std::unique_ptr<Transport> TcpTransport(asio::io_context& ioc, beast::tcp_stream stream) {
    return std::make_unique<SocketTransport<beast::tcp_stream>>(
        ioc, std::make_unique<beast::tcp_stream>(std::move(stream)));
}

std::unique_ptr<Transport> TlsTransport(asio::io_context& ioc,
                                        std::unique_ptr<beast::ssl_stream<beast::tcp_stream>> tls) {
    return std::make_unique<SocketTransport<beast::ssl_stream<beast::tcp_stream>>>(ioc,
                                                                                   std::move(tls));
}

namespace {

// Reads the answer a memory peer gave the connection, then end of stream.
class MemoryStream final : public Transport {
public:
    MemoryStream(std::shared_ptr<MemoryPeer> peer, std::string answer)
        : FPeer(std::move(peer)), FAnswer(std::move(answer)), FPiece(FPeer->pieceSize) {}

    error_code Write(std::string_view bytes, int /*ms*/) override {
        FPeer->sent.append(bytes);
        return {};
    }

    std::size_t ReadSome(asio::mutable_buffer buffer, int /*ms*/, error_code& ec) override {
        std::size_t n = std::min(buffer.size(), FAnswer.size() - FAt);
        if (FPiece > 0) {
            n = std::min(n, FPiece);
        }
        if (n == 0) {
            ec = asio::error::eof;
            return 0;
        }
        std::memcpy(buffer.data(), FAnswer.data() + FAt, n);
        FAt += n;
        ec = {};
        return n;
    }

    // What is left of the answer, so a short answer needs no large buffer.
    std::size_t ReadRoom() const override {
        const std::size_t left = std::min(FAnswer.size() - FAt, kReadAhead);
        return std::max<std::size_t>(FPiece > 0 ? std::min(left, FPiece) : left, 1);
    }

    // The peer closes the connection after its answer.
    bool LooksIdle() override { return false; }

private:
    std::shared_ptr<MemoryPeer> FPeer;
    std::string FAnswer;
    std::size_t FAt = 0;
    std::size_t FPiece;
};

} // namespace

std::unique_ptr<Transport> MemoryTransport(const std::shared_ptr<MemoryPeer>& peer) {
    if (peer->answers.empty()) {
        SetLastError(kErrCannotConnect);
        return nullptr;
    }
    ++peer->connections;
    std::string answer = std::move(peer->answers.front());
    peer->answers.pop_front();
    return std::make_unique<MemoryStream>(peer, std::move(answer));
}

namespace {

using Clock = std::chrono::steady_clock;

// The time one step may wait: its own timeout, cut to what is left of the
// answer deadline. False, with the request failed on a timeout, once the
// deadline has passed.
bool StepLimit(Request::State& r, int stepMs, int& ms) {
    ms = stepMs;
    if (!r.deadline) {
        return true;
    }
    const auto left =
        std::chrono::ceil<std::chrono::milliseconds>(*r.deadline - Clock::now()).count();
    if (left <= 0) {
        r.deadlinePassed = true;
        r.failed = true;
        SetLastError(kErrTimeout);
        return false;
    }
    if (ms <= 0 || left < ms) {
        ms = static_cast<int>(left);
    }
    return true;
}

// A step that timed out when the deadline had come ended the answer.
void NoteTimeout(Request::State& r, const error_code& ec) {
    if (r.deadline && ec == beast::error::timeout && Clock::now() >= *r.deadline) {
        r.deadlinePassed = true;
    }
}

} // namespace

// Writes request bytes within the send timeout and the answer deadline.
error_code WriteStep(Request::State& r, std::string_view bytes) {
    int ms = 0;
    if (!StepLimit(r, r.session.timeouts.send, ms)) {
        return beast::error::timeout;
    }
    const error_code ec = r.wire->transport->Write(bytes, ms);
    NoteTimeout(r, ec);
    return ec;
}

// One read ahead on the request's connection within the receive timeout and
// the answer deadline.
std::size_t ReadStep(Request::State& r, error_code& result) {
    int ms = 0;
    if (!StepLimit(r, r.session.timeouts.receive, ms)) {
        result = beast::error::timeout;
        return 0;
    }
    const std::size_t got = ReadAhead(*r.wire, ms, result);
    if (got == 0) {
        NoteTimeout(r, result);
    }
    return got;
}

std::size_t ReadAhead(Wire& wire, int ms, error_code& result) {
    const std::size_t got =
        wire.transport->ReadSome(wire.buffer.prepare(wire.transport->ReadRoom()), ms, result);
    wire.buffer.commit(got);
    return got;
}

} // namespace Winhttpclass::platform
