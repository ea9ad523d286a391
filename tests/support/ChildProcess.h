// Programs run as child processes by the tests: started with their output
// led into descriptors, read with a deadline, waited for and ended.
#pragma once

#include <chrono>
#include <string>
#include <sys/types.h>
#include <vector>

namespace testsupport {

using Deadline = std::chrono::steady_clock::time_point;

// Starts `args` (the first: the program's path) with standard output into
// `stdoutFd` and standard error into `stderrFd` (-1: this process's), `env`
// as its environment ("NAME=value"; nullptr: this process's) and standard
// input from `stdinFd` (-1: this process's). Throws std::runtime_error when
// it cannot start.
pid_t SpawnProcess(std::vector<std::string> args, int stdoutFd, int stderrFd = -1,
                   std::vector<std::string>* env = nullptr, int stdinFd = -1);

// What `fd` delivers until its end, a first line feed (`firstLine`) or `end`.
std::string ReadUntil(int fd, Deadline end, bool firstLine);

// Waits for `pid` until `end`; false when it still runs.
bool WaitChild(pid_t pid, Deadline end, int& status);

// Sends `signal` to `pid` and waits `grace` for it to end, then kills it;
// its wait status.
int EndChild(pid_t pid, int signal, std::chrono::milliseconds grace);

} // namespace testsupport
