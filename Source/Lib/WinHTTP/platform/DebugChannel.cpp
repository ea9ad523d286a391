#include "platform/DebugChannel.h"

#include "UniqueFd.h"
#include "WriteAll.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <mutex>
#include <string>
#include <unistd.h>

namespace Winhttpclass::platform {
void WriteDebugLine(std::string_view line) {
    const char* target = std::getenv("NETVANE_DEBUG");
    if (target == nullptr || *target == '\0') {
        return;
    }
    static std::mutex lock; // lines from several threads stay whole
    std::lock_guard<std::mutex> guard(lock);
    const bool toStderr = std::strcmp(target, "1") == 0 || std::strcmp(target, "stderr") == 0;
    if (toStderr) {
        std::fwrite(line.data(), 1, line.size(), stderr);
        std::fputc('\n', stderr);
        std::fflush(stderr);
        return;
    }
    // Lines may carry session data: a new file is the user's alone, and a
    // link is not followed.
    const tarvo::fd::UniqueFd file(
        ::open(target, O_WRONLY | O_CREAT | O_APPEND | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (!file) {
        return;
    }
    std::string whole(line);
    whole += '\n';
    tarvo::fd::WriteAll(file.Get(), whole);
}

} // namespace Winhttpclass::platform
