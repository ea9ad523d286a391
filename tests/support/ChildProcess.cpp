/*
 * Starts child programs with posix_spawn and their standard descriptors redirected, reads what
 * they write with a deadline, and waits for them or ends them. SpawnProcess returns the pid that
 * WaitChild and EndChild take. ReadUntil works on any descriptor, such as the read end of a pipe
 * whose write end went to SpawnProcess. Waiting polls waitpid with WNOHANG every 5 ms, so a
 * deadline can cut it short.
 */
#include "ChildProcess.h"

#include <csignal>
#include <poll.h>
#include <spawn.h>
#include <stdexcept>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

extern char** environ;

namespace testsupport {

namespace {

// The pointers point into `texts` and end with nullptr, as argv and envp must; they stay valid
// only while `texts` lives unchanged across posix_spawn.
std::vector<char*> Pointers(std::vector<std::string>& texts) {
    std::vector<char*> pointers;
    for (auto& text : texts) {
        pointers.push_back(text.data());
    }
    pointers.push_back(nullptr);
    return pointers;
}

} // namespace

pid_t SpawnProcess(std::vector<std::string> args, int stdoutFd, int stderrFd,
                   std::vector<std::string>* env, int stdinFd) {
    if (args.empty()) {
        throw std::runtime_error("no program to start");
    }
    // argv[0] is also the path posix_spawn runs; no PATH search is made.
    auto argv = Pointers(args);
    std::vector<char*> envp;
    if (env != nullptr) {
        envp = Pointers(*env);
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // The dup2 steps run in the child, so this process's descriptors stay as they are; standard
    // output is redirected in every case.
    posix_spawn_file_actions_adddup2(&actions, stdoutFd, STDOUT_FILENO);
    if (stderrFd >= 0) {
        posix_spawn_file_actions_adddup2(&actions, stderrFd, STDERR_FILENO);
    }
    if (stdinFd >= 0) {
        posix_spawn_file_actions_adddup2(&actions, stdinFd, STDIN_FILENO);
    }
    pid_t pid = -1;
    const int failed = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(),
                                   env != nullptr ? envp.data() : environ);
    // Freed before the check, so both paths release the actions.
    posix_spawn_file_actions_destroy(&actions);
    if (failed != 0) {
        throw std::runtime_error("could not start " + args[0]);
    }
    return pid;
}

std::string ReadUntil(int fd, Deadline end, bool firstLine) {
    std::string text;
    // The 50 ms poll lets the deadline be checked while nothing arrives; without `firstLine` only
    // end of stream, an error or the deadline ends the loop.
    while (!(firstLine && text.find('\n') != std::string::npos) &&
           std::chrono::steady_clock::now() < end) {
        pollfd p{fd, POLLIN, 0};
        if (poll(&p, 1, 50) <= 0) {
            continue;
        }
        char buffer[4096];
        const ssize_t n = read(fd, buffer, sizeof buffer);
        if (n <= 0) {
            break;
        }
        text.append(buffer, static_cast<std::size_t>(n));
    }
    return text;
}

bool WaitChild(pid_t pid, Deadline end, int& status) {
    for (;;) {
        // WNOHANG gives 0 while the child runs; `status` is filled only when this returns true.
        if (waitpid(pid, &status, WNOHANG) == pid) {
            return true;
        }
        if (std::chrono::steady_clock::now() >= end) {
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
}

int EndChild(pid_t pid, int signal, std::chrono::milliseconds grace) {
    int status = 0;
    kill(pid, signal);
    if (!WaitChild(pid, std::chrono::steady_clock::now() + grace, status)) {
        // SIGKILL and a blocking waitpid reap the child, so the status is always filled and no
        // zombie stays.
        kill(pid, SIGKILL);
        waitpid(pid, &status, 0);
    }
    return status;
}

} // namespace testsupport
