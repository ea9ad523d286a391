// tarvo-devserver end to end, as a server: unknown paths and methods,
// oversized requests, several clients at once, what survives a kill,
// session expiry, idle connections and the add-agent command.
#include "DevServerSuite.h"

namespace {

using namespace devtest;

// Like DevServerAgents, a name for its own suite over the shared fixture.
class DevServer : public DevServerSuite {};

TEST_F(DevServer, ClientAddressUnknownPathsAndMethods) {
    Client client(Base());
    // The server reports the loopback address as the client's, with a 200.
    EXPECT_EQ(GetPublicIP(client.Http(), Base()), "127.0.0.1");
    EXPECT_TRUE(client.Http().RawHeader.find("200 OK\r\n") != std::string::npos);

    client.Http().Post(Base() + "/nosuchpath", std::string("data=00"), cpNone);
    // rfind(..., 0) == 0 checks that the header begins with this status: an unknown path gets 404,
    // and a GET on a POST path gets 405.
    EXPECT_EQ(client.Http().RawHeader.rfind("HTTP/1.1 404", 0), 0u) << client.Http().RawHeader;
    client.Http().Get(Base() + "/astulist", cpNone);
    EXPECT_EQ(client.Http().RawHeader.rfind("HTTP/1.1 405", 0), 0u) << client.Http().RawHeader;
}

TEST_F(DevServer, OversizedRequestsAreRefusedAndOthersStillServed) {
    Client big(Base());
    // An 8 MiB body must get 413, and a 17 KiB cookie 431. Both refused clients can still log in
    // afterwards.
    const std::string body = "data=" + std::string(8 * 1024 * 1024, 'A');
    big.Http().Post(Base() + "/astulist", body, cpNone);
    EXPECT_EQ(big.Http().RawHeader.rfind("HTTP/1.1 413", 0), 0u) << big.Http().RawHeader;

    Client head(Base());
    head.Http().SetCookies("SID=" + std::string(17 * 1024, 'a') + ";");
    head.Http().Post(Base() + "/ahb", std::string(), cpNone);
    EXPECT_EQ(head.Http().RawHeader.rfind("HTTP/1.1 431", 0), 0u) << head.Http().RawHeader;

    auto client = Demo();
    EXPECT_EQ(client->List(1).Code(), 1);
    // The refused clients can go on, too.
    EXPECT_EQ(big.Login(kDemoAccount, kDemoPassword).Code(), 1);
}

// Four threads, each with its own login, add eight students each. Phones are 1365555 followed by
// 1000 + t*100 + i, so thread 2, round 3 gives 13655551203. good is atomic because all threads
// increment it. A final list filtered by the prefix must hold all 32.
TEST_F(DevServer, SeveralClientsAtOnce) {
    constexpr int kThreads = 4;
    constexpr int kRounds = 8;
    std::atomic<int> good{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([t, &good] {
            Client client(Base());
            if (client.Login(kDemoAccount, kDemoPassword).Code() != 1) {
                return;
            }
            for (int i = 0; i < kRounds; ++i) {
                const std::string phone = "1365555" + std::to_string(1000 + t * 100 + i);
                if (client.AddStudent(phone, Gbk(u8"并发")).Code() == 1 &&
                    client.List(1, 30, "1", phone).Code() == 1 && client.Heartbeat().Code() == 1) {
                    ++good;
                }
            }
        });
    }
    for (auto& thread : threads) {
        thread.join();
    }
    EXPECT_EQ(good.load(), kThreads * kRounds);
    auto client = Demo();
    EXPECT_EQ(Rows(client->List(1, 100, "1", "1365555")).size(),
              static_cast<std::size_t>(kThreads * kRounds));
}

// A server on a database file adds a student with a photo and is killed with SIGKILL, so no clean
// shutdown runs. A new server on the same file must return the name and the photo bytes. The count
// of 46 includes that student, so --demo did not load its rows a second time.
TEST(DevServerLifetime, ConfirmedChangesSurviveAKill) {
    ClearProxyEnvironment();
    TempDir dir;
    const std::string db = dir / "persist.db";
    const std::string photo = Bmp(5000, 9);
    {
        ServerProcess server({"--listen", "127.0.0.1:0", "--db", db, "--demo"});
        Client client(server.BaseUrl());
        ASSERT_EQ(client.Login(kDemoAccount, kDemoPassword).Code(), 1);
        ASSERT_EQ(client.AddStudent("13899990001", Gbk(u8"吴十"), photo).Code(), 1);
        server.Kill(SIGKILL);
    }
    ServerProcess server({"--listen", "127.0.0.1:0", "--db", db, "--demo"});
    Client client(server.BaseUrl());
    ASSERT_EQ(client.Login(kDemoAccount, kDemoPassword).Code(), 1);
    const auto row = FindByPhone(client, "13899990001");
    ASSERT_TRUE(row);
    EXPECT_EQ(row->Name, Utf8(u8"吴十"));
    EXPECT_EQ(FromHex(client.Picture(row->Id).Text("Content")), photo);
    // --demo did not fill the database a second time.
    EXPECT_EQ(AllRows(client).size(), 46u);
}

// A 1 s session TTL, then a 1.5 s sleep with no heartbeat, so the next heartbeat is refused.
TEST(DevServerLifetime, SessionsExpireWithoutHeartbeat) {
    ClearProxyEnvironment();
    ServerProcess server(
        {"--listen", "127.0.0.1:0", "--db", ":memory:", "--demo", "--session-ttl", "1s"});
    Client client(server.BaseUrl());
    ASSERT_EQ(client.Login(kDemoAccount, kDemoPassword).Code(), 1);
    std::this_thread::sleep_for(std::chrono::milliseconds(1500));
    EXPECT_EQ(client.Heartbeat().Code(), 0);
}

// With a 1 s idle timeout, a request sent a byte every 400 ms takes 2 s in total but never leaves
// a 1 s gap, so it must be answered. A connection that stops after the request line must be closed
// within 5 s.
TEST(DevServerConnections, IdleMeansNoBytesForTheTimeoutNotASlowRequest) {
    ClearProxyEnvironment();
    ServerProcess server({"--listen", "127.0.0.1:0", "--db", ":memory:", "--idle-timeout", "1s"});
    // A request that takes twice the timeout, a byte every 400 ms.
    RawConnection slow(server.Address());
    slow.Send("POST /ahb HTTP/1.1\r\nHost: x\r\nContent-Length: 5\r\n\r\n");
    for (int i = 0; i < 5; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(400));
        slow.Send("x");
    }
    const std::string answer = slow.ReceiveAll(std::chrono::milliseconds(500));
    EXPECT_EQ(answer.rfind("HTTP/1.1 200 OK\r\n", 0), 0u) << answer;

    // A connection that sends nothing more is closed.
    RawConnection silent(server.Address());
    silent.Send("POST /ahb HTTP/1.1\r\n");
    silent.ReceiveAll(std::chrono::seconds(5));
    EXPECT_TRUE(silent.Closed());
}

TEST(DevServerConnections, HeadAnswersTheHeadAloneAndKeepsTheConnection) {
    ClearProxyEnvironment();
    ServerProcess server({"--listen", "127.0.0.1:0", "--db", ":memory:"});
    RawConnection connection(server.Address());
    connection.Send("HEAD /agetclientip HTTP/1.1\r\nHost: x\r\n\r\n"
                    "GET /agetclientip HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n");
    const std::string both = connection.ReceiveAll(std::chrono::seconds(5));
    const auto firstEnd = both.find("\r\n\r\n");
    ASSERT_NE(firstEnd, std::string::npos) << both;
    EXPECT_NE(both.substr(0, firstEnd).find("Content-Length: 9"), std::string::npos) << both;
    // The second answer follows the first head at once, without a body between.
    EXPECT_EQ(both.compare(firstEnd + 4, 17, "HTTP/1.1 200 OK\r\n"), 0) << both;
    EXPECT_EQ(both.substr(both.size() - 9), "127.0.0.1");
}

TEST(DevServerCommand, AddAgentRefusesBadInput) {
    TempDir dir;
    const std::string db = dir / "agents.db";
    const std::vector<std::string> base{"add-agent", "--db",         db,        "--password", "pw",
                                        "--name",    Utf8(u8"代理"), "--quota", "3"};
    // base lacks --account; with() appends the given options to a copy of base.
    auto with = [&base](std::vector<std::string> extra) {
        std::vector<std::string> args = base;
        args.insert(args.end(), extra.begin(), extra.end());
        return devtest::RunServerCommand(args);
    };
    EXPECT_EQ(with({"--account", "13912345678"}), 0);
    EXPECT_NE(with({"--account", "13912345678"}), 0); // exists already
    EXPECT_NE(with({"--account", "1391234567"}), 0);  // not a mobile number
    // Stored trimmed, as the client sends it: the bare number is then taken.
    EXPECT_EQ(with({"--account", " 13912345670\t"}), 0);
    EXPECT_NE(with({"--account", "13912345670"}), 0);
    EXPECT_NE(devtest::RunServerCommand({"add-agent", "--db", db, "--account", "13912345671",
                                         "--password", "  ", "--name", "x", "--quota", "1"}),
              0); // a password the client could never send
    EXPECT_NE(devtest::RunServerCommand({"add-agent", "--db", db, "--account", "13912345679"}),
              0); // required options missing
    // Malformed --listen and --session-ttl values make the command exit non-zero.
    EXPECT_NE(devtest::RunServerCommand({"--listen", "nonsense", "--db", ":memory:"}), 0);
    EXPECT_NE(devtest::RunServerCommand({"--session-ttl", "soon", "--db", ":memory:"}), 0);
}

} // namespace
