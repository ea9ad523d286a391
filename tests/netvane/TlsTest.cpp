// TLS: when it is used, and that a certificate that does not verify fails the
// request. The client trusts a test CA made at run time through SSL_CERT_FILE.
#include "SessionTestSupport.h"

using namespace Winhttpclass;
using namespace testsupport;
using sessiontest::DebugCapture;
using sessiontest::Ok;

namespace {

// The fixture inherits the per-suite test CA and the per-case SSL_CERT_FILE from TlsServerTest,
// and starts each case without proxy variables.
class Tls : public sessiontest::TlsServerTest {};

// Each reply is "secure " plus the request target, so the text shows both that the TLS server
// answered and which path reached it.
Handler Echo() {
    return [](const ReceivedRequest& r) { return Ok("secure " + r.target); };
}

TEST_F(Tls, HttpsOnAnyPortIsEncryptedAndVerified) {
    ScriptedServer server(Echo(), TlsOn(*Good));
    const std::string port = std::to_string(server.Port());
    for (const std::string host : {"127.0.0.1", "localhost"}) {
        SCOPED_TRACE(host);
        auto http = NewHttp();
        EXPECT_EQ(http->Get("https://" + host + ":" + port + "/p", cpNone), "secure /p");
        // rfind with position 0 only matches at the start, so this checks that RawHeader begins
        // with the status line.
        EXPECT_EQ(http->RawHeader.rfind("HTTP/1.1 200 OK\r\n", 0), 0u);
        // The port is not the https default, so the Host header has to carry it, e.g.
        // "localhost:40123".
        EXPECT_EQ(server.Requests().back().Header("Host"), host + ":" + port);
    }
}

TEST_F(Tls, PlainSchemeOnAnotherPortIsNotEncrypted) {
    // A plain request to a TLS server gets no answer it can read.
    ScriptedServer server(Echo(), TlsOn(*Good));
    auto http = NewHttp();
    // Timeouts of 2000 ms bound the wait, because a TLS server sent plain bytes never returns a
    // readable answer.
    http->SetTimeouts(2000, 2000, 2000, 2000);
    EXPECT_EQ(http->Get("http://127.0.0.1:" + std::to_string(server.Port()) + "/", cpNone), "");
    EXPECT_EQ(http->RawHeader, "");
    // The handshake never completes, so the server never parses a request and records none.
    EXPECT_TRUE(server.Requests().empty());
}

TEST_F(Tls, PlainSchemeOnPort443IsEncrypted) {
    std::unique_ptr<ScriptedServer> server;
    try {
        // Binding 443 can fail without the needed privileges; the case is then skipped rather than
        // failed.
        server = std::make_unique<ScriptedServer>(Echo(), TlsOn(*Good, 443));
    } catch (const std::exception& e) {
        GTEST_SKIP() << "127.0.0.1:443 cannot be bound here: " << e.what();
    }
    auto http = NewHttp();
    EXPECT_EQ(http->Get("http://127.0.0.1:443/x", cpNone), "secure /x");
    // On the scheme's default port the Host header carries no port.
    EXPECT_EQ(server->Requests().at(0).Header("Host"), "127.0.0.1");
}

// Each case starts a fresh server, client and debug capture, so the log checked holds only that
// case's lines.
TEST_F(Tls, ACertificateThatDoesNotVerifyFailsTheRequest) {
    const TlsIdentity selfSigned = TestCa::SelfSigned("DNS:localhost,IP:127.0.0.1");
    TestCa otherCa("another CA");
    const TlsIdentity otherIssuer = otherCa.Issue("DNS:localhost,IP:127.0.0.1");
    const TlsIdentity wrongHost = Ca->Issue("DNS:other.example,IP:127.0.0.2");
    struct Case {
        const char* name;
        const TlsIdentity* identity;
        const char* host;
    };
    const Case cases[] = {
        {"self-signed", &selfSigned, "127.0.0.1"},
        {"unknown issuer", &otherIssuer, "localhost"},
        {"wrong address", &wrongHost, "127.0.0.1"},
        {"wrong host name", &wrongHost, "localhost"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ScriptedServer server(Echo(), TlsOn(*c.identity));
        auto http = NewHttp();
        DebugCapture debug;
        EXPECT_EQ(
            http->Get("https://" + std::string(c.host) + ":" + std::to_string(server.Port()) + "/",
                      cpNone),
            "");
        EXPECT_EQ(http->RawHeader, "");
        EXPECT_TRUE(server.Requests().empty());
        // The failure has to show in the debug log as the SendRequest error with this exact code.
        // The debug log is printed when the line is missing.
        EXPECT_NE(debug.Text().find("SendRequest Fail! error:12175"), std::string::npos)
            << debug.Text();
    }
}

TEST_F(Tls, KeepAliveReusesTheTlsConnection) {
    ScriptedServer server(Echo(), TlsOn(*Good));
    auto http = NewHttp();
    http->KeepAlive = true;
    // With KeepAlive set, all three posts must travel over one TLS connection, which Connections()
    // counts as 1.
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(http->Post(server.Url("/" + std::to_string(i)), "b=1", cpNone),
                  "secure /" + std::to_string(i));
    }
    EXPECT_EQ(server.Connections(), 1);
}

} // namespace

// A redirect may keep TLS or move to it, never leave it: the cookies would
// then go out in clear.
TEST_F(Tls, RedirectsNeverLeaveTls) {
    // The plain server records every request, so a refused hop can be shown to send nothing in
    // clear.
    ScriptedServer plain([](const ReceivedRequest& r) { return Ok("plain " + r.target); });
    ScriptedServer secure(Echo(), TlsOn(*Good));
    // Builds a handler that answers every request with a 302 to `target` and sets a cookie, which
    // would leak if the hop were followed over plain HTTP.
    const auto redirectTo = [](std::string target) {
        return [target](const ReceivedRequest&) {
            return HttpResponse(302, "Found", "", {{"Location", target}, {"Set-Cookie", "SID=s"}});
        };
    };
    const struct {
        const char* name;
        bool fromSecure;
        std::string to;
        std::string text; // "" when the hop is refused
    } cases[] = {
        {"https to http", true, plain.Url("/next"), ""},
        {"https to http, scheme in capitals", true,
         "HTTP://127.0.0.1:" + std::to_string(plain.Port()) + "/next", ""},
        {"https to https", true, secure.Url("/next"), "secure /next"},
        {"http to https", false, secure.Url("/next"), "secure /next"},
        {"http to http", false, plain.Url("/next"), "plain /next"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case gets its own redirecting origin, over TLS or not as the case says.
        ScriptedServer from(redirectTo(c.to), c.fromSecure ? TlsOn(*Good) : Options{});
        // The plain server is shared by all cases, so its count is taken before each one.
        const std::size_t plainBefore = plain.Requests().size();
        auto http = NewHttp();
        DebugCapture debug;
        EXPECT_EQ(http->Get(from.Url("/start"), cpNone), c.text);
        if (c.text.empty()) {
            EXPECT_EQ(http->RawHeader, "");
            EXPECT_EQ(plain.Requests().size(), plainBefore) << "nothing went out in clear";
            // A refused hop fails in RecvReponse with this code, and the log must show it.
            EXPECT_NE(debug.Text().find("RecvReponse Fail! error:12156"), std::string::npos)
                << debug.Text();
        } else {
            EXPECT_EQ(http->RawHeader.rfind("HTTP/1.1 200 OK\r\n", 0), 0u);
        }
    }
}
