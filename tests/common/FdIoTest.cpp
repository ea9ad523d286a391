// File descriptors: the guard closes what it holds exactly once, and the
// write loop puts a whole buffer through a pipe however the kernel splits it.
#include "UniqueFd.h"
#include "WriteAll.h"

#include <array>
#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstddef>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <string>
#include <sys/time.h>
#include <unistd.h>
#include <utility>

namespace {

using tarvo::fd::UniqueFd;
using tarvo::fd::WriteAll;

bool IsOpen(int fd) {
    return ::fcntl(fd, F_GETFD) != -1;
}

struct Pipe {
    UniqueFd Read;
    UniqueFd Write;
};

Pipe MakePipe(int flags = 0) {
    std::array<int, 2> fds{};
    if (::pipe2(fds.data(), O_CLOEXEC | flags) != 0) {
        return {};
    }
    return {UniqueFd(fds[0]), UniqueFd(fds[1])};
}

std::string ReadAvailable(int fd) {
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK);
    std::string out;
    std::array<char, 4096> buffer{};
    for (ssize_t got; (got = ::read(fd, buffer.data(), buffer.size())) > 0;) {
        out.append(buffer.data(), static_cast<std::size_t>(got));
    }
    return out;
}

std::string Pattern(std::size_t size) {
    std::string text(size, '\0');
    for (std::size_t i = 0; i < size; ++i) {
        text[i] = static_cast<char>(i * 7 % 251);
    }
    return text;
}

TEST(UniqueFd, ClosesWhatItHoldsOnce) {
    Pipe pipe = MakePipe();
    ASSERT_TRUE(pipe.Read && pipe.Write);
    const int readFd = pipe.Read.Get();
    const int writeFd = pipe.Write.Get();

    { // the end of the scope closes
        const UniqueFd scoped(pipe.Read.Release());
        EXPECT_FALSE(pipe.Read);
        EXPECT_TRUE(IsOpen(readFd));
    }
    EXPECT_FALSE(IsOpen(readFd));

    // A move hands the descriptor over; the moved-to guard's own is closed.
    Pipe other = MakePipe();
    const int otherRead = other.Read.Get();
    UniqueFd taker(other.Read.Release());
    taker = std::move(pipe.Write);
    EXPECT_FALSE(IsOpen(otherRead));
    EXPECT_EQ(taker.Get(), writeFd);
    EXPECT_EQ(pipe.Write.Get(), -1);
    EXPECT_TRUE(IsOpen(writeFd));

    // Reset closes the old one and holds the new one.
    const int otherWrite = other.Write.Get();
    taker.Reset(other.Write.Release());
    EXPECT_FALSE(IsOpen(writeFd));
    EXPECT_EQ(taker.Get(), otherWrite);

    // Close reports a failed close, and a second Close does nothing.
    ASSERT_EQ(::close(otherWrite), 0); // closed behind the guard's back
    EXPECT_FALSE(taker.Close());
    EXPECT_FALSE(taker);
    EXPECT_TRUE(taker.Close());
}

TEST(WriteAll, WritesEverythingOrReportsTheFailure) {
    const struct {
        const char* What;
        std::size_t Size;
        bool ReadEndOpen;
        bool Ok;
    } cases[] = {
        {"nothing to write", 0, true, true},
        {"one byte", 1, true, true},
        {"less than the pipe holds", 3000, true, true},
        {"nothing to write, nobody reading", 0, false, true},
        {"nobody reading", 10, false, false},
    };
    const auto previous = std::signal(SIGPIPE, SIG_IGN);
    for (const auto& c : cases) {
        Pipe pipe = MakePipe();
        ASSERT_TRUE(pipe.Read && pipe.Write);
        if (!c.ReadEndOpen) {
            pipe.Read.Close();
        }
        const std::string data = Pattern(c.Size);
        EXPECT_EQ(WriteAll(pipe.Write.Get(), data), c.Ok) << c.What;
        if (c.ReadEndOpen) {
            EXPECT_EQ(ReadAvailable(pipe.Read.Get()), data) << c.What;
        }
    }
    std::signal(SIGPIPE, previous);
    EXPECT_FALSE(WriteAll(-1, "x"));
}

TEST(WriteAll, AFailureAfterAPartialWriteKeepsWhatWasWritten) {
    // A full non-blocking pipe takes part of the buffer, then refuses.
    Pipe pipe = MakePipe(O_NONBLOCK);
    ASSERT_TRUE(pipe.Read && pipe.Write);
    const int capacity = ::fcntl(pipe.Write.Get(), F_SETPIPE_SZ, 4096);
    ASSERT_GT(capacity, 0);
    const std::string data = Pattern(static_cast<std::size_t>(capacity) * 3);
    EXPECT_FALSE(WriteAll(pipe.Write.Get(), data));
    EXPECT_EQ(ReadAvailable(pipe.Read.Get()), data.substr(0, static_cast<std::size_t>(capacity)));
}

// The interval timer's handler is the only reader of the pipe: each write
// that blocks on the full pipe is interrupted, returning a partial count or
// failing with EINTR, and only the retries get the whole buffer through.
constexpr std::size_t kInterruptedSize = 256 * 1024;
std::array<char, kInterruptedSize + 1> GDrained{};
std::atomic<std::size_t> GDrainedSize = 0;
std::atomic<int> GDrainFd = -1;

void Drain(int) {
    const int saved = errno;
    const std::size_t done = GDrainedSize.load();
    const ssize_t got = ::read(GDrainFd.load(), GDrained.data() + done, GDrained.size() - done);
    if (got > 0) {
        GDrainedSize = done + static_cast<std::size_t>(got);
    }
    errno = saved;
}

TEST(WriteAll, RetriesAfterInterruptedAndPartialWrites) {
    Pipe pipe = MakePipe();
    ASSERT_TRUE(pipe.Read && pipe.Write);
    const int capacity = ::fcntl(pipe.Write.Get(), F_SETPIPE_SZ, 4096);
    ASSERT_GT(capacity, 0);
    ::fcntl(pipe.Read.Get(), F_SETFL, O_NONBLOCK);
    GDrainFd = pipe.Read.Get();
    GDrainedSize = 0;

    struct sigaction action {};
    action.sa_handler = Drain; // no SA_RESTART: a blocked write is interrupted
    sigemptyset(&action.sa_mask);
    struct sigaction previous {};
    ASSERT_EQ(::sigaction(SIGALRM, &action, &previous), 0);
    itimerval every{{0, 500}, {0, 500}};
    ASSERT_EQ(::setitimer(ITIMER_REAL, &every, nullptr), 0);

    const std::string data = Pattern(kInterruptedSize);
    const bool ok = WriteAll(pipe.Write.Get(), data);

    itimerval stop{};
    ::setitimer(ITIMER_REAL, &stop, nullptr);
    ::sigaction(SIGALRM, &previous, nullptr);

    EXPECT_TRUE(ok);
    std::string received(GDrained.data(), GDrainedSize.load());
    received += ReadAvailable(pipe.Read.Get());
    EXPECT_EQ(received.size(), data.size());
    EXPECT_TRUE(received == data) << "bytes lost, repeated or out of order";
}

} // namespace
