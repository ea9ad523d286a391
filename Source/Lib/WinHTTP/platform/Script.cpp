/*
 * Runs a script and an expression in a separate helper process and turns its reply into a
 * ScriptResult. EvaluateScript finds the helper, joins a socket pair to the helper's standard
 * input and a pipe to its standard output, and spawns it. One poll loop then writes the
 * length-prefixed input without blocking and reads the reply under a deadline and a size cap.
 * Unless the helper's output reached its end, the helper is killed, and in every case it is reaped
 * before the reply's leading status byte is checked.
 */
#include "platform/Script.h"

#include "UniqueFd.h"
#include "platform/Module.h"
#include "platform/Process.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <chrono>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>
#include <utility>

namespace Funclib::platform {
namespace {

// The first byte of the helper's reply: this one marks a value and kError an error message. Any
// other first byte counts as an engine failure.
constexpr char kOk = 'V';
constexpr char kError = 'E';

using tarvo::fd::UniqueFd;

} // namespace

std::string ScriptHelperPath() {
    return LibraryCompanionPath(NETVANE_SCRIPT_HELPER, NETVANE_LIBEXEC_FROM_LIBDIR, X_OK);
}

ScriptResult EvaluateScript(std::string_view script, std::string_view expression,
                            std::uint32_t timeoutMs) {
    // An empty path means the helper was found in neither place, so nothing is spawned.
    const std::string helper = ScriptHelperPath();
    if (helper.empty()) {
        return {false, "cannot find the script helper " NETVANE_SCRIPT_HELPER};
    }

    std::array<int, 2> in{};
    std::array<int, 2> out{};
    // Only the input side is a socket, so writes to it can use send with MSG_NOSIGNAL. The output
    // side is a plain pipe drained with read.
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, in.data()) != 0) {
        return {false, "cannot create a pipe"};
    }
    UniqueFd toHelper(in[0]);
    UniqueFd helperIn(in[1]);
    if (::pipe2(out.data(), O_CLOEXEC) != 0) {
        return {false, "cannot create a pipe"};
    }
    UniqueFd fromHelper(out[0]);
    UniqueFd helperOut(out[1]);

    // The helper's input is a socket, so that a helper that ends early cannot
    // raise SIGPIPE here; standard error stays the caller's.
    const pid_t pid = Spawn({helper}, false, helperIn.Get(), helperOut.Get());
    // The parent drops its copies of the child's ends. Otherwise read on fromHelper could never
    // return 0, and a finished helper would look like a timeout.
    helperIn.Reset();
    helperOut.Reset();
    if (pid < 0) {
        return {false, "cannot start the script engine"};
    }
    ::fcntl(toHelper.Get(), F_SETFL, O_NONBLOCK);

    // The length prefix tells the helper where the script ends and the expression begins: script
    // "a=1;" with expression "a" becomes "4\na=1;a".
    std::string input = std::to_string(script.size()) + '\n';
    input.append(script);
    input.append(expression);
    std::size_t sent = 0;

    // Hand over the input and read the answer until the helper closes its
    // end, time runs out or the answer grows past the limit.
    using Clock = std::chrono::steady_clock;
    const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
    const std::size_t answerLimit = 1 + kScriptResultLimit; // with the status byte
    std::string answer;
    bool complete = false;
    bool timedOut = false;
    bool tooLong = false;
    std::array<char, 65536> buffer{};
    while (true) {
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
        if (left <= 0) {
            timedOut = true;
            break;
        }
        std::array<pollfd, 2> entries{pollfd{fromHelper.Get(), POLLIN, 0},
                                      pollfd{toHelper.Get(), POLLOUT, 0}};
        // After toHelper is reset its descriptor is negative, so only the output is polled.
        const nfds_t count = toHelper.Get() >= 0 ? 2 : 1;
        // Each wait lasts at most a second, so the deadline is rechecked regularly; with 2500 ms
        // left the wait is 1000 ms.
        const int ready =
            ::poll(entries.data(), count, static_cast<int>(std::min<long long>(left, 1000)));
        if (ready < 0 && errno != EINTR) {
            break;
        }
        // An interrupted or empty wait goes back to the deadline check.
        if (ready <= 0) {
            continue;
        }
        if (count == 2 && entries[1].revents != 0) {
            const ssize_t put = ::send(toHelper.Get(), input.data() + sent, input.size() - sent,
                                       MSG_NOSIGNAL | MSG_DONTWAIT);
            if (put > 0) {
                sent += static_cast<std::size_t>(put);
            }
            // All sent, or the helper stopped reading: its input ends here.
            if (sent == input.size() || (put < 0 && errno != EAGAIN && errno != EINTR)) {
                toHelper.Reset();
            }
        }
        // Output is read in the same rounds as input is sent, so a helper that writes before it
        // has read everything cannot block against this loop.
        if (entries[0].revents == 0) {
            continue;
        }
        const ssize_t got = ::read(fromHelper.Get(), buffer.data(), buffer.size());
        if (got < 0 && errno == EINTR) {
            continue;
        }
        // Only end of output (got == 0) sets complete. A read error leaves it false, so the helper
        // is killed and the run fails.
        if (got <= 0) {
            complete = got == 0;
            break;
        }
        answer.append(buffer.data(), static_cast<std::size_t>(got));
        // The limit includes the status byte, and reading stops as soon as it is exceeded,
        // whatever the helper still has to send.
        if (answer.size() > answerLimit) {
            tooLong = true;
            break;
        }
    }
    toHelper.Reset();
    fromHelper.Reset();
    // A helper whose output has not ended may still be running, and SIGKILL ensures the waitpid
    // below returns.
    if (!complete) {
        ::kill(pid, SIGKILL);
    }
    int status = 0;
    // The child is reaped on every path, with a retry on EINTR, so no zombie is left.
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }

    if (timedOut) {
        return {false, "timed out after " + std::to_string(timeoutMs) + " ms"};
    }
    if (tooLong) {
        return {false, "the value is longer than " + std::to_string(kScriptResultLimit) + " bytes"};
    }
    const bool exitedCleanly = WIFEXITED(status) && WEXITSTATUS(status) == 0;
    // A clean exit is not enough: the reply must also start with one of the two status bytes.
    if (!complete || !exitedCleanly || answer.empty() ||
        (answer[0] != kOk && answer[0] != kError)) {
        return {false, "the script engine failed"};
    }
    // The status byte is stripped: "V42" gives ok with text "42", and "Eboom" gives an error with
    // text "boom".
    return {answer[0] == kOk, answer.substr(1)};
}

} // namespace Funclib::platform
