/*
 * Socket helpers and HTTP/1.1 request reading for the loopback servers. ReadRequest pulls bytes
 * through Conn::ReadSome into a buffer the caller owns, so bytes past one request stay there for
 * the next call or for the caller to forward. TakeLine and TakeBytes work the same way for chunked
 * and sized bodies and also copy every byte they take into the request's raw text.
 */
#include "LoopbackIo.h"

#include "AsciiText.h"
#include "LoopbackListen.h"

#include <arpa/inet.h>
#include <cerrno>
#include <netinet/in.h>
#include <netinet/tcp.h>

namespace testsupport::loopback {

using tarvo::ascii::EqualsNoCase;
using tarvo::ascii::Lower;

std::string Trim(std::string_view text) {
    return std::string(tarvo::ascii::TrimHeaderBlanks(text));
}

int ListenLoopback(std::uint16_t port, std::uint16_t& bound) {
    // Backlog of 64 pending connections.
    const auto listener = ListenOnLoopback(64, port);
    bound = listener.Port;
    return listener.Fd;
}

int ConnectLoopback(std::uint16_t port) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        return -1;
    }
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(port);
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

void SetSocketTimeouts(int fd) {
    timeval tv{};
    // Five seconds, so a blocked recv or send returns an error instead of hanging.
    tv.tv_sec = 5;
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
    const int one = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
}

bool WaitReadable(int fd, const std::atomic<bool>& stop) {
    const auto deadline = Clock::now() + kIdleLimit;
    while (!stop.load() && Clock::now() < deadline) {
        pollfd p{fd, POLLIN, 0};
        // A timeout loops back to look at `stop` and the deadline; EINTR is retried too.
        const int r = ::poll(&p, 1, kPollMs);
        if (r > 0) {
            return true;
        }
        if (r < 0 && errno != EINTR) {
            return false;
        }
    }
    return false;
}

namespace {

bool ReadMore(Conn& conn, std::string& pending, std::size_t limit) {
    // The limit is checked before reading, so `pending` can pass it by up to one buffer of 16384
    // bytes before the next call fails.
    if (pending.size() > limit) {
        return false;
    }
    char buf[16384];
    const long n = conn.ReadSome(buf, sizeof buf);
    if (n <= 0) {
        return false;
    }
    pending.append(buf, static_cast<std::size_t>(n));
    return true;
}

// Takes one CRLF-terminated line off the front of `pending` into `line`.
bool TakeLine(Conn& conn, std::string& pending, std::string& raw, std::string& line,
              std::size_t limit) {
    std::size_t eol;
    while ((eol = pending.find("\r\n")) == std::string::npos) {
        if (!ReadMore(conn, pending, limit)) {
            return false;
        }
    }
    line = pending.substr(0, eol);
    // The CRLF goes into `raw` but not into `line`.
    raw.append(pending, 0, eol + 2);
    pending.erase(0, eol + 2);
    return true;
}

bool TakeBytes(Conn& conn, std::string& pending, std::string& raw, std::string& out,
               std::size_t count, std::size_t limit) {
    // A count over `limit` fails at once; the read limit grows by `count` so `pending` can hold
    // the whole piece.
    if (count > limit) {
        return false;
    }
    while (pending.size() < count) {
        if (!ReadMore(conn, pending, limit + count)) {
            return false;
        }
    }
    out.append(pending, 0, count);
    raw.append(pending, 0, count);
    pending.erase(0, count);
    return true;
}

} // namespace

std::optional<ReceivedRequest> ReadRequest(Conn& conn, std::string& pending, std::size_t limit,
                                           bool withBody) {
    ReceivedRequest req;
    std::size_t end;
    while ((end = pending.find("\r\n\r\n")) == std::string::npos) {
        if (!ReadMore(conn, pending, limit)) {
            return std::nullopt;
        }
    }
    // The head includes its blank line, hence end + 4.
    const std::string head = pending.substr(0, end + 4);
    pending.erase(0, end + 4);
    req.raw = head;

    std::size_t pos = head.find("\r\n");
    const std::string requestLine = head.substr(0, pos);
    const auto sp1 = requestLine.find(' ');
    // "GET /a HTTP/1.1" gives method "GET" and target "/a"; a line with one space, such as "GET
    // /", has sp2 == sp1 and is rejected.
    const auto sp2 = requestLine.rfind(' ');
    if (sp1 == std::string::npos || sp2 == sp1) {
        return std::nullopt;
    }
    req.method = requestLine.substr(0, sp1);
    req.target = requestLine.substr(sp1 + 1, sp2 - sp1 - 1);
    pos += 2;
    // The last header line's CRLF starts at `end`, so header lines stop at end + 2.
    while (pos < end + 2) {
        const auto eol = head.find("\r\n", pos);
        const std::string line = head.substr(pos, eol - pos);
        pos = eol + 2;
        const auto colon = line.find(':');
        // Lines without a colon are skipped.
        if (colon == std::string::npos) {
            continue;
        }
        req.headers.emplace_back(line.substr(0, colon),
                                 Trim(std::string_view(line).substr(colon + 1)));
    }
    if (!withBody) {
        return req;
    }

    // Chunked encoding is looked at before Content-Length and wins over it.
    if (Lower(req.Header("Transfer-Encoding")).find("chunked") != std::string::npos) {
        // At most a million chunks; past that the request gives nothing.
        for (int guard = 0; guard < 1000000; ++guard) {
            std::string line;
            if (!TakeLine(conn, pending, req.raw, line, limit)) {
                return std::nullopt;
            }
            // The size is hex, "1a" giving 26; strtoul stops at a chunk extension, and a line that
            // does not parse gives 0 and is taken as the last chunk.
            const std::size_t size = std::strtoul(line.c_str(), nullptr, 16);
            if (size == 0) {
                // Trailers up to the empty line.
                do {
                    if (!TakeLine(conn, pending, req.raw, line, limit)) {
                        return std::nullopt;
                    }
                } while (!line.empty());
                return req;
            }
            std::string crlf;
            if (!TakeBytes(conn, pending, req.raw, req.body, size, limit) ||
                !TakeBytes(conn, pending, req.raw, crlf, 2, limit)) {
                return std::nullopt;
            }
        }
        return std::nullopt;
    }
    // Without Content-Length the body stays empty.
    const std::string length = req.Header("Content-Length");
    if (!length.empty()) {
        const std::size_t count = std::strtoul(length.c_str(), nullptr, 10);
        if (!TakeBytes(conn, pending, req.raw, req.body, count, limit)) {
            return std::nullopt;
        }
    }
    return req;
}

bool WantsClose(std::string_view reply) {
    // A reply without a blank line is searched whole. "HTTP/1.1 200 OK\r\nConnection:
    // close\r\n\r\n" lowercases to a match; the header needs exactly one space after its colon.
    const auto end = reply.find("\r\n\r\n");
    const std::string head = Lower(reply.substr(0, end));
    return head.find("\r\nconnection: close") != std::string::npos;
}

} // namespace testsupport::loopback
