// roundtrip_bench: the agent's actions on a slow line, in round trips. The
// protocol calls the windows make, in their order and on their sessions,
// against the development server behind a relay that delays every byte by a
// given time each way (a new connection pays one round trip more, as its
// TCP handshake would), over http and https.
//
//   roundtrip_bench [--delay-ms 100] [--scheme http|https|both]
//
// Prints, per action, the time in round trips beside the floor (the server
// calls that must follow one another).
#include "Agentcalls.h"
#include "Encryptpwd.h"
#include "LoopbackListen.h"
#include "LoopbackServer.h"
#include "ServerProcess.h"
#include "Studentcalls.h"
#include "TempDir.h"
#include "Unitcommon.h"
#include "Unitdatafunc.h"
#include "WinHttpClass.h"

#include <arpa/inet.h>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <fstream>
#include <functional>
#include <memory>
#include <mutex>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <string>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

// --- the delaying relay ------------------------------------------------------

void WriteAll(int fd, const char* data, std::size_t size) {
    // Loops until every byte is sent, giving up quietly on error; MSG_NOSIGNAL stops a closed peer
    // from raising SIGPIPE.
    while (size > 0) {
        const ssize_t n = ::send(fd, data, size, MSG_NOSIGNAL);
        if (n <= 0) {
            return;
        }
        data += n;
        size -= static_cast<std::size_t>(n);
    }
}

// One direction of a relayed connection: what is read from `from` is written
// to `to` `delay` later, never before `notBefore`; the end, too.
class DelayedPipe {
public:
    // A reader thread stamps each chunk with its due time and queues it, and a writer releases
    // chunks at those times. Reading never waits for a delay, so each chunk is late by the delay
    // and no more, not by the sum of earlier waits.
    DelayedPipe(int from, int to, Clock::duration delay, Clock::time_point notBefore)
        : FFrom(from), FTo(to), FDelay(delay), FNotBefore(notBefore) {
        FReader = std::thread([this] { Read(); });
        FWriter = std::thread([this] { Write(); });
    }
    // Joins both threads: the reader ends only when recv returns 0 or fails, and the writer only
    // after the end piece, so the sockets must be shut down or closed by the peer first.
    ~DelayedPipe() {
        FReader.join();
        FWriter.join();
    }
    DelayedPipe(const DelayedPipe&) = delete;
    DelayedPipe& operator=(const DelayedPipe&) = delete;

private:
    struct Piece {
        Clock::time_point due;
        std::string bytes; // empty: the end
    };

    void Read() {
        char buffer[65536];
        for (;;) {
            const ssize_t n = ::recv(FFrom, buffer, sizeof buffer, 0);
            // Pushes an empty piece on end or error too, so the writer forwards the end in order
            // behind the data.
            Push(n > 0 ? std::string(buffer, static_cast<std::size_t>(n)) : std::string());
            if (n <= 0) {
                return;
            }
        }
    }

    void Push(std::string bytes) {
        std::lock_guard lock(FMutex);
        // With a 100 ms delay, the first upward chunk read 10 ms after accept is due at max(110,
        // 300) = 300 ms. Due times never decrease, so the writer sleeping on the front piece keeps
        // the order.
        FPieces.push_back({std::max(Clock::now() + FDelay, FNotBefore), std::move(bytes)});
        FReady.notify_one();
    }

    void Write() {
        for (;;) {
            Piece piece;
            {
                std::unique_lock lock(FMutex);
                FReady.wait(lock, [&] { return !FPieces.empty(); });
                piece = std::move(FPieces.front());
                FPieces.pop_front();
            }
            std::this_thread::sleep_until(piece.due);
            if (piece.bytes.empty()) {
                ::shutdown(FTo, SHUT_WR);
                return;
            }
            WriteAll(FTo, piece.bytes.data(), piece.bytes.size());
        }
    }

    int FFrom;
    int FTo;
    Clock::duration FDelay;
    Clock::time_point FNotBefore;
    std::mutex FMutex;
    std::condition_variable FReady;
    std::deque<Piece> FPieces;
    std::thread FReader;
    std::thread FWriter;
};

// Relays every connection on a loopback port to `targetPort`, each byte
// `delay` late each way. A new connection's first bytes reach the server as
// they would after a TCP handshake over the same line: three one-way delays
// after the connect.
class DelayingRelay {
public:
    DelayingRelay(std::uint16_t targetPort, Clock::duration delay)
        : FTarget(targetPort), FDelay(delay), FListener(testsupport::ListenOnLoopback(64)) {
        FAccept = std::thread([this] { Accept(); });
    }
    // Shutting the listening socket makes the blocked accept4 fail, so Accept returns. Shutting
    // each relayed pair then ends every pipe's recv, and clear() joins those threads through the
    // Connection destructors.
    ~DelayingRelay() {
        FStop = true;
        ::shutdown(FListener.Fd, SHUT_RDWR);
        FAccept.join();
        std::lock_guard lock(FMutex);
        for (auto& c : FConnections) {
            ::shutdown(c->client, SHUT_RDWR);
            ::shutdown(c->server, SHUT_RDWR);
        }
        FConnections.clear();
        ::close(FListener.Fd);
    }
    DelayingRelay(const DelayingRelay&) = delete;
    DelayingRelay& operator=(const DelayingRelay&) = delete;

    std::uint16_t Port() const { return FListener.Port; }
    int Connections() const { return FCount.load(); }

private:
    struct Connection {
        int client = -1;
        int server = -1;
        std::unique_ptr<DelayedPipe> up;
        std::unique_ptr<DelayedPipe> down;
        // The pipes are joined before the descriptors close, so no thread uses a descriptor after
        // it is closed.
        ~Connection() {
            up.reset();
            down.reset();
            ::close(client);
            ::close(server);
        }
    };

    void Accept() {
        while (!FStop) {
            const int client = ::accept4(FListener.Fd, nullptr, nullptr, SOCK_CLOEXEC);
            if (client < 0) {
                return;
            }
            // The accept time is the base for both directions' earliest delivery times.
            const auto accepted = Clock::now();
            const int server = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
            sockaddr_in addr{};
            addr.sin_family = AF_INET;
            addr.sin_port = htons(FTarget);
            addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
            // The relay's own connect to the server is immediate; if it fails, the client is
            // dropped and not counted.
            if (::connect(server, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
                ::close(server);
                ::close(client);
                continue;
            }
            const int one = 1;
            ::setsockopt(client, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
            ::setsockopt(server, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
            // Counts only connections actually relayed; Measure reads the difference across an
            // action.
            ++FCount;
            auto c = std::make_unique<Connection>();
            c->client = client;
            c->server = server;
            // The upward pipe holds back the first request until three one-way delays after
            // accept: SYN, SYN-ACK, then the first data.
            c->up = std::make_unique<DelayedPipe>(client, server, FDelay, accepted + 3 * FDelay);
            c->down = std::make_unique<DelayedPipe>(server, client, FDelay, accepted);
            std::lock_guard lock(FMutex);
            FConnections.push_back(std::move(c));
        }
    }

    std::uint16_t FTarget;
    Clock::duration FDelay;
    testsupport::LoopbackListener FListener;
    std::atomic<bool> FStop{false};
    std::atomic<int> FCount{0};
    std::mutex FMutex;
    std::vector<std::unique_ptr<Connection>> FConnections;
    std::thread FAccept;
};

// --- the agent's actions -----------------------------------------------------------

struct SAction {
    std::string name;
    // The number of server calls that must follow one another, so the least possible number of
    // round trips.
    int floor = 0; // server calls in a row
    double seconds = 0;
    int connections = 0; // new connections it opened
};

// Makes the windows' protocol calls in their order. Two long-lived THTTP objects stand for the
// main window and the login dialog; each account showing and each add makes a fresh one, which
// opens a new connection.
class TAgent {
public:
    TAgent(std::string baseUrl, const DelayingRelay& relay)
        : FBase(std::move(baseUrl)), FRelay(relay) {}

    // The login dialog is shown, and the agent types for a while: long
    // enough for the connection opened meanwhile to be ready.
    void ShowLoginDialog(Clock::duration typing) {
        // The preconnect runs on its own thread while the agent types; the join waits for it to
        // finish.
        auto thread = PreconnectServer(FBase);
        std::this_thread::sleep_for(typing);
        thread.join();
    }

    SAction Login() {
        // Floor 4: the version check, the public address, the login, then page 1, each waiting on
        // the one before.
        return Measure("login: Enter to the main window shown", 4, [&] {
            SUpdateInfo info;
            IsUsableOfAppVer_Intf(*FLoginHttp, FBase, 1, info);
            const std::string address = GetPublicIP(*FLoginHttp, FBase);
            const SLoginResult result =
                AgentLogin(SCallContext{*FLoginHttp, FBase, {}}, "13800138000",
                           EncryptPassword("13800138000", "tarvo123"), address);
            FSession = result.SessionId;
            Check(!FSession.empty(), "login");
            // Page 1 goes through the main window's THTTP, not the login dialog's.
            Check(LoadStudentPage(SCallContext{*FMainHttp, FBase, FSession}, 1, "", "").Loaded,
                  "page 1");
        });
    }

    SAction AccountWindow() {
        return Measure("account window: click to shown", 1, [&] {
            const auto http = Prepared(); // a session per showing
            Check(GetAgentInfo(SCallContext{*http, FBase, FSession}).Code == 1, "account");
        });
    }

    SAction NextPage() {
        return Measure("next page: click to answer", 1, [&] {
            Check(LoadStudentPage(SCallContext{*FMainHttp, FBase, FSession}, 2, "", "").Loaded,
                  "page 2");
        });
    }

    SAction AddByHand() {
        return Measure("add a student by hand", 1, [&] { Add(); });
    }

    SAction BatchOfTwenty() {
        return Measure("batch of 20 adds", 20, [&] {
            for (int i = 0; i < 20; ++i) {
                Add();
            }
        });
    }

private:
    static std::unique_ptr<Winhttpclass::THTTP> Prepared() {
        auto http = std::make_unique<Winhttpclass::THTTP>("", "", "", "");
        PrepareHttp(*http);
        return http;
    }

    static void Check(bool ok, const char* what) {
        if (!ok) {
            std::fprintf(stderr, "roundtrip_bench: %s failed\n", what);
            std::exit(1);
        }
    }

    // The editor's by-hand add: a session per call, a new phone number.
    void Add() {
        SNewStudent student;
        char account[16];
        // "1390" and seven digits: 13901234567, then 13901234568, and so on. FAdded grows on every
        // call, so the numbers within a run never repeat; 11 characters plus the terminator fit in
        // 16.
        std::snprintf(account, sizeof account, "1390%07d", 1234567 + FAdded++);
        student.Account = account;
        student.Name = "\xD1\xA7\xD4\xB1"; // 学员 in GBK
        const auto http = Prepared();
        Check(AddStudent(SCallContext{*http, FBase, FSession}, student).Code == 1, "add");
    }

    // Times the body by wall clock and counts the relay connections opened during it.
    template <class Body> SAction Measure(std::string name, int floor, Body body) {
        const int before = FRelay.Connections();
        const auto start = Clock::now();
        body();
        SAction action;
        action.name = std::move(name);
        action.floor = floor;
        action.seconds = std::chrono::duration<double>(Clock::now() - start).count();
        action.connections = FRelay.Connections() - before;
        return action;
    }

    std::string FBase;
    const DelayingRelay& FRelay;
    // Made with the main window, before the login: its own session and the
    // login dialog's.
    std::unique_ptr<Winhttpclass::THTTP> FMainHttp = Prepared();
    std::unique_ptr<Winhttpclass::THTTP> FLoginHttp = Prepared();
    std::string FSession;
    int FAdded = 0;
};

void Run(bool secure, Clock::duration delay) {
    testsupport::TempDir dir("roundtrip-bench");
    std::vector<std::string> args{"--listen", "127.0.0.1:0", "--db", ":memory:", "--demo"};
    std::unique_ptr<testsupport::TestCa> ca;
    if (secure) {
        ca = std::make_unique<testsupport::TestCa>();
        const testsupport::TlsIdentity identity = ca->Issue("IP:127.0.0.1");
        const std::string cert = dir / "cert.pem";
        const std::string key = dir / "key.pem";
        std::ofstream(cert) << identity.certPem;
        std::ofstream(key) << identity.keyPem;
        args.insert(args.end(), {"--tls-cert", cert, "--tls-key", key});
        ::setenv("SSL_CERT_FILE", ca->CertFile().c_str(), 1);
    }
    devtest::ServerProcess server(args, "/dev/null");
    // The address is "HOST:PORT"; the port is what follows the last colon.
    const auto colon = server.Address().rfind(':');
    const auto serverPort =
        static_cast<std::uint16_t>(std::stoi(server.Address().substr(colon + 1)));
    DelayingRelay relay(serverPort, delay);
    const std::string base =
        std::string(secure ? "https" : "http") + "://127.0.0.1:" + std::to_string(relay.Port());

    TAgent agent(base, relay);
    // For example, a 100 ms delay gives 1 s + 400 ms = 1.4 s of typing.
    agent.ShowLoginDialog(1s + 4 * delay);
    // A braced list is evaluated left to right, so the actions run in this order and share the
    // session the login set.
    const std::vector<SAction> actions{agent.Login(), agent.AccountWindow(), agent.NextPage(),
                                       agent.AddByHand(), agent.BatchOfTwenty()};
    // The round trip in seconds, twice the one-way delay: 100 ms gives 0.2 s.
    const double rtt = 2 * std::chrono::duration<double>(delay).count();
    std::printf("\n%s, %.0f ms each way (round trip %.0f ms)\n", secure ? "https" : "http",
                std::chrono::duration<double, std::milli>(delay).count(), rtt * 1000);
    std::printf("%-40s %6s %10s %11s %12s\n", "action", "floor", "RTT", "per call", "new conns");
    for (const auto& a : actions) {
        // For example, a login taking 0.9 s at 100 ms each way is 4.5 RTT, or 1.125 per call over
        // its floor of 4.
        std::printf("%-40s %6d %10.2f %11.2f %12d\n", a.name.c_str(), a.floor, a.seconds / rtt,
                    a.seconds / rtt / a.floor, a.connections);
    }
    ::unsetenv("SSL_CERT_FILE");
}

} // namespace

int main(int argc, char** argv) {
    int delayMs = 100;
    std::string scheme = "both";
    // Options are read in pairs; an unknown option is skipped along with its value, and a last
    // option with no value is ignored.
    for (int i = 1; i + 1 < argc; i += 2) {
        const std::string option = argv[i];
        if (option == "--delay-ms") {
            delayMs = std::atoi(argv[i + 1]);
        } else if (option == "--scheme") {
            scheme = argv[i + 1];
        }
    }
    // atoi gives 0 for a non-number, which this check rejects along with negatives.
    if (delayMs <= 0 || (scheme != "http" && scheme != "https" && scheme != "both")) {
        std::fprintf(stderr, "usage: roundtrip_bench [--delay-ms N] [--scheme http|https|both]\n");
        return 2;
    }
    testsupport::ClearProxyEnvironment();
    const auto delay = std::chrono::milliseconds(delayMs);
    // "both" runs http first, then https.
    if (scheme != "https") {
        Run(false, delay);
    }
    if (scheme != "http") {
        Run(true, delay);
    }
    return 0;
}
