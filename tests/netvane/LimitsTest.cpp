// What a hostile or broken server cannot make the session do: hold more of a
// body in memory than its cap, send a head past its limits, keep a request
// alive past its answer deadline.
#include "LoopbackListen.h"
#include "SessionTestSupport.h"
#include "platform/HttpPlatform.h"

#include <chrono>
#include <fstream>
#include <regex>

using namespace Winhttpclass;
using namespace testsupport;
using namespace std::chrono_literals;
using sessiontest::DebugCapture;
using sessiontest::Ok;

namespace {

class Limits : public sessiontest::ServerTest {};

// The process's peak resident size, which ResetPeak starts again from now.
class PeakMemory {
public:
    PeakMemory() { std::ofstream("/proc/self/clear_refs") << "5"; }
    // Growth of the peak since construction, in MiB.
    long GrowthMiB() const { return (Read() - FStart) / 1024; }

private:
    static long Read() {
        std::ifstream status("/proc/self/status");
        std::string line;
        while (std::getline(status, line)) {
            if (line.rfind("VmHWM:", 0) == 0) {
                return std::stol(line.substr(6));
            }
        }
        return 0;
    }
    long FStart = Read();
};

// A body that never ends: `piece` again and again until the client leaves.
Reply Endless(std::string head, std::string piece) {
    Reply reply{std::move(head), After::kClose};
    reply.stream = [piece = std::move(piece)](const StreamIo& io) {
        while (io.Send(piece)) {
        }
    };
    return reply;
}

// One byte every `every`, `count` times.
Reply Dripping(std::string head, int count, std::chrono::milliseconds every) {
    Reply reply{std::move(head), After::kClose};
    reply.stream = [=](const StreamIo& io) {
        for (int i = 0; i < count && io.Pause(every) && io.Send("x"); ++i) {
        }
    };
    return reply;
}

std::string Chunked(const std::string& body) {
    return ChunkedResponse(200, "OK",
                           {body.substr(0, body.size() / 2), body.substr(body.size() / 2)});
}

// A body one byte past the cap fails however its end is marked; at the cap it
// is read whole.
TEST_F(Limits, BodyCapHoldsForEveryFraming) {
    constexpr std::size_t kCap = 1000;
    const std::string atCap(kCap, 'a');
    const std::string past(kCap + 1, 'b');
    const struct {
        const char* name;
        Reply reply;
        std::string text; // "" when refused
    } cases[] = {
        {"length at the cap", Reply{Ok(atCap)}, atCap},
        {"length past the cap", Reply{Ok(past)}, ""},
        {"length past the cap, no body sent",
         {"HTTP/1.1 200 OK\r\nContent-Length: 1001\r\n\r\n", After::kHang},
         ""},
        {"chunked at the cap", Reply{Chunked(atCap)}, atCap},
        {"chunked past the cap", Reply{Chunked(past)}, ""},
        {"close-delimited at the cap", {"HTTP/1.1 200 OK\r\n\r\n" + atCap, After::kClose}, atCap},
        {"close-delimited past the cap", {"HTTP/1.1 200 OK\r\n\r\n" + past, After::kClose}, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ScriptedServer server([&](const ReceivedRequest&) { return c.reply; });
        auto http = NewHttp();
        http->SetTimeouts(2000, 2000, 2000, 2000);
        http->MaxContentBytes = kCap;
        DebugCapture debug;
        EXPECT_EQ(http->Get(server.Url(), cpNone), c.text);
        if (c.text.empty()) {
            EXPECT_EQ(http->RawHeader, "") << "a refused answer looks like none at all";
            EXPECT_NE(debug.Text().find("RecvContent Fail! error:12184"), std::string::npos)
                << debug.Text();
        } else {
            EXPECT_EQ(http->RawHeader.rfind("HTTP/1.1 200 OK\r\n", 0), 0u);
            EXPECT_EQ(debug.Text(), "");
        }
    }
}

// A cap above what the reader asks for costs nothing: RecvContent(…, 10)
// still returns the first ten bytes of a long body.
TEST_F(Limits, ReadingLessThanTheCapIsATruncationNotARefusal) {
    ScriptedServer server([](const ReceivedRequest&) { return Ok(std::string(5000, 'z')); });
    auto http = NewHttp();
    http->MaxContentBytes = 100;
    ASSERT_TRUE(http->SendRequest(server.Url(), "GET", 0));
    ASSERT_TRUE(http->RecvReponse());
    EXPECT_EQ(http->RecvContent(cpNone, 10), std::string(10, 'z'));
    http->DoRequestEnd(true);
    EXPECT_FALSE(http->RawHeader.empty());
}

// The announced 4 GiB is refused at once, before a byte of it is read, and the
// endless chunked body at the default cap; memory stays near the cap.
TEST_F(Limits, HugeAndEndlessBodiesAreCutAtTheDefaultCap) {
    const struct {
        const char* name;
        Reply reply;
    } cases[] = {
        {"announced 4 GiB",
         Endless("HTTP/1.1 200 OK\r\nContent-Length: 4294967296\r\n\r\n", std::string(65536, 'g'))},
        {"endless chunked body", Endless("HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n",
                                         "10000\r\n" + std::string(65536, 'c') + "\r\n")},
        {"endless close-delimited body",
         Endless("HTTP/1.1 200 OK\r\n\r\n", std::string(65536, 'e'))},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ScriptedServer server([&](const ReceivedRequest&) { return c.reply; });
        auto http = NewHttp();
        EXPECT_EQ(http->MaxContentBytes, 64u << 20);
        http->SetTimeouts(5000, 5000, 5000, 5000);
        DebugCapture debug;
        const PeakMemory peak;
        EXPECT_EQ(http->Get(server.Url(), cpNone), "");
        EXPECT_LE(peak.GrowthMiB(), 3 * 64 + 16);
        EXPECT_EQ(http->RawHeader, "");
        EXPECT_NE(debug.Text().find("RecvContent Fail! error:12184"), std::string::npos);
        EXPECT_LE(http->ReceivedBytes, 64u << 20);
    }
}

// A stream takes any length unless its own cap is set.
TEST_F(Limits, StreamsAreCappedOnlyWhenAsked) {
    const std::string body(5000, 's');
    ScriptedServer server([&](const ReceivedRequest&) { return Ok(body); });
    auto http = NewHttp();
    http->MaxContentBytes = 100;
    TMemoryStream stream;
    EXPECT_EQ(http->Get(server.Url(), stream), body.size());
    EXPECT_EQ(stream.Size(), static_cast<std::int64_t>(body.size()));

    http->MaxStreamBytes = body.size();
    TMemoryStream exact;
    EXPECT_EQ(http->Get(server.Url(), exact), body.size());

    http->MaxStreamBytes = body.size() - 1;
    TMemoryStream refused;
    DebugCapture debug;
    EXPECT_EQ(http->Get(server.Url(), refused), 0u) << "announced past the cap: nothing read";
    EXPECT_EQ(refused.Size(), 0);
    EXPECT_EQ(http->RawHeader, "");
    EXPECT_NE(debug.Text().find("RecvContent Fail! error:12184"), std::string::npos);
}

// The head: its size and the interim answers before it, each one step past
// its limit.
TEST_F(Limits, HeadCapsHoldOneBytePast) {
    const std::string start = "HTTP/1.1 200 OK\r\nX-Pad: ";
    const std::string end = "\r\nContent-Length: 2\r\n\r\n";
    const auto headOf = [&](std::size_t size) {
        return start + std::string(size - start.size() - end.size(), 'p') + end + "ok";
    };
    const auto interim = [](int count) {
        std::string bytes;
        for (int i = 0; i < count; ++i) {
            bytes += "HTTP/1.1 100 Continue\r\n\r\n";
        }
        return bytes + Ok("ok");
    };
    const struct {
        const char* name;
        std::string answer;
        bool read;
    } cases[] = {
        {"head of 64 KiB", headOf(64 * 1024), true},
        {"head of 64 KiB and one byte", headOf(64 * 1024 + 1), false},
        {"head of 1 MiB", headOf(1 << 20), false},
        {"32 interim answers", interim(32), true},
        {"33 interim answers", interim(33), false},
        {"10,000 interim answers", interim(10000), false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ScriptedServer server([&](const ReceivedRequest&) {
            return Reply{c.answer, After::kClose};
        });
        auto http = NewHttp();
        http->SetTimeouts(2000, 2000, 2000, 2000);
        DebugCapture debug;
        EXPECT_EQ(http->Get(server.Url(), cpNone), c.read ? "ok" : "");
        EXPECT_EQ(http->RawHeader.empty(), !c.read);
        if (!c.read) {
            EXPECT_NE(debug.Text().find("RecvReponse Fail! error:12183"), std::string::npos)
                << debug.Text();
        }
    }
}

// A chunk size line that never ends is refused rather than buffered.
TEST_F(Limits, EndlessChunkLineIsRefused) {
    ScriptedServer server([](const ReceivedRequest&) {
        return Endless("HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n5;ext=",
                       std::string(65536, 'x'));
    });
    auto http = NewHttp();
    http->SetTimeouts(5000, 5000, 5000, 5000);
    const PeakMemory peak;
    EXPECT_EQ(http->Get(server.Url(), cpNone), "");
    EXPECT_LE(peak.GrowthMiB(), 16);
}

// Each read stays under the receive timeout, yet the answer as a whole is cut
// off at its deadline: in the head or in the body, and the text is refused.
TEST_F(Limits, AnswerDeadlineCutsOffATricklingServer) {
    const struct {
        const char* name;
        std::string head; // sent at once, then one byte every 100 ms
        const char* line;
    } cases[] = {
        {"trickling head", "HTTP/1.1 200 OK\r\nX-Slow: ", "RecvReponse Fail! error:12002"},
        {"trickling body", "HTTP/1.1 200 OK\r\nContent-Length: 600\r\n\r\n",
         "RecvContent Fail! error:12002"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ScriptedServer server([&](const ReceivedRequest&) { return Dripping(c.head, 600, 100ms); });
        auto http = NewHttp();
        http->SetTimeouts(2000, 2000, 2000, 1000);
        ASSERT_TRUE(http->SetAnswerTimeout(500));
        DebugCapture debug;
        const auto started = std::chrono::steady_clock::now();
        EXPECT_EQ(http->Get(server.Url(), cpNone), "");
        // The server would drip for a minute.
        EXPECT_LT(std::chrono::steady_clock::now() - started, 30s);
        EXPECT_EQ(http->RawHeader, "");
        EXPECT_NE(debug.Text().find(c.line), std::string::npos) << debug.Text();
    }
}

// Without an answer timeout (the default) the same drip is read to its end;
// the step timeouts alone never fire. SetTimeouts leaves the answer timeout
// as it was, and a value below -1 is refused.
TEST_F(Limits, AnswerTimeoutIsOffByDefaultAndKeptBySetTimeouts) {
    ScriptedServer server([](const ReceivedRequest&) {
        return Dripping("HTTP/1.1 200 OK\r\nContent-Length: 5\r\n\r\n", 5, 100ms);
    });
    auto http = NewHttp();
    http->SetTimeouts(2000, 2000, 2000, 1000);
    EXPECT_EQ(http->Get(server.Url(), cpNone), "xxxxx");

    EXPECT_FALSE(http->SetAnswerTimeout(-2));
    ASSERT_TRUE(http->SetAnswerTimeout(250));
    http->SetTimeouts(2000, 2000, 2000, 1000);
    EXPECT_EQ(http->Get(server.Url(), cpNone), "");
}

// A body written to a server that never reads it is bounded too, with no
// send timeout at all.
TEST_F(Limits, AnswerDeadlineBoundsTheBodyWrite) {
    const LoopbackListener listener = ListenOnLoopback(4); // never accepts, never reads
    auto http = NewHttp();
    http->SetTimeouts(2000, 2000, 0, 0);
    ASSERT_TRUE(http->SetAnswerTimeout(500));
    const std::string body(32 << 20, 'w');
    DebugCapture debug;
    const auto started = std::chrono::steady_clock::now();
    EXPECT_EQ(http->Post("http://127.0.0.1:" + std::to_string(listener.Port) + "/", body, cpNone),
              "");
    EXPECT_LT(std::chrono::steady_clock::now() - started, 30s);
    EXPECT_EQ(http->RawHeader, "");
    ::close(listener.Fd);
}

} // namespace
