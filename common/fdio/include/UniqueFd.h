// A file descriptor owned by one object and closed when it goes out of scope.
#pragma once

#include <unistd.h>
#include <utility>

namespace tarvo::fd {

class UniqueFd {
public:
    UniqueFd() noexcept = default;
    explicit UniqueFd(int fd) noexcept : FFd(fd) {}
    ~UniqueFd() { Close(); }
    UniqueFd(UniqueFd&& other) noexcept : FFd(other.Release()) {}
    UniqueFd& operator=(UniqueFd&& other) noexcept {
        if (this != &other) {
            Reset(other.Release());
        }
        return *this;
    }
    UniqueFd(const UniqueFd&) = delete;
    UniqueFd& operator=(const UniqueFd&) = delete;

    int Get() const noexcept { return FFd; }
    explicit operator bool() const noexcept { return FFd >= 0; }
    // Hands the descriptor over; this object no longer closes it.
    int Release() noexcept { return std::exchange(FFd, -1); }
    // Closes the one held (if any) and takes `fd`.
    void Reset(int fd = -1) noexcept {
        Close();
        FFd = fd;
    }
    // Closes now; false when the close reported an error.
    bool Close() noexcept { return FFd < 0 || ::close(std::exchange(FFd, -1)) == 0; }

private:
    int FFd = -1;
};

} // namespace tarvo::fd
