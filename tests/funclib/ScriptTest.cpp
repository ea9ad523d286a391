// RunJavaScript: values as GBK text, errors to the debug channel, and a
// bounded run time, heap and value, in a helper program of its own.
#include "CodePage.h"
#include "FuncLib.h"
#include "TestUtil.h"

#include <atomic>
#include <chrono>
#include <dirent.h>
#include <dlfcn.h>
#include <filesystem>
#include <future>
#include <gtest/gtest.h>
#include <memory>
#include <mutex>
#include <optional>
#include <sstream>
#include <string>
#include <sys/resource.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

using funclibtest::ReadFile;
using funclibtest::ScopedEnv;
using funclibtest::TempDir;

struct ScriptCase {
    std::u8string script;
    std::u8string expression;
    std::u8string expected;
};

class RunJavaScriptTest : public ::testing::TestWithParam<ScriptCase> {};

// Each of the script, the expression and the expected value is written in UTF-8 and converted with
// Gbk before the call, so the case with Chinese text checks the GBK conversion in both directions.
// That case gives "中文2", so the script counted two characters, not the four GBK bytes.
TEST_P(RunJavaScriptTest, ValueAsText) {
    const ScriptCase& c = GetParam();
    EXPECT_EQ(Funclib::RunJavaScript(Gbk(c.script), Gbk(c.expression)), Gbk(c.expected));
}

INSTANTIATE_TEST_SUITE_P(
    Cases, RunJavaScriptTest,
    ::testing::Values(ScriptCase{u8"var a = 2;", u8"a * 21", u8"42"},
                      ScriptCase{u8"function f(s) { return s + '!'; }", u8"f('ok')", u8"ok!"},
                      ScriptCase{u8"var s = '中文';", u8"s + s.length", u8"中文2"},
                      ScriptCase{u8"", u8"'a' + 1.5", u8"a1.5"},
                      ScriptCase{u8"", u8"[1, 2].join('-')", u8"1-2"},
                      ScriptCase{u8"", u8"true", u8"true"},
                      // No value at all is the empty text.
                      ScriptCase{u8"", u8"null", u8""}, ScriptCase{u8"var x;", u8"x", u8""}));

// The global declared by the first call is unknown to the second. typeof is used because it yields
// "undefined" for a name that was never declared. A bare reference would raise a ReferenceError,
// which also gives empty text, so that test could not tell the two cases apart.
TEST(RunJavaScript, EachCallStartsAFreshEngine) {
    EXPECT_EQ(Funclib::RunJavaScript("var kept = 1;", "kept"), "1");
    EXPECT_EQ(Funclib::RunJavaScript("", "typeof kept"), "undefined");
}

struct FailureCase {
    std::string script;
    std::string expression;
    // Any part of the logged text may hold this; it need not match the whole line.
    std::string message; // part of the debug line
};

class RunJavaScriptFailureTest : public ::testing::TestWithParam<FailureCase> {};

// NETVANE_DEBUG points the debug channel at a file in a temporary folder. Every failure must
// return empty text and leave a line that begins with "RunJavaScript " and ends with a line feed.
TEST_P(RunJavaScriptFailureTest, EmptyTextAndDebugLine) {
    const TempDir dir;
    const std::string log = dir / "debug.log";
    const ScopedEnv debug("NETVANE_DEBUG", log);
    const FailureCase& c = GetParam();
    EXPECT_EQ(Funclib::RunJavaScript(c.script, c.expression), "");
    const std::string lines = ReadFile(log);
    // rfind with start position 0 can match only at position 0, so this is a starts-with check.
    EXPECT_EQ(lines.rfind("RunJavaScript ", 0), 0u) << lines;
    EXPECT_NE(lines.find(c.message), std::string::npos) << lines;
    EXPECT_EQ(lines.back(), '\n');
}

// In the last case the value's toString throws 1. Turning the value into text fails, and the
// thrown 1 is logged as a script error would be.
INSTANTIATE_TEST_SUITE_P(
    Cases, RunJavaScriptFailureTest,
    ::testing::Values(FailureCase{"var = ;", "1", "SyntaxError"},
                      FailureCase{"", "1 +", "SyntaxError"},
                      FailureCase{"throw new Error('boom');", "1", "Error: boom"},
                      FailureCase{"", "missing()", "ReferenceError"},
                      FailureCase{"", "({toString: function () { throw 1; }})", "1"}));

// With a 300 ms limit, the endless loop must end with empty text and a "timed out" line well
// inside the 5 second bound checked below.
TEST(RunJavaScript, EndlessLoopIsStopped) {
    const TempDir dir;
    const std::string log = dir / "debug.log";
    const ScopedEnv debug("NETVANE_DEBUG", log);
    const ScopedEnv limit("NETVANE_SCRIPT_TIMEOUT_MS", "300");
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(Funclib::RunJavaScript("for (;;) {}", "1"), "");
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
    EXPECT_NE(ReadFile(log).find("RunJavaScript timed out"), std::string::npos);
}

// The programs this process started that still run, as paths of their
// program files.
std::vector<std::filesystem::path> ChildPrograms() {
    std::vector<std::filesystem::path> programs;
    // The parent id is compared as text with the fourth field of each /proc/<pid>/stat, so the pid
    // is kept as a string.
    const std::string self = std::to_string(::getpid());
    for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
        const std::string name = entry.path().filename().string();
        // Only all-digit entries of /proc are processes; others, such as "self", are skipped.
        if (name.find_first_not_of("0123456789") != std::string::npos) {
            continue;
        }
        // "pid (comm) state ppid ...": the comm may hold blanks and parentheses.
        const std::string stat = ReadFile(entry.path() / "stat");
        // The last ')' closes the comm. The text after it begins " state ppid", so reading two
        // words gives the state and the parent. For "1234 (a) b) S 1000 ..." that is "S" and
        // "1000".
        const std::size_t close = stat.rfind(')');
        if (close == std::string::npos) {
            continue;
        }
        std::istringstream rest(stat.substr(close + 1));
        std::string state;
        std::string parent;
        rest >> state >> parent;
        std::error_code ec;
        // The error_code form keeps a process whose exe link cannot be read from throwing. Such a
        // process is then left out by the !ec test.
        const auto program = std::filesystem::read_symlink(entry.path() / "exe", ec);
        if (parent == self && !ec) {
            programs.push_back(program);
        }
    }
    return programs;
}

// The folder of the netvane library file this process loaded.
std::filesystem::path LibraryFolder() {
    // dladdr finds the loaded object that holds RunJavaScript's code. If it fails, the empty path
    // returned cannot equal the helper's folder, so the check below fails.
    Dl_info info{};
    if (::dladdr(reinterpret_cast<const void*>(&Funclib::RunJavaScript), &info) == 0) {
        return {};
    }
    // canonical resolves links, so the folder can be compared with the resolved path that /proc
    // gives for the helper.
    return std::filesystem::canonical(info.dli_fname).parent_path();
}

TEST(RunJavaScript, RunsInTheHelperBesideTheLibrary) {
    const auto helpers = [] {
        auto programs = ChildPrograms();
        std::erase_if(programs, [](const auto& p) { return p.filename() != "netvane-script"; });
        return programs;
    };
    // No helper may run before the call starts, so whichever one is seen later belongs to this
    // call.
    ASSERT_TRUE(helpers().empty());
    // A run that ends only at its time limit, long enough to be seen.
    const ScopedEnv limit("NETVANE_SCRIPT_TIMEOUT_MS", "3000");
    auto run =
        std::async(std::launch::async, [] { return Funclib::RunJavaScript("for (;;) {}", "1"); });
    std::vector<std::filesystem::path> seen;
    // Polls every 10 ms until a helper shows up or the run ends. The 3000 ms limit leaves many
    // polls in which to catch it.
    while (seen.empty() &&
           run.wait_for(std::chrono::milliseconds(10)) == std::future_status::timeout) {
        seen = helpers();
    }
    EXPECT_EQ(run.get(), "");
    // Exactly one helper ran for the call, and its program sits in the same folder as the library.
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].parent_path(), LibraryFolder());
    // The stopped helper was waited for.
    EXPECT_TRUE(helpers().empty());
}

TEST(RunJavaScript, ScriptAndExpressionOfAnySize) {
    // Far more than a pipe holds at once.
    std::string script;
    // 200000 lines of 8 bytes each make a 1,600,000 byte script, and n must count every line.
    for (int i = 0; i < 200000; ++i) {
        script += "n += 1;\n";
    }
    EXPECT_EQ(Funclib::RunJavaScript("var n = 0;\n" + script, "n"), "200000");
    // The same 300000 byte name is both declared and evaluated, so the expression crosses over at
    // full length too.
    const std::string longName(300000, 'v');
    EXPECT_EQ(Funclib::RunJavaScript("var " + longName + " = 'found';", longName), "found");
}

struct SizeCase {
    const char* label;
    std::size_t length; // of the value, in bytes
    // True when the value must come back whole; false when it must be refused.
    bool returned;
};

class RunJavaScriptValueSize : public ::testing::TestWithParam<SizeCase> {};

TEST_P(RunJavaScriptValueSize, ValuesUpTo1MiB) {
    const TempDir dir;
    const std::string log = dir / "debug.log";
    const ScopedEnv debug("NETVANE_DEBUG", log);
    const SizeCase& c = GetParam();
    // s doubles until it is at least n long and is then cut to n. For 1048576 that takes 20
    // doublings. For 1048577 one more doubling gives 2097152 characters before the cut.
    const std::string value = Funclib::RunJavaScript(
        "var n = " + std::to_string(c.length) + "; var s = 'x'; while (s.length < n) s += s;",
        "s.substring(0, n)");
    if (c.returned) {
        EXPECT_EQ(value, std::string(c.length, 'x'));
        // A value that is returned leaves nothing in the log.
        EXPECT_EQ(ReadFile(log), "");
    } else {
        EXPECT_EQ(value, "");
        EXPECT_NE(ReadFile(log).find("RunJavaScript the value is longer than 1048576 bytes"),
                  std::string::npos)
            << ReadFile(log);
    }
}

// The fourth argument names each instance after its label in test output.
INSTANTIATE_TEST_SUITE_P(Cases, RunJavaScriptValueSize,
                         ::testing::Values(SizeCase{"one_mebibyte", 1u << 20, true},
                                           SizeCase{"one_byte_more", (1u << 20) + 1, false},
                                           SizeCase{"eight_mebibytes", 8u << 20, false}),
                         [](const auto& param) { return std::string(param.param.label); });

struct GreedyCase {
    const char* label;
    const char* script;
};

class RunJavaScriptGreedy : public ::testing::TestWithParam<GreedyCase> {};

// Scripts that allocate without end fail as other errors do, at the heap
// limit (32 MiB here) rather than at the time limit.
TEST_P(RunJavaScriptGreedy, StopsAtTheHeapLimit) {
    const TempDir dir;
    const std::string log = dir / "debug.log";
    const ScopedEnv debug("NETVANE_DEBUG", log);
    // A 32 MiB heap paired with a ten minute time limit means only the heap limit can end these
    // runs in practice.
    const ScopedEnv heap("NETVANE_SCRIPT_HEAP_MIB", "32");
    const ScopedEnv limit("NETVANE_SCRIPT_TIMEOUT_MS", "600000");
    EXPECT_EQ(Funclib::RunJavaScript(GetParam().script, "1"), "");
    // The whole log must be this one line, so no timeout or other message may come before or after
    // it.
    EXPECT_EQ(ReadFile(log), "RunJavaScript Error: alloc failed\n");
    // No helper of this process grew far past the limit (the sanitizer's
    // own bookkeeping would blur the figure).
#if !defined(__SANITIZE_ADDRESS__)
    rusage usage{};
    // RUSAGE_CHILDREN reports the largest resident size, in kilobytes, of any child that ended and
    // was waited for, helpers of earlier tests included. 96 * 1024 is 96 MiB, three times the heap
    // limit.
    ASSERT_EQ(::getrusage(RUSAGE_CHILDREN, &usage), 0);
    EXPECT_LT(usage.ru_maxrss, 96L * 1024) << "KiB";
#endif
}

INSTANTIATE_TEST_SUITE_P(
    Cases, RunJavaScriptGreedy,
    ::testing::Values(GreedyCase{"doubling_text", "var s = 'x'; for (;;) s = s + s;"},
                      GreedyCase{"growing_array", "var a = []; for (var i = 0;; i++) a[i] = i;"},
                      GreedyCase{"many_objects",
                                 "var a = []; for (;;) a.push({k: a.length, t: 'v' + a.length});"},
                      GreedyCase{"buffers", "var a = []; for (;;) a.push(new Uint8Array(65536));"}),
    [](const auto& param) { return std::string(param.param.label); });

TEST(RunJavaScript, WorksWhileOtherThreadsHoldLocksAndAllocate) {
    std::mutex held;
    // The main thread owns the mutex throughout, so every try_lock below fails and the busy
    // threads only contend and allocate.
    std::unique_lock hold(held); // held for the whole test
    std::atomic<bool> stop{false};
    std::vector<std::thread> busy;
    for (int i = 0; i < 2; ++i) {
        busy.emplace_back([&stop, &held] {
            while (!stop) {
                // Each pass allocates 100 strings of 1000 to 1099 bytes and frees them again.
                auto blocks = std::make_unique<std::vector<std::string>>();
                for (int j = 0; j < 100; ++j) {
                    blocks->emplace_back(1000 + j, 'b');
                }
                if (held.try_lock()) {
                    held.unlock();
                }
            }
        });
    }
    // Three threads each make five calls. The value t * 100 + i, for example 203 for t = 2 and i =
    // 3, shows each result reached the call that asked for it.
    std::vector<std::future<std::vector<std::string>>> runs;
    for (int t = 0; t < 3; ++t) {
        runs.push_back(std::async(std::launch::async, [t] {
            std::vector<std::string> values;
            for (int i = 0; i < 5; ++i) {
                values.push_back(Funclib::RunJavaScript("var t = " + std::to_string(t) + ";",
                                                        "t * 100 + " + std::to_string(i)));
            }
            return values;
        }));
    }
    for (int t = 0; t < 3; ++t) {
        const auto values = runs[static_cast<std::size_t>(t)].get();
        ASSERT_EQ(values.size(), 5u);
        for (int i = 0; i < 5; ++i) {
            EXPECT_EQ(values[static_cast<std::size_t>(i)], std::to_string(t * 100 + i));
        }
    }
    // stop must be set before joining, or the busy threads would loop forever. They hold stop and
    // held by reference, so they must be joined before those go out of scope.
    stop = true;
    for (auto& thread : busy) {
        thread.join();
    }
}

} // namespace
