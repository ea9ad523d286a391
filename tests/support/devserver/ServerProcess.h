// Runs tarvo-devserver as a child process for the tests: starts it, reads
// the address it listens on from its first output line, and ends it.
#pragma once

#include "TempDir.h"

#include <optional>
#include <string>
#include <sys/types.h>
#include <vector>

namespace devtest {

// The program under test.
std::string ServerPath();

class ServerProcess {
public:
    // Starts the server with `args` (after the program name), its standard
    // error into the file `errorLog` when one is named, and waits up to 20 s
    // for "listening on HOST:PORT". Throws std::runtime_error when it does
    // not come.
    explicit ServerProcess(std::vector<std::string> args, const std::string& errorLog = {});
    ~ServerProcess();
    ServerProcess(const ServerProcess&) = delete;
    ServerProcess& operator=(const ServerProcess&) = delete;

    const std::string& Address() const { return FAddress; }
    // "http://127.0.0.1:PORT"
    std::string BaseUrl() const { return "http://" + FAddress; }
    // Sends `signal` and waits for the process to end.
    void Kill(int signal);
    bool Running() const { return FPid > 0; }

private:
    pid_t FPid = -1;
    std::string FAddress;
};

// Runs the program to its end with `args`; its exit code, its standard
// output in `output`. With `input` (a short text) its standard input reads
// that text, and then its end.
int RunServerCommand(const std::vector<std::string>& args, std::string* output = nullptr,
                     const std::optional<std::string>& input = std::nullopt);

using TempDir = testsupport::TempDir;

} // namespace devtest
