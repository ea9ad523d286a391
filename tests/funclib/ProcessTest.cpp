// WaitForExec: words split as a shell splits them, the wait bounded by the
// timeout, the child reaped either way.
#include "FuncLib.h"
#include "TestUtil.h"

#include <cerrno>
#include <chrono>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <signal.h>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace {

using funclibtest::ReadFile;
using funclibtest::TempDir;

// True when `pid` names a process that has not been reaped (running or zombie).
bool Exists(std::uint32_t pid) {
    // Signal 0 checks only that the id can be signalled; a zombie still counts, so only reaping
    // makes this false.
    return ::kill(static_cast<pid_t>(pid), 0) == 0;
}

// Returns the state letter from the process's stat line, or NUL when the file cannot be read or
// the line is too short.
char ProcessState(std::uint32_t pid) {
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string line;
    if (!std::getline(stat, line)) {
        return '\0';
    }
    // The name in parentheses may itself contain ')', so the last one is used; in "12 (sleep) S 1"
    // the state S sits two characters after it.
    const std::size_t close = line.rfind(')');
    return close != std::string::npos && close + 2 < line.size() ? line[close + 2] : '\0';
}

// Waits up to `limit` for `pid` to be gone entirely (ended and reaped).
bool GoneWithin(std::uint32_t pid, std::chrono::milliseconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    // Polls every 10 ms until the id disappears or the limit passes.
    while (std::chrono::steady_clock::now() < deadline) {
        if (!Exists(pid)) {
            return true;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
}

TEST(WaitForExec, WaitsForProcessThatEnds) {
    // A nonzero exit status still gives the process id; only a failed start gives 0.
    const std::uint32_t pid = Funclib::WaitForExec("/bin/sh -c 'exit 3'", 10000, 1);
    ASSERT_NE(pid, 0u);
    EXPECT_FALSE(Exists(pid)); // ended and reaped before the call returned
}

TEST(WaitForExec, ResultIsTheProcessId) {
    const TempDir dir;
    const std::string out = dir / "pid";
    // In sh -c, $$ is the shell's own id, so a match shows the returned id is the process the
    // command started.
    const std::uint32_t pid = Funclib::WaitForExec("/bin/sh -c 'echo $$ > " + out + "'", 10000, 0);
    ASSERT_NE(pid, 0u);
    EXPECT_EQ(ReadFile(out), std::to_string(pid) + "\n");
}

struct WordsCase {
    std::string arguments; // after the script that prints them
    std::string printed;   // each argument followed by "|"
};

class WaitForExecWordsTest : public ::testing::TestWithParam<WordsCase> {};

TEST_P(WaitForExecWordsTest, SplitsLikeAShell) {
    const TempDir dir;
    const std::string out = dir / "args";
    const std::string command =
        "/bin/sh -c 'printf \"%s|\" \"$@\" > " + out + "' sh " + GetParam().arguments;
    ASSERT_NE(Funclib::WaitForExec(command, 10000, 0), 0u);
    EXPECT_EQ(ReadFile(out), GetParam().printed);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, WaitForExecWordsTest,
    ::testing::Values(WordsCase{"a  b\tc", "a|b|c|"}, WordsCase{"\"a b\" 'c d'", "a b|c d|"},
                      WordsCase{"a\\ b c\\\\d", "a b|c\\d|"},
                      WordsCase{"\"q\\\"uote\" 'no\\escape'", "q\"uote|no\\escape|"},
                      WordsCase{"\"\" x ''", "|x||"}, // empty words count
                      WordsCase{"pre\"mid dle\"post", "premid dlepost|"},
                      WordsCase{"'$HOME' * ;", "$HOME|*|;|"})); // no expansion, no operators

TEST(WaitForExec, TimeoutLeavesProcessRunning) {
    const auto start = std::chrono::steady_clock::now();
    const std::uint32_t pid = Funclib::WaitForExec("/bin/sleep 30", 200, 0);
    const auto waited = std::chrono::steady_clock::now() - start;
    ASSERT_NE(pid, 0u);
    // The lower bound leaves 10 ms for clock rounding against the 200 ms timeout.
    EXPECT_GE(waited, std::chrono::milliseconds(190));
    EXPECT_LT(waited, std::chrono::seconds(10));
    EXPECT_TRUE(Exists(pid));
    // After the timeout the child is still running, neither ended nor left as a zombie.
    EXPECT_NE(ProcessState(pid), 'Z');
    // Once it ends it is reaped, not left as a zombie.
    ASSERT_EQ(::kill(static_cast<pid_t>(pid), SIGTERM), 0);
    // The test never waits on the child, so its disappearance after SIGTERM shows it is reaped
    // elsewhere.
    EXPECT_TRUE(GoneWithin(pid, std::chrono::seconds(10)));
}

TEST(WaitForExec, DescriptorsAreNotInherited) {
    const TempDir dir;
    const std::string out = dir / "fds";
    // A descriptor without close-on-exec.
    const int fd = ::open("/dev/null", O_RDONLY);
    // Descriptors 0 to 2 are the standard streams; a new one at 3 or above tests only the extra
    // descriptor.
    ASSERT_GE(fd, 3);
    const std::string command = "/bin/sh -c 'test -e /proc/self/fd/" + std::to_string(fd) +
                                " && echo inherited > " + out + " || echo closed > " + out + "'";
    EXPECT_NE(Funclib::WaitForExec(command, 10000, 0), 0u);
    ::close(fd);
    EXPECT_EQ(ReadFile(out), "closed\n");
}

TEST(WaitForExec, SearchesPath) {
    // A name without a slash must be found through PATH.
    const std::uint32_t pid = Funclib::WaitForExec("true", 10000, 0);
    EXPECT_NE(pid, 0u);
}

class WaitForExecFailureTest : public ::testing::TestWithParam<std::string> {};

TEST_P(WaitForExecFailureTest, ZeroWhenNotStarted) {
    EXPECT_EQ(Funclib::WaitForExec(GetParam(), 1000, 0), 0u);
}

INSTANTIATE_TEST_SUITE_P(Cases, WaitForExecFailureTest,
                         ::testing::Values("", "   ", "/no/such/program", "no-such-program-x",
                                           "/bin/sh -c 'unterminated", "\"open", "''"));

TEST(WaitForExec, ZeroForFileThatIsNotExecutable) {
    const TempDir dir;
    funclibtest::WriteFile(dir / "plain", "#!/bin/sh\nexit 0\n");
    // The content is a runnable script, so the zero must come from the file's permissions rather
    // than its text.
    EXPECT_EQ(Funclib::WaitForExec(dir / "plain", 1000, 0), 0u);
}

} // namespace
