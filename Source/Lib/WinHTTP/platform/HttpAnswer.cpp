// What a request receives: the response head (interim answers skipped,
// every cap checked), then the body into memory or for a stream, read ahead a
// large piece at a time and handed over as the parser frees it.
// The parser is fed here rather than through http::read: RawHeaders needs the
// head's bytes as they came, and each read checks the caps and the deadline.
#include "platform/HttpInternal.h"
#include "platform/LastError.h"

#include <boost/asio/ssl/error.hpp>
#include <boost/beast/http/error.hpp>
#include <cstring>
#include <limits>

namespace Winhttpclass::platform {

namespace {

void NewParser(Request::State& r) {
    r.parser.emplace();
    r.parser->header_limit(kHeadLimit);
    // No body limit (Beast 1.74 mishandles an empty optional here).
    r.parser->body_limit(std::numeric_limits<std::uint64_t>::max());
    if (r.verb == "HEAD") {
        r.parser->skip(true);
    }
    r.rawHead.clear();
}

enum class Head { kFinal, kInterim, kNeedRead, kFailed };

// Parses the bytes read ahead into the head, keeping them as they came.
Head ParseHead(Request::State& r) {
    Wire& wire = *r.wire;
    error_code ec;
    const std::size_t used = r.parser->put(wire.buffer.data(), ec);
    r.rawHead.append(static_cast<const char*>(wire.buffer.data().data()), used);
    wire.buffer.consume(used);
    if (ec && ec != http::error::need_more) {
        SetLastError(ec == http::error::header_limit ? kErrHeaderSizeOverflow
                                                     : kErrInvalidServerResponse);
        return Head::kFailed;
    }
    // The parser leaves the status line out of its own count.
    if (r.rawHead.size() > kHeadLimit ||
        (!r.parser->is_header_done() && wire.buffer.size() > kHeadLimit)) {
        SetLastError(kErrHeaderSizeOverflow);
        return Head::kFailed;
    }
    if (!r.parser->is_header_done()) {
        return Head::kNeedRead;
    }
    const unsigned status = r.parser->get().result_int();
    return status < 100 || status >= 200 || status == 101 ? Head::kFinal : Head::kInterim;
}

// Reads until the parser has a final (non-1xx) head. `gotAny` tells whether
// any byte of the answer arrived.
bool ReadHead(Request::State& r, bool& gotAny) {
    NewParser(r);
    gotAny = r.wire->buffer.size() > 0;
    int interim = 0;
    for (;;) {
        switch (r.wire->buffer.size() > 0 ? ParseHead(r) : Head::kNeedRead) {
        case Head::kFinal:
            return true;
        case Head::kInterim:
            // The real answer follows, unless the server only ever sends these.
            if (++interim > kInterimLimit) {
                SetLastError(kErrHeaderSizeOverflow);
                return false;
            }
            NewParser(r);
            continue;
        case Head::kFailed:
            return false;
        case Head::kNeedRead:
            break;
        }
        error_code result;
        const std::size_t got = ReadStep(r, result);
        if (got > 0) {
            gotAny = true;
        }
        if (result && got == 0) {
            SetLastError(
                gotAny && (result == asio::error::eof || result == ssl::error::stream_truncated)
                    ? kErrInvalidServerResponse
                    : CodeFor(result, kErrConnectionError));
            return false;
        }
    }
}

} // namespace

bool ReceiveHead(Request& request) {
    Request::State& r = *request.state;
    SetLastError(kNoError);
    if (!r.wire || r.headDone || r.failed) {
        SetLastError(kErrIncorrectHandleState);
        return false;
    }
    bool gotAny = false;
    if (ReadHead(r, gotAny)) {
        r.headDone = true;
        return true;
    }
    // Nothing came back on a pooled connection: the server had closed it.
    if (r.reused && !gotAny && LastError() == kErrConnectionError && Replay(r) &&
        ReadHead(r, gotAny)) {
        r.headDone = true;
        return true;
    }
    r.rawHead.clear();
    r.failed = true;
    return false;
}

bool DeadlinePassed(const Request& request) {
    return request.state->deadlinePassed;
}

bool AnnouncedLength(const Request& request, std::uint64_t& length) {
    const Request::State& r = *request.state;
    if (!r.headDone || !r.parser->content_length()) {
        return false;
    }
    length = *r.parser->content_length();
    return true;
}

std::string RawHeaders(const Request& request) {
    return request.state->headDone ? request.state->rawHead : std::string();
}

bool HeaderValue(const Request& request, std::string_view name, std::size_t index,
                 std::string& value) {
    const Request::State& r = *request.state;
    if (!r.headDone) {
        return false;
    }
    const auto range = r.parser->get().equal_range(beast::string_view(name.data(), name.size()));
    std::size_t i = 0;
    for (auto it = range.first; it != range.second; ++it, ++i) {
        if (i == index) {
            const auto v = it->value();
            value.assign(v.data(), v.size());
            return true;
        }
    }
    return false;
}

namespace {

void Fail(Request::State& r, int code) {
    r.failed = true;
    SetLastError(code);
}

bool CanRead(const Request::State& r) {
    if (r.deadlinePassed) {
        SetLastError(kErrTimeout);
        return false;
    }
    if (r.headDone && !r.failed) {
        return true;
    }
    SetLastError(kErrIncorrectHandleState);
    return false;
}

// Reads ahead on the connection; false (the request failed) when nothing
// came. The end of the stream completes a body that the close delimits.
bool ReadMore(Request::State& r) {
    error_code result;
    if (ReadStep(r, result) > 0) {
        return true;
    }
    if (result == asio::error::eof) {
        error_code ec;
        r.parser->put_eof(ec);
        if (!ec) {
            return true;
        }
        Fail(r, kErrConnectionError);
        return false;
    }
    Fail(r, result ? CodeFor(result, kErrConnectionError) : kErrConnectionError);
    return false;
}

// Beast 1.74 asserts when a last chunk that came alone, "0\r\n", is put
// again before both bytes of its closing CRLF have come; such a chunk waits.
bool AwaitsLastChunkEnd(const Request::State& r) {
    return r.lastChunkAlone && r.wire->buffer.size() < 5;
}

enum class Piece { kGot, kDone, kNeedRead, kFailed };

// Parses the next piece of body, at most `size` bytes, out of the bytes read
// ahead; `piece` views it inside the connection's buffer. kNeedRead when those
// bytes are used up.
Piece ParseBody(Request::State& r, std::size_t size, std::string_view& piece) {
    Wire& wire = *r.wire;
    auto& body = r.parser->get().body();
    while (wire.buffer.size() > 0 && !r.parser->is_done() && !AwaitsLastChunkEnd(r)) {
        body.room = size;
        body.size = 0;
        error_code ec;
        const std::size_t used = r.parser->put(wire.buffer.data(), ec);
        // Consuming moves no bytes: the view stays valid until the next read.
        wire.buffer.consume(used);
        const auto left = wire.buffer.data();
        r.lastChunkAlone =
            ec == http::error::need_more &&
            std::string_view(static_cast<const char*>(left.data()), left.size()) == "0\r\n";
        if (body.size > 0) {
            piece = {body.data, body.size};
            return Piece::kGot;
        }
        // A chunk's size line or a trailer that never ends.
        if (ec == http::error::need_more && wire.buffer.size() > kBodyLineLimit) {
            Fail(r, kErrInvalidServerResponse);
            return Piece::kFailed;
        }
        if (ec == http::error::need_buffer || ec == http::error::need_more) {
            break;
        }
        if (ec) {
            Fail(r, CodeFor(ec, kErrInvalidServerResponse));
            return Piece::kFailed;
        }
        if (used == 0) {
            break;
        }
    }
    return r.parser->is_done() ? Piece::kDone : Piece::kNeedRead;
}

} // namespace

// Reads the body into memory. Bytes come from what was read ahead; the socket
// is read only when that is used up and nothing was copied yet, so small
// reads cost no I/O. The bytes that came before a failure still count.
long ReadData(Request& request, void* buffer, std::size_t size) {
    Request::State& r = *request.state;
    if (!CanRead(r)) {
        return -1;
    }
    auto* out = static_cast<char*>(buffer);
    std::size_t got = 0;
    while (got < size) {
        std::string_view piece;
        switch (ParseBody(r, size - got, piece)) {
        case Piece::kGot:
            std::memcpy(out + got, piece.data(), piece.size());
            got += piece.size();
            continue;
        case Piece::kNeedRead:
            if (got == 0 && ReadMore(r)) {
                continue;
            }
            return got > 0 ? static_cast<long>(got) : -1;
        case Piece::kDone:
            return static_cast<long>(got);
        case Piece::kFailed:
            return got > 0 ? static_cast<long>(got) : -1;
        }
    }
    return static_cast<long>(got);
}

// Reads the body for a stream, which takes each piece from the connection's
// buffer.
long ReadDataInPlace(Request& request, std::size_t size, const char*& data) {
    Request::State& r = *request.state;
    if (!CanRead(r)) {
        return -1;
    }
    if (size == 0) {
        return 0;
    }
    for (;;) {
        std::string_view piece;
        switch (ParseBody(r, size, piece)) {
        case Piece::kGot:
            data = piece.data();
            return static_cast<long>(piece.size());
        case Piece::kNeedRead:
            if (ReadMore(r)) {
                continue;
            }
            return -1;
        case Piece::kDone:
            return 0;
        case Piece::kFailed:
            return -1;
        }
    }
}

} // namespace Winhttpclass::platform
