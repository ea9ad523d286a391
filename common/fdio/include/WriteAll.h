// Writes a whole buffer to a file descriptor, however few bytes each write
// takes.
#pragma once

#include <cerrno>
#include <string_view>
#include <unistd.h>

namespace tarvo::fd {

// Writes again after a partial write or an interrupted one; false when a
// write fails or writes nothing, with what came before it written.
inline bool WriteAll(int fd, std::string_view data) noexcept {
    while (!data.empty()) {
        const ssize_t written = ::write(fd, data.data(), data.size());
        if (written < 0 && errno == EINTR) {
            continue;
        }
        if (written <= 0) {
            return false;
        }
        data.remove_prefix(static_cast<std::size_t>(written));
    }
    return true;
}

} // namespace tarvo::fd
