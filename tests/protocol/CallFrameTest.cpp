// The server call frame against loopback servers that read the envelope the
// way the service does: form fields, cookies, and payloads deciphered with
// OpenSSL.
#include "CodePage.h"
#include "Encryptpwd.h"
#include "ServerSide.h"
#include "Unitcommon.h"

#include <array>
#include <cstdint>
#include <gtest/gtest.h>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

using namespace std::string_literals;
using prototest::ReferenceCipherHex;
using prototest::Utf8;

namespace {

// The same text serves as the SID cookie value and as the key prefix for session calls.
const std::string kSessionId = "5d1c7e2a-90b4-4f3e-a6d1-2c8b7e9f0a13";

// Builds a log line in the captured format: source, a blank, where, a colon and the UTF-8 text.
std::string LogLine(const std::string& source, const std::string& where,
                    const std::string& utf8Text) {
    return source + " " + where + ": " + utf8Text;
}

// The fixed UTF-8 text expected in the log when the server gives no answer.
const std::string kFailureLogged = Utf8(u8"访问服务器失败，请稍后重试！");

} // namespace

// ---- Key prefixes on the wire ------------------------------------------------

TEST(CallFrameKeys, LoginSendsUsernameThenDataEncipheredUnderTheEncipheredPassword) {
    LogCapture log;
    const std::string account = "13812345678";
    const std::string password = "s3cret!";
    // The enciphered password goes both inside the payload and as the key prefix for the data
    // field.
    const std::string enciphered = EncryptPassword(account, password);
    // Code is sent as the text "1" here; CallServer must still read it as the number 1.
    ScriptedServer server([](const ReceivedRequest&) {
        return JsonAnswer(R"({"Code":"1","SID":")" + kSessionId + R"("})");
    });

    auto http = PreparedSession();
    Json::TJSONobject payload;
    payload.Add("password", enciphered);
    payload.Add("ip", "203.0.113.7");
    SCallOptions options;
    options.Where = "DoLogin";
    // Plain fields are posted unenciphered, ahead of the data field.
    options.PlainFields = {{"username", account}};
    // Only the first 16 characters of the enciphered password form the key, as the EncryptPayload
    // tests show.
    const SCallResult result =
        CallServer(*http, server.Url(""), "/alogin", &payload, enciphered, options);

    EXPECT_TRUE(result.Reached);
    EXPECT_TRUE(result.Ok);
    EXPECT_EQ(result.Code, 1);
    EXPECT_EQ(result.Text("SID"), kSessionId);

    const ReceivedRequest r = OnlyPost(server, "/alogin");
    // The session adds the Cookie line even with an empty store.
    EXPECT_EQ(r.Header("Cookie"), "") << "the login sets no cookie";
    // The form must hold exactly username then data, in that order.
    const auto form = prototest::ParseForm(r.body);
    ASSERT_EQ(form.size(), 2u) << r.body;
    EXPECT_EQ(form[0], (std::pair{"username"s, account}));
    EXPECT_EQ(form[1].first, "data");

    // ReadPayload deciphers the data field with the prefix, as the service does. The member order
    // of the payload must be kept.
    const auto plain = ReadPayload(r, enciphered);
    EXPECT_EQ(MemberNames(*plain), (std::vector<std::string>{"password", "ip"}));
    EXPECT_EQ(MemberText(*plain, "password"), enciphered);
    EXPECT_EQ(MemberText(*plain, "ip"), "203.0.113.7");
    EXPECT_TRUE(log.Lines().empty());
}

TEST(CallFrameKeys, LoggedInCallCarriesTheSessionCookieAndTheSessionKey) {
    LogCapture log;
    ScriptedServer server(
        [](const ReceivedRequest&) { return JsonAnswer(R"({"Code":1,"Content":""})"); });

    auto http = PreparedSession();
    Json::TJSONobject payload;
    payload.Add("stuid", "42");
    payload.AddInt64("page", 3);
    SCallOptions options;
    options.Where = "BtnDelClick";
    // With SetCookie and a SessionId, the request carries "SID=<id>; SType=1" in place of any
    // other cookie.
    options.SetCookie = true;
    options.SessionId = kSessionId;
    const SCallResult result =
        CallServer(*http, server.Url(""), "/adeletestu", &payload, kSessionId, options);
    EXPECT_EQ(result.Code, 1);
    EXPECT_TRUE(result.Success());

    const ReceivedRequest r = OnlyPost(server, "/adeletestu");
    EXPECT_EQ(r.Header("Cookie"), "SID=" + kSessionId + "; SType=1");
    const auto form = prototest::ParseForm(r.body);
    ASSERT_EQ(form.size(), 1u) << r.body;
    const auto plain = ReadPayload(r, kSessionId);
    // AddInt64 gives an unquoted number, while Add gives a string.
    EXPECT_EQ(plain->ToText(), R"({"stuid":"42","page":3})");
    // Not the default key: the server could not read it that way.
    EXPECT_THROW(ReadPayload(r, DefaultKeyPrefix), std::exception);
}

// A null payload posts an empty body, yet the call is still a POST and still carries the session
// cookie.
TEST(CallFrameKeys, CallWithoutPayloadPostsAnEmptyBody) {
    LogCapture log;
    ScriptedServer server([](const ReceivedRequest&) { return JsonAnswer(R"({"Code":"1"})"); });
    auto http = PreparedSession();
    SCallOptions options;
    options.SetCookie = true;
    options.SessionId = kSessionId;
    const SCallResult result = CallServer(*http, server.Url(""), "/ahb", nullptr, "", options);
    EXPECT_EQ(result.Code, 1);
    const ReceivedRequest r = OnlyRequest(server);
    EXPECT_EQ(r.method, "POST");
    EXPECT_EQ(r.body, "");
    EXPECT_EQ(r.Header("Cookie"), "SID=" + kSessionId + "; SType=1");
}

// In a multipart body the plain fields come first, then data, then the file part.
TEST(CallFrameBody, MultipartSendsTheFieldsThenDataThenTheFile) {
    LogCapture log;
    testsupport::TempDir dir;
    const std::string photo = dir.Write("p.bmp", "BM\x01\x02");
    ScriptedServer server([](const ReceivedRequest&) { return JsonAnswer(R"({"Code":"1"})"); });
    auto http = PreparedSession();
    Json::TJSONobject payload;
    payload.Add("k", "v");
    SCallOptions options;
    options.SetCookie = true;
    options.SessionId = kSessionId;
    options.Body = EBodyKind::kMultipart;
    options.PlainFields = {{"plain", "p1"}};
    options.File = SFilePart{"file", photo, "image/bmp"};
    EXPECT_EQ(CallServer(*http, server.Url(""), "/aaddstu", &payload, kSessionId, options).Code, 1);

    const ReceivedRequest r = OnlyRequest(server);
    EXPECT_EQ(r.Header("Content-Type").rfind("multipart/form-data; boundary=", 0), 0u);
    EXPECT_EQ(r.Header("Cookie"), "SID=" + kSessionId + "; SType=1");
    // Each part is located by its position in the raw body, so the EXPECT_LT checks below pin
    // their order.
    const std::size_t plain = r.body.find("name=\"plain\"\r\n\r\np1\r\n");
    const std::size_t data = r.body.find("name=\"data\"\r\n\r\n");
    const std::size_t file = r.body.find("name=\"file\"; filename=");
    ASSERT_NE(plain, std::string::npos) << r.body;
    ASSERT_NE(data, std::string::npos) << r.body;
    ASSERT_NE(file, std::string::npos) << r.body;
    EXPECT_LT(plain, data);
    EXPECT_LT(data, file);
    // The file part must carry the given content type followed by the file's raw bytes.
    EXPECT_NE(r.body.find("Content-Type: image/bmp\r\n\r\nBM\x01\x02\r\n", file), std::string::npos)
        << r.body;
    EXPECT_TRUE(log.Lines().empty());
}

// Both a missing file and an empty file fail the call before any request leaves. The error text
// names the path and is logged once under the default source.
TEST(CallFrameBody, AFileThatCannotBeSentFailsTheCallBeforeAnythingIsPosted) {
    testsupport::TempDir dir;
    const std::string empty = dir.Write("empty.bmp", "");
    const struct {
        std::string path;
        std::string error;
    } cases[] = {
        {dir / "missing.bmp", "Cannot open file \"" + (dir / "missing.bmp") + "\""},
        {empty, "File \"" + empty + "\" is empty"},
    };
    for (const auto& c : cases) {
        LogCapture log;
        ScriptedServer server([](const ReceivedRequest&) { return JsonAnswer(R"({"Code":"1"})"); });
        auto http = PreparedSession();
        const Json::TJSONobject payload;
        SCallOptions options;
        options.Where = "BtnAddClick";
        options.Body = EBodyKind::kMultipart;
        options.File = SFilePart{"file", c.path, "image/bmp"};
        const SCallResult result =
            CallServer(*http, server.Url(""), "/aaddstu", &payload, kSessionId, options);
        EXPECT_TRUE(result.Failed) << c.path;
        EXPECT_EQ(result.Error, c.error);
        EXPECT_TRUE(server.Requests().empty()) << c.path;
        EXPECT_EQ(log.Lines(), (std::vector<std::string>{
                                   LogLine("Tarvo", "BtnAddClick", "Exception: " + c.error)}));
    }
}

// An exception thrown by the reader callback becomes result.Error, while Code still comes from the
// answer. The default report logs "Exception: <error>". With kCheckHttpText the report goes
// through CheckHttpResult instead, which gives the empty text for a 200 OK answer and logs
// nothing.
TEST(CallFrameBody, WhatTheReaderRaisesIsReportedAsTheCallsOwnError) {
    ScriptedServer server(
        [](const ReceivedRequest&) { return JsonAnswer(R"({"Code":"1","SID":"s"})"); });
    const std::string missing = "Member \"Content\" not found";
    // Read: the member is there; then a member that is missing.
    for (const bool checkHttp : {false, true}) {
        LogCapture log;
        auto http = PreparedSession();
        SCallOptions options;
        options.Source = "TarvoAdmin";
        options.Where = "LoadPic";
        if (checkHttp) {
            options.Report = EFailureReport::kCheckHttpText;
        }
        std::string sid;
        const SCallResult result = CallServer(*http, server.Url(""), "/apic", nullptr, "", options,
                                              [&sid](const SCallResult& a) {
                                                  // The first Required finds SID, so sid is set before
                                                  // the second Required throws. This shows the
                                                  // callback runs up to the throw.
                                                  sid = a.Required("SID").AsString();
                                                  a.Required("Content");
                                              });
        EXPECT_EQ(sid, "s");
        EXPECT_TRUE(result.Failed);
        EXPECT_EQ(result.Error, missing);
        EXPECT_EQ(result.Code, 1);
        // A 200 answer: CheckHttpResult gives the empty text and logs nothing.
        EXPECT_EQ(result.Message, "");
        EXPECT_EQ(log.Lines(), checkHttp ? std::vector<std::string>{}
                                         : std::vector<std::string>{LogLine(
                                               "TarvoAdmin", "LoadPic", "Exception: " + missing)});
    }
}

// ---- EncryptPayload / DecryptPayload -----------------------------------------

TEST(EncryptPayload, KeyIsThePrefixOrTheDefaultFollowedByTheSuffix) {
    // The key text is the prefix, or the default prefix when empty, followed by the suffix, then
    // cut to 16 characters.
    const std::string plain = R"({"cver":"1.0.0.1","ctype":"1"})";
    struct Case {
        const char* what;
        std::string prefix;
        std::string keyText; // what the server uses
    } cases[] = {
        {"empty prefix: the default", "", std::string(DefaultKeyPrefix) + KeySuffix},
        {"the default itself", DefaultKeyPrefix, std::string(DefaultKeyPrefix) + KeySuffix},
        {"session identifier", kSessionId, kSessionId + KeySuffix},
        {"short prefix: the suffix fills the key", "ab12", "ab12"s + KeySuffix},
        {"prefix of 16: the suffix has no part", "0123456789abcdef", "0123456789abcdef"},
    };
    for (const auto& c : cases) {
        // The output is preset so the check shows EncryptPayload replaces it rather than appending
        // to it.
        std::string cipher = "left over";
        EXPECT_TRUE(EncryptPayload(plain, c.prefix, cipher)) << c.what;
        EXPECT_EQ(cipher, ReferenceCipherHex(plain, c.keyText)) << c.what;
        EXPECT_EQ(prototest::ServerDecipher(cipher, c.keyText), plain) << c.what;
    }

    std::string viaEmpty;
    std::string viaDefault;
    EncryptPayload(plain, "", viaEmpty);
    EncryptPayload(plain, DefaultKeyPrefix, viaDefault);
    EXPECT_EQ(viaEmpty, viaDefault);

    // Only the first 16 characters of a long prefix form the key.
    std::string first;
    std::string second;
    EncryptPayload(plain, "5d1c7e2a-90b4-4f-AAAA", first);
    EncryptPayload(plain, "5d1c7e2a-90b4-4f-zzzzzzzzzzzz", second);
    EXPECT_EQ(first, second);
    std::string differsAt16;
    EncryptPayload(plain, "5d1c7e2a-90b4-4X-AAAA", differsAt16);
    EXPECT_NE(first, differsAt16);
}

// "{}" is 2 bytes, so the output is the length field "02..." plus one 32-digit block: 48 digits
// under any prefix.
TEST(EncryptPayload, TwoCharacterTextIsTheLengthFieldAndOneBlock) {
    for (const std::string& prefix : {""s, "x"s, kSessionId}) {
        std::string cipher;
        EncryptPayload("{}", prefix, cipher);
        EXPECT_EQ(cipher.size(), 48u) << prefix;
        EXPECT_EQ(cipher.substr(0, 16), "0200000000000000") << prefix;
    }
}

TEST(DecryptPayload, ReadsWhatTheServerEnciphersUpToTheFirstZeroByte) {
    const std::string gbk = R"({"Content":")" + Gbk(u8"删除成功！") + R"("})";
    for (const std::string& prefix : {""s, kSessionId, "ab12"s}) {
        // Mirrors how the key is chosen: an empty prefix falls back to the default, then the
        // suffix is added.
        const std::string keyText =
            (prefix.empty() ? std::string(DefaultKeyPrefix) : prefix) + KeySuffix;
        // Preset output that a successful decipher must replace entirely.
        std::string plain = "previous";
        EXPECT_TRUE(DecryptPayload(ReferenceCipherHex(gbk, keyText), prefix, plain)) << prefix;
        EXPECT_EQ(plain, gbk) << prefix;
    }
    // The round trip through our own cipher, with an empty text too.
    for (const std::string& text : {""s, "x"s, std::string(40, 'q')}) {
        std::string cipher;
        EncryptPayload(text, kSessionId, cipher);
        std::string plain = "previous";
        EXPECT_TRUE(DecryptPayload(cipher, kSessionId, plain));
        EXPECT_EQ(plain, text);
    }
}

// Each malformed input must return false, leave the preset output untouched and log nothing.
TEST(DecryptPayload, FailureLeavesTheOutputAsItWas) {
    LogCapture log;
    std::string good;
    EncryptPayload("hello", kSessionId, good);
    const struct {
        const char* what;
        std::string hex;
    } cases[] = {
        {"not hexadecimal", "ZZ" + good.substr(2)},
        {"a blank inside", good.substr(0, 20) + " " + good.substr(21)},
        {"shorter than the length field", "0500"},
        {"empty", ""},
        {"not a whole number of blocks", good.substr(0, good.size() - 2)},
        {"odd length", good + "0"},
    };
    for (const auto& c : cases) {
        std::string plain = "previous";
        EXPECT_FALSE(DecryptPayload(c.hex, kSessionId, plain)) << c.what;
        EXPECT_EQ(plain, "previous") << c.what;
    }
    EXPECT_TRUE(log.Lines().empty()) << "deciphering logs nothing";
}

// ---- CheckHttpResult ---------------------------------------------------------

TEST(CheckHttpResult, SuccessOnlyWhenTheStatusLineSaysExactly200OK) {
    ScriptedServer server([](const ReceivedRequest& r) {
        if (r.target == "/ok") {
            return HttpResponse(200, "OK", "not json");
        }
        if (r.target == "/mixedcase") {
            return HttpResponse(200, "Ok", "not json");
        }
        return HttpResponse(500, "Internal Server Error", "oops");
    });
    const std::string closed = ClosedBaseUrl();
    struct Case {
        const char* what;
        std::string url;
        std::string source;
        std::string result;
        std::vector<std::string> lines;
    } cases[] = {
        {"200 OK: the answer's reading failed", server.Url("/ok"), "Tarvo", "", {}},
        {"no answer at all",
         closed + "/ok",
         "TarvoAdmin",
         FailureText,
         {LogLine("TarvoAdmin", "WinHttpException", kFailureLogged)}},
        {"500",
         server.Url("/err"),
         "Tarvo",
         FailureText,
         {LogLine("Tarvo", "WinHttpException", "Exception: bad member")}},
        {"reason phrase Ok",
         server.Url("/mixedcase"),
         "Tarvo",
         FailureText,
         {LogLine("Tarvo", "WinHttpException", "Exception: bad member")}},
    };
    for (const auto& c : cases) {
        LogCapture log;
        auto http = PreparedSession();
        // The Post only fills the session's RawHeader, which CheckHttpResult then inspects. The
        // body content plays no part.
        http->Post(c.url, "data=00&", Winhttpclass::cpNone);
        EXPECT_EQ(CheckHttpResult(c.source, *http, "bad member"), c.result) << c.what;
        EXPECT_EQ(log.Lines(), c.lines) << c.what << "\n" << http->RawHeader;
    }
}

// The raw header is set by hand, so no request is sent. The last status line decides, as the
// redirect case shows. "200 OK" must be followed by a line end, and a longer reason phrase does
// not count.
TEST(CheckHttpResult, LooksAtTheRawHeaderAsItStands) {
    const struct {
        const char* what;
        std::string rawHeader;
        bool ok;
    } cases[] = {
        {"200 OK", "HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\n", true},
        {"200 OK after a redirect", "HTTP/1.1 302 Found\r\n\r\nHTTP/1.1 200 OK\r\n\r\n", true},
        {"no line end after OK", "HTTP/1.1 200 OK", false},
        {"OK in capitals but other words", "HTTP/1.1 200 OKAY\r\n\r\n", false},
        {"404", "HTTP/1.1 404 Not Found\r\n\r\n", false},
    };
    for (const auto& c : cases) {
        LogCapture log;
        // Never used to send, so empty construction arguments are enough.
        Winhttpclass::THTTP http("", "", "", "");
        http.RawHeader = c.rawHeader;
        EXPECT_EQ(AnsweredOk(http), c.ok) << c.what;
        EXPECT_EQ(CheckHttpResult("Tarvo", http, "e"), c.ok ? "" : FailureText) << c.what;
        EXPECT_EQ(log.Lines().size(), c.ok ? 0u : 1u) << c.what;
    }
}

// ---- Session preparation and the cookie --------------------------------------

TEST(PrepareHttp, UserAgentAndKeepAliveOnTheWire) {
    LogCapture log;
    ScriptedServer server([](const ReceivedRequest&) { return JsonAnswer(R"({"Code":"1"})"); });
    auto http = PreparedSession();
    EXPECT_TRUE(http->KeepAlive);
    EXPECT_TRUE(http->AutoRedirect);
    CallServer(*http, server.Url(""), "/ahb", nullptr, "");
    CallServer(*http, server.Url(""), "/ahb", nullptr, "");
    const auto requests = server.Requests();
    ASSERT_EQ(requests.size(), 2u);
    for (const auto& r : requests) {
        EXPECT_EQ(r.Header("User-Agent"), kClientUserAgent);
    }
    // Equal connection ids show the second call reused the kept-alive connection.
    EXPECT_EQ(requests[0].connection, requests[1].connection) << "the connection is kept";
}

TEST(PrepareHttp, FifteenSecondsForEachOfTheFourTimeouts) {
    using Four = std::array<std::int32_t, 4>;
    Winhttpclass::THTTP bare("", "", "", "");
    // A precondition: a bare session must not already have these values, or the next check would
    // prove nothing.
    ASSERT_NE(Winhttpclass::platform::SessionTimeouts(*bare.SessionHandle),
              (Four{15000, 15000, 15000, 15000}))
        << "a new session has other timeouts, so the next check sees PrepareHttp's";
    auto http = PreparedSession();
    EXPECT_EQ(Winhttpclass::platform::SessionTimeouts(*http->SessionHandle),
              (Four{15000, 15000, 15000, 15000}));
}

// The server sets two cookies, including its own SID. SetSessionCookie must drop them all, and the
// second SetSessionCookie replaces the first, so every later request carries only the final pair.
// kSessionType is written as 1.
TEST(SetSessionCookie, ReplacesEveryCookieWithTheSessionPair) {
    LogCapture log;
    ScriptedServer server([](const ReceivedRequest& r) {
        if (r.target == "/first") {
            return HttpResponse(
                200, "OK", R"({"Code":"1"})",
                {{"Set-Cookie", "stale=1; Path=/"}, {"Set-Cookie", "SID=old; Path=/"}});
        }
        return JsonAnswer(R"({"Code":"1"})");
    });
    auto http = PreparedSession();
    http->Post(server.Url("/first"), "", Winhttpclass::cpNone);

    SetSessionCookie(*http, "first-id", 1);
    SetSessionCookie(*http, kSessionId, kSessionType);
    http->Post(server.Url("/second"), "", Winhttpclass::cpNone);
    // A later call that sets no cookie still sends the pair.
    http->Get(server.Url("/third"), Winhttpclass::cpNone);

    const auto requests = server.Requests();
    ASSERT_EQ(requests.size(), 3u);
    EXPECT_EQ(requests[1].Header("Cookie"), "SID=" + kSessionId + "; SType=1");
    EXPECT_EQ(requests[2].Header("Cookie"), "SID=" + kSessionId + "; SType=1");
}

// ---- CallServer --------------------------------------------------------------

TEST(CallServer, AnswerPathsNeverThrow) {
    enum class Log { kNone, kException };
    struct Case {
        const char* what;
        // nullopt makes ServeOrNobody return a base URL where nothing listens.
        std::optional<std::string> reply; // nullopt: nobody listens
        bool reached;
        bool ok;
        int code;
        bool failed;
        Log logged;
    };
    // Reached means an answer came back. Ok needs a 200 OK status with a non-empty body. Failed is
    // set only when the body is not a JSON object, and only that case is logged. A missing or
    // unreadable Code gives 0: blanks, an empty text, two signs, values beyond int and null are
    // all rejected, while both "1" and 1 read as 1.
    const Case cases[] = {
        {"server unreachable", std::nullopt, false, false, 0, false, Log::kNone},
        {"500 is not read", HttpResponse(500, "Internal Server Error", R"({"Code":"1"})"), true,
         false, 0, false, Log::kNone},
        {"200 with an empty body", HttpResponse(200, "OK", ""), true, false, 0, false, Log::kNone},
        {"reason phrase Ok is not read", HttpResponse(200, "Ok", R"({"Code":"1"})"), true, false, 0,
         false, Log::kNone},
        {"200 with a body that is not JSON", HttpResponse(200, "OK", "<html>busy</html>"), true,
         true, 0, true, Log::kException},
        {"a JSON array", JsonAnswer(R"([{"Code":"1"}])"), true, true, 0, true, Log::kException},
        {"\"Code\" missing", JsonAnswer(R"({"Content":"x"})"), true, true, 0, false, Log::kNone},
        {"\"Code\" the text 1", JsonAnswer(R"({"Code":"1"})"), true, true, 1, false, Log::kNone},
        {"\"Code\" the number 1", JsonAnswer(R"({"Code":1})"), true, true, 1, false, Log::kNone},
        {"\"Code\" the number -1", JsonAnswer(R"({"Code":-1})"), true, true, -1, false, Log::kNone},
        {"\"Code\" not a number", JsonAnswer(R"({"Code":"abc"})"), true, true, 0, false,
         Log::kNone},
        {"\"Code\" with a blank", JsonAnswer(R"({"Code":"1 "})"), true, true, 0, false, Log::kNone},
        {"\"Code\" empty", JsonAnswer(R"({"Code":""})"), true, true, 0, false, Log::kNone},
        {"\"Code\" with two signs", JsonAnswer(R"({"Code":"+-1"})"), true, true, 0, false,
         Log::kNone},
        {"\"Code\" beyond int", JsonAnswer(R"({"Code":"99999999999"})"), true, true, 0, false,
         Log::kNone},
        {"\"Code\" null", JsonAnswer(R"({"Code":null})"), true, true, 0, false, Log::kNone},
    };
    for (const auto& c : cases) {
        LogCapture log;
        std::optional<ScriptedServer> server;
        const std::string base = ServeOrNobody(server, c.reply);
        auto http = PreparedSession();
        Json::TJSONobject payload;
        payload.Add("k", "v");
        SCallOptions options;
        options.Source = "TarvoAdmin";
        options.Where = "InitDBGrid";
        SCallResult result;
        EXPECT_NO_THROW(result =
                            CallServer(*http, base, "/astulist", &payload, kSessionId, options))
            << c.what;
        EXPECT_EQ(result.Reached, c.reached) << c.what;
        EXPECT_EQ(result.Ok, c.ok) << c.what;
        EXPECT_EQ(result.Code, c.code) << c.what;
        EXPECT_EQ(result.Failed, c.failed) << c.what;
        // Message stays empty in every case because the default report does not go through
        // CheckHttpResult.
        EXPECT_EQ(result.Message, "") << c.what;
        const auto lines = log.Lines();
        if (c.logged == Log::kNone) {
            EXPECT_TRUE(lines.empty()) << c.what << ": " << (lines.empty() ? "" : lines[0]);
        } else {
            ASSERT_EQ(lines.size(), 1u) << c.what;
            // The single log line must carry exactly the text stored in result.Error.
            EXPECT_EQ(lines[0], LogLine("TarvoAdmin", "InitDBGrid", "Exception: " + result.Error))
                << c.what;
            EXPECT_FALSE(result.Error.empty()) << c.what;
        }
        if (c.reply) {
            EXPECT_EQ(server->Requests().size(), 1u) << c.what;
        }
    }
}

// The header left by the first call must not make the later, unanswered call look reached. Its
// Document stays null.
TEST(CallServer, AnEarlierAnswerDoesNotCountForALaterCall) {
    LogCapture log;
    auto http = PreparedSession();
    {
        ScriptedServer server([](const ReceivedRequest&) { return JsonAnswer(R"({"Code":"1"})"); });
        EXPECT_EQ(CallServer(*http, server.Url(""), "/ahb", nullptr, "").Code, 1);
        // The server goes away with the kept connection.
    }
    const SCallResult later = CallServer(*http, ClosedBaseUrl(), "/ahb", nullptr, "");
    EXPECT_FALSE(later.Reached);
    EXPECT_FALSE(later.Ok);
    EXPECT_EQ(later.Code, 0);
    EXPECT_EQ(later.Document, nullptr);
}

// Content comes back as the GBK bytes the server sent, not converted. A missing member gives the
// empty text from Text and null from Member.
TEST(CallServer, ContentOfAFailedCodeIsTheGbkMessage) {
    LogCapture log;
    const std::string message = Gbk(u8"删除失败！");
    ScriptedServer server([&](const ReceivedRequest&) {
        return JsonAnswer(R"({"Code":"0","Content":")" + message + R"("})");
    });
    auto http = PreparedSession();
    const SCallResult result = CallServer(*http, server.Url(""), "/adeletestu", nullptr, "");
    EXPECT_EQ(result.Code, 0);
    EXPECT_FALSE(result.Success());
    EXPECT_EQ(result.Text("Content"), message);
    EXPECT_EQ(result.Text("missing"), "");
    EXPECT_EQ(result.Member("missing"), nullptr);
    EXPECT_TRUE(log.Lines().empty());
}

TEST(CallServer, ErrorsThroughCheckHttpResult) {
    // An unreadable 200 answer: the empty text, nothing logged.
    {
        LogCapture log;
        ScriptedServer server([](const ReceivedRequest&) { return HttpResponse(200, "OK", "{"); });
        auto http = PreparedSession();
        SCallOptions options;
        options.Report = EFailureReport::kCheckHttpText;
        const SCallResult result =
            CallServer(*http, server.Url(""), "/auserinfo", nullptr, "", options);
        EXPECT_TRUE(result.Failed);
        EXPECT_EQ(result.Message, "");
        EXPECT_TRUE(log.Lines().empty());
    }
    // An empty base URL (the configured value was empty): no server is
    // reached, nothing raised, nothing logged.
    {
        LogCapture log;
        auto http = PreparedSession();
        SCallOptions options;
        options.Report = EFailureReport::kCheckHttpText;
        SCallResult result;
        EXPECT_NO_THROW(result = CallServer(*http, "", "/auserinfo", nullptr, "", options));
        EXPECT_FALSE(result.Reached);
        EXPECT_FALSE(result.Ok);
        EXPECT_EQ(result.Code, 0);
        EXPECT_TRUE(log.Lines().empty());
    }
}

// ---- GetPublicIP -------------------------------------------------------------

TEST(GetPublicIP, PlainGetWhoseAnswerIsTheAddress) {
    LogCapture log;
    ScriptedServer server([](const ReceivedRequest&) {
        return HttpResponse(200, "OK", "203.0.113.7", {{"Content-Type", "text/plain"}});
    });
    auto http = PreparedSession();
    EXPECT_EQ(GetPublicIP(*http, server.Url("")), "203.0.113.7");
    const ReceivedRequest r = OnlyRequest(server);
    EXPECT_EQ(r.method, "GET");
    EXPECT_EQ(r.target, "/agetclientip");
    EXPECT_EQ(r.body, "");
    EXPECT_EQ(r.Header("Cookie"), "");
    EXPECT_TRUE(log.Lines().empty());
}

TEST(GetPublicIP, AnErrorPageIsNoAddress) {
    // Url(prefix) puts the prefix before the path, so each prefix selects a different answer: 500,
    // 404 or an empty 200 body.
    ScriptedServer server([](const ReceivedRequest& r) {
        if (r.target == "/500/agetclientip") {
            return HttpResponse(500, "Internal Server Error", "<html>proxy error</html>");
        }
        if (r.target == "/404/agetclientip") {
            return HttpResponse(404, "Not Found", "Not Found");
        }
        return HttpResponse(200, "OK", "");
    });
    // Neither an error page nor an empty body counts as an address, and none of them is logged.
    for (const std::string& prefix : {"/500"s, "/404"s, "/empty"s}) {
        LogCapture log;
        auto http = PreparedSession();
        EXPECT_EQ(GetPublicIP(*http, server.Url(prefix)), "") << prefix;
        EXPECT_TRUE(log.Lines().empty()) << prefix;
    }
}

// When nothing answers, the result is empty and no status header is recorded.
TEST(GetPublicIP, ServerDownGivesTheEmptyTextAndNoLogLine) {
    LogCapture log;
    auto http = PreparedSession();
    EXPECT_EQ(GetPublicIP(*http, ClosedBaseUrl()), "");
    EXPECT_EQ(http->RawHeader, "");
    EXPECT_TRUE(log.Lines().empty());
}

// ---- IsValidPhoneNumber ------------------------------------------------------

TEST(IsValidPhoneNumber, Rules) {
    const struct {
        std::string text;
        bool valid;
        const char* what;
    } cases[] = {
        {"13812345670", true, "13 with mixed digits"},
        {"  13812345670 \t", true, "blanks around"},
        {"\r\n13812345670\x01", true, "control characters around"},
        {"19900112233", true, "second digit 9"},
        {"13888888812", true, "one digit 7 times"},
        {"1381234567", false, "10 digits"},
        {"138123456701", false, "12 digits"},
        {"23812345670", false, "first digit 2"},
        {"03812345670", false, "first digit 0"},
        {"10812345670", false, "second digit 0"},
        {"11812345670", false, "second digit 1"},
        {"12812345670", false, "second digit 2"},
        {"a3812345670", false, "letter first"},
        {"138123a5670", false, "letter inside"},
        {"1381234567a", false, "letter as the 11th"},
        {"1381234 670", false, "blank inside"},
        {"13888888881", false, "one digit 8 times"},
        {"18888888823", false, "1 then 8 eights"},
        {"13333333333", false, "one digit 10 times"},
        {"", false, "empty"},
        {"           ", false, "blanks only"},
        {"+8613812345", false, "a sign"},
        {"\xA3\xB1\xA3\xB3\x38\x31\x32\x33\x34\x35\x36", false, "full-width GBK digits"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(IsValidPhoneNumber(c.text), c.valid) << c.what << ": \"" << c.text << "\"";
    }
}

// ---- HexToStream -------------------------------------------------------------

TEST(HexToStream, WritesHalfTheLengthInBytesAtThePosition) {
    // The byte count is always length / 2: an odd last character is dropped, and "A" alone gives
    // nothing. Decoding stops at the first pair that is not hex and the rest of the count is
    // zero-filled, so "0a 1" gives 0x0A then 0x00.
    const struct {
        const char* what;
        std::string hex;
        Winhttpclass::TBytes bytes;
    } cases[] = {
        {"either letter case", "0a1B", {0x0A, 0x1B}},
        {"odd length ignores the last character", "0a1Bf", {0x0A, 0x1B}},
        {"all values", "00FFff7f80", {0x00, 0xFF, 0xFF, 0x7F, 0x80}},
        {"a single character", "A", {}},
        {"empty", "", {}},
        // Decoding stops at the first pair that is not hexadecimal; the count
        // stays length / 2 and the rest are zero bytes.
        {"a non-hex pair", "0aZZ1B", {0x0A, 0x00, 0x00}},
        {"a non-hex second digit", "1g2233", {0x00, 0x00, 0x00}},
        {"a blank", "0a 1", {0x0A, 0x00}},
    };
    for (const auto& c : cases) {
        Winhttpclass::TMemoryStream stream;
        HexToStream(c.hex, stream);
        EXPECT_EQ(stream.Bytes(), c.bytes) << c.what;
        EXPECT_EQ(stream.Position(), static_cast<std::int64_t>(c.bytes.size())) << c.what;
    }

    // At the current position, overwriting without truncating.
    Winhttpclass::TMemoryStream stream(Winhttpclass::TBytes{1, 2, 3, 4, 5});
    stream.Seek(1);
    HexToStream("AABB", stream);
    EXPECT_EQ(stream.Bytes(), (Winhttpclass::TBytes{1, 0xAA, 0xBB, 4, 5}));
    EXPECT_EQ(stream.Position(), 3);
}
