/*
 * Runs the server program under test as a child process, its standard output on a pipe the parent
 * reads. ServerProcess spawns it, takes the listening address from its first output line, and ends
 * it on Kill or destruction; RunServerCommand runs it to completion and collects its output,
 * optionally feeding standard input from a pipe filled before the spawn. In both the parent closes
 * its copy of the pipe's write end right after spawning, so reads reach end of file once the child
 * is gone.
 */
#include "ServerProcess.h"

#include "ChildProcess.h"

#include <csignal>
#include <fcntl.h>
#include <optional>
#include <stdexcept>
#include <sys/wait.h>
#include <unistd.h>

namespace devtest {

namespace {

using namespace std::chrono_literals;
using testsupport::Deadline;

Deadline In(std::chrono::seconds limit) {
    return std::chrono::steady_clock::now() + limit;
}

// A pipe whose ends close on exec; the child gets its own copy of one end.
struct Pipe {
    int Read = -1;
    int Write = -1;
    Pipe() {
        int fds[2];
        if (pipe2(fds, O_CLOEXEC) != 0) {
            throw std::runtime_error("pipe failed");
        }
        Read = fds[0];
        Write = fds[1];
    }
    ~Pipe() {
        CloseWrite();
        if (Read >= 0) {
            close(Read);
        }
    }
    Pipe(const Pipe&) = delete;
    Pipe& operator=(const Pipe&) = delete;
    // Safe to call twice: the end is marked closed after the first call.
    void CloseWrite() {
        if (Write >= 0) {
            close(Write);
        }
        Write = -1;
    }
};

std::vector<std::string> WithProgram(const std::vector<std::string>& args) {
    std::vector<std::string> all{ServerPath()};
    all.insert(all.end(), args.begin(), args.end());
    return all;
}

} // namespace

std::string ServerPath() {
    return TARVO_DEVSERVER_PATH;
}

ServerProcess::ServerProcess(std::vector<std::string> args, const std::string& errorLog) {
    Pipe out;
    int log = -1;
    if (!errorLog.empty()) {
        // Opened in the parent and truncated; the child receives it as standard error, and the
        // parent closes its own copy on success and on failure alike.
        log = open(errorLog.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        if (log < 0) {
            throw std::runtime_error("cannot write " + errorLog);
        }
    }
    try {
        FPid = testsupport::SpawnProcess(WithProgram(args), out.Write, log);
    } catch (...) {
        if (log >= 0) {
            close(log);
        }
        throw;
    }
    if (log >= 0) {
        close(log);
    }
    out.CloseWrite();

    // The first line names the address.
    const std::string line = testsupport::ReadUntil(out.Read, In(20s), true);
    const std::string prefix = "listening on ";
    const auto eol = line.find('\n');
    if (line.rfind(prefix, 0) != 0 || eol == std::string::npos) {
        Kill(SIGKILL);
        throw std::runtime_error("the server did not start: \"" + line + "\"");
    }
    FAddress = line.substr(prefix.size(), eol - prefix.size());
}

ServerProcess::~ServerProcess() {
    Kill(SIGTERM);
}

void ServerProcess::Kill(int signal) {
    if (FPid <= 0) {
        return;
    }
    testsupport::EndChild(FPid, signal, 10s);
    // Marked ended, so a later Kill or the destructor does nothing.
    FPid = -1;
}

int RunServerCommand(const std::vector<std::string>& args, std::string* output,
                     const std::optional<std::string>& input) {
    Pipe out;
    std::optional<Pipe> in;
    if (input) {
        // Fits the pipe's buffer: written whole before the program starts.
        in.emplace();
        if (write(in->Write, input->data(), input->size()) != static_cast<ssize_t>(input->size())) {
            throw std::runtime_error("cannot write the program's input");
        }
        // Closing the write end lets the child read end of file after the text.
        in->CloseWrite();
    }
    const pid_t pid =
        testsupport::SpawnProcess(WithProgram(args), out.Write, -1, nullptr, in ? in->Read : -1);
    out.CloseWrite();
    // One 30 s deadline covers both reading the output and waiting for the exit.
    const Deadline end = In(30s);
    const std::string text = testsupport::ReadUntil(out.Read, end, false);
    int status = 0;
    if (!testsupport::WaitChild(pid, end, status)) {
        kill(pid, SIGKILL);
        waitpid(pid, &status, 0);
        // On timeout the child is killed and reaped, and `output` is left untouched.
        return -1;
    }
    if (output) {
        *output = text;
    }
    // A child ended by a signal also yields -1.
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

} // namespace devtest
