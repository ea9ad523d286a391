// THTTP's session core against loopback servers: the request head it puts on
// the wire, the captured response head, redirects, keep-alive, timeouts and
// broken answers.
#include "SessionTestSupport.h"

#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <thread>

using namespace Winhttpclass;
using namespace testsupport;
using sessiontest::DebugCapture;
using sessiontest::Ok;

namespace {

// The fixture inherits all of its setup from ServerTest.
class Session : public sessiontest::ServerTest {};

TEST_F(Session, SendsTheLibraryHeadersAndTheUserAgent) {
    ScriptedServer server([](const ReceivedRequest&) { return Ok("hi"); });
    auto http = NewHttp();
    // This first request goes out before any user agent is set, so it carries the default one
    // checked below.
    EXPECT_EQ(http->Get(server.Url("/a?b=1"), cpNone), "hi");
    // SetUserAgent changes what the next request sends but, as the last check shows, not the
    // UserAgent member.
    http->SetUserAgent("TarvoAdmin/1.0");
    EXPECT_EQ(http->Get(server.Url("/"), cpNone), "hi");

    const auto reqs = server.Requests();
    ASSERT_EQ(reqs.size(), 2u);
    const auto& first = reqs[0];
    EXPECT_EQ(first.method, "GET");
    EXPECT_EQ(first.target, "/a?b=1");
    // Host carries the port explicitly, even though the URL has no path to go with it.
    EXPECT_EQ(first.Header("Host"), "127.0.0.1:" + std::to_string(server.Port()));
    EXPECT_EQ(first.Header("User-Agent"), "Mozilla/5.0 (compatible; MSIE 9.0; Windows NT 6.1)");
    EXPECT_EQ(first.Header("Accept"), "*/*");
    EXPECT_EQ(first.Header("Accept-Language"), "zh-cn");
    EXPECT_EQ(first.Header("Pragma"), "no-cache");
    EXPECT_EQ(first.Header("Cache-Control"), "no-cache");
    // An empty store still sends the Cookie line, with an empty value.
    EXPECT_NE(first.raw.find("\r\nCookie: \r\n"), std::string::npos) << first.raw;
    // A GET without a body carries neither a length nor a content type.
    EXPECT_FALSE(first.HasHeader("Content-Length"));
    EXPECT_FALSE(first.HasHeader("Content-Type"));
    EXPECT_EQ(reqs[1].Header("User-Agent"), "TarvoAdmin/1.0");
    // The member keeps the construction value.
    EXPECT_EQ(http->UserAgent, std::u16string(DEFAULT_USER_AGENT));
}

TEST_F(Session, CapturesTheRawHeadDateAndCookiesAsReceived) {
    // The mixed case and the doubled space are there to show that RawHeader keeps the head byte
    // for byte, final blank line included.
    const std::string head = "HTTP/1.1 200 Fine Thanks\r\n"
                             "x-MiXeD: Keep  Spacing\r\n"
                             "Date: Tue, 14 Feb 2017 15:53:11 GMT\r\n"
                             "set-cookie: SID=abc; Path=/\r\n"
                             "Set-Cookie: SType=1\r\n"
                             "Content-Length: 2\r\n"
                             "\r\n";
    // The handler returns the whole response text: the head and then exactly the two bytes its
    // Content-Length announces.
    ScriptedServer server([&](const ReceivedRequest&) { return head + "ok"; });
    auto http = NewHttp();
    EXPECT_EQ(http->Get(server.Url(), cpNone), "ok");
    EXPECT_EQ(http->RawHeader, head);
    EXPECT_EQ(http->GMTDate, "Tue, 14 Feb 2017 15:53:11 GMT");
    // This checks only that GetBJDate agrees with converting GMTDate, not any particular converted
    // value.
    EXPECT_DOUBLE_EQ(http->GetBJDate(), THTTP::InternetTimeToBjTime(http->GMTDate));
    // Both Set-Cookie lines are collected whatever the case of their name, with attributes such as
    // Path dropped and the pairs joined by "; ".
    EXPECT_EQ(http->GetCookies(), "SID=abc; SType=1");
    // ReceivedBytes counts body bytes only: 2, not the length of the head.
    EXPECT_EQ(http->ReceivedBytes, 2u);

    // The cookies go out with the next request.
    http->Get(server.Url(), cpNone);
    EXPECT_EQ(server.Requests().at(1).Header("Cookie"), "SID=abc; SType=1");
}

TEST_F(Session, SkipsInterimAnswers) {
    ScriptedServer server([](const ReceivedRequest&) {
        // Two interim heads, one of them with a header of its own, come before the final answer.
        return "HTTP/1.1 100 Continue\r\n\r\nHTTP/1.1 102 Processing\r\nX: 1\r\n\r\n" + Ok("done");
    });
    auto http = NewHttp();
    EXPECT_EQ(http->Get(server.Url(), cpNone), "done");
    // Only the final head is kept; Ok("done") builds a 200 head with Content-Length 4.
    EXPECT_EQ(http->RawHeader, "HTTP/1.1 200 OK\r\nContent-Length: 4\r\n\r\n");
}

TEST_F(Session, PostDeclaresItsLengthAndContentType) {
    ScriptedServer server([](const ReceivedRequest& r) { return Ok(r.body); });
    auto http = NewHttp();
    EXPECT_EQ(http->Post(server.Url("/adeletestu"), "data=AB12", cpNone), "data=AB12");
    // An empty body still goes out as a POST, with Content-Length 0 and the form content type.
    EXPECT_EQ(http->Post(server.Url("/empty"), "", cpNone), "");
    const auto reqs = server.Requests();
    ASSERT_EQ(reqs.size(), 2u);
    EXPECT_EQ(reqs[0].Header("Content-Type"), "application/x-www-form-urlencoded");
    // "data=AB12" is 9 bytes long.
    EXPECT_EQ(reqs[0].Header("Content-Length"), "9");
    EXPECT_EQ(reqs[1].method, "POST");
    EXPECT_EQ(reqs[1].Header("Content-Length"), "0");
    EXPECT_EQ(reqs[1].Header("Content-Type"), "application/x-www-form-urlencoded");
}

// --- redirects ---------------------------------------------------------------------

TEST_F(Session, FollowsRedirectsItself) {
    struct Case {
        const char* name;
        std::string location; // "{base}" stands for the server's base URL
        std::string expectedTarget;
    };
    const Case cases[] = {
        {"relative", "next?x=1", "/next?x=1"},
        // Exactly one "/" is inserted, so a leading "/" doubles.
        {"rooted", "/next", "//next"},
        {"absolute", "{base}/abs", "/abs"},
    };
    // Each case gets a new server, so its request list starts empty.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // base is captured by reference and filled in once the port is known; the handler reads it
        // only when a request arrives, which is after that.
        std::string base;
        ScriptedServer server([&](const ReceivedRequest& r) {
            // The POST is answered with a 302 that also sets a cookie; the request that follows
            // the redirect gets "landed".
            if (r.method == "POST") {
                std::string loc = c.location;
                if (loc.starts_with("{base}")) {
                    // substr(6) drops the six characters of "{base}".
                    loc = base + loc.substr(6);
                }
                return HttpResponse(302, "Found", "",
                                    {{"Location", loc}, {"Set-Cookie", "hop=1; path=/"}});
            }
            return Ok("landed");
        });
        base = "http://127.0.0.1:" + std::to_string(server.Port());
        auto http = NewHttp();
        // The trailing semicolon is dropped; the Cookie header below joins the pairs with "; ".
        http->SetCookies("SID=s1;SType=1;");
        EXPECT_EQ(http->Post(server.Url("/dir/start"), "a=1", cpNone), "landed");
        const auto reqs = server.Requests();
        ASSERT_EQ(reqs.size(), 2u);
        // The redirected request is a GET with no body and no content type, although the first
        // request was a POST.
        EXPECT_EQ(reqs[1].method, "GET");
        // A relative location resolves against the server root, not against /dir/: "next?x=1" from
        // /dir/start becomes "/next?x=1".
        EXPECT_EQ(reqs[1].target, c.expectedTarget);
        EXPECT_EQ(reqs[1].body, "");
        EXPECT_FALSE(reqs[1].HasHeader("Content-Type"));
        // The cookie of the 302 travels with the GET.
        EXPECT_EQ(reqs[1].Header("Cookie"), "SID=s1; SType=1; hop=1");
        // BaseUrl holds scheme, host and port, with no path.
        EXPECT_EQ(http->BaseUrl, base);
        EXPECT_EQ(http->RawHeader.rfind("HTTP/1.1 200 OK\r\n", 0), 0u);
        // One redirect followed leaves 7 of the 8 allowed.
        EXPECT_EQ(http->RedirectsLeft, 7);
    }
}

TEST_F(Session, WithoutAutoRedirectReportsTheRedirectItself) {
    ScriptedServer server([](const ReceivedRequest&) {
        return HttpResponse(302, "Found", "moved", {{"Location", "elsewhere"}});
    });
    auto http = NewHttp();
    http->AutoRedirect = false;
    // SendRequest, RecvReponse, RecvContent and DoRequestEnd are the step-by-step calls that Get
    // wraps; here they let the test look at the head before reading the body.
    ASSERT_TRUE(http->SendRequest(server.Url("/x"), "GET", 0));
    ASSERT_TRUE(http->RecvReponse());
    EXPECT_EQ(http->RawHeader.rfind("HTTP/1.1 302 Found\r\n", 0), 0u);
    EXPECT_EQ(http->Location, "elsewhere");
    // 0xFFFFFFFF as the limit reads the whole body.
    EXPECT_EQ(http->RecvContent(cpNone, 0xFFFFFFFF), "moved");
    http->DoRequestEnd(true);
    EXPECT_EQ(server.Requests().size(), 1u);
    // Nothing was followed, so the allowance is still the full 8.
    EXPECT_EQ(http->RedirectsLeft, 8);
}

TEST_F(Session, FollowsAtMostEightRedirectsInTheLifeOfOneObject) {
    ScriptedServer server([](const ReceivedRequest&) {
        return HttpResponse(302, "Found", "", {{"Location", "again"}});
    });
    auto http = NewHttp();
    http->Get(server.Url("/start"), cpNone);
    // The count is per object: 1 request plus 8 redirects makes 9, and the ninth answer is not
    // followed.
    EXPECT_EQ(server.Requests().size(), 9u); // the first request and eight redirects
    EXPECT_EQ(http->RedirectsLeft, 0);
    EXPECT_EQ(http->Location, "again"); // recorded, not followed
    EXPECT_EQ(http->RawHeader.rfind("HTTP/1.1 302", 0), 0u);

    // With the allowance used up, a later Get sends only its own request: 10 in all.
    http->Get(server.Url("/later"), cpNone);
    EXPECT_EQ(server.Requests().size(), 10u);
}

// --- RequestHeaders -------------------------------------------------------------------

TEST_F(Session, AddsTheCallersHeaderLines) {
    ScriptedServer server([](const ReceivedRequest&) { return Ok(""); });
    auto http = NewHttp();

    // A line given without a CRLF has one appended, and the member keeps the appended form.
    http->RequestHeaders = "X-One: 1";
    http->Get(server.Url("/p"), cpNone);
    EXPECT_EQ(http->RequestHeaders, "X-One: 1\r\n");

    // A request line at the start of RequestHeaders overrides the URL's path and is sent
    // upper-cased. A line without a colon is dropped.
    http->RequestHeaders = "GET /lower/Path?q=a HTTP/1.1\r\nAccept: text/html\r\nnot a header\r\n";
    http->Get(server.Url("/ignored"), cpNone);

    const auto reqs = server.Requests();
    ASSERT_EQ(reqs.size(), 2u);
    EXPECT_EQ(reqs[0].Header("X-One"), "1");
    EXPECT_EQ(reqs[1].target, "/LOWER/PATH?Q=A");
    // Add-or-replace: one Accept line, the caller's.
    int accepts = 0;
    // Header names are counted exactly, so a duplicate Accept line would show up here.
    for (const auto& [n, v] : reqs[1].headers) {
        accepts += n == "Accept";
    }
    EXPECT_EQ(accepts, 1);
    EXPECT_EQ(reqs[1].Header("Accept"), "text/html");
    EXPECT_FALSE(reqs[1].HasHeader("not a header"));
}

TEST_F(Session, RefererReachesTheServer) {
    ScriptedServer server([](const ReceivedRequest&) { return Ok(""); });
    auto http = NewHttp();
    http->Get(server.Url("/first"), cpNone);
    http->Referer = "http://127.0.0.1/from?page=2";
    http->Get(server.Url("/second"), cpNone);
    const auto reqs = server.Requests();
    ASSERT_EQ(reqs.size(), 2u);
    // No Referer is sent until the member is set.
    EXPECT_FALSE(reqs[0].HasHeader("Referer"));
    EXPECT_EQ(reqs[1].Header("Referer"), "http://127.0.0.1/from?page=2");
}

TEST_F(Session, NeverPutsALineBreakFromAValueOnTheWire) {
    ScriptedServer server([](const ReceivedRequest&) { return Ok(""); });
    auto http = NewHttp();
    // A bare "\n" counts as a line break as well as "\r\n".
    http->RequestHeaders = "X-A: 1\nInjected: yes\r\nX-B: 2\r\n";
    http->Referer = "http://r/\r\nInjected2: yes";
    http->SetCookies("a=1\r\nInjected3: yes");
    http->SetUserAgent("agent\r\nInjected4: yes");
    http->Get(server.Url(), cpNone);
    const auto reqs = server.Requests();
    ASSERT_EQ(reqs.size(), 1u);
    for (const char* name : {"Injected", "Injected2", "Injected3", "Injected4"}) {
        EXPECT_FALSE(reqs[0].HasHeader(name)) << name;
    }
    // The header after the broken line still arrives.
    EXPECT_EQ(reqs[0].Header("X-B"), "2");
}

// --- keep-alive ---------------------------------------------------------------------

TEST_F(Session, KeepAliveReusesOneConnection) {
    ScriptedServer server([](const ReceivedRequest& r) { return Ok("n" + r.target); });
    auto http = NewHttp();
    http->KeepAlive = true;
    EXPECT_EQ(http->Get(server.Url("/1"), cpNone), "n/1");
    EXPECT_EQ(http->Post(server.Url("/2"), "body", cpNone), "n/2");
    EXPECT_EQ(http->Get(server.Url("/3"), cpNone), "n/3");
    // All three requests, the POST among them, share one connection.
    EXPECT_EQ(server.Connections(), 1);
    for (const auto& r : server.Requests()) {
        // Keep-alive requests never ask the server to close.
        EXPECT_NE(r.Header("Connection"), "close");
    }
}

TEST_F(Session, WithoutKeepAliveEveryRequestHasItsOwnConnection) {
    ScriptedServer server([](const ReceivedRequest&) { return Ok("x"); });
    auto http = NewHttp();
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(http->Get(server.Url(), cpNone), "x");
    }
    EXPECT_EQ(server.Connections(), 3);
    for (const auto& r : server.Requests()) {
        // Without keep-alive every request asks the server to close its connection.
        EXPECT_EQ(r.Header("Connection"), "close");
    }
}

TEST_F(Session, ReplacesAPooledConnectionTheServerClosed) {
    // The server drops every connection after one answer without saying so.
    ScriptedServer server([](const ReceivedRequest& r) {
        // After::kClose makes the server close the connection once the answer is sent.
        return Reply{Ok("got " + r.body), After::kClose};
    });
    auto http = NewHttp();
    http->KeepAlive = true;
    EXPECT_EQ(http->Get(server.Url("/1"), cpNone), "got ");
    // The pause gives the server time to close, so the pooled connection is already dead when the
    // next request takes it.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_EQ(http->Post(server.Url("/2"), "payload", cpNone), "got payload");
    EXPECT_EQ(http->Post(server.Url("/3"), "more", cpNone), "got more");
    // Each request ends up on a connection of its own: three in all.
    EXPECT_EQ(server.Connections(), 3);
    const auto reqs = server.Requests();
    ASSERT_EQ(reqs.size(), 3u);
    EXPECT_EQ(reqs[2].body, "more");
}

TEST_F(Session, RetriesOnceWhenAPooledConnectionDiesBeforeAnswering) {
    // The second request on the first connection is read and then dropped
    // without a byte of answer: it must be sent again, body and all.
    std::atomic<int> onFirst{0};
    // The counter is atomic because the handler is called from the server's side, not the test's
    // thread.
    ScriptedServer server([&](const ReceivedRequest& r) {
        // Only the second request on connection 1 gets no answer; every other request is echoed.
        if (r.connection == 1 && ++onFirst == 2) {
            return Reply{"", After::kClose};
        }
        return Reply{Ok(r.target + " " + r.body)};
    });
    auto http = NewHttp();
    http->KeepAlive = true;
    EXPECT_EQ(http->Post(server.Url("/1"), "one", cpNone), "/1 one");
    EXPECT_EQ(http->Post(server.Url("/2"), "two", cpNone), "/2 two");
    EXPECT_EQ(server.Connections(), 2);
    const auto reqs = server.Requests();
    ASSERT_EQ(reqs.size(), 3u);
    // The resent request is the third one recorded; it arrives on connection 2 with its body
    // intact.
    EXPECT_EQ(reqs[2].connection, 2);
    EXPECT_EQ(reqs[2].body, "two");
    // The replacement connection is kept and used again, so the count stays at 2.
    EXPECT_EQ(http->Get(server.Url("/3"), cpNone), "/3 ");
    EXPECT_EQ(server.Connections(), 2);
}

// A connection opened for this request that dies before answering is not retried, so only one
// request reaches the server.
TEST_F(Session, DoesNotRetryAFreshConnectionThatDiesBeforeAnswering) {
    ScriptedServer server([](const ReceivedRequest&) { return Reply{"", After::kClose}; });
    auto http = NewHttp();
    http->KeepAlive = true;
    EXPECT_EQ(http->Post(server.Url(), "x", cpNone), "");
    EXPECT_EQ(server.Requests().size(), 1u);
}

TEST_F(Session, AnAnswerReadOnlyInPartIsNotReused) {
    const std::string body(100, 'z');
    ScriptedServer server([&](const ReceivedRequest&) { return Ok(body); });
    auto http = NewHttp();
    http->KeepAlive = true;
    ASSERT_TRUE(http->SendRequest(server.Url(), "GET", 0));
    ASSERT_TRUE(http->RecvReponse());
    char part[10];
    // With a buffer, RecvContent returns the number of bytes copied: 10 of the 100.
    EXPECT_EQ(http->RecvContent(part, sizeof part), 10);
    // Ending with 90 bytes unread keeps the connection out of reuse, so the next Get opens a
    // second one.
    http->DoRequestEnd(true);
    EXPECT_EQ(http->Get(server.Url(), cpNone), body);
    EXPECT_EQ(server.Connections(), 2);
}

// --- timing ---------------------------------------------------------------------------

TEST_F(Session, ElapsedTimeIsRecordedOnce) {
    // The server takes a known time, which the measure must cover.
    constexpr auto kServerDelay = std::chrono::milliseconds(150);
    ScriptedServer server([&](const ReceivedRequest&) {
        std::this_thread::sleep_for(kServerDelay);
        return Ok("x");
    });
    auto http = NewHttp();
    http->Get(server.Url(), cpNone);
    const auto elapsed = http->ElapsedTime;
    // ElapsedTime is compared with milliseconds and must cover the server's 150 ms delay.
    EXPECT_GE(elapsed, static_cast<std::uint32_t>(kServerDelay.count()));
    EXPECT_LT(elapsed, 10000u);
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
    // The pause and the later DoRequestEnd do not change the value: it is measured once, when the
    // request finishes.
    http->DoRequestEnd(true);
    EXPECT_EQ(http->ElapsedTime, elapsed);
}

TEST_F(Session, ReceiveTimeoutEndsASilentServer) {
    // After::kHang holds the connection open without sending a byte.
    ScriptedServer server([](const ReceivedRequest&) { return Reply{"", After::kHang}; });
    auto http = NewHttp();
    // The fourth value is the receive timeout, 300 ms here.
    ASSERT_TRUE(http->SetTimeouts(1000, 1000, 1000, 300));
    // A value below -1 is refused and leaves the timeouts as they were.
    EXPECT_FALSE(http->SetTimeouts(1000, 1000, 1000, -2));
    // The values read back are those of the first, accepted call.
    EXPECT_EQ(platform::SessionTimeouts(*http->SessionHandle),
              (std::array<std::int32_t, 4>{1000, 1000, 1000, 300}));
    // DebugCapture collects the debug output, so the failure message can be checked.
    DebugCapture debug;
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(http->Get(server.Url(), cpNone), "");
    const auto took = std::chrono::steady_clock::now() - start;
    // The wait must come close to the 300 ms receive timeout; the bounds leave room for
    // scheduling.
    EXPECT_GE(took, std::chrono::milliseconds(250));
    EXPECT_LT(took, std::chrono::seconds(5));
    EXPECT_EQ(http->RawHeader, "");
    EXPECT_NE(debug.Text().find("RecvReponse Fail! error:12002"), std::string::npos)
        << debug.Text();
}

TEST_F(Session, TimeoutsReadBackAsLastAccepted) {
    using Four = std::array<std::int32_t, 4>;
    auto http = NewHttp();
    // A new session starts with these four values.
    EXPECT_EQ(platform::SessionTimeouts(*http->SessionHandle), (Four{0, 60000, 30000, 30000}))
        << "a new session's";
    // The steps run in order on one session. A refused step keeps the previous values, so its
    // "after" repeats the last accepted row; -1 is accepted and anything lower is refused.
    const struct {
        Four set;
        bool accepted;
        Four after;
    } steps[] = {
        {{1, 2, 3, 4}, true, {1, 2, 3, 4}},
        {{0, 0, -1, -1}, true, {0, 0, -1, -1}},
        {{-2, 5, 5, 5}, false, {0, 0, -1, -1}},
        {{5, 5, 5, INT32_MIN}, false, {0, 0, -1, -1}},
        {{15000, 15000, 15000, 15000}, true, {15000, 15000, 15000, 15000}},
    };
    for (const auto& s : steps) {
        EXPECT_EQ(http->SetTimeouts(s.set[0], s.set[1], s.set[2], s.set[3]), s.accepted);
        EXPECT_EQ(platform::SessionTimeouts(*http->SessionHandle), s.after);
    }
}

TEST_F(Session, ReceiveTimeoutAppliesToEachReadOfTheBody) {
    // Head and part of the body, then silence.
    ScriptedServer server([](const ReceivedRequest&) {
        // The head promises 100 bytes, but only 5 are sent before the server falls silent.
        return Reply{"HTTP/1.1 200 OK\r\nContent-Length: 100\r\n\r\nfirst", After::kHang};
    });
    auto http = NewHttp();
    // Only the receive timeout is set, to 300 ms.
    http->SetTimeouts(0, 0, 0, 300);
    const auto start = std::chrono::steady_clock::now();
    // Get returns the 5 bytes that arrived before the timeout.
    EXPECT_EQ(http->Get(server.Url(), cpNone), "first");
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
    EXPECT_EQ(http->ReceivedBytes, 5u);
}

TEST_F(Session, ReportsAConnectionThatCannotBeMade) {
    std::uint16_t port = 0;
    {
        ScriptedServer gone([](const ReceivedRequest&) { return Ok(""); });
        // The server is destroyed at the end of this block, so nothing listens on the port
        // afterwards.
        port = gone.Port();
    }
    auto http = NewHttp();
    DebugCapture debug;
    // Connecting to the closed port makes SendRequest return false and log the error number.
    EXPECT_FALSE(http->SendRequest("http://127.0.0.1:" + std::to_string(port) + "/", "GET", 0));
    EXPECT_NE(debug.Text().find("SendRequest Fail! error:12029"), std::string::npos)
        << debug.Text();
    // A string that does not parse as a URL fails as well, and RawHeader stays empty.
    EXPECT_FALSE(http->SendRequest("not a url", "GET", 0));
    EXPECT_EQ(http->RawHeader, "");
}

TEST_F(Session, ABadNamedProxyCannotOpenTheSession) {
    // A port that is not a number, a port above 65535 and an address without a host must all be
    // refused.
    for (const char* proxy : {"127.0.0.1:notaport", "127.0.0.1:70000", ":8080"}) {
        SCOPED_TRACE(proxy);
        try {
            THTTP http(proxy, "", "", "");
            ADD_FAILURE() << "no error raised";
        } catch (const std::runtime_error& e) {
            // The constructor reports the refusal by throwing runtime_error with this message.
            EXPECT_STREQ(e.what(), "InternetOpen Error!");
        }
    }
}

// --- broken answers -------------------------------------------------------------------

TEST_F(Session, BrokenAnswersFailWithoutACrash) {
    struct Case {
        const char* name;
        Reply reply;
        std::string text; // what Get returns
        bool headArrives; // RawHeader non-empty
    };
    // The single header line is over 70 KiB long and must be refused as an oversized head.
    const std::string bigHead = "HTTP/1.1 200 OK\r\nX-Big: " + std::string(70 * 1024, 'a') +
                                "\r\nContent-Length: 2\r\n\r\nok";
    // Cases with headArrives false fail before any head is accepted. The others return the body
    // bytes that did arrive: in the truncated chunked case, the chunk of hex 10, which is 16
    // bytes, brings only "wor", so the result is "hellowor".
    const Case cases[] = {
        {"malformed status line",
         {"HTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok", After::kClose},
         "",
         false},
        {"status without a number", {"HTTP/1.1 OK\r\n\r\n", After::kClose}, "", false},
        {"header line without a colon",
         {"HTTP/1.1 200 OK\r\nNoColonHere\r\nContent-Length: 2\r\n\r\nok", After::kClose},
         "",
         false},
        {"oversized head", {bigHead, After::kClose}, "", false},
        {"closed before any byte", {"", After::kClose}, "", false},
        {"closed inside the head", {"HTTP/1.1 200 OK\r\nContent-Le", After::kClose}, "", false},
        {"truncated chunked body",
         {"HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n5\r\nhello\r\n10\r\nwor",
          After::kClose},
         "hellowor",
         true},
        {"bad chunk size",
         {"HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\nzz\r\nhello\r\n0\r\n\r\n",
          After::kClose},
         "",
         true},
        {"reset in the body",
         {"HTTP/1.1 200 OK\r\nContent-Length: 1000\r\n\r\npartial", After::kReset},
         "partial",
         true},
        {"closed in the body",
         {"HTTP/1.1 200 OK\r\nContent-Length: 1000\r\n\r\npartial", After::kClose},
         "partial",
         true},
        {"body ended by close",
         {"HTTP/1.1 200 OK\r\n\r\nall of it", After::kClose},
         "all of it",
         true},
        {"chunked body",
         {ChunkedResponse(200, "OK", {"ab", "cd", std::string(5000, 'e')}), After::kContinue},
         "abcd" + std::string(5000, 'e'),
         true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ScriptedServer server([&](const ReceivedRequest&) { return c.reply; });
        auto http = NewHttp();
        // Two-second timeouts bound any case that would otherwise wait on the server.
        http->SetTimeouts(2000, 2000, 2000, 2000);
        EXPECT_EQ(http->Get(server.Url(), cpNone), c.text);
        EXPECT_EQ(!http->RawHeader.empty(), c.headArrives) << http->RawHeader.substr(0, 100);
        // In every case ReceivedBytes matches the length of the text Get returned.
        EXPECT_EQ(http->ReceivedBytes, c.text.size());
    }
}

TEST_F(Session, AbortStopsTheReaderAfterTheCurrentChunk) {
    const std::string body(64 * 1024, 'q');
    ScriptedServer server([&](const ReceivedRequest&) { return Ok(body); });
    auto http = NewHttp();
    // Each Write calls Abort before storing the data, so the chunk that triggers the abort is
    // still kept.
    struct AbortingStream : TMemoryStream {
        THTTP* http = nullptr;
        std::int32_t Write(const void* data, std::int32_t count) override {
            http->Abort();
            return TMemoryStream::Write(data, count);
        }
    } stream;
    stream.http = http.get();
    const auto got = http->Get(server.Url(), stream);
    EXPECT_GT(got, 0u);
    // The reader hands over at most 4096 bytes per write, so the 64 KiB body stops well before its
    // end.
    EXPECT_LE(got, 4096u);
    // Get's result equals the number of bytes the stream holds.
    EXPECT_EQ(stream.Size(), got);
    EXPECT_TRUE(http->Aborted);
    // The next request clears the flag.
    EXPECT_EQ(http->Get(server.Url(), cpNone), body);
    // The flag is cleared when the next request starts, so that request reads the whole body.
    EXPECT_FALSE(http->Aborted);
}

} // namespace
