// What keeps the development server standing against clients that hold on
// or guess: the cap on connections, the deadlines of a request's head and
// body, the throttle on failed logins, a private store, and an agent's
// password taken from standard input.
#include "DevClient.h"
#include "LoginThrottle.h"
#include "ServerProcess.h"

#include <chrono>
#include <gtest/gtest.h>
#include <memory>
#include <string>
#include <sys/stat.h>
#include <thread>
#include <vector>

namespace {

using devtest::ClearProxyEnvironment;
using devtest::Client;
using devtest::kDemoAccount;
using devtest::kDemoPassword;
using devtest::RawConnection;
using devtest::Reply;
using devtest::ServerProcess;
using devtest::TempDir;
using devtest::Utf8;
using tarvo::devserver::LoginLimits;
using tarvo::devserver::LoginThrottle;
using namespace std::chrono_literals;

TEST(DevServerLimits, ConnectionsOverTheCapAreRefusedAndTheOthersServed) {
    ClearProxyEnvironment();
    ServerProcess server({"--listen", "127.0.0.1:0", "--db", ":memory:", "--max-connections", "3"});
    std::vector<std::unique_ptr<RawConnection>> held;
    for (int i = 0; i < 3; ++i) {
        held.push_back(std::make_unique<RawConnection>(server.Address()));
    }
    // Accepted in order, so the fourth finds every place taken.
    RawConnection extra(server.Address());
    const std::string refusal = extra.ReceiveAll(10s);
    EXPECT_EQ(refusal.rfind("HTTP/1.1 503 Service Unavailable\r\n", 0), 0u) << refusal;
    EXPECT_NE(refusal.find("Connection: close\r\n"), std::string::npos) << refusal;
    EXPECT_TRUE(extra.Closed());

    // The connections held all along are served.
    for (auto& connection : held) {
        connection->Send("GET /agetclientip HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n");
        const std::string answer = connection->ReceiveAll(10s);
        EXPECT_EQ(answer.rfind("HTTP/1.1 200 OK\r\n", 0), 0u) << answer;
        EXPECT_EQ(answer.substr(answer.size() - 9), "127.0.0.1");
    }

    // Places given back take new connections again, once the server has
    // seen the old ones end.
    held.clear();
    bool served = false;
    for (int attempt = 0; attempt < 200 && !served; ++attempt) {
        RawConnection next(server.Address());
        next.Send("GET /agetclientip HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n");
        served = next.ReceiveAll(10s).rfind("HTTP/1.1 200 OK\r\n", 0) == 0;
        if (!served) {
            std::this_thread::sleep_for(50ms);
        }
    }
    EXPECT_TRUE(served);
}

// A request that trickles in a byte at a time, with the idle timeout far
// away: only the deadline of its head or of its body can cut it off. One
// serving thread, so that a server waiting for the slow client could serve
// no one else meanwhile.
TEST(DevServerLimits, ARequestTricklingPastItsDeadlineIsCutOffWhileOthersAreServed) {
    ClearProxyEnvironment();
    const struct {
        const char* Name;
        std::string Sent;    // at once
        std::string Trickle; // a byte at a time, more than the deadline allows
    } cases[] = {
        {"head", "", "POST /ahb HTTP/1.1\r\nHost: x\r\nX-Pad: " + std::string(400, 'a')},
        {"body", "POST /ahb HTTP/1.1\r\nHost: x\r\nContent-Length: 400\r\n\r\n",
         std::string(400, 'x')},
    };
    ServerProcess server({"--listen", "127.0.0.1:0", "--db", ":memory:", "--demo", "--threads", "1",
                          "--idle-timeout", "60s", "--head-timeout", "2s", "--body-timeout", "2s"});
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        RawConnection slow(server.Address());
        if (!c.Sent.empty()) {
            slow.Send(c.Sent);
        }
        int servedMeanwhile = 0;
        std::string received;
        bool cut = false;
        for (std::size_t i = 0; i < c.Trickle.size() && !cut; ++i) {
            cut = !slow.TrySend(c.Trickle.substr(i, 1));
            if (!cut) {
                received += slow.ReceiveAll(100ms);
                cut = slow.Closed();
            }
            if (!cut && i < 3) {
                Client other(server.BaseUrl());
                if (other.Login(kDemoAccount, kDemoPassword).Code() == 1 && slow.StillOpen()) {
                    ++servedMeanwhile;
                }
            }
        }
        EXPECT_TRUE(cut) << "the whole request went out";
        EXPECT_EQ(received.find("HTTP/1.1 200"), std::string::npos) << received;
        EXPECT_GT(servedMeanwhile, 0);
    }
    // The server goes on.
    Client after(server.BaseUrl());
    EXPECT_EQ(after.Login(kDemoAccount, kDemoPassword).Code(), 1);
}

// The throttle on its own, its clock given.
TEST(LoginThrottle, FailuresWithinTheWindowBlockUntilItPasses) {
    const auto t0 = LoginThrottle::Clock::time_point{} + 1000s;
    LoginThrottle throttle(LoginLimits{3, 60s, 100});
    for (int i = 0; i < 3; ++i) {
        EXPECT_FALSE(throttle.Blocked("13800138000", t0 + std::chrono::seconds(i)));
        throttle.Failed("13800138000", t0 + std::chrono::seconds(i));
    }
    EXPECT_TRUE(throttle.Blocked("13800138000", t0 + 59s));
    EXPECT_FALSE(throttle.Blocked("13912340000", t0 + 59s));
    // The window runs from its first failure; then counting starts anew.
    EXPECT_FALSE(throttle.Blocked("13800138000", t0 + 60s));
    throttle.Failed("13800138000", t0 + 61s);
    throttle.Failed("13800138000", t0 + 62s);
    EXPECT_FALSE(throttle.Blocked("13800138000", t0 + 62s));
    throttle.Failed("13800138000", t0 + 63s);
    EXPECT_TRUE(throttle.Blocked("13800138000", t0 + 63s));
}

TEST(LoginThrottle, ASuccessClearsTheFailures) {
    const auto t0 = LoginThrottle::Clock::time_point{} + 1000s;
    LoginThrottle throttle(LoginLimits{3, 60s, 100});
    throttle.Failed("13800138000", t0);
    throttle.Failed("13800138000", t0);
    throttle.Succeeded("13800138000");
    throttle.Failed("13800138000", t0);
    throttle.Failed("13800138000", t0);
    EXPECT_FALSE(throttle.Blocked("13800138000", t0));
    EXPECT_EQ(throttle.Followed(), 1u);
}

TEST(LoginThrottle, FollowsABoundedNumberOfAccountsDroppingPassedWindowsFirst) {
    const auto t0 = LoginThrottle::Clock::time_point{} + 1000s;
    LoginThrottle throttle(LoginLimits{1, 60s, 3});
    throttle.Failed("13900000001", t0);
    throttle.Failed("13900000002", t0 + 1s);
    // Full, with every window current: the one that began first goes.
    throttle.Failed("13900000003", t0 + 2s);
    throttle.Failed("13900000004", t0 + 3s);
    EXPECT_EQ(throttle.Followed(), 3u);
    EXPECT_FALSE(throttle.Blocked("13900000001", t0 + 3s));
    EXPECT_TRUE(throttle.Blocked("13900000002", t0 + 3s));
    EXPECT_TRUE(throttle.Blocked("13900000004", t0 + 3s));
    // A flood of names stays within the bound.
    for (int i = 0; i < 1000; ++i) {
        throttle.Failed("1370000" + std::to_string(1000 + i), t0 + 4s);
    }
    EXPECT_EQ(throttle.Followed(), 3u);
    // Once their windows have passed, accounts make room before any current one.
    throttle.Failed("13900000005", t0 + 65s);
    throttle.Failed("13900000006", t0 + 66s);
    EXPECT_TRUE(throttle.Blocked("13900000005", t0 + 66s));
    EXPECT_TRUE(throttle.Blocked("13900000006", t0 + 66s));
}

TEST(DevServerLogins, FailedLoginsAreThrottledPerAccount) {
    ClearProxyEnvironment();
    TempDir dir;
    const std::string db = dir / "throttle.db";
    ServerProcess server({"--listen", "127.0.0.1:0", "--db", db, "--demo", "--login-failures", "3",
                          "--login-window", "3s"});
    ASSERT_EQ(devtest::RunServerCommand({"add-agent", "--db", db, "--account", "13912340000",
                                         "--password", "other-pw", "--name", Utf8(u8"第二代理"),
                                         "--quota", "1"}),
              0);
    const std::string wrong = Utf8(u8"账号或密码错误！");
    const std::string throttled = Utf8(u8"登录失败次数过多，请稍后再试！");
    // Answered in the frame of any refused login: 200, JSON, Code 0.
    const auto expectRefused = [](const Reply& reply, const std::string& content) {
        EXPECT_TRUE(reply.Ok()) << reply.RawHeader;
        EXPECT_TRUE(reply.IsNumber("Code")) << reply.Body;
        EXPECT_EQ(reply.Code(), 0);
        EXPECT_EQ(reply.Content(), content);
    };

    Client client(server.BaseUrl());
    // An account that does not exist is counted alike, so that the
    // refusal tells nothing of which accounts exist.
    for (const char* account : {kDemoAccount, "13955550000"}) {
        SCOPED_TRACE(account);
        for (int i = 0; i < 3; ++i) {
            expectRefused(client.Login(account, "guess" + std::to_string(i)), wrong);
        }
        expectRefused(client.Login(account, "guess3"), throttled);
    }
    // While throttled, the right password is refused as well.
    expectRefused(client.Login(kDemoAccount, kDemoPassword), throttled);

    // Another account is not touched; its success clears its own failures.
    for (int round = 0; round < 2; ++round) {
        expectRefused(client.Login("13912340000", "nope"), wrong);
        expectRefused(client.Login("13912340000", "nope"), wrong);
        EXPECT_EQ(client.Login("13912340000", "other-pw").Code(), 1);
    }

    // After the window the right password goes through again.
    std::this_thread::sleep_for(3500ms);
    EXPECT_EQ(client.Login(kDemoAccount, kDemoPassword).Code(), 1);
}

mode_t ModeOf(const std::string& path) {
    struct stat info {};
    if (::stat(path.c_str(), &info) != 0) {
        ADD_FAILURE() << "no file " << path;
        return 0;
    }
    return info.st_mode & 07777;
}

TEST(DevServerStore, TheStoreFileIsTheOwnersAlone) {
    ClearProxyEnvironment();
    TempDir dir;
    // Made by add-agent.
    const std::string added = dir / "added.db";
    ASSERT_EQ(devtest::RunServerCommand({"add-agent", "--db", added, "--account", "13912340000",
                                         "--password", "pw", "--name", "x", "--quota", "1"}),
              0);
    EXPECT_EQ(ModeOf(added), 0600u);

    // Made by the server, and written to.
    const std::string served = dir / "served.db";
    {
        ServerProcess server({"--listen", "127.0.0.1:0", "--db", served, "--demo"});
        Client client(server.BaseUrl());
        ASSERT_EQ(client.Login(kDemoAccount, kDemoPassword).Code(), 1);
        EXPECT_EQ(ModeOf(served), 0600u);
        for (const char* side : {"-journal", "-wal", "-shm"}) {
            struct stat info {};
            if (::stat((served + side).c_str(), &info) == 0) {
                EXPECT_EQ(info.st_mode & 0777, 0600u) << side;
            }
        }
    }

    // One that others could read before is narrowed.
    ASSERT_EQ(::chmod(added.c_str(), 0644), 0);
    {
        ServerProcess server({"--listen", "127.0.0.1:0", "--db", added});
        EXPECT_EQ(ModeOf(added), 0600u);
    }
}

TEST(DevServerCommand, AddAgentReadsThePasswordFromStandardInput) {
    ClearProxyEnvironment();
    TempDir dir;
    const std::string db = dir / "stdin.db";
    const auto add = [&db](const std::string& account, std::vector<std::string> password,
                           const std::optional<std::string>& input) {
        std::vector<std::string> args{"add-agent", "--db",  db,        "--account", account,
                                      "--name",    "stdin", "--quota", "2"};
        args.insert(args.end(), password.begin(), password.end());
        return devtest::RunServerCommand(args, nullptr, input);
    };
    // The first line, its line end dropped, trimmed as the client sends it.
    EXPECT_EQ(add("13912340000", {"--password-stdin"}, " pass word 1\r\nsecond line\n"), 0);
    EXPECT_EQ(add("13912340001", {"--password-stdin"}, "unterminated"), 0);
    EXPECT_NE(add("13912340002", {"--password-stdin"}, ""), 0);
    EXPECT_NE(add("13912340003", {"--password-stdin"}, "  \n"), 0);
    EXPECT_NE(add("13912340004", {"--password-stdin", "--password", "pw"}, "pw\n"), 0);
    EXPECT_NE(add("13912340005", {}, std::nullopt), 0);

    ServerProcess server({"--listen", "127.0.0.1:0", "--db", db});
    Client client(server.BaseUrl());
    EXPECT_EQ(client.Login("13912340000", "pass word 1").Code(), 1);
    EXPECT_EQ(client.Login("13912340001", "unterminated").Code(), 1);
    EXPECT_EQ(client.Login("13912340002", "").Code(), 0);
}

} // namespace
