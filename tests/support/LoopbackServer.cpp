/*
 * Runs HTTP test servers and a forwarding proxy on the loopback interface, each with a background
 * thread that accepts connections and starts one thread per socket. Conn wraps a plain or TLS
 * socket, and its reads poll in short slices so that the stop flag set by a destructor ends them.
 * ReadRequest cuts heads and bodies out of a per-connection pending buffer, and every request read
 * is recorded under a mutex. ScriptedServer passes each request to a handler and writes its Reply,
 * then keeps, closes, resets or hangs on the connection; ForwardingProxy sends one request or a
 * CONNECT tunnel on to a loopback port. TestCa builds EC keys and certificates in memory with
 * OpenSSL.
 */
#include "LoopbackServer.h"

#include "AsciiText.h"
#include "LoopbackListen.h"

#include <algorithm>
#include <arpa/inet.h>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>
#include <optional>
#include <poll.h>
#include <stdexcept>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

namespace testsupport {
namespace {

using Clock = std::chrono::steady_clock;

// How long a connection may sit without a byte before the server gives up.
constexpr auto kIdleLimit = std::chrono::seconds(20);
// How often blocked loops look at the stop flag.
constexpr int kPollMs = 20;

using tarvo::ascii::EqualsNoCase;
using tarvo::ascii::Lower;

// Returns an owned copy so header values outlive the parsed line they were cut from.
std::string Trim(std::string_view text) {
    return std::string(tarvo::ascii::TrimHeaderBlanks(text));
}

// --- sockets -----------------------------------------------------------------

struct SslDeleter {
    // Deleters let unique_ptr free OpenSSL objects on every return path, including exceptions.
    void operator()(SSL* ssl) const { SSL_free(ssl); }
};
struct SslCtxDeleter {
    void operator()(SSL_CTX* ctx) const { SSL_CTX_free(ctx); }
};
using SslPtr = std::unique_ptr<SSL, SslDeleter>;
using SslCtxPtr = std::unique_ptr<SSL_CTX, SslCtxDeleter>;

// Port 0 lets the system choose; `bound` receives the real port read back by getsockname. Failure
// throws std::runtime_error, so constructors throw before any thread starts.
int ListenLoopback(std::uint16_t port, std::uint16_t& bound) {
    const auto listener = ListenOnLoopback(64, port);
    bound = listener.Port;
    return listener.Fd;
}

// Returns -1 on socket or connect failure, closing the socket first; callers answer 502 for a
// negative result.
int ConnectLoopback(std::uint16_t port) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return -1;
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

// The 5-second receive and send timeouts bound any blocking recv, send or OpenSSL call.
// TCP_NODELAY sends small replies at once instead of holding them back. Failures of setsockopt are
// ignored.
void SetSocketTimeouts(int fd) {
    timeval tv{};
    tv.tv_sec = 5;
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
    const int one = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
}

// Waits until `fd` is readable; false when stopped or idle too long.
bool WaitReadable(int fd, const std::atomic<bool>& stop) {
    // The deadline is fixed on entry, so the 20-second limit counts from the call. Each poll waits
    // at most 20 ms, so a stop set by another thread is seen within about that time. EINTR
    // retries; poll returning > 0 also covers error or hang-up events, which the following read
    // then reports as 0.
    const auto deadline = Clock::now() + kIdleLimit;
    while (!stop.load() && Clock::now() < deadline) {
        pollfd p{fd, POLLIN, 0};
        const int r = ::poll(&p, 1, kPollMs);
        if (r > 0)
            return true;
        if (r < 0 && errno != EINTR)
            return false;
    }
    return false;
}

// One accepted connection, plain or TLS.
class Conn {
public:
    // Takes ownership of the SSL object through SslPtr but not of `fd`, which ConnectionSet::Close
    // closes. `stop` is a reference into the server's State and must outlive the Conn.
    Conn(int fd, SSL* ssl, const std::atomic<bool>& stop) : FFd(fd), FSsl(ssl), FStop(stop) {}

    // Bytes read (> 0), or 0 at end of stream, on stop, idle or error.
    long ReadSome(char* buf, std::size_t size) {
        // Bytes OpenSSL has already decrypted do not show up on the socket, so polling then could
        // wait although data is ready; SSL_pending skips the wait in that case.
        if (!(FSsl && SSL_pending(FSsl.get()) > 0) && !WaitReadable(FFd, FStop))
            return 0;
        if (FSsl) {
            // SSL_read takes an int length, so each call asks for at most 1 << 20 bytes. Every
            // non-positive result, including close_notify, is folded to 0.
            const int n =
                SSL_read(FSsl.get(), buf, static_cast<int>(std::min<std::size_t>(size, 1 << 20)));
            return n > 0 ? n : 0;
        }
        // Errors and receive timeouts of recv count as end of stream, like an orderly close.
        const ssize_t n = ::recv(FFd, buf, size, 0);
        return n > 0 ? static_cast<long>(n) : 0;
    }

    // Loops because send and SSL_write may take fewer bytes than offered; MSG_NOSIGNAL keeps a
    // closed plain socket from raising SIGPIPE. Stops and returns false at the first non-positive
    // write; empty data returns true without writing.
    bool WriteAll(std::string_view data) {
        while (!data.empty()) {
            long n = 0;
            if (FSsl)
                n = SSL_write(FSsl.get(), data.data(),
                              static_cast<int>(std::min<std::size_t>(data.size(), 1 << 20)));
            else
                n = ::send(FFd, data.data(), data.size(), MSG_NOSIGNAL);
            if (n <= 0)
                return false;
            data.remove_prefix(static_cast<std::size_t>(n));
        }
        return true;
    }

    // Linger on with a zero timeout makes the later close send RST and drop unsent data; the reset
    // itself happens when ConnectionSet::Close closes the socket.
    void Reset() {
        const linger l{1, 0};
        ::setsockopt(FFd, SOL_SOCKET, SO_LINGER, &l, sizeof l);
    }

    // Sends a TLS close_notify and does not wait for the peer's.
    void CloseTls() {
        if (FSsl)
            SSL_shutdown(FSsl.get());
    }

private:
    int FFd;
    SslPtr FSsl;
    const std::atomic<bool>& FStop;
};

// --- request reading -----------------------------------------------------------

bool ReadMore(Conn& conn, std::string& pending, std::size_t limit) {
    // The limit is checked before reading, so `pending` can exceed it by up to one 16384-byte read
    // before the next call refuses.
    if (pending.size() > limit)
        return false;
    char buf[16384];
    const long n = conn.ReadSome(buf, sizeof buf);
    if (n <= 0)
        return false;
    pending.append(buf, static_cast<std::size_t>(n));
    return true;
}

// Takes one CRLF-terminated line off the front of `pending` into `line`.
bool TakeLine(Conn& conn, std::string& pending, std::string& raw, std::string& line,
              std::size_t limit) {
    // `line` gets the text without the CRLF, while `raw` keeps the CRLF so it matches the received
    // bytes.
    std::size_t eol;
    while ((eol = pending.find("\r\n")) == std::string::npos)
        if (!ReadMore(conn, pending, limit))
            return false;
    line = pending.substr(0, eol);
    raw.append(pending, 0, eol + 2);
    pending.erase(0, eol + 2);
    return true;
}

bool TakeBytes(Conn& conn, std::string& pending, std::string& raw, std::string& out,
               std::size_t count, std::size_t limit) {
    // A count above the limit is refused before reading. Reading allows `pending` up to limit +
    // count so that `count` bytes fit even when the buffer already held earlier data.
    if (count > limit)
        return false;
    while (pending.size() < count)
        if (!ReadMore(conn, pending, limit + count))
            return false;
    out.append(pending, 0, count);
    raw.append(pending, 0, count);
    pending.erase(0, count);
    return true;
}

// Reads one complete request head (and body when `withBody`).
std::optional<ReceivedRequest> ReadRequest(Conn& conn, std::string& pending, std::size_t limit,
                                           bool withBody = true) {
    // Bytes after the head stay in `pending` for the body or for the next pipelined request, which
    // is why the caller owns `pending` across calls.
    ReceivedRequest req;
    std::size_t end;
    while ((end = pending.find("\r\n\r\n")) == std::string::npos)
        if (!ReadMore(conn, pending, limit))
            return std::nullopt;
    const std::string head = pending.substr(0, end + 4);
    pending.erase(0, end + 4);
    req.raw = head;

    std::size_t pos = head.find("\r\n");
    const std::string requestLine = head.substr(0, pos);
    // The method is the text before the first space and the target lies between the first and the
    // last space; "GET /a b HTTP/1.1" gives target "/a b". A line with one space has sp1 == sp2
    // and is refused. The version is not stored.
    const auto sp1 = requestLine.find(' ');
    const auto sp2 = requestLine.rfind(' ');
    if (sp1 == std::string::npos || sp2 == sp1)
        return std::nullopt;
    req.method = requestLine.substr(0, sp1);
    req.target = requestLine.substr(sp1 + 1, sp2 - sp1 - 1);
    pos += 2;
    // `pos` walks the header lines and stops at end + 2, the start of the blank line, so that
    // empty line is never parsed. Lines without a colon are skipped; names keep their spelling and
    // values are trimmed.
    while (pos < end + 2) {
        const auto eol = head.find("\r\n", pos);
        const std::string line = head.substr(pos, eol - pos);
        pos = eol + 2;
        const auto colon = line.find(':');
        if (colon == std::string::npos)
            continue;
        req.headers.emplace_back(line.substr(0, colon),
                                 Trim(std::string_view(line).substr(colon + 1)));
    }
    // The proxy asks for the head only, leaving body bytes in `pending` to forward as they are.
    if (!withBody)
        return req;

    // Matches "chunked" anywhere in the lower-cased value, so a list of codings ending in chunked
    // is de-chunked too.
    if (Lower(req.Header("Transfer-Encoding")).find("chunked") != std::string::npos) {
        // The guard caps a body at one million chunks; running past it refuses the request.
        for (int guard = 0; guard < 1000000; ++guard) {
            std::string line;
            if (!TakeLine(conn, pending, req.raw, line, limit))
                return std::nullopt;
            // strtoul reads the leading hex digits and stops at ';', so chunk extensions are
            // ignored: "1a;x=y" gives 26. A line without digits also gives 0 and is taken as the
            // last chunk.
            const std::size_t size = std::strtoul(line.c_str(), nullptr, 16);
            if (size == 0) {
                // Trailers up to the empty line.
                do {
                    if (!TakeLine(conn, pending, req.raw, line, limit))
                        return std::nullopt;
                } while (!line.empty());
                return req;
            }
            // The CRLF after each chunk's data is read into a throwaway string and not checked.
            std::string crlf;
            if (!TakeBytes(conn, pending, req.raw, req.body, size, limit) ||
                !TakeBytes(conn, pending, req.raw, crlf, 2, limit))
                return std::nullopt;
        }
        return std::nullopt;
    }
    // With neither chunked coding nor Content-Length the body stays empty; a value that is not a
    // number parses as 0 and reads nothing.
    const std::string length = req.Header("Content-Length");
    if (!length.empty()) {
        const std::size_t count = std::strtoul(length.c_str(), nullptr, 10);
        if (!TakeBytes(conn, pending, req.raw, req.body, count, limit))
            return std::nullopt;
    }
    return req;
}

// Only the reply head is searched, lower-cased; with no blank line `end` is npos and the whole
// reply is searched. The leading CRLF keeps the status line out. "HTTP/1.1 200 OK\r\nConnection:
// Close\r\n\r\n" gives true.
bool WantsClose(std::string_view reply) {
    const auto end = reply.find("\r\n\r\n");
    const std::string head = Lower(reply.substr(0, end));
    return head.find("\r\nconnection: close") != std::string::npos;
}

// --- certificates ----------------------------------------------------------------

struct PkeyDeleter {
    // Same role as the SSL deleters, for keys and certificates.
    void operator()(EVP_PKEY* key) const { EVP_PKEY_free(key); }
};
struct X509Deleter {
    void operator()(X509* cert) const { X509_free(cert); }
};
using PkeyPtr = std::unique_ptr<EVP_PKEY, PkeyDeleter>;
using X509Ptr = std::unique_ptr<X509, X509Deleter>;

// Each call generates a fresh P-256 EC key; a null result from OpenSSL throws.
PkeyPtr NewKey() {
    PkeyPtr key(EVP_EC_gen("P-256"));
    if (!key)
        throw std::runtime_error("key generation failed");
    return key;
}

void AddExt(X509* cert, X509V3_CTX& ctx, int nid, const char* value) {
    // The value is OpenSSL's text form such as "critical,CA:TRUE"; X509_add_ext stores a copy, so
    // the local extension is freed right after.
    X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, &ctx, nid, value);
    if (!ext)
        throw std::runtime_error("bad certificate extension");
    X509_add_ext(cert, ext, -1);
    X509_EXTENSION_free(ext);
}

// A certificate for `key` named `cn`, signed by `issuerKey` as `issuer`
// (nullptr: self-signed).
X509Ptr MakeCert(EVP_PKEY* key, std::string_view cn, bool isCa, std::string_view altNames,
                 X509* issuer, EVP_PKEY* issuerKey) {
    // Static and atomic so every certificate in the process gets its own serial number starting at
    // 1000, even when made from several threads.
    static std::atomic<long> serial{1000};
    X509Ptr cert(X509_new());
    // Version value 2 means X.509 v3, the version that carries extensions.
    X509_set_version(cert.get(), 2);
    ASN1_INTEGER_set(X509_get_serialNumber(cert.get()), serial++);
    // notBefore lies one hour in the past to allow for clock skew; notAfter is 30 days ahead.
    X509_gmtime_adj(X509_getm_notBefore(cert.get()), -3600);
    X509_gmtime_adj(X509_getm_notAfter(cert.get()), 30L * 24 * 3600);
    X509_set_pubkey(cert.get(), key);
    const std::string name(cn);
    X509_NAME_add_entry_by_txt(X509_get_subject_name(cert.get()), "CN", MBSTRING_ASC,
                               reinterpret_cast<const unsigned char*>(name.c_str()), -1, -1, 0);
    // With no issuer the certificate names itself as issuer, which makes it self-signed.
    X509* signer = issuer ? issuer : cert.get();
    X509_set_issuer_name(cert.get(), X509_get_subject_name(signer));

    X509V3_CTX ctx;
    X509V3_set_ctx_nodb(&ctx);
    // Tells the extension code which certificates are issuer and subject, as "hash" for the
    // subject key identifier needs.
    X509V3_set_ctx(&ctx, signer, cert.get(), nullptr, nullptr, 0);
    if (isCa) {
        AddExt(cert.get(), ctx, NID_basic_constraints, "critical,CA:TRUE");
        AddExt(cert.get(), ctx, NID_key_usage, "critical,keyCertSign,cRLSign");
        AddExt(cert.get(), ctx, NID_subject_key_identifier, "hash");
    } else {
        AddExt(cert.get(), ctx, NID_basic_constraints, "critical,CA:FALSE");
        AddExt(cert.get(), ctx, NID_key_usage, "critical,digitalSignature,keyEncipherment");
        AddExt(cert.get(), ctx, NID_ext_key_usage, "serverAuth");
        // The subjectAltName extension is added only when non-empty, so SelfSigned("") carries
        // just the common name.
        const std::string alt(altNames);
        if (!alt.empty())
            AddExt(cert.get(), ctx, NID_subject_alt_name, alt.c_str());
    }
    // Signs with the issuer's key, or with the certificate's own key when self-signed; X509_sign
    // returns 0 on failure.
    if (X509_sign(cert.get(), issuerKey ? issuerKey : key, EVP_sha256()) == 0)
        throw std::runtime_error("certificate signing failed");
    return cert;
}

// The pointer from BIO_get_mem_data is valid only until BIO_free, so the bytes are copied into the
// string first.
std::string CertToPem(X509* cert) {
    BIO* bio = BIO_new(BIO_s_mem());
    PEM_write_bio_X509(bio, cert);
    char* data = nullptr;
    const long len = BIO_get_mem_data(bio, &data);
    std::string pem(data, static_cast<std::size_t>(len));
    BIO_free(bio);
    return pem;
}

std::string KeyToPem(EVP_PKEY* key) {
    BIO* bio = BIO_new(BIO_s_mem());
    // The private key is written unencrypted (no cipher, no pass phrase).
    PEM_write_bio_PrivateKey(bio, key, nullptr, nullptr, 0, nullptr, nullptr);
    char* data = nullptr;
    const long len = BIO_get_mem_data(bio, &data);
    std::string pem(data, static_cast<std::size_t>(len));
    BIO_free(bio);
    return pem;
}

// Parses the identity's PEM strings from memory. SSL_CTX_use_certificate and
// SSL_CTX_use_PrivateKey keep their own references, so the local unique_ptrs can free theirs on
// return. Any missing piece throws.
SslCtxPtr ServerContext(const TlsIdentity& identity) {
    SslCtxPtr ctx(SSL_CTX_new(TLS_server_method()));
    BIO* certBio =
        BIO_new_mem_buf(identity.certPem.data(), static_cast<int>(identity.certPem.size()));
    X509Ptr cert(PEM_read_bio_X509(certBio, nullptr, nullptr, nullptr));
    BIO_free(certBio);
    BIO* keyBio = BIO_new_mem_buf(identity.keyPem.data(), static_cast<int>(identity.keyPem.size()));
    PkeyPtr key(PEM_read_bio_PrivateKey(keyBio, nullptr, nullptr, nullptr));
    BIO_free(keyBio);
    if (!ctx || !cert || !key || SSL_CTX_use_certificate(ctx.get(), cert.get()) != 1 ||
        SSL_CTX_use_PrivateKey(ctx.get(), key.get()) != 1)
        throw std::runtime_error("cannot load the server identity");
    return ctx;
}

// Threads of accepted connections, their sockets shut down on stop.
class ConnectionSet {
public:
    // Registers a socket; returns its slot.
    std::size_t Add(int fd) {
        // Slots are never reused; the vector grows by one per connection for the server's
        // lifetime.
        std::lock_guard lock(FMutex);
        FFds.push_back(fd);
        return FFds.size() - 1;
    }
    void Close(std::size_t slot) {
        // Runs under the mutex and marks the slot -1, so ShutdownAndJoin never calls shutdown on a
        // descriptor number the system may have handed out again.
        std::lock_guard lock(FMutex);
        if (FFds[slot] >= 0)
            ::close(FFds[slot]);
        FFds[slot] = -1;
    }
    // Called only from the accept thread; the threads are kept for joining in ShutdownAndJoin.
    void Spawn(std::thread thread) {
        std::lock_guard lock(FMutex);
        FThreads.push_back(std::move(thread));
    }
    void ShutdownAndJoin() {
        // shutdown, unlike close, wakes threads blocked on the socket while the descriptor stays
        // valid; each thread then closes its own slot. Joining happens outside the lock because
        // those threads need the lock in Close.
        std::vector<std::thread> threads;
        {
            std::lock_guard lock(FMutex);
            for (const int fd : FFds)
                if (fd >= 0)
                    ::shutdown(fd, SHUT_RDWR);
            threads.swap(FThreads);
        }
        for (auto& t : threads)
            t.join();
    }

private:
    std::mutex FMutex;
    std::vector<int> FFds;
    std::vector<std::thread> FThreads;
};

// Accepts connections until stopped and hands each to `serve` on its own thread.
template <class Serve>
void AcceptLoop(int listenFd, const std::atomic<bool>& stop, ConnectionSet& set, Serve serve) {
    // Counts accepted connections from 1; the count becomes ReceivedRequest::connection. Failed
    // polls and accepts just loop back to checking `stop`.
    int number = 0;
    while (!stop.load()) {
        pollfd p{listenFd, POLLIN, 0};
        if (::poll(&p, 1, kPollMs) <= 0)
            continue;
        const int fd = ::accept4(listenFd, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0)
            continue;
        SetSocketTimeouts(fd);
        // The socket is registered before its thread starts, so a shutdown at stop reaches it even
        // if the thread has not run yet.
        const std::size_t slot = set.Add(fd);
        ++number;
        set.Spawn(std::thread([serve, fd, slot, number] { serve(fd, slot, number); }));
    }
}

} // namespace

// --- ReceivedRequest --------------------------------------------------------------

std::string ReceivedRequest::Header(std::string_view name) const {
    // Returns the first match; an absent header and an empty value both give "", and HasHeader
    // tells them apart.
    for (const auto& [n, v] : headers)
        if (EqualsNoCase(n, name))
            return v;
    return {};
}

bool ReceivedRequest::HasHeader(std::string_view name) const {
    return std::any_of(headers.begin(), headers.end(),
                       [&](const auto& h) { return EqualsNoCase(h.first, name); });
}

// --- TestCa -------------------------------------------------------------------------

struct TestCa::Key {
    // Keeps the CA key and certificate alive for Issue to sign with.
    PkeyPtr key;
    X509Ptr cert;
};

TestCa::TestCa(std::string_view commonName) : FKey(std::make_unique<Key>()) {
    FKey->key = NewKey();
    FKey->cert = MakeCert(FKey->key.get(), commonName, true, {}, nullptr, nullptr);
    FCertPem = CertToPem(FKey->cert.get());
    char path[] = "/tmp/netvane-test-ca-XXXXXX.pem";
    // mkstemps replaces the XXXXXX and keeps the 4-character ".pem" suffix, creating the file
    // exclusively.
    const int fd = ::mkstemps(path, 4);
    if (fd < 0)
        throw std::runtime_error("cannot create the CA file");
    const bool ok =
        ::write(fd, FCertPem.data(), FCertPem.size()) == static_cast<ssize_t>(FCertPem.size());
    ::close(fd);
    FCertFile = path;
    if (!ok)
        throw std::runtime_error("cannot write the CA file");
}

TestCa::~TestCa() {
    // The file is removed only when a path was set; errors from std::remove are ignored.
    if (!FCertFile.empty())
        std::remove(FCertFile.c_str());
}

TlsIdentity TestCa::Issue(std::string_view subjectAltNames) const {
    // Each identity gets a new key; the common name is fixed and the CA key signs.
    PkeyPtr key = NewKey();
    X509Ptr cert = MakeCert(key.get(), "netvane test server", false, subjectAltNames,
                            FKey->cert.get(), FKey->key.get());
    return {CertToPem(cert.get()), KeyToPem(key.get())};
}

TlsIdentity TestCa::SelfSigned(std::string_view subjectAltNames) {
    // Static because no CA is involved; the certificate signs itself.
    PkeyPtr key = NewKey();
    X509Ptr cert =
        MakeCert(key.get(), "self-signed test server", false, subjectAltNames, nullptr, nullptr);
    return {CertToPem(cert.get()), KeyToPem(key.get())};
}

// --- ScriptedServer ------------------------------------------------------------------

struct ScriptedServer::State {
    // `handler` and `options` are set once in the constructor before any thread starts. `tls`
    // stays null for plain HTTP, `mutex` guards `requests`, and the threads reach this State
    // through a raw pointer that the destructor keeps valid by joining them first.
    ReplyHandler handler;
    Options options;
    SslCtxPtr tls;
    int listenFd = -1;
    std::uint16_t port = 0;
    std::atomic<bool> stop{false};
    std::atomic<int> connections{0};
    std::atomic<int> resumed{0};
    mutable std::mutex mutex;
    std::vector<ReceivedRequest> requests;
    ConnectionSet set;
    std::thread acceptThread;

    void Serve(int fd, std::size_t slot, int number) {
        // Runs on the connection's own thread. A failed TLS handshake closes the slot without
        // recording a request, though Connections() has already counted it.
        SSL* ssl = nullptr;
        if (tls) {
            ssl = SSL_new(tls.get());
            SSL_set_fd(ssl, fd);
        }
        Conn conn(fd, ssl, stop);
        if (ssl && SSL_accept(ssl) != 1) {
            set.Close(slot);
            return;
        }
        if (ssl && SSL_session_reused(ssl) == 1)
            ++resumed;
        std::string pending;
        // The int option is converted once to the size_t limit used by every read.
        const auto limit = static_cast<std::size_t>(options.maxRequestBytes);
        bool open = true;
        while (open && !stop.load()) {
            // `pending` carries bytes of a pipelined next request between iterations.
            auto req = ReadRequest(conn, pending, limit);
            if (!req)
                break;
            req->connection = number;
            {
                std::lock_guard lock(mutex);
                // The request is recorded before the handler runs, so Requests() shows it even
                // while a handler or stream is still blocked.
                requests.push_back(*req);
            }
            // Handlers run on connection threads, so two connections may call the handler at the
            // same time.
            const Reply reply = handler(*req);
            // An empty `bytes` writes nothing, as a Hang reply with no answer needs.
            if (!reply.bytes.empty() && !conn.WriteAll(reply.bytes))
                break;
            if (reply.stream) {
                // `gone` latches: once a send fails or stop is set, later Send calls write nothing
                // and return false, and the connection ends after `stream` returns.
                bool gone = false;
                const StreamIo io{
                    [&](std::string_view piece) {
                        gone = gone || stop.load() || !conn.WriteAll(piece);
                        return !gone;
                    },
                    [&](std::chrono::milliseconds wait) {
                        // Sleeps in slices of at most 20 ms so a stop cuts the wait short; a 50 ms
                        // wait sleeps 20, 20 and about 10 ms.
                        const auto until = Clock::now() + wait;
                        while (!stop.load() && Clock::now() < until)
                            std::this_thread::sleep_for(std::min<Clock::duration>(
                                until - Clock::now(), std::chrono::milliseconds(kPollMs)));
                        return !stop.load();
                    }};
                reply.stream(io);
                if (gone)
                    break;
            }
            switch (reply.after) {
            case After::Continue:
                // Either side's "Connection: close" ends the connection: the request header
                // compared case-insensitively, or the reply head through WantsClose.
                open =
                    !EqualsNoCase(req->Header("Connection"), "close") && !WantsClose(reply.bytes);
                break;
            case After::Close:
                open = false;
                break;
            case After::Reset:
                conn.Reset();
                open = false;
                break;
            case After::Hang: {
                // Reads and discards until the peer closes, the server stops, the socket idles 20
                // seconds, or a read fails.
                char sink[4096];
                while (!stop.load() && conn.ReadSome(sink, sizeof sink) > 0) {
                }
                open = false;
                break;
            }
            }
            // Orderly closes send close_notify; Reset skips it so nothing more is written before
            // the reset close.
            if (!open && reply.after != After::Reset)
                conn.CloseTls();
        }
        // Closing the slot sends FIN, or RST after Reset; the SSL object is freed afterwards, when
        // `conn` leaves scope.
        set.Close(slot);
    }
};

ScriptedServer::ScriptedServer(Handler handler, Options options)
    : ScriptedServer(ReplyHandler([h = std::move(handler)](const ReceivedRequest& r) {
                         return Reply{h(r), After::Continue};
                     }),
                     options) {}

ScriptedServer::ScriptedServer(ReplyHandler handler, Options options)
    : FState(std::make_shared<State>()) {
    // OpenSSL writes to its socket itself (an alert after the client's
    // connection went away, which the process's pool may keep open until
    // the server stops): a broken pipe must not end the test program.
    static const bool ignorePipe = std::signal(SIGPIPE, SIG_IGN) != SIG_ERR;
    (void)ignorePipe;
    // Fields are set before the accept thread starts, so connection threads see them without
    // locking.
    FState->handler = std::move(handler);
    FState->options = options;
    if (options.tls)
        FState->tls = ServerContext(*options.tls);
    // Listening happens here, so Port() and Url() are usable as soon as the constructor returns.
    FState->listenFd = ListenLoopback(options.port, FState->port);
    State* s = FState.get();
    // The raw pointer stays valid because the destructor joins every thread before FState is
    // released.
    s->acceptThread = std::thread([s] {
        AcceptLoop(s->listenFd, s->stop, s->set, [s](int fd, std::size_t slot, int number) {
            ++s->connections;
            s->Serve(fd, slot, number);
        });
    });
}

ScriptedServer::~ScriptedServer() {
    // Order matters: the accept thread is joined first so it cannot start threads after
    // ShutdownAndJoin has taken the list, which would leave a joinable std::thread to terminate
    // the program.
    FState->stop = true;
    FState->acceptThread.join();
    ::close(FState->listenFd);
    FState->set.ShutdownAndJoin();
}

std::uint16_t ScriptedServer::Port() const {
    return FState->port;
}

std::string ScriptedServer::Url(std::string_view path) const {
    // The scheme follows whether a TLS context was set up; the host is always the numeric loopback
    // address.
    return std::string(FState->tls ? "https" : "http") + "://127.0.0.1:" + std::to_string(Port()) +
           std::string(path);
}

std::vector<ReceivedRequest> ScriptedServer::Requests() const {
    // Returns a copy taken under the lock, so callers may read it while connections still add
    // requests.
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
    // Headers are written in the given order and Content-Length is always appended:
    // HttpResponse(200, "OK", "hi") gives "HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nhi".
    std::string out = "HTTP/1.1 " + std::to_string(status) + " " + std::string(reason) + "\r\n";
    for (const auto& [n, v] : headers)
        out += n + ": " + v + "\r\n";
    out += "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n";
    out += body;
    return out;
}

std::string ChunkedResponse(int status, std::string_view reason,
                            const std::vector<std::string>& chunks, HeaderList headers) {
    std::string out = "HTTP/1.1 " + std::to_string(status) + " " + std::string(reason) + "\r\n";
    for (const auto& [n, v] : headers)
        out += n + ": " + v + "\r\n";
    out += "Transfer-Encoding: chunked\r\n\r\n";
    char size[32];
    for (const auto& c : chunks) {
        // Chunk sizes are hex: a 26-byte chunk starts with "1a\r\n". The final "0\r\n\r\n" ends
        // the body with no trailers.
        std::snprintf(size, sizeof size, "%zx\r\n", c.size());
        out += size + c + "\r\n";
    }
    out += "0\r\n\r\n";
    return out;
}

// --- ForwardingProxy -------------------------------------------------------------------

namespace {

// Copies bytes both ways until either side closes, the proxy stops, or both idle.
void Relay(Conn& client, int upstream, const std::atomic<bool>& stop, int clientFd) {
    char buf[16384];
    // `last` moves on any activity in either direction, so the idle limit applies only when both
    // sides stay quiet.
    auto last = Clock::now();
    while (!stop.load() && Clock::now() - last < kIdleLimit) {
        pollfd p[2] = {{clientFd, POLLIN, 0}, {upstream, POLLIN, 0}};
        if (::poll(p, 2, kPollMs) <= 0)
            continue;
        last = Clock::now();
        // revents also reports hang-up and error, which make the read return 0 and end the relay.
        // A partial send upstream is also treated as the end.
        if (p[0].revents) {
            const long n = client.ReadSome(buf, sizeof buf);
            if (n <= 0 || ::send(upstream, buf, static_cast<std::size_t>(n), MSG_NOSIGNAL) != n)
                return;
        }
        if (p[1].revents) {
            const ssize_t n = ::recv(upstream, buf, sizeof buf, 0);
            if (n <= 0 || !client.WriteAll(std::string_view(buf, static_cast<std::size_t>(n))))
                return;
        }
    }
}

// "host:port" of a CONNECT target or the authority of an absolute URL, when the
// host is loopback; 0 otherwise.
std::uint16_t LoopbackPort(std::string_view authority) {
    // "localhost:8080" gives 8080 and "example.com:80" gives 0. A port that is not a number parses
    // as 0, which callers refuse with 502.
    const auto colon = authority.rfind(':');
    if (colon == std::string_view::npos)
        return 80;
    const std::string_view host = authority.substr(0, colon);
    if (host != "127.0.0.1" && host != "localhost")
        return 0;
    return static_cast<std::uint16_t>(
        std::strtoul(std::string(authority.substr(colon + 1)).c_str(), nullptr, 10));
}

} // namespace

struct ForwardingProxy::State {
    // Empty `requiredAuth` turns the 407 check off. `mutex` guards `requests`, and the rest
    // follows ScriptedServer::State.
    std::string requiredAuth;
    int listenFd = -1;
    std::uint16_t port = 0;
    std::atomic<bool> stop{false};
    mutable std::mutex mutex;
    std::vector<ReceivedRequest> requests;
    ConnectionSet set;
    std::thread acceptThread;

    void Serve(int fd, std::size_t slot, int number) {
        // Each connection carries one request: the head only, capped at 1 << 20 bytes, with body
        // or tunnel bytes left in `pending`.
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
        set.Close(slot);
    }

    void Handle(Conn& client, int fd, ReceivedRequest& req, std::string& pending) {
        // Compares the header's whole value exactly, without case folding.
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
            // Bytes the client sent right after the CONNECT head, before the 200 arrived, go
            // upstream first so the tunnel loses nothing.
            if (!pending.empty())
                ::send(up, pending.data(), pending.size(), MSG_NOSIGNAL);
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
        std::string head =
            req.method + " " +
            std::string(pathStart == std::string_view::npos ? "/" : target.substr(pathStart)) +
            " HTTP/1.1\r\n";
        // Proxy-Authorization and the connection headers stay behind; Host and the rest are
        // forwarded as received.
        for (const auto& [n, v] : req.headers)
            if (!EqualsNoCase(n, "Proxy-Authorization") && !EqualsNoCase(n, "Proxy-Connection") &&
                !EqualsNoCase(n, "Connection"))
                head += n + ": " + v + "\r\n";
        // Asking the origin to close lets Relay end once the single response has been copied back.
        head += "Connection: close\r\n\r\n";
        head += pending; // body bytes that came with the head
        ::send(up, head.data(), head.size(), MSG_NOSIGNAL);
        Relay(client, up, stop, fd);
        ::close(up);
    }
};

// Port 0 makes the system choose a free port.
ForwardingProxy::ForwardingProxy(std::string requiredAuth) : FState(std::make_shared<State>()) {
    FState->requiredAuth = std::move(requiredAuth);
    FState->listenFd = ListenLoopback(0, FState->port);
    State* s = FState.get();
    s->acceptThread = std::thread([s] {
        AcceptLoop(s->listenFd, s->stop, s->set,
                   [s](int fd, std::size_t slot, int number) { s->Serve(fd, slot, number); });
    });
}

ForwardingProxy::~ForwardingProxy() {
    // Same shutdown order as ScriptedServer, for the same reason.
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

void ClearProxyEnvironment() {
    // Both spellings are removed, so a proxy variable in either case no longer reaches the
    // process's environment.
    for (const char* name :
         {"http_proxy", "HTTP_PROXY", "https_proxy", "HTTPS_PROXY", "no_proxy", "NO_PROXY"})
        ::unsetenv(name);
}

} // namespace testsupport
