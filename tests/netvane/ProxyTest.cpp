// Requests through a proxy: a named proxy and the environment's, the absolute
// URL of a plain request, the CONNECT tunnel of a TLS one, and credentials.
#include "SessionTestSupport.h"

using namespace Winhttpclass;
using namespace testsupport;
using sessiontest::Ok;

namespace {

// The fixture inherits all of its setup from ServerTest; the empty body only gives these tests
// their own suite name.
class Proxy : public sessiontest::ServerTest {};

// The "origin" prefix tells a reply that came from the origin server apart from one the proxy made
// itself. Method, target and body are echoed so each test can see what reached the origin after
// forwarding: a POST of "a=1" to /p?q=1 comes back as "origin POST /p?q=1 a=1".
Handler Echo() {
    return [](const ReceivedRequest& r) {
        return Ok("origin " + r.method + " " + r.target + " " + r.body);
    };
}

TEST_F(Proxy, PlainRequestsNameTheAbsoluteUrl) {
    ScriptedServer origin(Echo());
    ForwardingProxy proxy;
    for (const std::string& named : {proxy.Address(), "http://" + proxy.Address()}) {
        SCOPED_TRACE(named);
        THTTP http(named, "", "", "");
        EXPECT_TRUE(http.UseProxy);
        EXPECT_EQ(http.Post(origin.Url("/p?q=1"), "a=1", cpNone), "origin POST /p?q=1 a=1");
        // The proxy's list grows over both passes of the loop, so back() is the request this pass
        // sent.
        const auto seen = proxy.Requests().back();
        EXPECT_EQ(seen.method, "POST");
        // Through a proxy the request line carries the whole absolute URL, while Host still names
        // the origin.
        EXPECT_EQ(seen.target, origin.Url("/p?q=1"));
        EXPECT_EQ(seen.Header("Host"), "127.0.0.1:" + std::to_string(origin.Port()));
        // No user or password was given, so no credentials may be sent.
        EXPECT_FALSE(seen.HasHeader("Proxy-Authorization"));
    }
}

TEST_F(Proxy, ANamedListServesEachSchemeWithItsFirstEntry) {
    ScriptedServer origin(Echo());
    ForwardingProxy first;
    ForwardingProxy second;
    // Each list is read for the plain http scheme. Entries may be split by ";" or by runs of
    // spaces, and an entry bound to another scheme is skipped. A list with no entry for http sends
    // the request direct, with ThroughFirst false.
    const struct {
        std::string List;
        bool ThroughFirst; // else direct
    } cases[] = {
        {first.Address() + ";" + second.Address(), true},
        {" " + first.Address() + "  " + second.Address(), true},
        {"http=" + first.Address() + ";https=" + second.Address(), true},
        {"ftp=" + second.Address() + ";" + first.Address(), true},
        {"https=" + second.Address(), false}, // plain requests go direct
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.List);
        // The proxies and the origin live across all the cases, so the counts are taken before
        // each case and compared as differences.
        const auto firstBefore = first.Requests().size();
        const auto originBefore = origin.Requests().size();
        THTTP http(c.List, "", "", "");
        EXPECT_EQ(http.Get(origin.Url("/l"), cpNone), "origin GET /l ");
        // The origin gains one request in every case, direct or forwarded, so only the first
        // proxy's count tells the two routes apart.
        EXPECT_EQ(first.Requests().size(), firstBefore + (c.ThroughFirst ? 1 : 0));
        EXPECT_EQ(origin.Requests().size(), originBefore + 1);
    }
    // In every list the second proxy either comes after the first or is bound to a scheme other
    // than http, so it must never be used.
    EXPECT_TRUE(second.Requests().empty());
}

TEST_F(Proxy, SendsBasicCredentials) {
    ScriptedServer origin(Echo());
    // The proxy is given the Proxy-Authorization value it requires; a request without it is
    // answered 407, as the anonymous session below shows.
    ForwardingProxy proxy("Basic dXNlcjpwQHNz"); // user:p@ss
    // The second and third arguments are sent to the proxy as Basic credentials.
    THTTP http(proxy.Address(), "user", "p@ss", "");
    EXPECT_EQ(http.Get(origin.Url("/x"), cpNone), "origin GET /x ");
    EXPECT_EQ(proxy.Requests().at(0).Header("Proxy-Authorization"), "Basic dXNlcjpwQHNz");
    // The origin never sees them.
    EXPECT_FALSE(origin.Requests().at(0).HasHeader("Proxy-Authorization"));

    THTTP anonymous(proxy.Address(), "", "", "");
    // The 407 answer gives Get an empty result, but RawHeader still holds the proxy's head.
    EXPECT_EQ(anonymous.Get(origin.Url("/x"), cpNone), "");
    // rfind starting at position 0 can only match at the start, so this checks the status line's
    // prefix.
    EXPECT_EQ(anonymous.RawHeader.rfind("HTTP/1.1 407 ", 0), 0u);
}

TEST_F(Proxy, TlsGoesThroughAConnectTunnel) {
    TestCa ca;
    const TlsIdentity identity = ca.Issue("DNS:localhost,IP:127.0.0.1");
    // SSL_CERT_FILE points the client at the test CA so that the origin's certificate verifies. It
    // is held in an optional so it can be reset right after the request instead of at the end of
    // the scope.
    std::optional<testsupport::ScopedEnv> certFile(std::in_place, "SSL_CERT_FILE", ca.CertFile());
    Options options;
    // A non-null tls option makes the origin speak TLS. The identity is declared before the
    // server, so it outlives it.
    options.tls = &identity;
    ScriptedServer origin(Echo(), options);
    ForwardingProxy proxy("Basic dXNlcjpwYXNz"); // user:pass
    THTTP http("http://" + proxy.Address(), "user", "pass", "");
    EXPECT_EQ(http.Get(origin.Url("/secret"), cpNone), "origin GET /secret ");
    certFile.reset();

    const auto seen = proxy.Requests();
    // The proxy records only the CONNECT. The GET travels encrypted inside the tunnel, so the
    // proxy never parses it.
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].method, "CONNECT");
    // A CONNECT names host:port, not a URL.
    EXPECT_EQ(seen[0].target, "127.0.0.1:" + std::to_string(origin.Port()));
    EXPECT_EQ(seen[0].Header("Proxy-Authorization"), "Basic dXNlcjpwYXNz");
    // Inside the tunnel the request names the path only, without credentials.
    ASSERT_EQ(origin.Requests().size(), 1u);
    EXPECT_EQ(origin.Requests()[0].target, "/secret");
    EXPECT_FALSE(origin.Requests()[0].HasHeader("Proxy-Authorization"));
}

TEST_F(Proxy, TheEnvironmentsProxyServesOtherHostsButNeverLoopback) {
    ScriptedServer origin(Echo());
    ForwardingProxy proxy;
    // The lower-case and the upper-case spelling of the variable are both honoured.
    for (const char* variable : {"http_proxy", "HTTP_PROXY"}) {
        SCOPED_TRACE(variable);
        // This removes the variable set in the previous pass, so each pass tests one spelling
        // alone.
        ClearProxyEnvironment();
        ::setenv(variable, ("http://" + proxy.Address() + "/").c_str(), 1);
        auto http = NewHttp();
        // A proxy taken from the environment leaves UseProxy false.
        EXPECT_FALSE(http->UseProxy);
        const auto before = proxy.Requests().size();
        // Loopback goes direct.
        EXPECT_EQ(http->Get(origin.Url("/direct"), cpNone), "origin GET /direct ");
        EXPECT_EQ(proxy.Requests().size(), before);
        // Any other host goes to the proxy, which only forwards to loopback.
        EXPECT_EQ(http->Get("http://tarvo.invalid:8041/ahb", cpNone), "");
        ASSERT_EQ(proxy.Requests().size(), before + 1);
        EXPECT_EQ(proxy.Requests().back().target, "http://tarvo.invalid:8041/ahb");
        EXPECT_EQ(http->RawHeader.rfind("HTTP/1.1 502 ", 0), 0u);
    }
}

// For an https URL the HTTPS_PROXY variable is used; http_proxy points at a second proxy to show
// that it is ignored.
TEST_F(Proxy, HttpsUsesTheHttpsProxyVariable) {
    ForwardingProxy proxy;
    ForwardingProxy unused;
    ::setenv("HTTPS_PROXY", proxy.Address().c_str(), 1);
    ::setenv("http_proxy", unused.Address().c_str(), 1);
    auto http = NewHttp();
    // The tunnel to this host is never opened, so Get returns empty, but the CONNECT itself is
    // still recorded.
    EXPECT_EQ(http->Get("https://tarvo.invalid/x", cpNone), "");
    ASSERT_EQ(proxy.Requests().size(), 1u);
    EXPECT_EQ(proxy.Requests()[0].method, "CONNECT");
    // The URL gives no port, so the default 443 is put into the CONNECT target.
    EXPECT_EQ(proxy.Requests()[0].target, "tarvo.invalid:443");
    EXPECT_TRUE(unused.Requests().empty());
}

} // namespace
