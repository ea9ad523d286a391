// The scripted server: reads each request, records it, and writes the reply
// its handler gives; and the replies most tests give.
#include "AsciiText.h"
#include "LoopbackIo.h"

#include <algorithm>
#include <csignal>

namespace testsupport {

using namespace loopback;
using tarvo::ascii::EqualsNoCase;
using tarvo::ascii::Lower;

// --- ReceivedRequest --------------------------------------------------------------

std::string ReceivedRequest::Header(std::string_view name) const {
    // Returns the value of the first header whose name matches case-insensitively, or an empty
    // string when none does, so a header sent with an empty value and a missing one look the same
    // here.
    for (const auto& [n, v] : headers) {
        if (EqualsNoCase(n, name)) {
            return v;
        }
    }
    return {};
}

// Unlike Header, this tells a header sent with an empty value apart from one that was never sent.
bool ReceivedRequest::HasHeader(std::string_view name) const {
    return std::any_of(headers.begin(), headers.end(),
                       [&](const auto& h) { return EqualsNoCase(h.first, name); });
}

// --- ScriptedServer ------------------------------------------------------------------

struct ScriptedServer::State {
    ReplyHandler handler;
    Options options;
    SslCtxPtr tls;
    int listenFd = -1;
    std::uint16_t port = 0;
    // Read by the accept loop and by every connection thread; the destructor sets it first so each
    // loop ends.
    std::atomic<bool> stop{false};
    // Counted for each accepted connection before its Serve starts, including connections whose
    // TLS handshake then fails.
    std::atomic<int> connections{0};
    // Counts TLS handshakes that resumed an earlier session.
    std::atomic<int> resumed{0};
    // Guards only `requests`, which connection threads append to concurrently.
    mutable std::mutex mutex;
    std::vector<ReceivedRequest> requests;
    ConnectionSet set;
    std::thread acceptThread;

    // Runs on one connection's thread; `number` is stamped on each request it reads, and `slot` is
    // released through set.Close on every way out.
    void Serve(int fd, std::size_t slot, int number) {
        SSL* ssl = nullptr;
        if (tls) {
            ssl = SSL_new(tls.get());
            SSL_set_fd(ssl, fd);
        }
        Conn conn(fd, ssl, stop);
        // A failed handshake releases the slot without recording any request.
        if (ssl && SSL_accept(ssl) != 1) {
            set.Close(slot);
            return;
        }
        if (ssl && SSL_session_reused(ssl) == 1) {
            ++resumed;
        }
        // Kept across loop turns, so whatever ReadRequest leaves in it is seen when reading the
        // next request on the same connection.
        std::string pending;
        const auto limit = static_cast<std::size_t>(options.maxRequestBytes);
        bool open = true;
        while (open && !stop.load()) {
            auto req = ReadRequest(conn, pending, limit);
            if (!req) {
                break;
            }
            req->connection = number;
            {
                // Recorded before the handler runs, so a test sees the request even when the reply
                // then fails or hangs.
                std::lock_guard lock(mutex);
                requests.push_back(*req);
            }
            const Reply reply = handler(*req);
            // An empty `bytes` writes nothing, letting a reply consist of its stream alone; a
            // failed write ends the connection.
            if (!reply.bytes.empty() && !conn.WriteAll(reply.bytes)) {
                break;
            }
            if (reply.stream) {
                bool gone = false;
                // The write callback stays false once a write has failed or a stop was asked; the
                // wait callback sleeps in slices of at most kPollMs, so a stop ends it within one
                // slice, and reports false when stopping.
                const StreamIo io{
                    [&](std::string_view piece) {
                        gone = gone || stop.load() || !conn.WriteAll(piece);
                        return !gone;
                    },
                    [&](std::chrono::milliseconds wait) {
                        const auto until = Clock::now() + wait;
                        while (!stop.load() && Clock::now() < until) {
                            std::this_thread::sleep_for(std::min<Clock::duration>(
                                until - Clock::now(), std::chrono::milliseconds(kPollMs)));
                        }
                        return !stop.load();
                    }};
                reply.stream(io);
                // Leaving here skips the After handling, including the TLS close below.
                if (gone) {
                    break;
                }
            }
            switch (reply.after) {
            case After::kContinue:
                // The connection stays open unless the request or the reply asks to close it.
                open =
                    !EqualsNoCase(req->Header("Connection"), "close") && !WantsClose(reply.bytes);
                break;
            case After::kClose:
                open = false;
                break;
            case After::kReset:
                conn.Reset();
                open = false;
                break;
            // Answers nothing more: reads and discards until the peer closes, a read fails or the
            // server stops.
            case After::kHang: {
                char sink[4096];
                while (!stop.load() && conn.ReadSome(sink, sizeof sink) > 0) {
                }
                open = false;
                break;
            }
            }
            // Closing, hanging, or a request or reply asking to close all end with an orderly TLS
            // close; a reset does not.
            if (!open && reply.after != After::kReset) {
                conn.CloseTls();
            }
        }
        set.Close(slot);
    }
};

// A plain handler's bytes become a reply that keeps the connection open by the kContinue rules.
ScriptedServer::ScriptedServer(Handler handler, Options options)
    : ScriptedServer(ReplyHandler([h = std::move(handler)](const ReceivedRequest& r) {
                         return Reply{h(r), After::kContinue};
                     }),
                     options) {}

ScriptedServer::ScriptedServer(ReplyHandler handler, Options options)
    : FState(std::make_shared<State>()) {
    // OpenSSL writes to its socket itself (an alert after the client's
    // connection went away, which the process's pool may keep open until
    // the server stops): a broken pipe must not end the test program.
    static const bool ignorePipe = std::signal(SIGPIPE, SIG_IGN) != SIG_ERR;
    (void)ignorePipe;
    // Filled before the accept thread starts, since that thread reads them without the lock.
    FState->handler = std::move(handler);
    FState->options = options;
    if (options.tls) {
        FState->tls = ServerContext(*options.tls);
    }
    // ListenLoopback stores the bound port in FState->port, which Port and Url report.
    FState->listenFd = ListenLoopback(options.port, FState->port);
    State* s = FState.get();
    // The raw pointer stays valid because the destructor joins this thread while FState still
    // holds the state.
    s->acceptThread = std::thread([s] {
        AcceptLoop(s->listenFd, s->stop, s->set, [s](int fd, std::size_t slot, int number) {
            ++s->connections;
            s->Serve(fd, slot, number);
        });
    });
}

// Order matters: stop first so the loops end, join the acceptor before closing its socket, then
// end and join the connection threads.
ScriptedServer::~ScriptedServer() {
    FState->stop = true;
    FState->acceptThread.join();
    ::close(FState->listenFd);
    FState->set.ShutdownAndJoin();
}

std::uint16_t ScriptedServer::Port() const {
    return FState->port;
}

std::string ScriptedServer::Url(std::string_view path) const {
    return std::string(FState->tls ? "https" : "http") + "://127.0.0.1:" + std::to_string(Port()) +
           std::string(path);
}

// A copy taken under the lock; requests arriving later are not in it.
std::vector<ReceivedRequest> ScriptedServer::Requests() const {
    std::lock_guard lock(FState->mutex);
    return FState->requests;
}

int ScriptedServer::ResumedConnections() const {
    return FState->resumed.load();
}

int ScriptedServer::Connections() const {
    return FState->connections.load();
}

// --- responses -----------------------------------------------------------------------

std::string HttpResponse(int status, std::string_view reason, std::string_view body,
                         HeaderList headers) {
    std::string out = "HTTP/1.1 " + std::to_string(status) + " " + std::string(reason) + "\r\n";
    for (const auto& [n, v] : headers) {
        out += n + ": " + v + "\r\n";
    }
    // Always appended after the caller's headers, from the body's size: a body "hello" gives
    // "Content-Length: 5".
    out += "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n";
    out += body;
    return out;
}

std::string ChunkedResponse(int status, std::string_view reason,
                            const std::vector<std::string>& chunks, HeaderList headers) {
    std::string out = "HTTP/1.1 " + std::to_string(status) + " " + std::string(reason) + "\r\n";
    for (const auto& [n, v] : headers) {
        out += n + ": " + v + "\r\n";
    }
    out += "Transfer-Encoding: chunked\r\n\r\n";
    char size[32];
    for (const auto& c : chunks) {
        // Each chunk's size goes in hex: 26 bytes give "1a\r\n"; an empty chunk writes "0\r\n",
        // which ends the body at that point.
        std::snprintf(size, sizeof size, "%zx\r\n", c.size());
        out += size + c + "\r\n";
    }
    out += "0\r\n\r\n";
    return out;
}

} // namespace testsupport
