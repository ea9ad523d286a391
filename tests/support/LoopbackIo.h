// What the loopback servers share: their sockets, one accepted connection
// (plain or TLS) with the reading of a request on it, the TLS context of a
// server identity, and the threads of the connections. For the servers of
// this folder only.
#pragma once

#include "LoopbackServer.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <openssl/ssl.h>
#include <optional>
#include <poll.h>
#include <string>
#include <string_view>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace testsupport::loopback {

using Clock = std::chrono::steady_clock;

// How long a connection may sit without a byte before the server gives up.
constexpr auto kIdleLimit = std::chrono::seconds(20);
// How often blocked loops look at the stop flag.
constexpr int kPollMs = 20;

std::string Trim(std::string_view text);

struct SslDeleter {
    void operator()(SSL* ssl) const { SSL_free(ssl); }
};
struct SslCtxDeleter {
    void operator()(SSL_CTX* ctx) const { SSL_CTX_free(ctx); }
};
using SslPtr = std::unique_ptr<SSL, SslDeleter>;
using SslCtxPtr = std::unique_ptr<SSL_CTX, SslCtxDeleter>;

int ListenLoopback(std::uint16_t port, std::uint16_t& bound);
int ConnectLoopback(std::uint16_t port);
// Receive and send timeouts of 5 s and no Nagle delay on an accepted socket.
void SetSocketTimeouts(int fd);
// Waits until `fd` is readable; false when stopped or idle too long.
bool WaitReadable(int fd, const std::atomic<bool>& stop);

// One accepted connection, plain or TLS.
class Conn {
public:
    Conn(int fd, SSL* ssl, const std::atomic<bool>& stop) : FFd(fd), FSsl(ssl), FStop(stop) {}

    // Bytes read (> 0), or 0 at end of stream, on stop, idle or error.
    long ReadSome(char* buf, std::size_t size) {
        if (!(FSsl && SSL_pending(FSsl.get()) > 0) && !WaitReadable(FFd, FStop)) {
            return 0;
        }
        if (FSsl) {
            const int n =
                SSL_read(FSsl.get(), buf, static_cast<int>(std::min<std::size_t>(size, 1 << 20)));
            return n > 0 ? n : 0;
        }
        const ssize_t n = ::recv(FFd, buf, size, 0);
        return n > 0 ? static_cast<long>(n) : 0;
    }

    bool WriteAll(std::string_view data) {
        while (!data.empty()) {
            long n = 0;
            if (FSsl) {
                n = SSL_write(FSsl.get(), data.data(),
                              static_cast<int>(std::min<std::size_t>(data.size(), 1 << 20)));
            } else {
                n = ::send(FFd, data.data(), data.size(), MSG_NOSIGNAL);
            }
            if (n <= 0) {
                return false;
            }
            data.remove_prefix(static_cast<std::size_t>(n));
        }
        return true;
    }

    void Reset() {
        const linger l{1, 0};
        ::setsockopt(FFd, SOL_SOCKET, SO_LINGER, &l, sizeof l);
    }

    void CloseTls() {
        if (FSsl) {
            SSL_shutdown(FSsl.get());
        }
    }

private:
    int FFd;
    SslPtr FSsl;
    const std::atomic<bool>& FStop;
};

// Reads one complete request head (and body when `withBody`); nothing when
// the connection ends, idles or passes `limit` bytes first.
std::optional<ReceivedRequest> ReadRequest(Conn& conn, std::string& pending, std::size_t limit,
                                           bool withBody = true);
// True when a reply asks for the connection to be closed.
bool WantsClose(std::string_view reply);

// A server context for `identity`; throws std::runtime_error when it cannot
// be loaded.
SslCtxPtr ServerContext(const TlsIdentity& identity);

// Threads of accepted connections, their sockets shut down on stop.
class ConnectionSet {
public:
    // Registers a socket; returns its slot.
    std::size_t Add(int fd) {
        std::lock_guard lock(FMutex);
        FFds.push_back(fd);
        return FFds.size() - 1;
    }
    void Close(std::size_t slot) {
        std::lock_guard lock(FMutex);
        if (FFds[slot] >= 0) {
            ::close(FFds[slot]);
        }
        FFds[slot] = -1;
    }
    void Spawn(std::thread thread) {
        std::lock_guard lock(FMutex);
        FThreads.push_back(std::move(thread));
    }
    void ShutdownAndJoin() {
        std::vector<std::thread> threads;
        {
            std::lock_guard lock(FMutex);
            for (const int fd : FFds) {
                if (fd >= 0) {
                    ::shutdown(fd, SHUT_RDWR);
                }
            }
            threads.swap(FThreads);
        }
        for (auto& t : threads) {
            t.join();
        }
    }

private:
    std::mutex FMutex;
    std::vector<int> FFds;
    std::vector<std::thread> FThreads;
};

// Accepts connections until stopped and hands each to `serve` on its own thread.
template <class Serve>
void AcceptLoop(int listenFd, const std::atomic<bool>& stop, ConnectionSet& set, Serve serve) {
    int number = 0;
    while (!stop.load()) {
        pollfd p{listenFd, POLLIN, 0};
        if (::poll(&p, 1, kPollMs) <= 0) {
            continue;
        }
        const int fd = ::accept4(listenFd, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0) {
            continue;
        }
        SetSocketTimeouts(fd);
        const std::size_t slot = set.Add(fd);
        ++number;
        set.Spawn(std::thread([serve, fd, slot, number] { serve(fd, slot, number); }));
    }
}

} // namespace testsupport::loopback
