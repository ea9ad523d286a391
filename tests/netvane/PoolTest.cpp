// Connections outlive sessions: the process's pool of idle kept-alive
// connections, shared by every session on the same route, and TLS sessions
// resumed across connections. Counted on the servers' side.
#include "LoopbackListen.h"
#include "SessionTestSupport.h"

#include <chrono>
#include <thread>

using namespace Winhttpclass;
using namespace testsupport;
using sessiontest::Ok;

namespace {

class Pool : public sessiontest::ServerTest {};

std::unique_ptr<THTTP> KeptAlive(const std::string& proxy = "") {
    auto http = std::make_unique<THTTP>(proxy, "", "", "");
    http->KeepAlive = true;
    return http;
}

Handler Echo() {
    return [](const ReceivedRequest& r) { return Ok(r.target + " " + r.Header("Cookie")); };
}

TEST_F(Pool, SessionsInARowShareOneConnectionButNotTheirCookies) {
    ScriptedServer server(Echo());
    {
        auto first = KeptAlive();
        first->SetCookies("SID=first");
        EXPECT_EQ(first->Get(server.Url("/1"), cpNone), "/1 SID=first");
    }
    auto second = KeptAlive();
    EXPECT_EQ(second->Get(server.Url("/2"), cpNone), "/2 ");
    auto third = KeptAlive();
    third->SetCookies("SID=third");
    EXPECT_EQ(third->Post(server.Url("/3"), "x=1", cpNone), "/3 SID=third");
    EXPECT_EQ(server.Connections(), 1);
}

// KeepAlive false neither takes a pooled connection nor leaves its own.
TEST_F(Pool, ASessionWithoutKeepAliveKeepsOutOfThePool) {
    ScriptedServer server(Echo());
    auto kept = KeptAlive();
    EXPECT_EQ(kept->Get(server.Url("/1"), cpNone), "/1 ");
    auto closing = std::make_unique<THTTP>("", "", "", "");
    EXPECT_EQ(closing->Get(server.Url("/2"), cpNone), "/2 ");
    EXPECT_EQ(closing->Get(server.Url("/3"), cpNone), "/3 ");
    EXPECT_EQ(kept->Get(server.Url("/4"), cpNone), "/4 ");
    EXPECT_EQ(server.Connections(), 3);
    const auto requests = server.Requests();
    ASSERT_EQ(requests.size(), 4u);
    EXPECT_EQ(requests[3].connection, requests[0].connection);
    EXPECT_EQ(requests[1].Header("Connection"), "close");
}

// Another port, or the same server through a proxy, is another route.
TEST_F(Pool, OtherPortsAndProxiesNeverShare) {
    ScriptedServer one(Echo());
    ScriptedServer two(Echo());
    ForwardingProxy proxy;
    EXPECT_EQ(KeptAlive()->Get(one.Url("/a"), cpNone), "/a ");
    EXPECT_EQ(KeptAlive()->Get(two.Url("/b"), cpNone), "/b ");
    EXPECT_EQ(KeptAlive(proxy.Address())->Get(one.Url("/c"), cpNone), "/c ");
    EXPECT_EQ(one.Connections(), 2) << "the proxy came on a connection of its own";
    EXPECT_EQ(two.Connections(), 1);
    ASSERT_EQ(proxy.Requests().size(), 1u);
    EXPECT_EQ(proxy.Requests()[0].target, one.Url("/c"));
}

// A pooled connection the server closed while it was idle is replaced
// without a failed call, also across sessions.
TEST_F(Pool, AConnectionClosedWhileIdleIsReplaced) {
    ScriptedServer server([](const ReceivedRequest& r) {
        return Reply{Ok("got " + r.body), After::kClose, {}};
    });
    EXPECT_EQ(KeptAlive()->Post(server.Url("/1"), "one", cpNone), "got one");
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_EQ(KeptAlive()->Post(server.Url("/2"), "two", cpNone), "got two");
    EXPECT_EQ(server.Connections(), 2);
}

// Ten answers in flight at once leave at most eight idle connections of the
// route; the next ten requests take those and open two.
TEST_F(Pool, IdleConnectionsPerRouteAreBounded) {
    ScriptedServer server(Echo());
    const auto wave = [&] {
        std::vector<std::unique_ptr<THTTP>> sessions;
        for (int i = 0; i < 10; ++i) {
            sessions.push_back(KeptAlive());
            ASSERT_TRUE(sessions.back()->SendRequest(server.Url("/w"), "GET", 0));
            ASSERT_TRUE(sessions.back()->RecvReponse());
        }
        for (auto& http : sessions) {
            EXPECT_EQ(http->RecvContent(cpNone, 0xFFFFFFFFu), "/w ");
            http->DoRequestEnd(true);
        }
    };
    wave();
    EXPECT_EQ(server.Connections(), 10);
    wave();
    EXPECT_EQ(server.Connections(), 12);
}

// A connection opened ahead, with nothing sent, serves the next session's
// request; without keep-alive or without a server nothing is opened.
TEST_F(Pool, PreconnectOpensAheadAndSendsNothing) {
    ScriptedServer server(Echo());
    EXPECT_TRUE(KeptAlive()->Preconnect(server.Url("/")));
    EXPECT_TRUE(KeptAlive()->Preconnect(server.Url("/")))
        << "an idle connection of the route is ready already";
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_EQ(server.Connections(), 1);
    EXPECT_TRUE(server.Requests().empty());
    EXPECT_EQ(KeptAlive()->Get(server.Url("/first"), cpNone), "/first ");
    EXPECT_EQ(server.Connections(), 1);

    EXPECT_FALSE(std::make_unique<THTTP>("", "", "", "")->Preconnect(server.Url("/")));
    const LoopbackListener closed = ListenOnLoopback(1);
    const std::string url = "http://127.0.0.1:" + std::to_string(closed.Port) + "/";
    ::close(closed.Fd);
    EXPECT_FALSE(KeptAlive()->Preconnect(url));
    EXPECT_FALSE(KeptAlive()->Preconnect("not a url"));
}

class PoolTls : public sessiontest::TlsServerTest {};

// A second connection to a host this process talked to resumes its TLS
// session, whichever session opens it.
TEST_F(PoolTls, ASecondConnectionResumes) {
    ScriptedServer server(Echo(), TlsOn(*Good));
    auto first = std::make_unique<THTTP>("", "", "", ""); // closes its connection
    EXPECT_EQ(first->Get(server.Url("/1"), cpNone), "/1 ");
    EXPECT_EQ(KeptAlive()->Get(server.Url("/2"), cpNone), "/2 ");
    EXPECT_EQ(server.Connections(), 2);
    EXPECT_EQ(server.ResumedConnections(), 1);
    // The kept-alive one is pooled: no third handshake.
    EXPECT_EQ(KeptAlive()->Get(server.Url("/3"), cpNone), "/3 ");
    EXPECT_EQ(server.Connections(), 2);
}

// A TLS connection opened ahead has its handshake done and is taken as is.
TEST_F(PoolTls, PreconnectDoesTheHandshakeAhead) {
    ScriptedServer server(Echo(), TlsOn(*Good));
    EXPECT_TRUE(KeptAlive()->Preconnect(server.Url("/")));
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_EQ(KeptAlive()->Get(server.Url("/x"), cpNone), "/x ");
    EXPECT_EQ(server.Connections(), 1);
}

// Resumption never stands in for verification: another certificate on the
// same port, or another name for the same server, gets a full handshake
// that fails as it would have the first time.
TEST_F(PoolTls, AMismatchStillFailsOnAResumedHost) {
    std::uint16_t port = 0;
    {
        ScriptedServer server(Echo(), TlsOn(*NameOnly));
        port = server.Port();
        const std::string url = "https://localhost:" + std::to_string(port) + "/";
        EXPECT_EQ(std::make_unique<THTTP>("", "", "", "")->Get(url, cpNone), "/ ");
        EXPECT_EQ(std::make_unique<THTTP>("", "", "", "")->Get(url, cpNone), "/ ");
        EXPECT_EQ(server.ResumedConnections(), 1);
        // The certificate names no address.
        auto byAddress = std::make_unique<THTTP>("", "", "", "");
        EXPECT_EQ(byAddress->Get("https://127.0.0.1:" + std::to_string(port) + "/", cpNone), "");
        EXPECT_EQ(byAddress->RawHeader, "");
    }
    const TlsIdentity stranger = TestCa::SelfSigned("DNS:localhost,IP:127.0.0.1");
    ScriptedServer impostor(Echo(), TlsOn(stranger, port));
    auto http = std::make_unique<THTTP>("", "", "", "");
    EXPECT_EQ(http->Get("https://localhost:" + std::to_string(port) + "/", cpNone), "");
    EXPECT_EQ(http->RawHeader, "");
    EXPECT_TRUE(impostor.Requests().empty());
}

} // namespace
